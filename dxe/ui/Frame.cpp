/*
 * A frame holds an ordered list of controls built from records and shows the run of them from
 * FirstVisible to LastVisible that fits its content rows; keys move focus and scroll that run.
 * AddControl creates each control and grows the Controls, Origins and PerControl arrays together.
 * GenericFrameDraw blanks the content area, places the visible controls row by row and draws them.
 * RecomputeLast fills the view from the top down and RecomputeFirst from the bottom up; the
 * navigation methods set one end, recompute the other, then drop any focus left outside.
 * FrameHooks lets other code supply an edit-mode test, a key filter and page suppression.
 */
#include "dxe/ui/Frame.h"

#include "dxe/core/Pool.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupStyle.h"

// Optional entries supplied by other code; each use here tests its entry for null first, so any
// may be left unset.
FrameServices FrameHooks = {};

namespace {

Frame* AsFrame(Object* Obj) {
  return static_cast<Frame*>(Obj);
}

// True only for kConditionShown, unlike Takes, which asks ConditionVisible.
BOOLEAN IsShown(Control* C) {
  return ControlConditionState(C) == kConditionShown;
}

// Without an InEditMode hook no control counts as editing, so GenericFrameDraw always redraws the
// whole frame.
BOOLEAN Editing(Control* C) {
  return C != nullptr && FrameHooks.InEditMode != nullptr && FrameHooks.InEditMode(C);
}

void SetDefaults(Object* Obj) {
  AsFrame(Obj)->Focused = kNoFocus;
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  Frame* self = AsFrame(Obj);
  self->RemoveControls();
  FreeAndClear(&self->BlankLine);
  return FrameClassRecord.Parent->Destroy(Obj, Free);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  const auto* init = static_cast<const FrameInit*>(Data);
  if (init == nullptr || init->Layout == nullptr) return EFI_INVALID_PARAMETER;
  Frame* self = AsFrame(Obj);
  self->Layout = *init->Layout;
  // Every frame starts with the same six colours whatever its layout.
  static constexpr UINT8 kFilledColours[6] = {0x0F, 0x10, 0x0F, 0x10, 0x0F, 0x10};
  for (UINTN i = 0; i < 6; ++i) self->Colours[i] = kFilledColours[i];
  self->PageId = init->PageId;
  self->SubPage = init->SubPage;
  // Page 0 is redrawn over the whole screen; the others clear their rows.
  if (init->PageId != 0 && self->BlankLine == nullptr) {
    // A line of Layout.Width spaces that GenericFrameDraw writes over each content row; one
    // already allocated is kept.
    UINTN width = self->Layout.Width;
    self->BlankLine = static_cast<CHAR16*>(AllocPool((width + 1) * sizeof(CHAR16)));
    if (self->BlankLine == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN i = 0; i < width; ++i) self->BlankLine[i] = u' ';
    self->BlankLine[width] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* A);
EFI_STATUS EFIAPI AddControl(Frame* Self, const ControlRecord* Record);

}  // namespace

constinit FrameClass FrameClassRecord = [] {
  FrameClass record{};
  record.Parent = &ObjectClassRecord;
  record.ObjectSize = sizeof(Frame);
  record.SetDefaults = SetDefaults;
  record.Create = CreateEntry<&FrameClassRecord>;
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = GenericFrameDraw;
  record.HandleAction = HandleAction;
  record.SetCallback = ForwardSetCallback<&FrameClassRecord>;
  record.AddControl = AddControl;
  return record;
}();

EFI_STATUS CreateFrame(const FrameInit& Init, Frame** Out) {
  *Out = nullptr;
  Frame* frame = nullptr;
  EFI_STATUS status = CreateObject(&FrameClassRecord, &frame);
  if (EFI_ERROR(status)) return status;
  status = frame->Initialize(&Init);
  // A frame that fails Initialize is destroyed, so the caller gets either an initialised frame or
  // null.
  if (EFI_ERROR(status)) {
    DestroyObject(&frame);
    return status;
  }
  *Out = frame;
  return EFI_SUCCESS;
}

void Frame::RemoveControls() {
  // Destroys every control and returns the view and focus state to that of an empty frame.
  for (UINT32 i = 0; i < ControlCount; ++i) DestroyObject(&Controls[i]);
  FreeAndClear(&Controls);
  FreeAndClear(&Origins);
  FreeAndClear(&PerControl);
  ControlCount = 0;
  EmptyCount = 0;
  Focused = kNoFocus;
  FirstVisible = 0;
  LastVisible = 0;
  ViewFull = FALSE;
  Scrolled = 0;
}

UINT16 Frame::ContentRows() const {
  UINT16 rows = Layout.Height;
  // The main frame's last row carries the bottom border of the page box.
  if (Layout.Type == FrameMain && rows > 1) --rows;
  // A main frame of height 10 with a border has 10 - 1 - 2 = 7 content rows; a bordered height of
  // 2 or less leaves 0.
  if (Layout.Border != 0) rows = rows > 2 ? UINT16(rows - 2) : 0;
  return rows;
}

BOOLEAN Frame::Takes(UINT32 Index) const {
  // A control takes rows only while its condition makes it visible; hidden ones are skipped by
  // every walk below.
  return Index < ControlCount && ConditionVisible(ControlConditionState(Controls[Index]));
}

UINT16 Frame::RowsOf(UINT32 Index) const {
  UINT16 rows = 1;
  // A control that cannot report its height counts as one row.
  if (EFI_ERROR(Controls[Index]->GetHeight(&Layout, &rows))) rows = 1;
  return rows;
}

UINT32 Frame::ShownRows() const {
  UINT32 rows = 0;
  for (UINT32 i = 0; i < ControlCount; ++i) {
    if (Takes(i)) rows += RowsOf(i);
  }
  return rows;
}

void Frame::RecomputeLast() {
  // With 5 content rows and shown controls of heights 2, 2, 2, the walk stops at the third,
  // leaving LastVisible on the second and ViewFull set. If FirstVisible itself does not fit,
  // LastVisible stays on it.
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  LastVisible = FirstVisible;
  ViewFull = FALSE;
  for (UINT32 i = FirstVisible; i < ControlCount; ++i) {
    if (!Takes(i)) continue;
    UINT32 h = RowsOf(i);
    if (used + h > rows) {
      ViewFull = TRUE;
      break;
    }
    used += h;
    LastVisible = i;
  }
}

void Frame::RecomputeFirst() {
  // Fills upward from LastVisible, which is always kept, until the next shown control above would
  // not fit.
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  ViewFull = FALSE;  // known only from the top down
  FirstVisible = LastVisible;
  for (UINT32 i = LastVisible + 1; i-- > 0;) {
    if (!Takes(i)) continue;
    UINT32 h = RowsOf(i);
    if (used + h > rows) break;
    used += h;
    FirstVisible = i;
  }
}

BOOLEAN Frame::FocusControl(UINT32 Index) {
  // Focus moves only if the control accepts it; on refusal the old focus stays. The view is not
  // changed, so a caller focusing outside it must scroll itself.
  if (Index >= ControlCount) return FALSE;
  if (Controls[Index]->SetFocus(TRUE) != EFI_SUCCESS) return FALSE;
  for (UINT32 i = 0; i < ControlCount; ++i) {
    if (i != Index && Controls[i]->Focus != 0) (void)Controls[i]->SetFocus(FALSE);  // dropping always works
  }
  Focused = Index;
  return TRUE;
}

BOOLEAN Frame::FocusFirstFrom(UINT32 Start) {
  for (UINT32 i = Start; i < ControlCount; ++i) {
    if (FocusControl(i)) return TRUE;
  }
  return FALSE;
}

BOOLEAN Frame::FocusQuestion(UINT16 QuestionId) {
  for (UINT32 i = 0; i < ControlCount; ++i) {
    // The first control with this question id that accepts focus wins; when it lies outside the
    // view, the view is rebuilt to end on it.
    if (Controls[i]->Record.QuestionId != QuestionId || !FocusControl(i)) continue;
    if (i < FirstVisible || i > LastVisible) {
      LastVisible = i;
      RecomputeFirst();
    }
    return TRUE;
  }
  return FALSE;
}

void Frame::DropFocusOutsideView() {
  if (Focused == kNoFocus) return;
  // Also catches a Focused index left past the end of the controls.
  if (Focused >= ControlCount || Focused < FirstVisible || Focused > LastVisible) {
    if (Focused < ControlCount) (void)Controls[Focused]->SetFocus(FALSE);
    Focused = kNoFocus;
  }
}

void Frame::ScrollToTop() {
  FirstVisible = 0;
  RecomputeLast();
  DropFocusOutsideView();
}

void Frame::MoveUp() {
  // Nothing focused: the whole view is searched, from its bottom.
  UINT32 start = Focused == kNoFocus ? LastVisible + 1 : Focused;
  // Tries each control above the focused one up to the top of the view; with nothing focused the
  // search starts at LastVisible itself.
  for (UINT32 i = start; i-- > FirstVisible;) {
    if (FocusControl(i)) return;
  }
  // Scroll up by one shown control, or wrap round to the end of the list.
  UINT32 above = kNoFocus;
  // Nothing in view above takes focus: the view scrolls up to start at the nearest shown control
  // above it.
  for (UINT32 i = FirstVisible; i-- > 0;) {
    if (Takes(i)) {
      above = i;
      break;
    }
  }
  if (above != kNoFocus) {
    FirstVisible = above;
    RecomputeLast();
    (void)FocusControl(above);
  } else {
    // Already at the top: the view wraps to end on the last shown control, and focus goes to the
    // lowest control in it that accepts it.
    UINT32 lastShown = kNoFocus;
    for (UINT32 i = ControlCount; i-- > 0;) {
      if (Takes(i)) {
        lastShown = i;
        break;
      }
    }
    if (lastShown == kNoFocus) return;
    LastVisible = lastShown;
    RecomputeFirst();
    for (UINT32 i = LastVisible + 1; i-- > FirstVisible;) {
      if (FocusControl(i)) break;
    }
  }
  // A focus that stayed put because the new control refused it may now lie outside the view.
  DropFocusOutsideView();
}

void Frame::MoveDown() {
  // Mirrors MoveUp: below the focus to the end of the view, then scroll down to end on the next
  // shown control, or wrap back to the top.
  UINT32 start = Focused == kNoFocus ? FirstVisible : Focused + 1;
  for (UINT32 i = start; i <= LastVisible && i < ControlCount; ++i) {
    if (FocusControl(i)) return;
  }
  UINT32 below = kNoFocus;
  for (UINT32 i = LastVisible + 1; i < ControlCount; ++i) {
    if (Takes(i)) {
      below = i;
      break;
    }
  }
  if (below != kNoFocus) {
    LastVisible = below;
    RecomputeFirst();
    (void)FocusControl(below);
  } else {
    FirstVisible = 0;
    RecomputeLast();
    for (UINT32 i = FirstVisible; i <= LastVisible && i < ControlCount; ++i) {
      if (FocusControl(i)) break;
    }
  }
  DropFocusOutsideView();
}

BOOLEAN Frame::PageUp() {
  // Returns FALSE at the top, which is what ends Home's loop.
  if (FirstVisible == 0) return FALSE;
  // The new page ends just above the old one. If it reaches the first control it is refilled from
  // the top so it is full: with 5 rows, one-row controls and FirstVisible 3, the upward fill gives
  // 0 to 2, and refilling gives 0 to 4.
  LastVisible = FirstVisible - 1;
  RecomputeFirst();
  if (FirstVisible == 0) RecomputeLast();
  DropFocusOutsideView();
  for (UINT32 i = FirstVisible; i <= LastVisible && i < ControlCount; ++i) {
    if (FocusControl(i)) break;
  }
  return TRUE;
}

BOOLEAN Frame::PageDown() {
  UINT32 next = kNoFocus;
  // The next page starts at the first shown control below the view; with none, FALSE ends End's
  // loop.
  for (UINT32 i = LastVisible + 1; i < ControlCount; ++i) {
    if (Takes(i)) {
      next = i;
      break;
    }
  }
  if (next == kNoFocus) return FALSE;
  FirstVisible = next;
  RecomputeLast();
  UINT32 lastShown = LastVisible;
  for (UINT32 i = ControlCount; i-- > 0;) {
    if (Takes(i)) {
      lastShown = i;
      break;
    }
  }
  // A page that reaches the last shown control is refilled from the bottom up, so the last page is
  // full rather than short.
  if (LastVisible == lastShown) RecomputeFirst();
  DropFocusOutsideView();
  // Focus goes to the lowest control in the page that accepts it.
  for (UINT32 i = LastVisible + 1; i-- > FirstVisible;) {
    if (FocusControl(i)) break;
  }
  return TRUE;
}

void Frame::PlaceVisible() {
  // Walks like RecomputeLast, but also moves each shown control to its own column and the next
  // free row and gives it the height it gets there; a zero-height control ends the view.
  UINT32 rows = ContentRows();
  UINT32 used = 0;
  UINT32 row = ContentTop();
  LastVisible = FirstVisible;
  ViewFull = FALSE;
  for (UINT32 i = FirstVisible; i < ControlCount; ++i) {
    if (!Takes(i)) continue;
    UINT16 h = RowsOf(i);
    // A control taller than the whole frame shows what fits of it.
    if (used == 0 && h > rows) h = UINT16(rows);
    if (h == 0 || used + h > rows) {
      ViewFull = TRUE;
      break;
    }
    Control* c = Controls[i];
    (void)c->SetPosition(Origins[i].Left, UINT16(row));  // storing cannot fail
    // Only a changed height is stored: a 6-row control in a 4-row frame is given 4.
    if (c->Height != h) (void)c->SetDimensions(c->Width, h);
    row += h;
    used += h;
    LastVisible = i;
  }
}

BOOLEAN Frame::DrawOnlyEditing(EFI_STATUS* Status) {
  // While the focused control is in edit mode only it is redrawn and the caller stops with its
  // status. Otherwise a focused control no longer exactly shown loses focus before the full
  // redraw.
  Control* current = FocusedControl();
  if (Editing(current)) {
    *Status = current->Draw();
    return TRUE;
  }
  if (current != nullptr && !IsShown(current)) {
    (void)current->SetFocus(FALSE);
    Focused = kNoFocus;
  }
  return FALSE;
}

void Frame::RefocusInView(BOOLEAN HadFocus) {
  DropFocusOutsideView();
  // Focus is given back only to a frame that had it before placing and lost it; an unfocused frame
  // stays so.
  if (!HadFocus || Focused != kNoFocus) return;
  for (UINT32 i = FirstVisible; i <= LastVisible && i < ControlCount; ++i) {
    if (FocusControl(i)) break;
  }
}

namespace {

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* A) {
  Frame* self = AsFrame(Obj);
  // A frame without controls handles nothing, timer actions included.
  if (self->ControlCount == 0 || A == nullptr) return EFI_UNSUPPORTED;
  if (A->Kind == kActionTimer) {
    EFI_STATUS result = EFI_UNSUPPORTED;
    // Timer actions go to every control, not only the focused one; success if any control handled
    // it.
    for (UINT32 i = 0; i < self->ControlCount; ++i) {
      if (self->Controls[i]->HandleAction(A) == EFI_SUCCESS) result = EFI_SUCCESS;
    }
    return result;
  }
  if (A->Kind != kActionKey) return EFI_UNSUPPORTED;
  Control* current = self->FocusedControl();
  // A key goes first to the focused control, then to the KeyFilter hook, and only then to page
  // suppression and the frame's own navigation.
  if (current != nullptr && current->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  if (FrameHooks.KeyFilter != nullptr && FrameHooks.KeyFilter(self, A) == EFI_SUCCESS) return EFI_SUCCESS;
  UINT8 code = KeyToAction(&A->Key);
  if (code != kActNone && FrameHooks.PageSuppressed != nullptr && FrameHooks.PageSuppressed(self->PageId)) {
    // Nothing on a suppressed page reacts; the key is dropped here.
    A->Clear();
    return EFI_UNSUPPORTED;
  }
  switch (code) {
    case kActUp:
      self->MoveUp();
      return EFI_SUCCESS;
    case kActDown:
      self->MoveDown();
      return EFI_SUCCESS;
    case kActPageUp:
      (void)self->PageUp();
      return EFI_SUCCESS;
    case kActPageDown:
      (void)self->PageDown();
      return EFI_SUCCESS;
    case kActHome:
      // Home and End page until PageUp or PageDown reports nothing further.
      while (self->PageUp()) {
      }
      return EFI_SUCCESS;
    case kActEnd:
      while (self->PageDown()) {
      }
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

constexpr UINT32 kFrameArrayStart = 8;

EFI_STATUS EFIAPI AddControl(Frame* Self, const ControlRecord* Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // Empty records are counted but get no control, row or array entry.
  if ((Record->ControlType & kControlTypeMask) == kControlEmpty) {
    ++Self->EmptyCount;
    return EFI_SUCCESS;
  }
  Control* control = nullptr;
  EFI_STATUS status;
  {
    // Controls take the frame's colours while they are built; one that
    // chose none gets the scheme's normal text in them, and a frame colour
    // other than 0 wins over the control's own.
    ScopedFrameColours colours(*Self, FALSE);
    status = CreateControlForRecord(Record, Self, &control);
    if (!EFI_ERROR(status)) {
      if (control->Foreground == 0 && control->Background == 0) {
        (void)control->SetAttributes(SchemeColor(kSchemeNormalFg), SchemeColor(kSchemeNormalBg));
      }
      (void)control->SetAttributes(Self->Layout.Foreground, Self->Layout.Background);  // storing cannot fail
    }
  }
  if (EFI_ERROR(status)) return status;

  // The three arrays grow together, doubling from eight entries, so that a
  // long page costs a few copies rather than one per control; a failure
  // leaves the frame as it was.
  UINT32 count = Self->ControlCount;
  // The arrays hold 8 entries, doubled until they hold count: a count of 8 fills them and grows
  // them to 16, counts 9 to 15 fit, and 16 grows them to 32.
  UINT32 capacity = kFrameArrayStart;
  while (capacity < count) capacity *= 2;
  if (count == 0 || count == capacity) {
    UINT32 grown = count == 0 ? kFrameArrayStart : count * 2;
    auto* controls =
        static_cast<Control**>(ReallocPool(Self->Controls, count * sizeof(Control*), grown * sizeof(Control*)));
    if (controls == nullptr) {
      DestroyObject(&control);
      return EFI_OUT_OF_RESOURCES;
    }
    Self->Controls = controls;
    auto* origins = static_cast<Frame::Origin*>(
        ReallocPool(Self->Origins, count * sizeof(Frame::Origin), grown * sizeof(Frame::Origin)));
    if (origins != nullptr) Self->Origins = origins;
    auto* slots =
        origins != nullptr
            ? static_cast<UINT32*>(ReallocPool(Self->PerControl, count * sizeof(UINT32), grown * sizeof(UINT32)))
            : nullptr;
    if (slots == nullptr) {
      DestroyObject(&control);
      return EFI_OUT_OF_RESOURCES;
    }
    Self->PerControl = slots;
  }

  const FrameLayoutRecord& l = Self->Layout;
  // Other controls are inset two cells past the margin: a frame 60 wide with a margin of 2 gives
  // controls 56 wide, where a menu bar would get 58.
  UINT16 inset = UINT16(SetupLayout.LeftMargin + 2);
  if (l.Type == FrameMenuBar) {
    // The bar spans the rest of the row after the margin it starts at; any
    // wider and its blank line would run on into the row below.
    UINT16 bar = l.Width > SetupLayout.LeftMargin ? UINT16(l.Width - SetupLayout.LeftMargin) : 0;
    (void)control->SetDimensions(bar, 1);  // storing cannot fail
  } else {
    (void)control->SetDimensions(l.Width > inset ? UINT16(l.Width - inset) : 0, 1);
  }
  control->FrameType = l.Type;
  UINT16 column = UINT16(l.Left + SetupLayout.LeftMargin);
  // The row here follows the index; PlaceVisible later moves shown controls to rows that skip
  // hidden ones and follow the view, keeping only the column from Origins.
  UINT16 row = UINT16(Self->ContentTop() + count);
  (void)control->SetPosition(column, row);
  Self->Controls[count] = control;
  Self->Origins[count] = Frame::Origin{.Left = column, .Top = row};
  Self->PerControl[count] = 0;
  Self->ControlCount = count + 1;
  // A control added below a full view cannot change it; recomputing anyway
  // would evaluate the conditions of a whole view per control added, which
  // is most of the cost of building a long page.
  if (!Self->ViewFull) Self->RecomputeLast();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GenericFrameDraw(Object* Obj) {
  Frame* F = AsFrame(Obj);
  const FrameLayoutRecord& l = F->Layout;
  // Help areas, frames marked not drawable and empty frames are left to other code.
  if (l.Drawable == 0 || l.Type == FrameHelpArea || F->ControlCount == 0) return EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_SUCCESS;
  if (F->DrawOnlyEditing(&status)) return status;
  UINT8 attribute = UINT8(l.Foreground | l.Background);
  UINT16 rows = F->ContentRows();
  if (F->BlankLine != nullptr) {
    // Frames other than page 0 blank their rows with the stored line of spaces; page 0 has none
    // and is filled instead.
    for (UINT16 r = 0; r < rows; ++r) DrawString(l.Left, F->ContentTop() + r, F->BlankLine, attribute);
  } else {
    FillRect(l.Left, F->ContentTop(), l.Width, rows, attribute);
  }
  // When every shown control fits, a view scrolled earlier returns to the top.
  if (F->ShownRows() <= rows) F->FirstVisible = 0;
  // Taken before placing, since RefocusInView's DropFocusOutsideView may clear Focused.
  BOOLEAN hadFocus = F->Focused != kNoFocus;
  F->PlaceVisible();
  F->RefocusInView(hadFocus);
  {
    ScopedFrameColours colours(*F, FALSE);
    for (UINT32 i = F->FirstVisible; i <= F->LastVisible && i < F->ControlCount; ++i) {
      if (F->Takes(i)) (void)F->Controls[i]->Draw();  // a control that cannot draw leaves its row blank
    }
  }
  if (l.Type == FrameMain) DrawScrollArrows(*F, l.Left, l.Width);
  return EFI_SUCCESS;
}

void DrawScrollArrows(Frame& F, UINTN Left, UINTN Width) {
  UINT16 rows = F.ContentRows();
  // Scrolled is updated on every call, cleared when all shown controls fit, and arrows are drawn
  // only when they do not.
  F.Scrolled = F.ShownRows() > rows ? 1 : 0;
  if (F.Scrolled == 0 || rows == 0) return;
  UINT8 attribute = F.SubPage ? 0x5F : 0x1F;
  CHAR16 up[2] = {kScrollUpArrow, 0};
  CHAR16 down[2] = {kScrollDownArrow, 0};
  // Both arrows sit two cells in from the frame's right edge, on the first and last content rows;
  // sub-pages use an attribute of their own.
  UINTN column = Left + Width - 2;
  DrawString(column, F.ContentTop(), up, attribute);
  DrawString(column, F.ContentTop() + rows - 1, down, attribute);
}
