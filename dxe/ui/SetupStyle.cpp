#include "dxe/ui/SetupStyle.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/Drawing.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/GlyphWidth.h"
#include "uefi/protocol/SimpleTextOut.h"

const UINT8 kDefaultColorScheme[kColorSchemeEntries] = {0x10, 0x07, 0x10, 0x00, 0x10, 0x0F, 0x10, 0x00,
                                                        0x10, 0x0F, 0x00, 0x10, 0x0F, 0x0F, 0x50};
UINT8 ColorScheme[kColorSchemeEntries] = {0x10, 0x07, 0x10, 0x00, 0x10, 0x0F, 0x10, 0x00,
                                          0x10, 0x0F, 0x00, 0x10, 0x0F, 0x0F, 0x50};

// Hook 0x0015's default: each target given receives its built-in value.
UINTN EFIAPI ColorSchemeDefault(VOID* Targets, UINT64) {
  auto** targets = static_cast<UINT8**>(Targets);
  if (targets == nullptr) return 0;
  for (UINTN i = 0; i < kColorSchemeEntries; ++i) {
    if (targets[i] != nullptr) *targets[i] = kDefaultColorScheme[i];
  }
  return 0;
}

void LoadColorScheme() {
  UINT8* targets[kColorSchemeTargetCount];
  for (UINTN i = 0; i < kColorSchemeEntries; ++i) {
    ColorScheme[i] = kDefaultColorScheme[i];
    targets[i] = &ColorScheme[i];
  }
  (void)RunColorSchemeHook(targets);
}

