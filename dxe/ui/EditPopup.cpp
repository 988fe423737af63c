/*
 * A one-field text entry popup for string and password questions. It keeps the typed text in a
 * pool buffer of MaxLength + 1 characters, draws it inside the popup window (wrapped, or masked on
 * one line for a secret) and publishes the caret in EditCursor. SetupEditPopup, reached from
 * Initialize or called directly, sizes the window and allocates the buffer the other methods work
 * on. HandleAction edits the buffer, saves a backup before the first change so Escape can restore
 * it, and on Select hands the text to the owner through SetStringMessage. Both buffers are zeroed
 * before they are freed.
 */
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/Popup.h"
#include "support/String16.h"

// Caret position written by each Draw that gets past the window drawing: the interior's top-left
// cell for empty text, after the masks for a secret, otherwise after the last line drawn.
EditCaret EditCursor;

namespace {

constexpr CHAR16 kDefaultMask = u'*';

EditPopup* AsEdit(Object* Obj) {
  return static_cast<EditPopup*>(Obj);
}

// Counts at most MaxLength + 1 characters, so the scan stays inside the buffer; no buffer counts
// as empty.
UINTN Length(const EditPopup* Self) {
  return Self->Text != nullptr ? StrLen16(Self->Text, Self->MaxLength + 1u) : 0;
}

// Secrets do not stay behind in freed pool memory.
void WipeAndFree(CHAR16** Text, UINTN Chars) {
  if (*Text == nullptr) return;
  // The zeroing stores go through a volatile pointer so they are not dropped as dead before the
  // free.
  volatile CHAR16* p = *Text;
  for (UINTN i = 0; i < Chars; ++i) p[i] = 0;
  FreeAndClear(Text);
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  EditPopup* self = AsEdit(Obj);
  // Both buffers were allocated with MaxLength + 1 characters, so that many are wiped.
  WipeAndFree(&self->Text, self->MaxLength + 1u);
  WipeAndFree(&self->Backup, self->MaxLength + 1u);
  return EditPopupClass.Parent->Destroy(Obj, Free);
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  EditPopup* self = AsEdit(Obj);
  EFI_STATUS status = PopupWindowClass.Draw(Obj);
  if (EFI_ERROR(status)) return status;
  UINTN inner = self->Width - 2u;
  UINTN rows = self->Height - 2u;
  UINT8 attribute = self->Attribute();
  for (UINTN r = 0; r < rows; ++r) FillRect(self->Left + 1, self->Top + 1 + r, inner, 1, attribute);
  UINTN length = Length(self);
  EditCursor = {UINT16(self->Left + 1), UINT16(self->Top + 1)};
  if (length == 0) return EFI_SUCCESS;
  if (self->Secret) {
    // A secret is shown masked on one line, never wrapped.
    PoolPtr<CHAR16> masked(static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16))));
    if (!masked) return EFI_OUT_OF_RESOURCES;
    // Only as many masks as the interior holds, so a long secret stays on one row: 30 characters
    // in a 20-column interior show 20 masks, and the zeroed buffer ends the string there.
    UINTN shown = length < inner ? length : inner;
    for (UINTN i = 0; i < shown; ++i) masked[i] = self->Mask;
    DrawString(self->Left + 1, self->Top + 1, masked.get(), attribute);
    EditCursor = {UINT16(self->Left + 1 + shown), UINT16(self->Top + 1)};
  } else {
    UINTN lines = 0;
    PoolPtr<CHAR16> wrapped(WrapText(self->Text, inner, &lines));
    if (!wrapped) return EFI_OUT_OF_RESOURCES;
    CHAR16* line = wrapped.get();
    for (UINTN i = 0; i < lines && i < rows; ++i) {
      CHAR16* end = line;
      while (*end != 0 && *end != u'\n') ++end;
      // Each line is cut at its LF for DrawString; the saved character tells whether the whole
      // string ended there.
      CHAR16 saved = *end;
      *end = 0;
      DrawString(self->Left + 1, self->Top + 1 + i, line, attribute);
      // The caret follows the last line drawn, its column taken from GetStringWidth divided by 19,
      // as in SetupEditPopup.
      EditCursor = {UINT16(self->Left + 1 + GetStringWidth(line) / 19), UINT16(self->Top + 1 + i)};
      if (saved == 0) break;
      line = end + 1;
    }
  }
  return EFI_SUCCESS;
}

