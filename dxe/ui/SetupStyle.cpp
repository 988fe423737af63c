#include "dxe/ui/SetupStyle.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

// 0-based indexes of the scheme's entries.
constexpr UINT8 kBackgroundEntries[] = {kSchemeNormalBg - 1, kSchemePairBBg - 1, kSchemeUnfocusBg - 1,
                                        kSchemePairEBg - 1, kSchemePairFBg - 1};
constexpr UINT8 kForegroundEntries[] = {kSchemeNormalFg - 1, kSchemePairBFg - 1, kSchemeUnfocusFg - 1,
                                        kSchemePairEFg - 1, kSchemePairFFg - 1};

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
  // Room for the corners, the padding and "..." at least.
  if (text == nullptr || text[0] == 0 || width < 12) return;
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

// The first column a top-level page box may not use: one blank column
// before the help area or key legend, whichever starts further left.
UINT16 SideFramesColumn(UINT16 screenColumns) {
  UINT16 column = screenColumns;
  static constexpr UINT32 kSideFrames[] = {FrameHelpArea, FrameKeyLegend};
  for (UINT32 type : kSideFrames) {
    const FrameLayoutRecord* side = FindFrameLayout(type);
    if (side != nullptr && side->Left > 0 && side->Left - 1 < column) column = UINT16(side->Left - 1);
  }
  return column;
}

// Columns of the prompt of Control (0 when its text cannot be fetched).
UINT16 PromptColumns(Control* c) {
  if (c->Record.Prompt == 0 || Driver.HiiString == nullptr) return 0;
  PoolPtr<CHAR16> text(
      GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(c->Record.Handle)), c->Record.Prompt, nullptr));
  return Columns(text.get());
}

EFI_STATUS DrawMainFrame(Frame* F) {
  const FrameLayoutRecord& l = F->Layout;
  if (F->ControlCount == 0) return EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_SUCCESS;
  if (F->DrawOnlyEditing(&status)) return status;
  UINT16 screenColumns = Screen.ScreenColumns;

  // Column widths from what the shown and greyed controls need.
  UINT16 prompt = 0;
  UINT16 value = 0;
  for (UINT32 i = 0; i < F->ControlCount; ++i) {
    if (!F->Takes(i)) continue;
    UINT16 p = PromptColumns(F->Controls[i]);
    if (p > prompt) prompt = p;
    UINT16 v = style->ValueColumns != nullptr ? style->ValueColumns(F->Controls[i]) : SetupLayout.ValueWidth;
    if (v > value) value = v;
  }
  BOOLEAN sub = F->SubPage;
  // A top-level page box shares the screen with the help and key legend
  // frames beside it and must end before them; a sub-page box is drawn over
  // its parent's whole screen.
  UINT16 limit = sub ? screenColumns : SideFramesColumn(screenColumns);
  UINT16 room = sub ? screenColumns : UINT16(limit > l.Left ? limit - l.Left : 0);
  if (sub) {
    if (prompt + value + 8 > room) value = room > prompt + 12 ? UINT16(room - prompt - 12) : 0;
  } else if (prompt + value + 9 > room) {
    value = room > prompt + 9 ? UINT16(room - prompt - 9) : 0;
  }
  UINT16 width = UINT16(prompt + value + 9);
  UINT16 hintToken = sub && style->KeyHint != nullptr ? style->KeyHint(style->FormId) : 0;
  PoolPtr<CHAR16> hintText(
      hintToken != 0 && Driver.HiiString != nullptr ? GetHiiString(kOwnHiiHandle, hintToken, nullptr) : nullptr);
  const CHAR16* hint = hintText.get();
  const CHAR16* title = style->PageTitle != nullptr ? *style->PageTitle : nullptr;
  UINT16 wanted = UINT16(Columns(title) + 6);
  if (Columns(hint) + 6 > wanted) wanted = UINT16(Columns(hint) + 6);
  if (sub && wanted > width) width = wanted;  // both columns grow by half the difference
  if (width > room) width = room;

  UINT16 rows = F->ContentRows();
  if (F->ShownRows() <= rows) F->FirstVisible = 0;
  BOOLEAN hadFocus = F->Focused != kNoFocus;
  F->PlaceVisible();
  F->RefocusInView(hadFocus);
  UINT16 usedRows = 0;
  for (UINT32 i = F->FirstVisible; i <= F->LastVisible && i < F->ControlCount; ++i) {
    if (F->Takes(i)) usedRows = UINT16(usedRows + F->RowsOf(i));
  }

  UINT16 left;
  UINT16 boxTop;
  UINT16 boxHeight;
  if (!sub) {
    left = style->MenuTabColumn != 0 ? style->MenuTabColumn : l.Left;
    if (left + width > limit) left = UINT16(limit - width);
    style->PageLeft = left;
    boxTop = UINT16(l.Top - 1);
    boxHeight = UINT16(l.Height + 1);
  } else {
    left = UINT16((screenColumns - width) / 2 + (style->PageLeft & 1));
    if (left + width > screenColumns) left = UINT16(screenColumns - width);
    boxTop = UINT16(l.Top - 2);
    boxHeight = UINT16(usedRows + 3);
    SubPageBox* box = FindBox(F->PageId);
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
    if (out != nullptr) (void)out->EnableCursor(out, FALSE);  // a console without a cursor is fine
    FlushScreen();
  }
  UINT8 attribute = UINT8(l.Foreground | l.Background);
  DrawDoubleTopWindow(left, boxTop, width, boxHeight, attribute, TRUE);
  {
    ScopedFrameColours colours(*F, TRUE);
    for (UINT32 i = F->FirstVisible; i <= F->LastVisible && i < F->ControlCount; ++i) {
      if (!F->Takes(i)) continue;
      Control* c = F->Controls[i];
      (void)c->SetPosition(UINT16(left + 2), c->Top);        // storing cannot fail
      (void)c->SetDimensions(UINT16(width - 2), c->Height);  // the border is drawn again over its end
      (void)c->Draw();                                       // a control that cannot draw leaves its row blank
    }
  }
  // A focus bar may run into the side borders: they get the box's colours
  // back before the border is drawn again.
  if (boxHeight > 2) {
    FillRect(left, boxTop + 1u, 1, boxHeight - 2u, attribute);
    FillRect(left + width - 1u, boxTop + 1u, 1, boxHeight - 2u, attribute);
  }
  DrawDoubleTopFrame(left, boxTop, width, boxHeight);
  if (sub) {
    DrawBorderText(left, width, boxTop, title, FALSE, TRUE, 0);
    DrawBorderText(left, width, boxTop + boxHeight - 1, hint, TRUE, style->FormId != 1055, 0);
  }
  DrawScrollArrows(*F, left, width);
  return EFI_SUCCESS;
}

}  // namespace

