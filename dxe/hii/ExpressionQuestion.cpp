// Question values for expressions: which control answers a question ID, and
// its value read from the setup value cache and typed by the question.
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/ExpressionStrings.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/hii/SetupDataImage.h"

namespace {

// The form tables of the running setup.
const PageRecord* TablePage(UINTN pageId) {
  return FormPage(pageId);
}
const ControlRecord* TablePageControl(const PageRecord* page, UINTN index) {
  // A null page or an index at or past ControlCount gives null; otherwise the index is turned into
  // the page's control offset, then into the record.
  if (page == nullptr || index >= page->ControlCount) return nullptr;
  return FormControl(FormPageControlOffset(page, index));
}
Span<const UINT8> TablePackage(UINT64 handle) {
  // An unknown handle gives an empty span, which ControlExpressionContext and QuestionOpcode treat
  // as no package.
  const HiiFormSetEntry* set = FormSetOfHandle(reinterpret_cast<EFI_HII_HANDLE>(UINTN(handle)));
  return set != nullptr ? PackageOf(*set) : Span<const UINT8>();
}
const VariableRecord* TableVariable(UINTN index) {
  return SetupVariable(index);
}

// ActiveExpressionForms starts pointing at this table of the running setup's lookups; a test or
// fuzzer replaces the pointer, not these entries.
const ExpressionForms kSetupForms = {.PageCount = FormPageCount,
                                     .Page = TablePage,
                                     .PageControl = TablePageControl,
                                     .Package = TablePackage,
                                     .VariableCount = SetupVariableCount,
                                     .Variable = TableVariable,
                                     .Identity = FormIdentity,
                                     .ReadValue = ReadCachedBytes,
                                     .WriteValue = WriteCachedBytes,
                                     .SpecialControls = ImageSpecialControls};

bool AnswersQuestions(const ControlRecord* control) {
  // INCONSISTENT_IF, NO_SUBMIT_IF and RULE records never answer a question ID, nor does a record
  // with a zero Ifr, which QuestionValue could not read.
  UINT16 type = control->ControlType & kControlTypeMask;
  return control->Ifr != 0 && type != kControlInconsistentIf && type != kControlNoSubmitIf && type != kControlRule;
}

const ControlRecord* FindOnPage(const ExpressionForms* forms, const PageRecord* page, UINT16 questionId) {
  if (page == nullptr) return nullptr;
  for (UINTN i = 0; i < page->ControlCount; ++i) {
    const ControlRecord* control = forms->PageControl(page, i);
    // Null entries are skipped rather than ending the scan, and the first match in page order
    // wins.
    if (control != nullptr && AnswersQuestions(control) && control->QuestionId == questionId) return control;
  }
  return nullptr;
}

}  // namespace

const ExpressionForms* ActiveExpressionForms = &kSetupForms;

// The one place the evaluator reads the setup value cache: Width bytes of
// variable Variable at Offset, zero where the store has none.
void ReadCachedBytes(UINT32 Variable, UINTN Offset, UINTN Width, UINT8* Out) {
  // Any GetValue failure zeroes the buffer, so a store the cache lacks reads as zeros.
  if (EFI_ERROR(GetValue(Variable, Offset, Width, Out, false)))
    for (UINTN i = 0; i < Width; ++i) Out[i] = 0;
}

// The one place it writes it (SET), with the cache's own conversions.
EFI_STATUS WriteCachedBytes(UINT32 Variable, UINTN Offset, UINTN Width, const UINT8* Data) {
  return SetValue(Variable, Offset, Width, Data);
}

const ControlRecord* FindQuestion(const ExpressionContext& Context, UINT16 QuestionId) {
  const ExpressionForms* forms = Context.Forms;
  if (forms == nullptr) return nullptr;
  if (const ControlRecord* found = FindOnPage(forms, Context.Page, QuestionId)) return found;
  // Question IDs are unique in a form set, and a condition may name a
  // question of another form of it.
  UINTN pages = forms->PageCount();
  for (UINTN p = 0; p < pages; ++p) {
    const PageRecord* page = forms->Page(p);
    // The context's own page was searched already, and question IDs are only unique inside one
    // form set, so pages of other form sets are skipped.
    if (page == nullptr || page == Context.Page || page->Handle != Context.Handle) continue;
    if (const ControlRecord* found = FindOnPage(forms, page, QuestionId)) return found;
  }
  return nullptr;
}

bool ControlExpressionContext(const ControlRecord* Control, ExpressionContext* Context) {
  const ExpressionForms* forms = ActiveExpressionForms;
  *Context = ExpressionContext{.Forms = forms,
                               .Package = forms->Package(Control->Handle),
                               .Handle = Control->Handle,
                               .Page = forms->Page(Control->PageId),
                               .Question = Control,
                               .RuleDepth = 0,
                               .Steps = nullptr};
  // The context is filled even when false is returned (empty package or missing page); Steps stays
  // null, marking a new evaluation.
  return !Context->Package.empty() && Context->Page != nullptr;
}

