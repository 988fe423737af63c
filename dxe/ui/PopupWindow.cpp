/*
 * Implements the base popup window class. Its class record hands creation, initialisation and
 * destruction on to the generic control class. Draw centres the box on the screen, then draws
 * either a plain bordered box with a centred title or a styled box with a title bar above the body
 * and footer lines below it. Title and footer are pool strings the popup owns. SetPopupTitle
 * copies the title in, and Destroy frees both strings and restores the screen snapshot taken by
 * SavePopupScreen.
 */
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/Popup.h"
#include "support/String16.h"

namespace {

// Measures Text up to 0x10000 characters. The zeroed allocation already holds the terminator, so
// only the characters are copied. Returns null when the allocation fails.
CHAR16* CopyString(const CHAR16* Text) {
  UINTN length = StrLen16(Text, 0x10000);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, Text, length * sizeof(CHAR16));
  return copy;
}

// Every new popup starts with a border. Style, Title and the other fields keep the zero fill of a
// new object.
void SetDefaults(Object* Obj) {
  static_cast<PopupWindow*>(Obj)->Border = 1;
}

// The owned strings are freed and the screen is put back before the parent's Destroy runs. The
// field is cleared before RestoreScreen, so the popup no longer refers to the snapshot it hands
// over.
EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  auto* self = static_cast<PopupWindow*>(Obj);
  FreeAndClear(&self->Title);
  FreeAndClear(&self->Footer);
  if (self->Snapshot != nullptr) {
    ScreenSnapshot* snapshot = self->Snapshot;
    self->Snapshot = nullptr;
    RestoreScreen(snapshot);
  }
  return PopupWindowClass.Parent->Destroy(Obj, Free);
}

// The popup is marked initialised only when the parent's Initialize succeeds.
EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = PopupWindowClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  static_cast<PopupWindow*>(Obj)->Initialised = 1;
  return EFI_SUCCESS;
}

// The footer's lines, counted.
UINTN FooterLines(const CHAR16* Footer) {
  // A null or empty footer has no lines. Otherwise each newline adds one, so "a\nb" gives 2.
  if (Footer == nullptr || Footer[0] == 0) return 0;
  UINTN lines = 1;
  for (const CHAR16* p = Footer; *p != 0; ++p) lines += *p == u'\n';
  return lines;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  auto* self = static_cast<PopupWindow*>(Obj);
  UINTN width = self->Width;
  UINTN height = self->Height;
  if (width == 0 || height == 0) return EFI_UNSUPPORTED;
  // Example: an 80 by 25 screen with a 40 by 10 popup gives Left 20 and Top 7. A popup as large as
  // the screen sits at 0.
  self->Top = UINT16(height < Screen.ScreenRows ? (Screen.ScreenRows - height) / 2 : 0);
  self->Left = UINT16(width < Screen.ScreenColumns ? (Screen.ScreenColumns - width) / 2 : 0);
  UINT8 attribute = self->Attribute();
  if (self->Style == 0) {
    DrawWindow(self->Left, self->Top, width, height, attribute, self->Border, TRUE);
    if (self->Title != nullptr && self->Title[0] != 0) {
      PoolPtr<CHAR16> title(CopyString(self->Title));
      if (title) DrawCentredTitle(width, title.get(), self->Top);
    }
  } else {
    // A title bar above the body and a footer bar below it.
    bool titled = self->Title != nullptr && self->Title[0] != 0;
    UINTN footerLines = FooterLines(self->Footer);
    // A title takes two rows above Top. Example: Top 7, height 10 and one footer line give a frame
    // drawn from row 5, 10 + 2 + 2 = 14 rows tall.
    UINTN top = titled && self->Top >= 2 ? self->Top - 2 : self->Top;
    UINTN total = height + (self->Top - top) + (footerLines != 0 ? footerLines + 1 : 0);
    DrawWindow(self->Left, top, width, total, attribute, self->Border, TRUE);
    if (titled) {
      DrawSeparator(self->Left, self->Top, width);
      PoolPtr<CHAR16> title(CopyString(self->Title));
      if (title) DrawAlignedString(self->Left, self->Left + width, top + 1, AlignCentre, title.get(), attribute);
    }
    if (footerLines != 0) {
      // The separator lies on the body's last row, and the footer lines follow below it.
      UINTN row = self->Top + height - 1;
      DrawSeparator(self->Left, row, width);
      PoolPtr<CHAR16> footer(CopyString(self->Footer));
      CHAR16* line = footer.get();
      for (UINTN i = 0; line != nullptr && i < footerLines; ++i) {
        CHAR16* end = line;
        while (*end != 0 && *end != u'\n') ++end;
        CHAR16 saved = *end;
        *end = 0;
        // An over-wide line is cut to width - 5 characters. The cut buffer holds those characters,
        // three dots and the zeroed terminator.
        if (GetStringWidth(line) / 19 > width - 2 && width > 5) {
          UINTN keep = FitChars(line, width - 5);
          line[keep] = 0;
          PoolPtr<CHAR16> cut(static_cast<CHAR16*>(AllocZeroPool((keep + 4) * sizeof(CHAR16))));
          if (cut) {
            __builtin_memcpy(cut.get(), line, keep * sizeof(CHAR16));
            cut[keep] = cut[keep + 1] = cut[keep + 2] = u'.';
            DrawString(self->Left + 1, row + 1 + i, cut.get(), attribute);
          }
        } else {
          DrawString(self->Left + 1, row + 1 + i, line, attribute);
        }
        // The loop stops at the footer's end. Otherwise it continues after the newline.
        if (saved == 0) break;
        line = end + 1;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// The class record is derived from the control class with PopupWindow's size. It overrides
// Destroy, Initialize, Draw and SetFocus.
constinit ControlClass PopupWindowClass = [] {
  ControlClass record = DerivedControlClass<&PopupWindowClass>(&ControlClassRecord, sizeof(PopupWindow), SetDefaults);
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = Draw;
  record.SetFocus = StoreFocus;
  return record;
}();

// The old title is freed first. A null Title leaves no title and succeeds. A failed copy also
// leaves no title and returns EFI_OUT_OF_RESOURCES.
EFI_STATUS SetPopupTitle(PopupWindow* Self, const CHAR16* Title) {
  FreeAndClear(&Self->Title);
  if (Title == nullptr) return EFI_SUCCESS;
  Self->Title = CopyString(Title);
  return Self->Title != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Only the first call takes a snapshot. Later calls keep it, so Destroy restores the screen as it
// was before the first save.
void SavePopupScreen(PopupWindow* Self) {
  if (Self->Snapshot == nullptr) Self->Snapshot = SaveScreen();
}
