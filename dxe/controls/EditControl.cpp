/*
 * Implements the typing shared by numeric, string and password controls. SetEditCapacity must run
 * first, because each text operation does nothing while Text is null. The first change made
 * through EditHandleKey copies Text into Backup and sets Editing. Escape, Up and Down copy Backup
 * back, and Select hands Text to CommitValue. Each key handler redraws through the object's Draw,
 * which is EditDraw only after InstallEditTextModeEntries has run.
 */
#include "dxe/controls/EditControl.h"

#include "dxe/controls/ControlValue.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"

namespace {

EditControl* AsEdit(Object* Obj) {
  return static_cast<EditControl*>(Obj);
}

// Typed passwords must not survive in freed pool memory.
void WipeAndFree(CHAR16** Buffer, UINT16 Capacity) {
  if (*Buffer == nullptr) return;
  volatile CHAR16* p = *Buffer;
  for (UINTN i = 0; i <= Capacity; ++i) p[i] = 0;
  FreeAndClear(Buffer);
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  EditControl* self = AsEdit(Obj);
  WipeAndFree(&self->Text, self->Capacity);
  WipeAndFree(&self->Backup, self->Capacity);
  return EditControlClass.Parent->Destroy(Obj, Free);
}

void TakeBackup(EditControl* Self) {
  // Copies Capacity + 1 characters, terminator included; SetEditCapacity gives both buffers that
  // size.
  __builtin_memcpy(Self->Backup, Self->Text, (Self->Capacity + 1) * sizeof(CHAR16));
  Self->Editing = 1;
}

void RestoreBackup(EditControl* Self) {
  __builtin_memcpy(Self->Text, Self->Backup, (Self->Capacity + 1) * sizeof(CHAR16));
  Self->Editing = 0;
}

}  // namespace

EFI_STATUS SetEditCapacity(EditControl* Self, UINT16 Capacity) {
  WipeAndFree(&Self->Text, Self->Capacity);
  WipeAndFree(&Self->Backup, Self->Capacity);
  // Capacity is zeroed before reallocating, so a failed allocation leaves null buffers paired with
  // a zero capacity rather than the old size.
  Self->Capacity = 0;
  Self->Text = static_cast<CHAR16*>(AllocZeroPool((UINTN(Capacity) + 1) * sizeof(CHAR16)));
  Self->Backup = static_cast<CHAR16*>(AllocZeroPool((UINTN(Capacity) + 1) * sizeof(CHAR16)));
  if (Self->Text == nullptr || Self->Backup == nullptr) {
    FreeAndClear(&Self->Text);
    FreeAndClear(&Self->Backup);
    return EFI_OUT_OF_RESOURCES;
  }
  Self->Capacity = Capacity;
  Self->ValueColumn = ControlValueColumn();
  // Room is the width past the value column less the two bracket columns; a control too narrow for
  // that uses the capacity itself. Example: Width 40, ValueColumn 20 and Capacity 24 give room 18,
  // so VisibleWidth is 18.
  UINT16 room = Self->Width > Self->ValueColumn + 2 ? UINT16(Self->Width - Self->ValueColumn - 2) : Capacity;
  Self->VisibleWidth = Capacity < room ? Capacity : room;
  return EFI_SUCCESS;
}

void SetEditText(EditControl* Self, const CHAR16* Text) {
  if (Self->Text == nullptr) return;
  // StrLen16 is bounded by Capacity, so longer text is cut and the cleared last slot stays the
  // terminator.
  UINTN length = Text != nullptr ? StrLen16(Text, Self->Capacity) : 0;
  __builtin_memset(Self->Text, 0, (Self->Capacity + 1) * sizeof(CHAR16));
  if (length != 0) __builtin_memcpy(Self->Text, Text, length * sizeof(CHAR16));
}

UINTN EditTextLength(const EditControl* Self) {
  return Self->Text != nullptr ? StrLen16(Self->Text, Self->Capacity) : 0;
}

void CancelEdit(EditControl* Self) {
  if (Self->Editing == 0) return;
  RestoreBackup(Self);
  (void)Self->Draw();  // a hidden control has nothing to show
}

