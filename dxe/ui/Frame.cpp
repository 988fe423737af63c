#include "dxe/ui/Frame.h"

#include "dxe/core/Pool.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupStyle.h"

FrameDrawFunction FrameClassDraw = GenericFrameDraw;
FrameKeyFilterFunction FrameKeyFilter = nullptr;

namespace {

UINT8 ConditionOf(Control* C) {
  return C->ConditionState();
}
BOOLEAN IsShown(Control* C) {
  return ConditionOf(C) == kConditionShown;
}

}  // namespace

Frame* Frame::Create() {
  return NewPoolObject<Frame>();
}

void Frame::Destroy() {
  RemoveControls();
  FreeAndClear(&blankLine);
  DeletePoolObject(this);
}

void Frame::RemoveControls() {
  for (UINT32 i = 0; i < controlCount; ++i) {
    if (controls[i] != nullptr) controls[i]->Destroy();
  }
  FreeAndClear(&controls);
  FreeAndClear(&origins);
  FreeAndClear(&perControl);
  controlCount = 0;
  emptyCount = 0;
  focused = kNoFocus;
  firstVisible = 0;
  lastVisible = 0;
  scrolled = 0;
}

EFI_STATUS Frame::Initialize(const FrameLayoutRecord& Layout, UINT32 PageId, BOOLEAN SubPage) {
  layout = Layout;
  static constexpr UINT8 kFilledColours[6] = {0x0F, 0x10, 0x0F, 0x10, 0x0F, 0x10};
  for (UINTN i = 0; i < 6; ++i) colours[i] = kFilledColours[i];
  pageId = PageId;
  subPage = SubPage;
  if (PageId != 0 && blankLine == nullptr) {
    blankLine = static_cast<CHAR16*>(AllocPool((UINTN(layout.Width) + 1) * sizeof(CHAR16)));
    if (blankLine == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN i = 0; i < layout.Width; ++i) blankLine[i] = u' ';
    blankLine[layout.Width] = 0;
  }
  return EFI_SUCCESS;
}

UINT16 Frame::ContentRows() const {
  UINT16 rows = layout.Height;
  // The main frame's last row carries the bottom border of the page box.
  if (layout.Type == FrameMain && rows > 1) --rows;
  if (layout.Border != 0) rows = rows > 2 ? UINT16(rows - 2) : 0;
  return rows;
}

EFI_STATUS Frame::Draw() {
  return FrameClassDraw(this);
}

BOOLEAN Frame::Takes(UINT32 Index) const {
  if (Index >= controlCount) return FALSE;
  UINT8 state = ConditionOf(controls[Index]);
  return state == kConditionShown || state == kConditionGrayed;
}

UINT32 Frame::ShownRows() const {
  UINT32 rows = 0;
  for (UINT32 i = 0; i < controlCount; ++i) {
    if (Takes(i)) rows += controls[i]->GetHeight();
  }
  return rows;
}

void Frame::RecomputeLast() {
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  lastVisible = firstVisible;
  for (UINT32 i = firstVisible; i < controlCount; ++i) {
    if (!Takes(i)) {
      // A hidden control after the last one that fits is not in view.
      continue;
    }
    UINT32 h = controls[i]->GetHeight();
    if (used + h > rows) break;
    used += h;
    lastVisible = i;
  }
}

void Frame::RecomputeFirst() {
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  firstVisible = lastVisible;
  for (UINT32 i = lastVisible + 1; i-- > 0;) {
    if (!Takes(i)) continue;
    UINT32 h = controls[i]->GetHeight();
    if (used + h > rows) break;
    used += h;
    firstVisible = i;
  }
}

BOOLEAN Frame::FocusControl(UINT32 Index) {
  if (Index >= controlCount) return FALSE;
  if (controls[Index]->SetFocus(TRUE) != EFI_SUCCESS) return FALSE;
  for (UINT32 i = 0; i < controlCount; ++i) {
    if (i != Index && controls[i]->focus != 0) (void)controls[i]->SetFocus(FALSE);
  }
  focused = Index;
  return TRUE;
}

BOOLEAN Frame::FocusFirstFrom(UINT32 Start) {
  for (UINT32 i = Start; i < controlCount; ++i) {
    if (FocusControl(i)) return TRUE;
  }
  return FALSE;
}

void Frame::DropFocusOutsideView() {
  if (focused == kNoFocus) return;
  if (focused >= controlCount || focused < firstVisible || focused > lastVisible) {
    if (focused < controlCount) (void)controls[focused]->SetFocus(FALSE);
    focused = kNoFocus;
  }
}

void Frame::ScrollToTop() {
  firstVisible = 0;
  RecomputeLast();
  DropFocusOutsideView();
}

