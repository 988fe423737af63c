#include "dxe/hii/ControlState.h"

#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/ExpressionStrings.h"
#include "dxe/strings/DriverStrings.h"

namespace {

// Offset of Pointer in Package, when it points at an opcode header there.
bool OffsetIn(Span<const UINT8> package, const UINT8* pointer, UINTN* offset) {
  UINTN base = UINTN(package.data());
  UINTN at = UINTN(pointer);
  if (package.empty() || at < base || at - base + 2 > package.size()) return false;
  *offset = at - base;
  return true;
}

bool IsCheck(const ControlRecord* control) {
  UINT16 type = control->ControlType & kControlTypeMask;
  return type == kControlInconsistentIf || type == kControlNoSubmitIf;
}

// The context for Control's conditions. A check has no opcode of its own to
// answer THIS: the question it checks does.
bool ContextFor(const ControlRecord* control, ExpressionContext* context) {
  if (!ControlExpressionContext(control, context)) return false;
  if (IsCheck(control)) context->Question = FindQuestion(*context, control->QuestionId);
  return true;
}

bool Holds(const ExpressionContext& context, const UINT8* condition) {
  ExpressionValue value;
  return !EFI_ERROR(Evaluate(context, condition, &value)) && IsTrue(value);
}

// The scope openers enclosing the opcode at Target, found by walking
// forward from the opener at From (which is the first of them). Bounded by
// the package and the nesting limit; false when Target is not inside From's
// scope at an opcode boundary.
//
// A page asks for its controls in IFR order, mostly under one outer
// condition: the walk resumes where the last one for the same package and
// opener stopped instead of starting again at From, so that a page costs one
// walk over its scope rather than one per control. Every resumed step is
// checked as a fresh one is, so the package can never be read out of bounds.
class EnclosingScopes {
 public:
  bool Find(Span<const UINT8> package, UINTN from, UINTN target) {
    WalkState& walk = lastWalk;
    if (walk.package != package.data() || walk.size != package.size() || walk.from != from || walk.pos > target ||
        !walk.valid) {
      walk = WalkState{.package = package.data(), .size = package.size(), .from = from, .pos = from};
      walk.valid = true;
    }
    while (walk.pos < target) {
      UINTN pos = walk.pos;
      if (package.size() - pos < 2) return Fail();
      UINT8 code = package[pos];
      UINT8 length = IfrOpLength(package[pos + 1]);
      if (length < 2 || length > package.size() - pos) return Fail();
      if (code == EFI_IFR_END_OP) {
        if (walk.count == 0) return Fail();
        --walk.count;
        if (walk.count == 0) return Fail();  // From's scope closed before Target
      } else if (IfrOpScope(package[pos + 1])) {
        if (walk.count == kMaxExpressionNesting) return Fail();
        walk.openers[walk.count++] = pos;
      }
      walk.pos = pos + length;
    }
    if (walk.pos != target || walk.count == 0 || walk.openers[0] != from) return false;
    // A copy: the conditions evaluated with these openers may walk again.
    count_ = walk.count;
    for (UINTN i = 0; i < count_; ++i) openers_[i] = walk.openers[i];
    return true;
  }
  UINTN Count() const { return count_; }
  UINTN At(UINTN i) const { return openers_[i]; }

  // Forgets the last walk (its package is about to go).
  static void Forget() { lastWalk.valid = false; }

