// Controls that stand for a browser action (the Exit page's items, …): a
// control is one when its condition compares a question whose store is
// named in the setup data image's special-control list. Such a control
// becomes selectable, and selecting it runs the action its record names.
#include "dxe/controls/SimpleControls.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/FormTables.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/ControlRegistry.h"
#include "uefi/hii/Ifr.h"

namespace {

constexpr UINTN kRecordSize = 128;
constexpr UINTN kFlagsAt = 96;
constexpr UINTN kKindAt = 100;
constexpr UINT8 kFlagByKind = 0x01;
constexpr UINT32 kKindExitAction = 2;
// A condition scope longer than this is not one of ours: the walk stops.
constexpr UINTN kMaxConditionBytes = 0x1000;

UINT16 U16At(const UINT8* P) {
  return UINT16(P[0] | P[1] << 8);
}

const ControlRecord* FindQuestionOf(const ControlRecord& Control, UINT16 QuestionId) {
  // The control's own page first, then the other pages of its form set.
  for (int pass = 0; pass < 2; ++pass) {
    for (UINTN p = 0; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      if (page == nullptr || page->Handle != Control.Handle) continue;
      if ((pass == 0) != (page->PageId == Control.PageId)) continue;
      for (UINTN i = 0; i < page->ControlCount; ++i) {
        const ControlRecord* candidate = FormControl(FormPageControlOffset(page, i));
        if (candidate != nullptr && candidate->QuestionId == QuestionId && candidate->Variable != 0) return candidate;
      }
    }
  }
  return nullptr;
}

// The special-control record whose GUID is Guid, or null. The image is
// outside data: every record is checked against the list's bounds.
const UINT8* SpecialRecordOf(const EFI_GUID& Guid) {
  Span<const UINT8> list = ImageSpecialControls();
  UINT32 count = OffsetListCount(list);
  for (UINT32 i = 0; i < count; ++i) {
    UINT32 offset;
    if (!OffsetListEntry(list, i, &offset)) break;
    if (offset > list.size() || kRecordSize > list.size() - offset) continue;
    if (__builtin_memcmp(list.data() + offset, &Guid, sizeof Guid) == 0) return list.data() + offset;
  }
  return nullptr;
}

struct SpecialMatch {
  const UINT8* Record;
  UINT16 Key;
};

// Tries the condition opcode at Op: SUPPRESS_IF or GRAYOUT_IF, an optional
// NOT, then EQ_ID_VAL or EQ_ID_VAL_LIST over a question of a special store.
bool MatchCondition(const ControlRecord& Control, const UINT8* Op, const UINT8* End, SpecialMatch* Out) {
  if (Op[0] != EFI_IFR_SUPPRESS_IF_OP && Op[0] != EFI_IFR_GRAY_OUT_IF_OP) return false;
  const UINT8* q = Op + (Op[1] & 0x7F);
  if (q + 2 <= End && q[0] == EFI_IFR_NOT_OP) q += q[1] & 0x7F;
  if (q + 2 > End) return false;
  UINTN length = q[1] & 0x7F;
  if (q + length > End) return false;
  UINT16 key;
  if (q[0] == EFI_IFR_EQ_ID_VAL_OP && length >= 6) {
    key = U16At(q + 4);
  } else if (q[0] == EFI_IFR_EQ_ID_VAL_LIST_OP && length >= 8 && U16At(q + 4) != 0) {
    key = U16At(q + 6);
  } else {
    return false;
  }
  const ControlRecord* question = FindQuestionOf(Control, U16At(q + 2));
  if (question == nullptr) return false;
  const VariableRecord* variable = SetupVariable(question->Variable);
  if (variable == nullptr) return false;
  const UINT8* record = SpecialRecordOf(variable->Guid);
  if (record == nullptr) return false;
  *Out = {record, key};
  return true;
}

// Searches the condition chain from the outermost condition to the
// control's own opcode; a condition that does not match hands on to the
// next one.
bool FindSpecial(const ControlRecord& Control, SpecialMatch* Out) {
  const auto* op = reinterpret_cast<const UINT8*>(UINTN(Control.Condition));
  const auto* end = reinterpret_cast<const UINT8*>(UINTN(Control.Ifr));
  if (op == nullptr || end == nullptr || end <= op || UINTN(end - op) > kMaxConditionBytes) return false;
  while (op + 2 <= end) {
    UINTN length = op[1] & 0x7F;
    if (length < 2) return false;
    if (MatchCondition(Control, op, end, Out)) return true;
    op += length;
  }
  return false;
}

// Whether setup runs the action of Match: exit actions so far.
bool Runs(const SpecialMatch& Match) {
  UINT32 kind;
  __builtin_memcpy(&kind, Match.Record + kKindAt, sizeof kind);
  return (Match.Record[kFlagsAt] & kFlagByKind) != 0 && kind == kKindExitAction;
}

bool Dispatch(const SpecialMatch& Match) {
  if (Runs(Match)) {
    // A refused confirmation or a failed check keeps the user where he is;
    // either way the selection was this control's.
    (void)RunExitAction(Match.Key);
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI SpecialHandleAction(Object* Obj, Action* Input);
EFI_STATUS EFIAPI SpecialDraw(Object* Obj);

}  // namespace

// A text statement that stands for an action: drawn as text, but it takes
// the focus and Enter runs the action.
constinit ControlClass SpecialTextControlClass = [] {
  ControlClass record = DerivedControlClass<&SpecialTextControlClass>(&TextControlClass, sizeof(TextControl), nullptr);
  record.Draw = SpecialDraw;
  record.HandleAction = SpecialHandleAction;
  record.SetFocus = SelectableSetFocus;
  return record;
}();

namespace {

EFI_STATUS EFIAPI SpecialHandleAction(Object* Obj, Action* Input) {
  auto* self = static_cast<Control*>(Obj);
  if (!IsTimerAction(Input) && KeyActionOf(Input) == kActSelect && ActivateSpecialControl(self->Record)) {
    return EFI_SUCCESS;
  }
  return TextControlClass.HandleAction(Obj, Input);
}

// Drawn as text; the focused one in the focus colours, so that the user
// sees which action Enter runs.
EFI_STATUS EFIAPI SpecialDraw(Object* Obj) {
  EFI_STATUS status = TextControlClass.Draw(Obj);
  auto* self = static_cast<TextControl*>(Obj);
  if (status != EFI_SUCCESS || self->Focus == 0 || self->First == nullptr) return status;
  UINT8 attribute = UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemeFocusBg));
  FillRect(self->Left, self->Top, self->Width, 1, attribute);
  DrawClipped(self->Left, self->Top, self->First, self->ValueColumn, attribute, false);
  if (self->Second != nullptr && self->Width > self->ValueColumn + 2) {
    DrawClipped(self->Left + self->ValueColumn, self->Top, self->Second, self->Width - self->ValueColumn - 2, attribute,
                false);
  }
  MarkDirty(self->Top, self->Top);
  return EFI_SUCCESS;
}

}  // namespace

bool ActivateSpecialControl(const ControlRecord& Control) {
  SpecialMatch match;
  return FindSpecial(Control, &match) && Dispatch(match);
}

const ControlClass* SpecialControlClassFor(const ControlRecord* Record, const ControlClass* Default) {
  if (Record == nullptr || Default != &TextControlClass) return Default;
  SpecialMatch match;
  // A control whose action setup does not run stays plain text rather
  // than a selectable entry that does nothing.
  return FindSpecial(*Record, &match) && Runs(match) ? &SpecialTextControlClass : Default;
}