void TakeBackup(EditPopup* Self) {
  // Only one backup is kept: the text as it stood when a change was made with no backup present,
  // so Escape returns to that rather than to the last keystroke.
  if (Self->Backup != nullptr || Self->Text == nullptr) return;
  Self->Backup = static_cast<CHAR16*>(AllocZeroPool((Self->MaxLength + 1u) * sizeof(CHAR16)));
  if (Self->Backup != nullptr) __builtin_memcpy(Self->Backup, Self->Text, Length(Self) * sizeof(CHAR16));
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  EditPopup* self = AsEdit(Obj);
  if (Input == nullptr || !Input->IsKey()) return EFI_UNSUPPORTED;
  const KeyRecord& key = Input->Key;
  // Lock-key changes and empty key records are consumed without effect.
  if (IsLockOrEmptyKey(&key)) return EFI_SUCCESS;
  switch (KeyToAction(&key)) {
    // Arrow keys are consumed and do nothing; the caret always stays at the end of the text.
    case kActLeft:
    case kActRight:
    case kActUp:
    case kActDown:
      return EFI_SUCCESS;
    case kActSelect:
      // Select hands the owner the question's variable, its offset (0 when the record has no Ifr),
      // its width, and a pointer to the popup's own buffer.
      SetStringMessage.Index = self->Record.Variable;
      SetStringMessage.Offset = self->Record.Ifr != 0 ? QuestionVarOffset(&self->Record) : 0;
      SetStringMessage.Width = self->Record.Width;
      SetStringMessage.Value = self->Text;
      self->Editing = 0;
      (void)self->Notify(&SetStringMessage);  // what the owner stores is its own affair
      return EFI_SUCCESS;
    case kActBackspace: {
      UINTN length = Length(self);
      if (length != 0) {
        TakeBackup(self);
        self->Text[length - 1] = 0;
        self->Editing = 1;
        (void)Obj->Draw();  // a popup too small to draw still edits
      }
      return EFI_SUCCESS;
    }
    case kActEscape:
      if (self->Backup != nullptr) {
        // The whole buffer, terminator included, is restored from the backup.
        __builtin_memcpy(self->Text, self->Backup, (self->MaxLength + 1u) * sizeof(CHAR16));
      }
      self->Editing = 0;
      (void)self->Notify(nullptr);
      Input->Clear();
      return EFI_SUCCESS;
    default:
      break;
  }
  CHAR16 c = key.UnicodeChar;
  bool printable = c >= u' ' && c <= u'~';
  // Printable ASCII is always taken; characters above '~' only when the popup is not secret, so a
  // password holds only printable ASCII.
  bool accepted = printable || (!self->Secret && c > u'~');
  if (c == 0 || c == u'\r' || c == u'\n' || !accepted) {
    RunHook(UnhandledKeyHook);
    return EFI_SUCCESS;
  }
  UINTN length = Length(self);
  // With MaxLength 8 and 8 characters typed the key goes to UnhandledKeyHook; at 7 the character
  // lands in Text[7] and the terminator in Text[8], the buffer's last slot.
  if (length >= self->MaxLength) {
    RunHook(UnhandledKeyHook);
    return EFI_SUCCESS;
  }
  TakeBackup(self);
  self->Text[length] = c;
  self->Text[length + 1] = 0;
  self->Editing = 1;
  (void)Obj->Draw();  // a popup too small to draw still edits
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetSecret(EditPopup* Self, UINT8 Secret) {
  Self->Secret = Secret != 0;
  // A mask set earlier is kept; only a zero mask becomes '*'.
  if (Self->Mask == 0) Self->Mask = kDefaultMask;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetText(EditPopup* Self, const CHAR16* Text) {
  if (Self->Text == nullptr) return EFI_NOT_READY;
  // Text longer than MaxLength is cut; every slot after the copied characters, up to index
  // MaxLength, is zeroed so nothing of the previous value remains.
  UINTN length = Text != nullptr ? StrLen16(Text, Self->MaxLength) : 0;
  for (UINTN i = 0; i <= Self->MaxLength; ++i) Self->Text[i] = i < length ? Text[i] : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = EditPopupClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  EditPopup* self = AsEdit(Obj);
  UINT16 kind = self->Record.ControlType & kControlTypeMask;
  UINT64 minimum = 0;
  UINT64 maximum = 0;
  // Only string and password questions with a maximum from 1 to 0xFFFF are accepted, so the
  // maximum fits the 16-bit MaxLength.
  if ((kind != kControlString && kind != kControlPassword) || !QuestionLimits(&self->Record, &minimum, &maximum) ||
      maximum == 0 || maximum > 0xFFFF) {
    return EFI_UNSUPPORTED;
  }
  if (kind == kControlPassword) (void)SetSecret(self, 1);  // storing cannot fail
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(self->Record.Handle));
  PoolPtr<CHAR16> prompt(GetHiiString(handle, QuestionPrompt(&self->Record), nullptr));
  // A question whose prompt string cannot be had gets a single space as title.
  return SetupEditPopup(self, prompt ? prompt.get() : u" ", UINT16(maximum));
}

}  // namespace