ScopedFrameColours::ScopedFrameColours(const Frame& F, BOOLEAN Whole) {
  for (UINTN i = 0; i < kColorSchemeTargetCount; ++i) saved_[i] = ColorScheme[i];
  const FrameLayoutRecord& l = F.Layout;
  if (Whole) {
    for (UINT8 e : kBackgroundEntries) ColorScheme[e] = l.Background;
    ColorScheme[kSchemeFocusBg - 1] = l.Background;
    ColorScheme[kSchemeListBg - 1] = l.Background;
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
  for (UINTN i = 0; i < kColorSchemeTargetCount; ++i) ColorScheme[i] = saved_[i];
}

void RunSetupStyle(SetupStyleState* State) {
  style = State;
  // A caller that gave the pages a part of its console keeps its mode and
  // the rest of its screen.
  if (!Screen.PartOfConsole) SelectTextMode();
  ApplySetupLayout();
  FrameClassRecord.Draw = SetupStyleFrameDraw;
}

void EndSetupStyle() {
  FrameClassRecord.Draw = GenericFrameDraw;
  if (style != nullptr) {
    for (UINT32 i = 0; i < style->BoxCount; ++i) FreeAndClear(&style->Boxes[i].Saved);
    FreeAndClear(&style->Boxes);
    style->BoxCount = 0;
  }
  style = nullptr;
}

void DropSubPageScreens() {
  if (style == nullptr) return;
  for (UINT32 i = 0; i < style->BoxCount; ++i) {
    FreeAndClear(&style->Boxes[i].Saved);
    style->Boxes[i].Width = 0;
    style->Boxes[i].Height = 0;
  }
}

void ForgetSetupStyle() {
  FrameClassRecord.Draw = GenericFrameDraw;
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

EFI_STATUS EFIAPI SetupStyleFrameDraw(Object* Self) {
  Frame* F = static_cast<Frame*>(Self);
  if (F->Layout.Type != FrameMain || style == nullptr) return GenericFrameDraw(Self);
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