 private:
  struct WalkState {
    const UINT8* package;
    UINTN size;
    UINTN from;
    UINTN pos;  // the next opcode to read
    UINTN count;
    bool valid;
    UINTN openers[kMaxExpressionNesting];
  };
  bool Fail() {
    lastWalk.valid = false;
    return false;
  }
  static WalkState lastWalk;
  UINTN openers_[kMaxExpressionNesting];
  UINTN count_ = 0;
};

EnclosingScopes::WalkState EnclosingScopes::lastWalk;

// The text of an error token of the form set, or null.
CHAR16* CheckText(const ControlRecord* check, Span<const UINT8> package) {
  UINTN offset;
  const UINT8* op = reinterpret_cast<const UINT8*>(UINTN(check->Condition));
  if (!OffsetIn(package, op, &offset) || IfrOpLength(package[offset + 1]) < 4 ||
      IfrOpLength(package[offset + 1]) > package.size() - offset)
    return nullptr;
  EFI_STRING_ID token = EFI_STRING_ID(package[offset + 2] | package[offset + 3] << 8);
  return ExpressionString(check->Handle, token);
}

// Evaluates the check Control; shows it under Title when it holds.
bool CheckHolds(const ControlRecord* check, EFI_STRING_ID title, const char16_t* fallbackTitle) {
  ExpressionContext context;
  if (!ContextFor(check, &context)) return false;
  if (!Holds(context, reinterpret_cast<const UINT8*>(UINTN(check->Condition)))) return false;
  PoolPtr<CHAR16> titleText(GetHiiString(kOwnHiiHandle, title, nullptr));
  PoolPtr<CHAR16> text(CheckText(check, context.Package));
  ShowCheckErrorBox(titleText ? titleText.get() : reinterpret_cast<const CHAR16*>(fallbackTitle),
                    text ? text.get() : reinterpret_cast<const CHAR16*>(u""));
  return true;
}

}  // namespace

void ForgetControlStateWalk() {
  EnclosingScopes::Forget();
}

UINT8 ControlState(const ControlRecord* Control) {
  return ControlStateForAccess(Control, SetupAccessLevel());
}

UINT8 ControlStateForAccess(const ControlRecord* Control, UINT8 AccessLevel) {
  UINT32 access = (Control->Flags & kControlFlagAccessMask) >> kControlFlagAccessShift;
  if (access != 0) {
    if (AccessLevel != kAccessUser) return kControlActive;
    if (access == kControlAccessHidden) return kControlSuppressed;
    if (access == kControlAccessGreyed) return kControlGreyed;
  }
  if (Control->Flags & kControlFlagFormMapExpressions) RunFormMapExpressions(Control);
  if (Control->Condition == 0) return kControlActive;

  ExpressionContext context;
  if (!ContextFor(Control, &context)) return kControlActive;
  const UINT8* outer = reinterpret_cast<const UINT8*>(UINTN(Control->Condition));
  UINTN outerOffset;
  if (!OffsetIn(context.Package, outer, &outerOffset)) return kControlActive;

  bool greyed = false;
  if (Holds(context, outer)) {
    switch (outer[0]) {
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        return kControlSuppressed;
      case EFI_IFR_NO_SUBMIT_IF_OP:
        return kControlNoSubmit;
      case EFI_IFR_INCONSISTENT_IF_OP:
        return kControlInconsistent;
      case EFI_IFR_GRAY_OUT_IF_OP:
        greyed = true;  // a SUPPRESS_IF inside may still hide the control
        break;
      default:
        break;
    }
  }

  // The conditions nested between the outermost one and the control.
  UINTN target;
  EnclosingScopes scopes;
  if (Control->Ifr == 0 || !OffsetIn(context.Package, reinterpret_cast<const UINT8*>(UINTN(Control->Ifr)), &target) ||
      target <= outerOffset || !scopes.Find(context.Package, outerOffset, target))
    return greyed ? kControlGreyed : kControlActive;
  bool hidden = false;
  for (UINTN i = 1; i < scopes.Count() && !hidden; ++i) {
    const UINT8* opener = context.Package.data() + scopes.At(i);
    switch (opener[0]) {
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        hidden = Holds(context, opener);
        break;
      case EFI_IFR_GRAY_OUT_IF_OP:
        if (!greyed) greyed = Holds(context, opener);
        break;
      default:
        break;
    }
  }
  return hidden ? kControlSuppressed : greyed ? kControlGreyed : kControlActive;
}

bool ConditionHolds(const ControlRecord* Control, const UINT8* Condition) {
  ExpressionContext context;
  if (!ContextFor(Control, &context)) return false;
  return Holds(context, Condition);
}

