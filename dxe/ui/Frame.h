// A frame: one rectangle of a setup page holding a vertical list of
// controls, with focus, a visible window that scrolls through controls
// taller than the frame, and scroll arrows on the main frame.
#pragma once

#include "dxe/ui/Action.h"
#include "dxe/ui/Control.h"
#include "dxe/ui/FrameLayout.h"

inline constexpr UINT32 kNoFocus = 0xFFFFFFFF;

struct Frame;

struct FrameClass : ObjectClass {
  // 6: creates and adds the control of a ControlRecord. A record of kind 0
  // only counts as empty; a kind without a class returns the registry's
  // error and adds nothing.
  EFI_STATUS(EFIAPI* AddControl)(Frame* Self, const ControlRecord* Record);
};

// What Initialize takes.
struct FrameInit {
  const FrameLayoutRecord* Layout;
  UINT32 PageId;
  BOOLEAN SubPage;  // the page is drawn as a box over its parent
};

struct Frame : Object {
  FrameLayoutRecord Layout;
  UINT8 Colours[6];
  UINT32 PageId;
  UINT32 ControlCount;
  INT32 EmptyCount;  // records of kind 0 met while filling
  UINT32 Focused;    // kNoFocus = none
  Control** Controls;
  CHAR16* BlankLine;  // Width spaces; not on page 0
  UINT8 Scrolled;
  UINT32 FirstVisible;
  UINT32 LastVisible;
  BOOLEAN ViewFull;  // the last RecomputeLast ran out of rows before the last control
  struct Origin {
    UINT16 Left;
    UINT16 Top;
  };
  Origin* Origins;
  UINT32* PerControl;
  BOOLEAN SubPage;

  const FrameClass* Ops() const { return static_cast<const FrameClass*>(Class); }
  EFI_STATUS AddControl(const ControlRecord* Record) { return Ops()->AddControl(this, Record); }

  // Gives the focus to control Index (every other control drops it); false
  // when Index is out of range or the control refuses.
  BOOLEAN FocusControl(UINT32 Index);
  // The first control from Start on that takes the focus.
  BOOLEAN FocusFirstFrom(UINT32 Start);
  // The first control whose IFR question ID is QuestionId takes the focus
  // and is scrolled into view.
  BOOLEAN FocusQuestion(UINT16 QuestionId);
  // Destroys all controls (the frame stays usable and empty).
  void RemoveControls();
  // Shows the top of the list again (first visible 0).
  void ScrollToTop();
  Control* FocusedControl() const { return Focused < ControlCount ? Controls[Focused] : nullptr; }

  // Rows the controls may use and the first of them.
  UINT16 ContentRows() const;
  UINT16 ContentTop() const { return UINT16(Layout.Top + Layout.Border); }
  // Shown or greyed: the control takes rows.
  BOOLEAN Takes(UINT32 Index) const;
  UINT16 RowsOf(UINT32 Index) const;
  UINT32 ShownRows() const;
  void RecomputeLast();   // from FirstVisible down
  void RecomputeFirst();  // from LastVisible up
  void DropFocusOutsideView();
  void MoveUp();
  void MoveDown();
  BOOLEAN PageUp();
  BOOLEAN PageDown();
  // Places the controls of the view from the frame's top.
  void PlaceVisible();
  // Draw's common start: refuses frames that show nothing, drops the focus
  // of a control no longer shown; true when only the editing control was
  // drawn (*Status then holds its result).
  BOOLEAN DrawOnlyEditing(EFI_STATUS* Status);
  // After placing: focus lost to hiding goes to the first control in view.
  void RefocusInView(BOOLEAN HadFocus);

 protected:
  ~Frame() = default;
};

// The Frame class; its Draw entry is the generic draw until the setup style
// installs its own.
extern constinit FrameClass FrameClassRecord;
EFI_STATUS EFIAPI GenericFrameDraw(Object* Self);

// A new frame initialised with Init, or an error (nothing left allocated).
[[nodiscard]] EFI_STATUS CreateFrame(const FrameInit& Init, Frame** Out);

// Points where other parts of setup join the frames; null = none.
struct FrameServices {
  // The platform's key filter, asked after the focused control and before
  // the frame's own keys (EFI_SUCCESS = consumed).
  EFI_STATUS (*KeyFilter)(Frame* F, Action* A);
  // Whether a control has taken over the keyboard (an open editor).
  BOOLEAN (*InEditMode)(Control* C);
  // Whether the page with this ID is suppressed as a whole by its
  // conditions (its keys then do nothing).
  BOOLEAN (*PageSuppressed)(UINT32 PageId);
};
extern FrameServices FrameHooks;

// Draws the scroll arrows of a main frame whose shown controls need more
// rows than it has, in the column Left + Width - 2 of the box it shows.
void DrawScrollArrows(Frame& F, UINTN Left, UINTN Width);

inline constexpr CHAR16 kScrollUpArrow = 0x2191;
inline constexpr CHAR16 kScrollDownArrow = 0x2193;