EFI_STATUS EFIAPI EditDraw(Object* Obj) {
  EditControl* self = AsEdit(Obj);
  bool greyed = false;
  // A control that DrawableState rejects is not drawn; a greyed one is drawn in the greyed colours
  // and reported with kConditionGreyed.
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  bool focused = self->Focus != 0 && !greyed;
  UINT8 promptFg = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemePairEFg : kSchemePairFFg);
  UINT8 promptAttr = UINT8(promptFg | SchemeColor(focused ? kSchemePairEBg : kSchemePairFBg));
  UINT8 valueAttr;
  if (greyed) {
    valueAttr = UINT8(kGreyedForeground | SchemeColor(kSchemeUnfocusBg));
  } else if (self->Editing != 0) {
    valueAttr = UINT8(SchemeColor(kSchemeSingleFg) | SchemeColor(kSchemePairFBg));
  } else if (focused) {
    valueAttr = UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemePairFBg));
  } else {
    valueAttr = UINT8(SchemeColor(kSchemeUnfocusFg) | SchemeColor(kSchemeUnfocusBg));
  }
  UINT16 valueColumn = self->ValueColumn != 0 ? self->ValueColumn : ControlValueColumn();
  FillRect(self->Left, self->Top, valueColumn, 1, promptAttr);
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  if (prompt) DrawClipped(self->Left, self->Top, prompt.get(), valueColumn - 1, promptAttr, false);
  // The value area needs at least three columns past the value column. Example: Left 2, Width 40
  // and value column 20 put "[" at column 22 and "]" at column 40, leaving up to 17 text columns
  // between them.
  if (self->Width >= valueColumn + 3) {
    UINTN right = self->Left + self->Width - 2;
    UINTN start = self->Left + valueColumn;
    FillRect(start, self->Top, right - start + 1, 1, valueAttr);
    DrawString(start, self->Top, u"[", valueAttr);
    DrawString(right, self->Top, u"]", valueAttr);
    if (self->Text != nullptr) {
      UINTN room = self->VisibleWidth < right - start - 1 ? self->VisibleWidth : right - start - 1;
      if (self->Mask != 0) {
        // A masked value shows one mask character per display column of the text, never more than
        // the room between the brackets.
        UINTN columns = UINTN(GetStringWidth(self->Text) / kGlyphHeight);
        CHAR16 mask[2] = {self->Mask, 0};
        for (UINTN i = 0; i < columns && i < room; ++i) DrawString(start + 1 + i, self->Top, mask, valueAttr);
      } else {
        DrawClipped(start + 1, self->Top, self->Text, room, valueAttr, false);
      }
    }
  }
  // Flushed by whoever draws the page: a flush here would send the page's
  // half-drawn state (its frame not yet drawn around this row) to the console.
  MarkDirty(self->Top, self->Top);
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS EditHandleKey(EditControl* Self, UINT8 Code, const Action* Input, bool AcceptCharacters) {
  if (Input == nullptr || !Input->IsKey() || Self->Text == nullptr) return EFI_UNSUPPORTED;
  switch (Code) {
    case kActLeft:
    case kActRight:
      return Self->Editing != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
    case kActUp:
    case kActDown:
      // Moving away abandons what was typed; the frame moves the focus.
      if (Self->Editing != 0) {
        RestoreBackup(Self);
        (void)Self->Draw();  // redrawing the old text cannot fail in a way the move cares about
      }
      return EFI_UNSUPPORTED;
    case kActSelect: {
      // The store keeps at most the width of the question.
      UINT32 width = Self->Record.Width < UINT32(Self->Capacity) * 2 ? Self->Record.Width : UINT32(Self->Capacity) * 2;
      (void)CommitValue(Self, ControlStorageOffset(Self), width, Self->Text);  // a refused value keeps the text shown
      // Editing ends even when CommitValue refuses the value, so the next character typed starts a
      // fresh entry.
      Self->Editing = 0;
      (void)Self->Draw();
      return EFI_SUCCESS;
    }
    case kActBackspace: {
      // Backspace on empty text is passed on. The backup is taken before the first deletion so
      // that Escape can restore it.
      UINTN length = EditTextLength(Self);
      if (length == 0) return EFI_UNSUPPORTED;
      if (Self->Editing == 0) TakeBackup(Self);
      Self->Text[length - 1] = 0;
      (void)Self->Draw();
      return EFI_SUCCESS;
    }
    case kActEscape:
      if (Self->Editing == 0) return EFI_UNSUPPORTED;
      RestoreBackup(Self);
      (void)Self->Draw();
      return EFI_SUCCESS;
    default:
      break;
  }
  // Keys with a scan code or no character are refused. The base HandleAction passes false here, so
  // only derived controls that accept characters can type.
  if (!AcceptCharacters || Input->Key.ScanCode != 0 || Input->Key.UnicodeChar == 0) return EFI_UNSUPPORTED;
  UINTN length = EditTextLength(Self);
  // While editing, a full buffer refuses more characters; when editing starts the text is cleared
  // first.
  if (Self->Editing != 0 && length >= Self->Capacity) return EFI_UNSUPPORTED;
  if (Self->Editing == 0) {
    // The first character typed replaces the value shown.
    TakeBackup(Self);
    __builtin_memset(Self->Text, 0, (Self->Capacity + 1) * sizeof(CHAR16));
    length = 0;
  }
  Self->Text[length] = Input->Key.UnicodeChar;
  (void)Self->Draw();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EditHandleAction(Object* Obj, Action* Input) {
  return EditHandleKey(AsEdit(Obj), KeyActionOf(Input), Input, false);
}

void InstallEditTextModeEntries() {
  // Draw is assigned only here, not in the class record below.
  EditControlClass.Draw = EditDraw;
}

constinit ControlClass EditControlClass = [] {
  ControlClass record = DerivedControlClass<&EditControlClass>(&ControlClassRecord, sizeof(EditControl), nullptr);
  record.Destroy = Destroy;
  record.HandleAction = EditHandleAction;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