namespace {

constexpr UINT8 kBackgroundEntries[] = {NormalBackground, PairBBackground, EntryBackground, PairEBackground,
                                        PairFBackground};
constexpr UINT8 kForegroundEntries[] = {NormalForeground, PairBForeground, EntryForeground, PairEForeground,
                                        PairFForeground};

SetupStyleState* style = nullptr;

UINT16 Columns(const CHAR16* text) {
  return text != nullptr ? UINT16(GetStringWidth(text) / 19) : 0;
}

SubPageBox* FindBox(UINT32 pageId) {
  for (UINT32 i = 0; i < style->BoxCount; ++i) {
    if (style->Boxes[i].PageId == pageId) return &style->Boxes[i];
  }
  auto* grown = static_cast<SubPageBox*>(
      ReallocPool(style->Boxes, style->BoxCount * sizeof(SubPageBox), (style->BoxCount + 1) * sizeof(SubPageBox)));
  if (grown == nullptr) return nullptr;
  style->Boxes = grown;
  SubPageBox* box = &grown[style->BoxCount++];
  *box = SubPageBox{.PageId = pageId, .Saved = nullptr, .Width = 0, .Height = 0};
  return box;
}

// " Text " on Row between Left and Left + Width, centred or right-aligned,
// cut with "..." when it does not fit between the corners.
void DrawBorderText(UINTN left, UINTN width, UINTN row, const CHAR16* text, BOOLEAN rightAligned, BOOLEAN padded,
                    UINT8 attribute) {
  if (text == nullptr || text[0] == 0 || width < 8) return;
  UINTN room = width - 4;
  CHAR16 buffer[kLargeScreenColumns + 1];
  UINTN n = 0;
  if (padded) buffer[n++] = u' ';
  UINTN textRoom = padded ? room - 2 : room;
  UINTN fit = FitChars(text, textRoom);
  BOOLEAN cut = text[fit] != 0;
  if (cut) fit = FitChars(text, textRoom - 3);
  for (UINTN i = 0; i < fit && n < kLargeScreenColumns - 4; ++i) buffer[n++] = text[i];
  if (cut) {
    for (int i = 0; i < 3; ++i) buffer[n++] = u'.';
  }
  if (padded) buffer[n++] = u' ';
  buffer[n] = 0;
  UINTN columns = Columns(buffer);
  UINTN column = rightAligned ? left + width - 2 - columns : left + (width - columns) / 2;
  DrawString(column, row, buffer, attribute);
}

EFI_STATUS DrawMainFrame(Frame* F) {
  const FrameLayoutRecord& l = F->layout;
  if (F->controlCount == 0) return EFI_UNSUPPORTED;
  Control* current = F->FocusedControl();
  if (current != nullptr && current->InEditMode()) return current->Draw();
  if (current != nullptr && current->ConditionState() != kConditionShown) {
    (void)current->SetFocus(FALSE);
    F->focused = kNoFocus;
  }
  UINT16 screenColumns = Screen.ScreenColumns;

  // Column widths from what the shown and grayed controls need.
  UINT16 prompt = 0, value = 0;
  for (UINT32 i = 0; i < F->controlCount; ++i) {
    if (!F->Takes(i)) continue;
    if (F->controls[i]->PromptColumns() > prompt) prompt = F->controls[i]->PromptColumns();
    if (F->controls[i]->ValueColumns() > value) value = F->controls[i]->ValueColumns();
  }
  if (prompt + value + 8 > screenColumns) value = screenColumns > prompt + 12 ? UINT16(screenColumns - prompt - 12) : 0;
  UINT16 width = UINT16(prompt + value + 9);
  BOOLEAN sub = F->subPage;
  UINT16 hintToken = sub && style->KeyHint != nullptr ? style->KeyHint(style->FormId) : 0;
  PoolPtr<CHAR16> hintText(hintToken != 0 && Driver.HiiString != nullptr
                               ? GetHiiString(kOwnHiiHandle, hintToken, nullptr)
                               : nullptr);
  const CHAR16* hint = hintText.get();
  UINT16 wanted = Columns(style->PageTitle) + 4;
  if (Columns(hint) + 6 > wanted) wanted = UINT16(Columns(hint) + 6);
  if (sub && wanted > width) {
    // Both columns grow by half the difference.
    UINT16 grow = UINT16(wanted - width);
    prompt = UINT16(prompt + grow / 2);
    value = UINT16(value + grow - grow / 2);
    width = wanted;
  }
  if (width > screenColumns) width = screenColumns;

  UINT16 rows = F->ContentRows();
  if (F->ShownRows() <= rows) F->firstVisible = 0;
  BOOLEAN hadFocus = F->focused != kNoFocus;
  F->PlaceVisible();
  F->DropFocusOutsideView();
  if (hadFocus && F->focused == kNoFocus) {
    for (UINT32 i = F->firstVisible; i <= F->lastVisible; ++i) {
      if (F->FocusControl(i)) break;
    }
  }
  UINT16 usedRows = 0;
  for (UINT32 i = F->firstVisible; i <= F->lastVisible && i < F->controlCount; ++i) {
    if (F->Takes(i)) usedRows = UINT16(usedRows + F->controls[i]->GetHeight());
  }

  UINT16 left;
  UINT16 boxTop;
  UINT16 boxHeight;
  if (!sub) {
    left = style->MenuTabColumn != 0 ? style->MenuTabColumn : l.Left;
    if (left + width > screenColumns) left = UINT16(screenColumns - width);
    style->PageLeft = left;
    boxTop = UINT16(l.Top - 1);
    boxHeight = UINT16(l.Height + 1);
  } else {
    left = UINT16((screenColumns - width) / 2 + (style->PageLeft & 1));
    if (left + width > screenColumns) left = UINT16(screenColumns - width);
    boxTop = UINT16(l.Top - 2);
    boxHeight = UINT16(usedRows + 3);
    SubPageBox* box = FindBox(F->pageId);
    if (box != nullptr) {
      if (box->Saved != nullptr && (box->Width != width || box->Height != boxHeight)) {
        // The box changed size: what was under the old one comes back first.
        RestoreScreen(box->Saved);
        box->Saved = nullptr;
      }
      if (box->Saved == nullptr) box->Saved = SaveScreen();
      box->Width = width;
      box->Height = boxHeight;
    }
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
    if (out != nullptr) (void)out->EnableCursor(out, FALSE);
    FlushScreen();
  }
  UINT8 attribute = UINT8(l.Foreground | l.Background);
  DrawDoubleTopWindow(left, boxTop, width, boxHeight, attribute, TRUE);
  {
    ScopedFrameColours colours(*F, TRUE);
    for (UINT32 i = F->firstVisible; i <= F->lastVisible && i < F->controlCount; ++i) {
      if (!F->Takes(i)) continue;
      Control* c = F->controls[i];
      c->SetPosition(UINT16(left + 2), c->top);
      c->SetDimensions(UINT16(width - 2), c->height);
      (void)c->Draw();
    }
  }
  DrawDoubleTopFrame(left, boxTop, width, boxHeight);
  if (sub) {
    DrawBorderText(left, width, boxTop, style->PageTitle, FALSE, TRUE, 0);
    DrawBorderText(left, width, boxTop + boxHeight - 1, hint, TRUE, style->FormId != 1055, 0);
  }
  DrawScrollArrows(*F, left, width);
  MarkDirty(boxTop, UINT16(boxTop + boxHeight - 1));
  return EFI_SUCCESS;
}

}  // namespace

