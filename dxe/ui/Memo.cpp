/*
 * Implements the Memo control, a block of word-wrapped text. The text is either a copy set by
 * SetMemoText or the prompt of the IFR statement in the memo's record, fetched again on every draw
 * and line count. Draw fills the memo's rows with its attribute, then prints the wrapped lines one
 * by one in the chosen alignment; empty text is drawn as a separator. SetDimensions keeps
 * BlankLine in step with the width, and GetHeight reports MemoLineCount at that width. The class
 * record holds the entries other than drawing and refuses focus; InstallMemoTextModeEntries adds
 * Draw and HandleAction.
 */
#include "dxe/ui/Memo.h"

#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"
#include "uefi/hii/Ifr.h"

namespace {

Memo* AsMemo(Object* Obj) {
  return static_cast<Memo*>(Obj);
}

// Copies the text with its terminator; a failed allocation gives null.
CHAR16* CopyText(const CHAR16* Text) {
  UINTN length = StrLen16(Text, 0x10000);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, Text, length * sizeof(CHAR16));
  return copy;
}

// The text to show: the memo's own, else the record's prompt (a new copy the
// caller frees; *Owned tells which). Null when there is none.
const CHAR16* MemoText(Memo* Self, PoolPtr<CHAR16>* Fetched) {
  if (Self->Text != nullptr) return Self->Text;
  // Without its own text or an IFR record there is nothing to show.
  if (Self->Record.Ifr == 0) return nullptr;
  // The prompt comes from the statement header that follows the IFR opcode header; the fetched
  // copy is parked in Fetched so the caller's PoolPtr frees it.
  const auto* statement =
      reinterpret_cast<const EFI_IFR_STATEMENT_HEADER*>(reinterpret_cast<const UINT8*>(Self->Record.Ifr) + 2);
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Self->Record.Handle));
  Fetched->reset(GetHiiString(handle, statement->Prompt, nullptr));
  return Fetched->get();
}

void SetDefaults(Object* Obj) {
  AsMemo(Obj)->Alignment = AlignLeft;
}

[[nodiscard]] EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  Memo* self = AsMemo(Obj);
  FreeAndClear(&self->BlankLine);
  FreeAndClear(&self->Text);
  return MemoClass.Parent->Destroy(Obj, Free);
}

[[nodiscard]] EFI_STATUS EFIAPI Draw(Object* Obj) {
  Memo* self = AsMemo(Obj);
  // A memo backed by a record draws only while its condition state is shown; text of its own skips
  // that check.
  if (self->Record.Ifr != 0 && self->Text == nullptr && ControlConditionState(self) != kConditionShown) {
    return EFI_UNSUPPORTED;
  }
  PoolPtr<CHAR16> fetched;
  const CHAR16* text = MemoText(self, &fetched);
  // A prompt that cannot be fetched is reported as out of resources.
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  if (text[0] == 0) {
    // An empty subtitle is a separator across the frame.
    if (self->Left < 2) return EFI_SUCCESS;
    DrawSeparator(self->Left - 2, self->Top, self->Width + 2);
    return EFI_SUCCESS;
  }
  UINT8 attribute = self->Attribute();
  UINTN rows = self->Height != 0 ? self->Height : 1;
  // All rows, at least one even at Height 0, are filled with the attribute first so short lines
  // leave no old text behind.
  for (UINTN r = 0; r < rows; ++r) FillRect(self->Left, self->Top + r, self->Width, 1, attribute);

  UINTN lineCount = 0;
  PoolPtr<CHAR16> wrapped(WrapText(text, self->Width, &lineCount));
  if (!wrapped) return EFI_OUT_OF_RESOURCES;
  CHAR16* line = wrapped.get();
  UINTN shown = 0;
  for (UINTN i = 0; i < lineCount && shown < rows; ++i) {
    CHAR16* end = line;
    while (*end != 0 && *end != u'\n') ++end;
    CHAR16 saved = *end;
    *end = 0;
    DrawAlignedString(self->Left, self->Left + self->Width, self->Top + shown, self->Alignment, line, attribute);
    ++shown;
    if (saved == 0) break;
    line = end + 1;
  }
  // LinesShown records how many rows received text, never more than the rows available.
  self->LinesShown = UINT32(shown);
  return EFI_SUCCESS;
}

// Memos never hold the focus, so frames do not route keys to them; they
// consume nothing.
[[nodiscard]] EFI_STATUS EFIAPI HandleAction(Object*, Action*) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI SetDimensions(Control* Obj, UINT16 Width, UINT16 Height) {
  Memo* self = static_cast<Memo*>(Obj);
  (void)ControlSetDimensions(Obj, Width, Height);  // storing cannot fail
  // BlankLine is rebuilt at the new width as Width spaces and a terminator, after the old one is
  // freed.
  FreeAndClear(&self->BlankLine);
  self->BlankLine = static_cast<CHAR16*>(AllocZeroPool((Width + 1) * sizeof(CHAR16)));
  if (self->BlankLine == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < Width; ++i) self->BlankLine[i] = u' ';
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI GetHeight(Control* Obj, const VOID*, UINT16* Rows) {
  if (Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Rows = MemoLineCount(static_cast<Memo*>(Obj), Obj->Width);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SetAlignment(Control* Obj, UINT8 Alignment) {
  // Values above AlignRight are refused and leave the alignment unchanged.
  if (Alignment > AlignRight) return EFI_INVALID_PARAMETER;
  static_cast<Memo*>(Obj)->Alignment = Alignment;
  return EFI_SUCCESS;
}

}  // namespace

[[nodiscard]] EFI_STATUS SetMemoText(Memo* Self, const CHAR16* Text) {
  FreeAndClear(&Self->Text);
  // Null clears the memo's own text, so it falls back to the record's prompt.
  if (Text == nullptr) return EFI_SUCCESS;
  Self->Text = CopyText(Text);
  return Self->Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

UINT16 MemoLineCount(Memo* Self, UINT16 Width) {
  PoolPtr<CHAR16> fetched;
  const CHAR16* text = MemoText(Self, &fetched);
  // Missing, empty or zero-width text still takes one row, the row an empty-text separator uses.
  if (text == nullptr || text[0] == 0 || Width == 0) return 1;
  UINTN lines = 0;
  PoolPtr<CHAR16> wrapped(WrapText(text, Width, &lines));
  return lines == 0 ? 1 : UINT16(lines);
}

// Draw and HandleAction are left out of the constinit record and added here.
void InstallMemoTextModeEntries() {
  MemoClass.Draw = Draw;
  MemoClass.HandleAction = HandleAction;
}

constinit MemoClassRecord MemoClass = [] {
  MemoClassRecord record{};
  // Derived from the base control class; SetDefaults makes new memos left-aligned.
  static_cast<ControlClass&>(record) = DerivedControlClass<&MemoClass>(&ControlClassRecord, sizeof(Memo), SetDefaults);
  record.Destroy = Destroy;
  record.SetFocus = UnsupportedSetFocus;
  record.SetDimensions = SetDimensions;
  record.GetHeight = GetHeight;
  record.SetAlignment = SetAlignment;
  return record;
}();