void Frame::MoveUp() {
  // Nothing focused: the whole view is searched, from its bottom.
  UINT32 start = focused == kNoFocus ? lastVisible + 1 : focused;
  for (UINT32 i = start; i-- > firstVisible;) {
    if (FocusControl(i)) return;
  }
  // Scroll up by one shown control, or wrap to the end of the list.
  UINT32 above = kNoFocus;
  for (UINT32 i = firstVisible; i-- > 0;) {
    if (Takes(i)) {
      above = i;
      break;
    }
  }
  if (above != kNoFocus) {
    firstVisible = above;
    RecomputeLast();
    (void)FocusControl(above);
  } else {
    UINT32 lastShown = kNoFocus;
    for (UINT32 i = controlCount; i-- > 0;) {
      if (Takes(i)) {
        lastShown = i;
        break;
      }
    }
    if (lastShown == kNoFocus) return;
    lastVisible = lastShown;
    RecomputeFirst();
    for (UINT32 i = lastVisible + 1; i-- > firstVisible;) {
      if (FocusControl(i)) break;
    }
  }
  DropFocusOutsideView();
}

void Frame::MoveDown() {
  UINT32 start = focused == kNoFocus ? firstVisible : focused + 1;
  for (UINT32 i = start; i <= lastVisible && i < controlCount; ++i) {
    if (FocusControl(i)) return;
  }
  UINT32 below = kNoFocus;
  for (UINT32 i = lastVisible + 1; i < controlCount; ++i) {
    if (Takes(i)) {
      below = i;
      break;
    }
  }
  if (below != kNoFocus) {
    lastVisible = below;
    RecomputeFirst();
    (void)FocusControl(below);
  } else {
    firstVisible = 0;
    RecomputeLast();
    for (UINT32 i = firstVisible; i <= lastVisible && i < controlCount; ++i) {
      if (FocusControl(i)) break;
    }
  }
  DropFocusOutsideView();
}

BOOLEAN Frame::PageUp() {
  if (firstVisible == 0) return FALSE;
  lastVisible = firstVisible - 1;
  RecomputeFirst();
  if (firstVisible == 0) RecomputeLast();
  DropFocusOutsideView();
  for (UINT32 i = firstVisible; i <= lastVisible && i < controlCount; ++i) {
    if (FocusControl(i)) break;
  }
  return TRUE;
}

BOOLEAN Frame::PageDown() {
  UINT32 next = kNoFocus;
  for (UINT32 i = lastVisible + 1; i < controlCount; ++i) {
    if (Takes(i)) {
      next = i;
      break;
    }
  }
  if (next == kNoFocus) return FALSE;
  firstVisible = next;
  RecomputeLast();
  UINT32 lastShown = lastVisible;
  for (UINT32 i = controlCount; i-- > 0;) {
    if (Takes(i)) {
      lastShown = i;
      break;
    }
  }
  if (lastVisible == lastShown) RecomputeFirst();
  DropFocusOutsideView();
  for (UINT32 i = lastVisible + 1; i-- > firstVisible;) {
    if (FocusControl(i)) break;
  }
  return TRUE;
}