ScopedFrameColours::ScopedFrameColours(const Frame& F, BOOLEAN Whole) {
  for (UINTN i = 0; i < kColorSchemeEntries; ++i) saved_[i] = ColorScheme[i];
  const FrameLayoutRecord& l = F.layout;
  if (Whole) {
    for (UINT8 e : kBackgroundEntries) ColorScheme[e] = l.Background;
    ColorScheme[FocusedBackground] = l.Background;
    ColorScheme[ListBackground] = l.Background;
    if (l.Foreground != 0) {
      for (UINT8 e : kForegroundEntries) ColorScheme[e] = l.Foreground;
    }
    return;
  }
  for (UINT8 e : kBackgroundEntries) ColorScheme[e] = l.Background;
  if (l.Type == FrameMain && l.Foreground != 0) {
    for (UINT8 e : kForegroundEntries) ColorScheme[e] = l.Foreground;
  }
}

ScopedFrameColours::~ScopedFrameColours() {
  for (UINTN i = 0; i < kColorSchemeEntries; ++i) ColorScheme[i] = saved_[i];
}

void RunSetupStyle(SetupStyleState* State) {
  style = State;
  SelectTextMode();
  ApplySetupLayout();
  LoadColorScheme();
  FrameClassDraw = SetupStyleFrameDraw;
}

void EndSetupStyle() {
  FrameClassDraw = GenericFrameDraw;
  if (style != nullptr) {
    for (UINT32 i = 0; i < style->BoxCount; ++i) FreeAndClear(&style->Boxes[i].Saved);
    FreeAndClear(&style->Boxes);
    style->BoxCount = 0;
  }
  style = nullptr;
}

void RestoreSubPageScreen(UINT32 PageId) {
  if (style == nullptr) return;
  for (UINT32 i = 0; i < style->BoxCount; ++i) {
    SubPageBox& box = style->Boxes[i];
    if (box.PageId != PageId || box.Saved == nullptr) continue;
    RestoreScreen(box.Saved);
    box.Saved = nullptr;
    box.Width = 0;
    box.Height = 0;
  }
}

EFI_STATUS SetupStyleFrameDraw(Frame* F) {
  if (F->layout.Type != FrameMain || style == nullptr) return GenericFrameDraw(F);
  return DrawMainFrame(F);
}

UINT16 DefaultKeyHint(UINT16 FormId) {
  switch (FormId) {
    case 1050:
      return STR_PRESS_ANY_KEY;
    case 1051:
      return STR_HINT_F10_EXIT;
    case 1133:
    case 1197:
      return STR_HINT_ENTER_CONFIGURE_ESC_BACK;
    case 1055:
      return 0;
    default:
      return STR_HINT_F10_ACCEPT_ESC_CANCEL;
  }
}