// The question opcode of Control inside the package of its form set, at
// least a whole question header long.
static bool QuestionOpcode(const ExpressionForms* forms, const ControlRecord* control, Span<const UINT8>* op) {
  Span<const UINT8> package = forms->Package(control->Handle);
  UINTN base = UINTN(package.data());
  UINTN at = UINTN(control->Ifr);
  // Ifr must point inside the package with the opcode and length bytes readable before the length
  // is read; offset + 2 <= size also keeps the subtraction below from wrapping.
  if (package.empty() || at < base || at - base + 2 > package.size()) return false;
  UINTN offset = at - base;
  UINT8 length = IfrOpLength(package[offset + 1]);
  // 13 bytes: 2 of opcode header and 11 of question header, which puts VarStoreId at bytes 8–9 and
  // VarStoreInfo at 10–11, both inside op.
  constexpr UINTN kQuestionEnd = sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
  if (length < kQuestionEnd || length > package.size() - offset) return false;
  *op = package.Subspan(offset, length);
  return true;
}

EFI_STATUS QuestionValue(const ExpressionContext& Context, const ControlRecord* Control, ExpressionValue* Value) {
  *Value = MakeUndefined();
  Span<const UINT8> op;
  if (Context.Forms == nullptr || !QuestionOpcode(Context.Forms, Control, &op)) return EFI_NOT_FOUND;
  UINT16 varStoreId = UINT16(op[8] | op[9] << 8);
  // No variable store: success with UNDEFINED as the value.
  if (varStoreId == 0) return EFI_SUCCESS;  // no storage: no value
  const VariableRecord* variable = Context.Forms->Variable(Control->Variable);
  UINTN offset = 0;
  // In a name/value store VarStoreInfo is a string ID naming the value, not an offset, so the
  // offset stays 0; without a variable record it is read as an offset.
  if (variable == nullptr || (variable->Flags & kVariableNameValueStore) == 0) offset = UINT16(op[10] | op[11] << 8);
  UINTN width = Control->Width;

  UINT8 opCode = op[0];
  if (opCode == EFI_IFR_STRING_OP || opCode == EFI_IFR_PASSWORD_OP) {
    // Width counts bytes: width 41 gives 20 characters, a 40-byte read into a 42-byte zeroed
    // buffer.
    UINTN chars = width / 2;
    PoolPtr<CHAR16> text(static_cast<CHAR16*>(AllocZeroPool((chars + 1) * sizeof(CHAR16))));
    if (!text) return EFI_OUT_OF_RESOURCES;
    Context.Forms->ReadValue(Control->Variable, offset, chars * 2, reinterpret_cast<UINT8*>(text.get()));
    text[chars] = 0;
    EFI_STRING_ID token = 0;
    // The value carries a string token of the form set, reused when one with this text was made
    // recently.
    EFI_STATUS status = NewExpressionString(Control->Handle, text.get(), &token);
    if (EFI_ERROR(status)) return status;
    *Value = MakeString(token);
    return EFI_SUCCESS;
  }

  ExpressionValue v{};
  // At most 22 bytes are read, so a 40-byte ordered list keeps only its first 22.
  Context.Forms->ReadValue(Control->Variable, offset, width < sizeof v.Payload ? width : sizeof v.Payload, v.Payload);
  switch (opCode) {
    case EFI_IFR_CHECKBOX_OP:
      *Value = MakeBoolean(v.Payload[0] != 0);
      return EFI_SUCCESS;
    case EFI_IFR_DATE_OP:
      v.Type = EFI_IFR_TYPE_DATE;
      break;
    case EFI_IFR_TIME_OP:
      v.Type = EFI_IFR_TYPE_TIME;
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      v.Type = EFI_IFR_TYPE_BUFFER;
      break;
    case EFI_IFR_REF_OP:
      v.Type = EFI_IFR_TYPE_REF;
      break;
    default:
      // ONE_OF, NUMERIC and anything else stored as a number: by its width.
      v.Type = width <= 1   ? EFI_IFR_TYPE_NUM_SIZE_8
               : width <= 2 ? EFI_IFR_TYPE_NUM_SIZE_16
               : width <= 4 ? EFI_IFR_TYPE_NUM_SIZE_32
                            : EFI_IFR_TYPE_NUM_SIZE_64;
      // Number types keep only payload bytes 0–7: a 16-byte store read 16 bytes above and loses
      // its upper 8 here.
      for (UINTN i = 8; i < sizeof v.Payload; ++i) v.Payload[i] = 0;
      break;
  }
  *Value = v;
  return EFI_SUCCESS;
}

inline constexpr UINTN kSpecialControlRecordSize = 128;

Span<const UINT8> ImageSpecialControls() {
  const SetupDataTables& image = SetupImage.Tables;
  // The list must start inside the image; starting exactly at its end gives an empty span.
  if (image.Image == nullptr || image.SpecialControls == nullptr || image.SpecialControls < image.Image ||
      UINTN(image.SpecialControls - image.Image) > image.ImageSize)
    return {};
  UINTN offset = UINTN(image.SpecialControls - image.Image);
  return Span<const UINT8>(image.SpecialControls, image.ImageSize - offset);
}

bool IsSpecialControlStore(Span<const UINT8> List, const EFI_GUID& Guid) {
  UINT32 count = OffsetListCount(List);
  for (UINT32 i = 0; i < count; ++i) {
    UINT32 offset;
    // A list entry that cannot be read ends the search with no match.
    if (!OffsetListEntry(List, i, &offset)) break;
    // Records are checked against the list's bounds at every access: the
    // image is outside data.
    if (offset > List.size() || kSpecialControlRecordSize > List.size() - offset) continue;
    if (__builtin_memcmp(List.data() + offset, &Guid, sizeof Guid) == 0) return true;
  }
  return false;
}