bool OptionVisible(const ControlRecord* Control, const UINT8* Option) {
  ExpressionContext context;
  if (!ContextFor(Control, &context)) return true;
  UINTN question, target;
  EnclosingScopes scopes;
  if (!OffsetIn(context.Package, reinterpret_cast<const UINT8*>(UINTN(Control->Ifr)), &question) ||
      !OffsetIn(context.Package, Option, &target) || target <= question ||
      !scopes.Find(context.Package, question, target))
    return true;
  for (UINTN i = 1; i < scopes.Count(); ++i) {
    const UINT8* opener = context.Package.data() + scopes.At(i);
    if (opener[0] == EFI_IFR_SUPPRESS_IF_OP && Holds(context, opener)) return false;
  }
  return true;
}

bool InconsistencyShown(const ControlRecord* Control) {
  if (Control == nullptr || (Control->ControlType & kControlTypeMask) != kControlInconsistentIf) return false;
  return CheckHolds(Control, STR_INCONSISTENCY_ERROR, u"Inconsistency error");
}

bool CheckPageConsistency(const PageRecord* Page) {
  const ExpressionForms* forms = ActiveExpressionForms;
  if (Page == nullptr) return true;
  for (UINTN i = 0; i < Page->ControlCount; ++i) {
    if (InconsistencyShown(forms->PageControl(Page, i))) return false;
  }
  return true;
}

bool CheckSubmit() {
  const ExpressionForms* forms = ActiveExpressionForms;
  UINTN pages = forms->PageCount();
  for (UINTN p = 0; p < pages; ++p) {
    const PageRecord* page = forms->Page(p);
    if (page == nullptr || page->Handle == 0 || page->Handle == kPageHandleRemoved) continue;
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      const ControlRecord* control = forms->PageControl(page, i);
      if (control == nullptr || (control->ControlType & kControlTypeMask) != kControlNoSubmitIf) continue;
      if (CheckHolds(control, STR_SUBMIT_ERROR, u"Submit error")) return false;
    }
  }
  return true;
}

