#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/ControlValue.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/controls/TextFieldControls.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/strings/DriverStrings.h"

namespace {

StringControl* AsString(Object* Obj) {
  return static_cast<StringControl*>(Obj);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = StringControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  StringControl* self = AsString(Obj);
  UINT64 minimum = 0;
  UINT64 maximum = 0;
  if (!QuestionLimits(&self->Record, &minimum, &maximum) || maximum == 0) return EFI_UNSUPPORTED;
  self->MinSize = UINT16(minimum);
  self->MaxSize = UINT16(maximum);
  status = SetEditCapacity(self, self->MaxSize);
  if (EFI_ERROR(status)) return status;
  // The store keeps MaxSize characters (2 x MaxSize bytes) at the offset.
  UINT32 width = UINT32(self->MaxSize) * sizeof(CHAR16);
  return ReadCachedValue(self->Record.Variable, ControlStorageOffset(self), width, self->Text) == EFI_INVALID_PARAMETER
             ? EFI_INVALID_PARAMETER
             : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  StringControl* self = AsString(Obj);
  if ((self->Record.Flags & kControlFlagReadOnly) != 0 || self->Focus == 0) return EFI_UNSUPPORTED;
  UINT8 code = KeyActionOf(Input);
  if (code != kActSelect) return EditHandleKey(self, code, Input, false);
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  CHAR16* typed = nullptr;
  EFI_STATUS status = ReadTextInPopup(prompt.get(), self->MaxSize, FALSE, self->Text, &typed);
  if (status == EFI_ABORTED) return EFI_SUCCESS;  // Escape keeps the value
  if (EFI_ERROR(status)) return status;
  PoolPtr<CHAR16> text(typed);
  UINTN length = 0;
  while (length < self->MaxSize && text[length] != 0) ++length;
  if (length < self->MinSize) {
    // Too short for the question: refused, the stored value stays.
    if (ShowRangeWarning != nullptr) ShowRangeWarning();
    return EFI_SUCCESS;
  }
  SetEditText(self, text.get());
  (void)CommitValue(self, ControlStorageOffset(self), UINT32(self->MaxSize) * sizeof(CHAR16), self->Text);
  BOOLEAN changeForm = FALSE;
  (void)RunInteractiveCallback(self, &changeForm);  // the owner's answer cannot undo the stored value
  (void)self->Draw();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PasswordInitialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  StringControl* self = AsString(Obj);
  // A stored password (or its encoded form) is never shown, not even masked.
  __builtin_memset(self->Text, 0, (UINTN(self->Capacity) + 1) * sizeof(CHAR16));
  self->Mask = u'*';
  return EFI_SUCCESS;
}

EFI_STATUS ReadSecret(StringControl* Self, EFI_STRING_ID Prompt, CHAR16** Text) {
  PoolPtr<CHAR16> prompt(OwnString(Prompt));
  return ReadTextInPopup(prompt.get(), Self->MaxSize, TRUE, nullptr, Text);
}

// A setup password that is set is changed or cleared only by someone who
// types it first. EFI_SUCCESS lets the change go on; EFI_ABORTED ends it
// (Escape, or a wrong password, which is shown).
EFI_STATUS ConfirmCurrentPassword(StringControl* Self) {
  UINT32 offset = ControlStorageOffset(Self);
  UINT32 width = UINT32(Self->MaxSize) * sizeof(CHAR16);
  if (Self->Record.Variable != kOrblumSetupVariable || width != kPasswordFieldSize) return EFI_SUCCESS;
  UINT8 field[kPasswordFieldSize] = {};
  if (EFI_ERROR(ReadCachedValue(Self->Record.Variable, offset, width, field))) return EFI_SUCCESS;
  bool set = false;
  for (UINT8 b : field) set = set || b != 0;
  if (!set) return EFI_SUCCESS;
  CHAR16* typed = nullptr;
  EFI_STATUS status = ReadSecret(Self, STR_PASSWORD_LABEL_ENTER_CURRENT, &typed);
  if (EFI_ERROR(status)) {
    WipeAndFreeText(&typed);
    return status;
  }
  UINTN length = 0;
  while (length < Self->MaxSize && typed[length] != 0) ++length;
  bool match = PasswordMatchesField(typed, length, field);
  WipeAndFreeText(&typed);
  if (match) return EFI_SUCCESS;
  PoolPtr<CHAR16> text(OwnString(STR_INVALID_PASSWORD));
  if (ShowNotice != nullptr) ShowNotice(text ? text.get() : u"Invalid Password");
  return EFI_ABORTED;
}

EFI_STATUS EFIAPI PasswordHandleAction(Object* Obj, Action* Input) {
  StringControl* self = AsString(Obj);
  if ((self->Record.Flags & kControlFlagReadOnly) != 0 || self->Focus == 0) return EFI_UNSUPPORTED;
  UINT8 code = KeyActionOf(Input);
  if (code != kActSelect) return EditHandleKey(self, code, Input, false);
  CHAR16* first = nullptr;
  CHAR16* second = nullptr;
  UINTN room = UINTN(self->MaxSize) + 1;
  EFI_STATUS status = ConfirmCurrentPassword(self);
  if (!EFI_ERROR(status)) status = ReadSecret(self, STR_PASSWORD_LABEL_ENTER_NEW, &first);
  if (!EFI_ERROR(status)) status = ReadSecret(self, STR_PASSWORD_LABEL_CONFIRM_NEW, &second);
  if (!EFI_ERROR(status)) {
    UINTN length = 0;
    while (length < self->MaxSize && first[length] != 0) ++length;
    bool same = true;
    for (UINTN i = 0;; ++i) {
      if (first[i] != second[i]) {
        same = false;
        break;
      }
      if (first[i] == 0) break;
    }
    if (!same) {
      PoolPtr<CHAR16> text(OwnString(STR_PASSWORD_MISMATCH));
      if (ShowNotice != nullptr) ShowNotice(text ? text.get() : u"");
    } else if (length != 0 && length < self->MinSize) {
      if (ShowRangeWarning != nullptr) ShowRangeWarning();
    } else {
      // The receiver of the set-string message decides what is stored (an
      // encoded form for the setup passwords); the text buffer holds the
      // typed password only for that call and is wiped right after.
      SetEditText(self, first);
      (void)CommitValue(self, ControlStorageOffset(self), UINT32(self->MaxSize) * sizeof(CHAR16), self->Text);
      __builtin_memset(self->Text, 0, room * sizeof(CHAR16));
      BOOLEAN changeForm = FALSE;
      (void)RunInteractiveCallback(self, &changeForm);  // the owner's answer cannot undo the stored value
    }
  }
  WipeAndFreeText(&first);
  WipeAndFreeText(&second);
  (void)self->Draw();
  return status == EFI_ABORTED || !EFI_ERROR(status) ? EFI_SUCCESS : status;
}

}  // namespace

constinit ControlClass StringControlClass = [] {
  ControlClass record = DerivedControlClass<&StringControlClass>(&EditControlClass, sizeof(StringControl), nullptr);
  record.Initialize = Initialize;
  record.HandleAction = HandleAction;
  return record;
}();

constinit ControlClass PasswordControlClass = [] {
  ControlClass record = DerivedControlClass<&PasswordControlClass>(&EditControlClass, sizeof(PasswordControl), nullptr);
  record.Initialize = PasswordInitialize;
  record.HandleAction = PasswordHandleAction;
  return record;
}();