// Derived from PopupWindowClass with the size of EditPopup; Destroy, Initialize, Draw and
// HandleAction replace the parent's, and SetSecret and SetText are the edit entries.
constinit EditPopupClassRecord EditPopupClass = [] {
  EditPopupClassRecord record{};
  static_cast<ControlClass&>(record) =
      DerivedControlClass<&EditPopupClass>(&PopupWindowClass, sizeof(EditPopup), nullptr);
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = Draw;
  record.HandleAction = HandleAction;
  record.SetSecret = SetSecret;
  record.SetText = SetText;
  return record;
}();

EFI_STATUS SetupEditPopup(EditPopup* Self, const CHAR16* Prompt, UINT16 MaxLength) {
  if (MaxLength == 0) return EFI_INVALID_PARAMETER;
  UINTN promptWidth = Prompt != nullptr ? UINTN(GetStringWidth(Prompt) / 19) : 0;
  // A 12-wide prompt with MaxLength 20 gives 20 + 4 = 24 columns; on an 80-column screen no popup
  // is wider than 70.
  UINTN width = (promptWidth > MaxLength ? promptWidth : MaxLength) + 4u;
  UINTN cap = Screen.ScreenColumns - 10u;
  if (width > cap) width = cap;
  // The old buffers are wiped with the old MaxLength, before it is replaced, since that is the
  // size they were allocated with.
  WipeAndFree(&Self->Text, Self->MaxLength + 1u);
  WipeAndFree(&Self->Backup, Self->MaxLength + 1u);
  Self->MaxLength = MaxLength;
  Self->Text = static_cast<CHAR16*>(AllocZeroPool((MaxLength + 1u) * sizeof(CHAR16)));
  if (Self->Text == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = SetPopupTitle(Self, Prompt);
  if (EFI_ERROR(status)) return status;
  UINT8 colours = MessageBoxColours(2);
  // The low nibble is the foreground; only bits 4 to 6 are kept as background.
  Self->Foreground = colours & 0x0F;
  Self->Background = colours & 0x70;
  Self->Width = UINT16(width);
  // MaxLength 20 in width 24 gives 20 / 22 + 3 = 3 rows (one text row and two border rows);
  // MaxLength 100 in width 70 gives 100 / 68 + 3 = 4.
  Self->Height = UINT16(MaxLength / (width - 2) + 3);
  if (Self->Mask == 0) Self->Mask = kDefaultMask;
  Self->Initialised = 1;
  SavePopupScreen(Self);
  return EFI_SUCCESS;
}
