// Controls that stand for a browser action (the Exit page's items, the
// boot-now list, …): a control is one when its condition compares a
// question whose store is named in the setup data image's list of action
// records. Such a control becomes selectable, and selecting it runs the action
// its record names: by kind (boot an entry of the boot order, an exit
// action, a call of the owning driver, the boot manager's choice), boot a
// boot option, or start the first file of a list that starts.
#include "dxe/setup/SpecialControls.h"

#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/controls/SimpleControls.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"
#include "support/String16.h"
#include "uefi/hii/Ifr.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

constexpr UINTN kRecordSize = 128;
constexpr UINTN kTextAt = 16;
constexpr UINTN kTextChars = 40;
constexpr UINTN kFlagsAt = 96;
constexpr UINTN kKindAt = 100;
// A condition scope longer than this is not one of ours: the walk stops.
constexpr UINTN kMaxConditionBytes = 0x1000;
constexpr UINTN kSaveExitAndReset = 9;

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

// The action record whose GUID is Guid, or null. The image is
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

// Tries the condition opcode at Op: SUPPRESS_IF or GRAYOUT_IF, an optional
// NOT, then EQ_ID_VAL or EQ_ID_VAL_LIST over a question of a store that
// has an action record.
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
  UINT32 kind;
  __builtin_memcpy(&kind, record + kKindAt, sizeof kind);
  *Out = {.Record = record, .Key = key, .Question = question, .Flags = record[kFlagsAt], .Kind = kind};
  return true;
}

// Whether setup runs the action of Match. A template stands for its
// copies and runs nothing itself; drive-security and driver-health kinds
// are not carried out here, so their controls stay plain text.
bool Runs(const SpecialMatch& Match) {
  if (Match.Key == kTemplateKey) return false;
  if ((Match.Flags & kSpecialByKind) != 0) {
    switch (Match.Kind) {
      case kKindBootOrderEntry:
      case kKindExitAction:
      case kKindDriverCallback:
      case kKindBootManagerChoice:
        return true;
      default:
        return false;
    }
  }
  return (Match.Flags & (kSpecialBootOption | kSpecialRunFile)) != 0;
}

void Repaint() {
  SetupSession* session = ActiveSetupSession();
  if (session != nullptr && session->app != nullptr) {
    session->app->Redraw = 1;
    session->app->FullRepaint = 1;
  }
}

// What a started image left on the screen goes when setup draws again.
EFI_STATUS BootNumber(UINT16 Number) {
  EFI_STATUS status = BootOptionByNumber(Number, nullptr, 0);
  Repaint();
  return status;
}

// Entry Key of the boot order as setup shows it (a legacy group's device
// made first for the boot).
EFI_STATUS BootOrderEntry(UINT16 Key) {
  UINTN device = 0;
  BootOptionRecord* record = BootNowEntry(Key, TRUE, &device);
  if (record == nullptr) return EFI_NOT_FOUND;
  if (IsBbsOption(*record)) (void)MakeDeviceFirst(*record, device);  // the group's order stays as it was then
  return BootNumber(record->Number);
}

// The boot option at Position among the visible legacy options of the
// boot order, or null.
const BootOptionRecord* VisibleLegacyOption(UINTN Position) {
  Span<const UINT8> order = CachedValue(kBootOrderVariable);
  UINTN seen = 0;
  for (UINTN i = 0; i + 1 < order.size(); i += 2) {
    const BootOptionRecord* record = FindBootOption(U16At(order.data() + i));
    if (record == nullptr || IsHidden(*record) || !IsBbsOption(*record)) continue;
    if (seen++ == Position) return record;
  }
  return nullptr;
}

// The boot manager's choice for this boot (kept in setup's cache only).
EFI_STATUS ChooseForBootManager(UINT16 Key) {
  const BootOptionRecord* record = VisibleLegacyOption(Key);
  if (record == nullptr) return EFI_NOT_FOUND;
  UINT16 number = record->Number;
  EFI_STATUS status = SetValue(kBootManagerOptionVariable, 0, sizeof number, &number);
  Repaint();
  return status;
}

}  // namespace