EFI_STATUS Frame::HandleAction(Action* A) {
  if (controlCount == 0) return EFI_UNSUPPORTED;
  if (A->Kind == ActionTimer) {
    EFI_STATUS result = EFI_UNSUPPORTED;
    for (UINT32 i = 0; i < controlCount; ++i) {
      if (controls[i]->HandleAction(A) == EFI_SUCCESS) result = EFI_SUCCESS;
    }
    return result;
  }
  if (A->Kind != ActionKey) return EFI_UNSUPPORTED;
  Control* current = FocusedControl();
  if (current != nullptr && current->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  if (FrameKeyFilter != nullptr && FrameKeyFilter(this, A) == EFI_SUCCESS) return EFI_SUCCESS;
  switch (ActionCodeOf(*A)) {
    case ActionCodeUp:
      MoveUp();
      return EFI_SUCCESS;
    case ActionCodeDown:
      MoveDown();
      return EFI_SUCCESS;
    case ActionCodePageUp:
      (void)PageUp();
      return EFI_SUCCESS;
    case ActionCodePageDown:
      (void)PageDown();
      return EFI_SUCCESS;
    case ActionCodeHome:
      while (firstVisible != 0 && PageUp()) {
      }
      return EFI_SUCCESS;
    case ActionCodeEnd:
      while (PageDown()) {
      }
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS Frame::AddControl(const ControlRecord* Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if ((Record->ControlType & kControlTypeMask) == kControlEmpty) {
    ++emptyCount;
    return EFI_SUCCESS;
  }
  Control* control = nullptr;
  EFI_STATUS status;
  {
    // Controls take the frame's colours while they are built.
    ScopedFrameColours colours(*this);
    status = CreateControlForRecord(Record, &control);
  }
  if (status != EFI_SUCCESS) return status;

  UINT32 count = controlCount;
  auto* grown = static_cast<Control**>(ReallocPool(controls, count * sizeof(Control*), (count + 1) * sizeof(Control*)));
  if (grown == nullptr) {
    control->Destroy();
    return EFI_OUT_OF_RESOURCES;
  }
  controls = grown;
  auto* moreOrigins = static_cast<Origin*>(ReallocPool(origins, count * sizeof(Origin), (count + 1) * sizeof(Origin)));
  auto* moreSlots =
      moreOrigins != nullptr
          ? static_cast<UINT32*>(ReallocPool(perControl, count * sizeof(UINT32), (count + 1) * sizeof(UINT32)))
          : nullptr;
  if (moreOrigins != nullptr) origins = moreOrigins;
  if (moreSlots == nullptr) {
    control->Destroy();
    return EFI_OUT_OF_RESOURCES;
  }
  perControl = moreSlots;

  if (layout.Type == FrameMenuBar) {
    control->SetDimensions(layout.Width, 1);
  } else {
    UINT16 inset = UINT16(SetupLayout.LeftMargin + 2);
    control->SetDimensions(layout.Width > inset ? UINT16(layout.Width - inset) : 0, 1);
  }
  control->frameType = layout.Type;
  UINT16 column = UINT16(layout.Left + (layout.Type == FrameMenuBar ? 0 : SetupLayout.LeftMargin));
  UINT16 row = UINT16(ContentTop() + count);
  control->SetPosition(column, row);
  controls[count] = control;
  origins[count] = Origin{.Left = column, .Top = row};
  perControl[count] = 0;
  controlCount = count + 1;
  RecomputeLast();
  return EFI_SUCCESS;
}

void Frame::PlaceVisible() {
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  UINT32 row = ContentTop();
  lastVisible = firstVisible;
  for (UINT32 i = firstVisible; i < controlCount; ++i) {
    if (!Takes(i)) continue;
    UINT16 h = controls[i]->GetHeight();
    if (used + h > rows) break;
    controls[i]->SetPosition(origins[i].Left, UINT16(row));
    row += h;
    used += h;
    lastVisible = i;
  }
}

EFI_STATUS GenericFrameDraw(Frame* F) {
  const FrameLayoutRecord& l = F->layout;
  if (l.Drawable == 0 || l.Type == FrameHelpArea || F->controlCount == 0) return EFI_UNSUPPORTED;
  Control* current = F->FocusedControl();
  if (current != nullptr && current->InEditMode()) return current->Draw();
  if (current != nullptr && !IsShown(current)) {
    (void)current->SetFocus(FALSE);
    F->focused = kNoFocus;
  }
  UINT8 attribute = UINT8(l.Foreground | l.Background);
  UINT16 rows = F->ContentRows();
  if (F->blankLine != nullptr) {
    for (UINT16 r = 0; r < rows; ++r) DrawString(l.Left, F->ContentTop() + r, F->blankLine, attribute);
  } else {
    FillRect(l.Left, F->ContentTop(), l.Width, rows, attribute);
  }
  if (F->ShownRows() <= rows) F->firstVisible = 0;
  BOOLEAN hadFocus = F->focused != kNoFocus;
  F->PlaceVisible();
  F->DropFocusOutsideView();
  if (hadFocus && F->focused == kNoFocus) {
    for (UINT32 i = F->firstVisible; i <= F->lastVisible; ++i) {
      if (F->FocusControl(i)) break;
    }
  }
  {
    ScopedFrameColours colours(*F);
    for (UINT32 i = F->firstVisible; i <= F->lastVisible && i < F->controlCount; ++i) {
      if (F->Takes(i)) (void)F->controls[i]->Draw();
    }
  }
  if (l.Type == FrameMain) DrawScrollArrows(*F, l.Left, l.Width);
  MarkDirty(l.Top, UINT16(l.Top + l.Height - 1));
  return EFI_SUCCESS;
}

void DrawScrollArrows(Frame& F, UINTN Left, UINTN Width) {
  UINT16 rows = F.ContentRows();
  F.scrolled = F.ShownRows() > rows ? 1 : 0;
  if (F.scrolled == 0 || rows == 0) return;
  UINT8 attribute = F.subPage ? 0x5F : 0x1F;
  CHAR16 up[2] = {kScrollUpArrow, 0};
  CHAR16 down[2] = {kScrollDownArrow, 0};
  UINTN column = Left + Width - 2;
  DrawString(column, F.ContentTop(), up, attribute);
  DrawString(column, F.ContentTop() + rows - 1, down, attribute);
}
