// Two-column text (IFR TEXT): the statement's prompt on the left, its second
// text in the value column. Never focused.
#include "dxe/controls/SimpleControls.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"

namespace {

TextControl* AsText(Object* Obj) {
  return static_cast<TextControl*>(Obj);
}

// Replaces *Slot with a fresh copy of Text, at most 0x10000 characters as StrLen16 counts them;
// the zeroed pool supplies the terminator. A null Text keeps the old string. The old one is freed
// only after the allocation succeeded, so a failed allocation leaves *Slot as it was.
EFI_STATUS ReplaceCopy(CHAR16** Slot, const CHAR16* Text) {
  if (Text == nullptr) return EFI_SUCCESS;
  UINTN length = StrLen16(Text, 0x10000);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(copy, Text, length * sizeof(CHAR16));
  FreeAndClear(Slot);
  *Slot = copy;
  return EFI_SUCCESS;
}

}  // namespace

// Stops at the first failure, so First may already be replaced while Second still holds its
// earlier text.
EFI_STATUS SetTexts(Control* Obj, const CHAR16* First, const CHAR16* Second) {
  TextControl* self = static_cast<TextControl*>(Obj);
  EFI_STATUS status = ReplaceCopy(&self->First, First);
  if (EFI_ERROR(status)) return status;
  return ReplaceCopy(&self->Second, Second);
}

namespace {

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = TextControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  TextControl* self = AsText(Obj);
  self->Help = self->Record.Help;
  self->ValueColumn = ControlValueColumn();
  self->RefreshCountdown = ControlRefreshInterval(self);
  return EFI_SUCCESS;
}

// Frees both copies, then hands on to the parent's destroy with the same Free flag.
EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  TextControl* self = AsText(Obj);
  FreeAndClear(&self->First);
  FreeAndClear(&self->Second);
  return TextControlClass.Parent->Destroy(Obj, Free);
}

// The TEXT opcode's second text token (byte 6).
EFI_STRING_ID SecondTextToken(const TextControl* Self) {
  // The header's length byte (high bit masked off) must reach 8 so that bytes 6 and 7 lie inside
  // the opcode. The token is little-endian, e.g. 0x34, 0x12 gives 0x1234. A null record or a
  // shorter opcode yields 0.
  const auto* op = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Self->Record.Ifr));
  if (op == nullptr || (op[1] & 0x7F) < 8) return 0;
  return EFI_STRING_ID(op[6] | op[7] << 8);
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  TextControl* self = AsText(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> first(ControlPromptText(self));
  if (!first) return EFI_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> second(ControlString(self, SecondTextToken(self)));
  // Both texts are fetched and copied again on every draw; a missing second text is stored as an
  // empty string.
  EFI_STATUS status = SetTexts(self, first.get(), second ? second.get() : u"");
  if (EFI_ERROR(status)) return status;
  UINT8 attribute = UINT8((greyed ? kGreyedForeground : 0x07) | SchemeColor(kSchemeNormalBg));
  FillRect(self->Left, self->Top, self->Width, 1, attribute);
  DrawClipped(self->Left, self->Top, self->First, self->ValueColumn, attribute, false);
  // The second column is drawn only when more than two columns remain past ValueColumn, e.g. Width
  // 40 and ValueColumn 26 leave 12 characters.
  if (self->Width > self->ValueColumn + 2) {
    DrawClipped(self->Left + self->ValueColumn, self->Top, self->Second, self->Width - self->ValueColumn - 2, attribute,
                false);
  }
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  TextControl* self = AsText(Obj);
  // Keys are never handled; only a firing refresh countdown counts as handled.
  if (IsTimerAction(Input) && RefreshCountdownFires(self, &self->RefreshCountdown)) return EFI_SUCCESS;
  return EFI_UNSUPPORTED;
}

}  // namespace

void InstallTextControlTextModeEntries() {
  TextControlClass.Draw = Draw;
}

constinit ControlClass TextControlClass = [] {
  ControlClass record = DerivedControlClass<&TextControlClass>(&ControlClassRecord, sizeof(TextControl), nullptr);
  record.Initialize = Initialize;
  record.Destroy = Destroy;
  record.HandleAction = HandleAction;
  record.SetFocus = UnsupportedSetFocus;
  return record;
}();