// Action CHANGED, QuestionId, the record's address as a 64-bit value. After
// a selection the tables follow what the owner changed and its request is
// carried out, as after any callback.
EFI_STATUS CallSpecialOwner(const ControlRecord& Control, const SpecialMatch& Match, UINT16 QuestionId, bool Resync) {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  EFI_HANDLE driver = nullptr;
  if (db == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = db->GetPackageListHandle(db, reinterpret_cast<EFI_HII_HANDLE>(UINTN(Control.Handle)), &driver);
  if (EFI_ERROR(status)) return status;
  ScopedProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL> access(driver);
  if (!access || access->Callback == nullptr) return EFI_UNSUPPORTED;
  EFI_IFR_TYPE_VALUE value{};
  value.u64 = UINT64(UINTN(Match.Record));
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  BrowserRunState saved = BrowserRun;
  BrowserRun.InsideCallback = TRUE;
  BrowserRun.CurrentHandle = Control.Handle;
  BrowserRun.CurrentVariable = Control.Variable;
  status = access->Callback(access.get(), EFI_BROWSER_ACTION_CHANGED, QuestionId, EFI_IFR_TYPE_NUM_SIZE_64, &value,
                            &request);
  BrowserRun.InsideCallback = saved.InsideCallback;
  BrowserRun.CurrentHandle = saved.CurrentHandle;
  BrowserRun.CurrentVariable = saved.CurrentVariable;
  if (Resync && !BrowserRun.InsideCallback) {
    (void)ProcessFormChanges();  // an empty queue is the usual case
    ExecuteActionRequest(request);
  }
  Repaint();
  return status;
}

namespace {

// Starts the first file of the record's "|"-separated list that starts;
// "Not Found" when none does.
EFI_STATUS RunFirstFile(const SpecialMatch& Match) {
  CHAR16 text[kTextChars + 1];
  SpecialText(Match, text);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  if (out != nullptr) (void)out->ClearScreen(out);  // a console that cannot clear shows the file over setup
  EFI_STATUS status = EFI_NOT_FOUND;
  for (CHAR16* path = text; *path != 0 && EFI_ERROR(status);) {
    CHAR16* end = path;
    while (*end != 0 && *end != u'|') ++end;
    bool last = *end == 0;
    *end = 0;
    if (end != path) status = LaunchFromAnyFileSystem(path);
    path = last ? end : end + 1;
  }
  Repaint();
  if (EFI_ERROR(status)) {
    PoolPtr<CHAR16> title(GetHiiString(kOwnHiiHandle, STR_WARNING_TITLE, nullptr));
    PoolPtr<CHAR16> message(GetHiiString(kOwnHiiHandle, STR_NOT_FOUND, nullptr));
    ShowErrorBox(title ? title.get() : u"Warning", message ? message.get() : u"Not Found");
  }
  return status;
}

bool Dispatch(const ControlRecord& Control, const SpecialMatch& Match) {
  if (!Runs(Match)) return false;
  // A boot while a changed setting waits for its reset saves, exits and
  // resets instead: the option boots on the next start with the settings
  // it was chosen under.
  bool boots =
      (Match.Flags & kSpecialByKind) != 0 ? Match.Kind == kKindBootOrderEntry : (Match.Flags & kSpecialBootOption) != 0;
  if (boots && Ui.ResetRequired) {
    (void)RunExitAction(kSaveExitAndReset);  // a refused question keeps the user in setup
    return true;
  }
  // Whatever the action's outcome (a refused question, a failed check, an
  // option that did not boot), the selection was this control's.
  if ((Match.Flags & kSpecialByKind) != 0) {
    switch (Match.Kind) {
      case kKindBootOrderEntry:
        (void)BootOrderEntry(Match.Key);
        break;
      case kKindExitAction:
        (void)RunExitAction(Match.Key);
        break;
      case kKindDriverCallback:
        (void)CallSpecialOwner(Control, Match, Match.Key, true);
        break;
      case kKindBootManagerChoice:
        (void)ChooseForBootManager(Match.Key);
        break;
      default:
        break;
    }
  } else if ((Match.Flags & kSpecialBootOption) != 0) {
    (void)BootNumber(Match.Key);
  } else {
    (void)RunFirstFile(Match);
  }
  return true;
}

// The label of a template's copy: the name of the entry it stands for;
// null keeps the control's own prompt.
CHAR16* CopyLabel(const ControlRecord& Control) {
  SpecialMatch match;
  if (Control.Reserved1 != kTemplateCopyMark || !FindSpecial(Control, &match)) return nullptr;
  const CHAR16* name = nullptr;
  if ((match.Flags & kSpecialByKind) != 0 && match.Kind == kKindBootOrderEntry) {
    name = BootNowName(match.Key, TRUE);
  } else if ((match.Flags & kSpecialByKind) != 0 && match.Kind == kKindBootManagerChoice) {
    const BootOptionRecord* record = VisibleLegacyOption(match.Key);
    name = record != nullptr ? record->Description : nullptr;
  }
  if (name == nullptr) return nullptr;
  UINTN chars = StrLen16(name, 0x1000);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((chars + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, name, chars * sizeof(CHAR16));
  return copy;
}

EFI_STATUS EFIAPI SpecialHandleAction(Object* Obj, Action* Input);
EFI_STATUS EFIAPI SpecialDraw(Object* Obj);

}  // namespace

bool FindSpecial(const ControlRecord& Control, SpecialMatch* Out) {
  // Searches the condition chain from the outermost condition to the
  // control's own opcode; a condition that does not match hands on to the
  // next one.
  const auto* op = reinterpret_cast<const UINT8*>(UINTN(Control.Condition));
  const auto* end = reinterpret_cast<const UINT8*>(UINTN(Control.Ifr));
  if (op == nullptr || end == nullptr || end <= op || UINTN(end - op) > kMaxConditionBytes) return false;
  while (op + 2 <= end) {
    UINTN length = op[1] & 0x7F;
    if (length < 2) return false;
    if (MatchCondition(Control, op, end, Out)) {
      // A template's copy compares against its own position.
      if (Control.Reserved1 == kTemplateCopyMark) Out->Key = Control.Reserved2[0];
      return true;
    }
    op += length;
  }
  return false;
}

void SpecialText(const SpecialMatch& Match, CHAR16 (&Text)[41]) {
  // The record may sit at any alignment inside the image.
  __builtin_memcpy(Text, Match.Record + kTextAt, kTextChars * sizeof(CHAR16));
  Text[kTextChars] = 0;
}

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

// Drawn as text (a template's copy with the name of its entry); the
// focused one in the focus colours, so that the user sees which action
// Enter runs.
EFI_STATUS EFIAPI SpecialDraw(Object* Obj) {
  EFI_STATUS status = TextControlClass.Draw(Obj);
  auto* self = static_cast<TextControl*>(Obj);
  if (status != EFI_SUCCESS || self->First == nullptr) return status;
  PoolPtr<CHAR16> label(CopyLabel(self->Record));
  bool relabelled = label && !EFI_ERROR(SetTexts(self, label.get(), nullptr));
  if (self->Focus == 0 && !relabelled) return status;
  UINT8 attribute = self->Focus != 0 ? UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemeFocusBg))
                                     : UINT8(0x07 | SchemeColor(kSchemeNormalBg));
  FillRect(self->Left, self->Top, self->Width, 1, attribute);
  DrawClipped(self->Left, self->Top, self->First, self->ValueColumn, attribute, false);
  if (self->Second != nullptr && self->Width > self->ValueColumn + 2) {
    DrawClipped(self->Left + self->ValueColumn, self->Top, self->Second, self->Width - self->ValueColumn - 2, attribute,
                false);
  }
  return EFI_SUCCESS;
}

}  // namespace

bool ActivateSpecialControl(const ControlRecord& Control) {
  SpecialMatch match;
  return FindSpecial(Control, &match) && Dispatch(Control, match);
}

const ControlClass* SpecialControlClassFor(const ControlRecord* Record, const ControlClass* Default) {
  if (Record == nullptr || Default != &TextControlClass) return Default;
  SpecialMatch match;
  // A control whose action setup does not run stays plain text rather
  // than a selectable entry that does nothing.
  return FindSpecial(*Record, &match) && Runs(match) ? &SpecialTextControlClass : Default;
}