namespace {

// The first opener Code directly in the scope of the question opcode at
// Question; for DEFAULT, the VALUE right inside it when there is one. Null
// when the question has none; *Status tells a malformed scope.
const UINT8* InQuestionScope(Span<const UINT8> package, UINTN question, UINT8 wanted, EFI_STATUS* status) {
  *status = EFI_NOT_FOUND;
  UINT8 questionLength = IfrOpLength(package[question + 1]);
  if (questionLength < 2 || questionLength > package.size() - question || !IfrOpScope(package[question + 1]))
    return nullptr;
  UINTN pos = question + questionLength;
  UINTN depth = 0;
  for (;;) {
    if (package.size() - pos < 2) break;
    UINT8 code = package[pos];
    UINT8 length = IfrOpLength(package[pos + 1]);
    bool scope = IfrOpScope(package[pos + 1]);
    if (length < 2 || length > package.size() - pos) break;
    if (code == EFI_IFR_END_OP) {
      if (depth == 0) return nullptr;
      --depth;
    } else if (depth == 0 && code == wanted && scope) {
      *status = EFI_SUCCESS;
      UINTN inner = pos + length;
      if (wanted == EFI_IFR_DEFAULT_OP && package.size() - inner >= 2 && package[inner] == EFI_IFR_VALUE_OP)
        return package.data() + inner;
      return package.data() + pos;
    } else if (scope) {
      if (++depth > kMaxExpressionNesting) break;
    }
    pos += length;
  }
  *status = EFI_VOLUME_CORRUPTED;
  return nullptr;
}

// Value as the question of opcode QuestionCode stores it: Width bytes
// (numbers truncated, DATE 4 bytes, TIME 3, a string's text).
EFI_STATUS StoredForm(const ExpressionContext& context, UINT8 questionCode, const ExpressionValue& value, UINT8* out,
                      UINTN width) {
  for (UINTN i = 0; i < width; ++i) out[i] = 0;
  if (questionCode == EFI_IFR_STRING_OP || questionCode == EFI_IFR_PASSWORD_OP) {
    if (value.Type != EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
    PoolPtr<CHAR16> text(ExpressionString(context.Handle, ValueToken(value)));
    if (!text) return EFI_NOT_FOUND;
    UINTN bytes = TextLength(text.get()) * sizeof(CHAR16);
    __builtin_memcpy(out, text.get(), bytes < width ? bytes : width);
    return EFI_SUCCESS;
  }
  UINTN valueBytes;
  switch (value.Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_NUM_SIZE_64:
      valueBytes = 8;
      break;
    case EFI_IFR_TYPE_BOOLEAN:
      valueBytes = 1;
      break;
    case EFI_IFR_TYPE_TIME:
      valueBytes = 3;
      break;
    case EFI_IFR_TYPE_DATE:
      valueBytes = 4;
      break;
    case EFI_IFR_TYPE_BUFFER:
    case EFI_IFR_TYPE_REF:
      valueBytes = sizeof value.Payload;
      break;
    default:
      return EFI_INVALID_PARAMETER;  // UNDEFINED has no stored form
  }
  for (UINTN i = 0; i < width && i < valueBytes; ++i) out[i] = value.Payload[i];
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS DefaultFromExpression(const ControlRecord* Control, UINT8* Value, UINTN Capacity, UINTN* Width) {
  *Width = 0;
  ExpressionContext context;
  if (!ContextFor(Control, &context)) return EFI_NOT_FOUND;
  UINTN question;
  if (!OffsetIn(context.Package, reinterpret_cast<const UINT8*>(UINTN(Control->Ifr)), &question)) return EFI_NOT_FOUND;
  EFI_STATUS status;
  const UINT8* start = InQuestionScope(context.Package, question, EFI_IFR_DEFAULT_OP, &status);
  if (start == nullptr) return status;
  ExpressionValue value;
  status = Evaluate(context, start, &value);
  if (EFI_ERROR(status)) return status;
  UINTN width = Control->Width < Capacity ? Control->Width : Capacity;
  status = StoredForm(context, context.Package[question], value, Value, width);
  if (EFI_ERROR(status)) return status;
  *Width = width;
  return EFI_SUCCESS;
}

void RunFormMapExpressions(const ControlRecord* Control) {
  ExpressionContext context;
  UINTN question;
  if (!ContextFor(Control, &context) ||
      !OffsetIn(context.Package, reinterpret_cast<const UINT8*>(UINTN(Control->Ifr)), &question))
    return;
  Span<const UINT8> package = context.Package;
  EFI_STATUS status;
  ExpressionValue value;
  // READ gives the question its value from the form map's storage.
  if (const UINT8* read = InQuestionScope(package, question, EFI_IFR_READ_OP, &status)) {
    UINT8 stored[sizeof(ExpressionValue::Payload)];
    UINTN width = Control->Width < sizeof stored ? Control->Width : sizeof stored;
    UINTN headerEnd = question + sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
    const VariableRecord* variable = context.Forms->Variable(Control->Variable);
    if (!EFI_ERROR(Evaluate(context, read, &value)) && headerEnd <= package.size() &&
        !EFI_ERROR(StoredForm(context, package[question], value, stored, width))) {
      UINTN offset = variable != nullptr && (variable->Flags & kVariableNameValueStore) != 0
                         ? 0
                         : UINTN(package[question + 10] | package[question + 11] << 8);
      // A store that cannot take it keeps its value: the question shows that.
      (void)context.Forms->WriteValue(Control->Variable, offset, width, stored);  // question keeps its cached value
    }
  }
  // WRITE and the default's expression are evaluated for what they do (SET);
  // their results are not kept here.
  if (const UINT8* write = InQuestionScope(package, question, EFI_IFR_WRITE_OP, &status))
    (void)Evaluate(context, write, &value);  // a failing WRITE changes nothing
  const UINT8* defaultValue = InQuestionScope(package, question, EFI_IFR_DEFAULT_OP, &status);
  if (defaultValue != nullptr && defaultValue[0] == EFI_IFR_VALUE_OP)
    (void)Evaluate(context, defaultValue, &value);  // a failing default changes nothing
}

EFI_STATUS RuleValue(const ControlRecord* Rule, ExpressionValue* Value) {
  *Value = MakeUndefined();
  ExpressionContext context;
  if (!ContextFor(Rule, &context)) return EFI_NOT_FOUND;
  context.Question = nullptr;
  return Evaluate(context, reinterpret_cast<const UINT8*>(UINTN(Rule->Condition)), Value);
}
