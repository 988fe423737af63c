// A frame: one rectangle of a setup page holding a vertical list of
// controls, with focus, a visible window that scrolls through controls
// taller than the frame, and scroll arrows on the main frame.
#pragma once

#include "dxe/ui/FrameLayout.h"
#include "dxe/ui/PageSupport.h"

inline constexpr UINT32 kNoFocus = 0xFFFFFFFF;

class Frame {
 public:
  // A new empty frame in pool memory, or null.
  static Frame* Create();
  // Destroys every control and frees the frame.
  void Destroy();

  // Takes the layout and, except on page 0 (whose frames are redrawn over
  // the whole screen), builds the blank line rows are cleared with.
  EFI_STATUS Initialize(const FrameLayoutRecord& Layout, UINT32 PageId, BOOLEAN SubPage);
  // Draws through the class's draw entry (the setup style replaces it).
  EFI_STATUS Draw();
  // EFI_SUCCESS when the action was consumed.
  EFI_STATUS HandleAction(Action* A);
  // Creates and adds the control of Record. A record of kind 0 only counts
  // as empty; a kind without a class returns EFI_UNSUPPORTED and adds
  // nothing.
  EFI_STATUS AddControl(const ControlRecord* Record);
  // Gives the focus to control Index (every other control drops it); false
  // when Index is out of range or the control refuses.
  BOOLEAN FocusControl(UINT32 Index);
  // The first control from Start on that takes the focus, else none.
  BOOLEAN FocusFirstFrom(UINT32 Start);
  // Destroys all controls (the frame stays usable and empty).
  void RemoveControls();
  // Shows the top of the list again (first visible 0).
  void ScrollToTop();

  Control* FocusedControl() const { return focused < controlCount ? controls[focused] : nullptr; }
  // Rows the controls may use.
  UINT16 ContentRows() const;
  UINT16 ContentTop() const { return UINT16(layout.Top + layout.Border); }

  FrameLayoutRecord layout = {};
  UINT8 colours[6] = {};
  UINT32 pageId = 0;
  UINT32 controlCount = 0;
  INT32 emptyCount = 0;
  UINT32 focused = kNoFocus;
  Control** controls = nullptr;
  CHAR16* blankLine = nullptr;
  UINT8 scrolled = 0;
  UINT32 firstVisible = 0;
  UINT32 lastVisible = 0;
  struct Origin {
    UINT16 Left;
    UINT16 Top;
  };
  Origin* origins = nullptr;
  UINT32* perControl = nullptr;
  BOOLEAN subPage = FALSE;

  // ---- scrolling (used by the draws and by the page)
  BOOLEAN Takes(UINT32 Index) const;  // shown or grayed: takes rows
  UINT32 ShownRows() const;           // rows all shown/grayed controls need
  void RecomputeLast();               // from firstVisible down
  void RecomputeFirst();              // from lastVisible up
  void DropFocusOutsideView();
  void MoveUp();
  void MoveDown();
  BOOLEAN PageUp();
  BOOLEAN PageDown();
  // Places the controls of the view from the frame's top; returns the last
  // index placed.
  void PlaceVisible();

 private:
  Frame() = default;
  ~Frame() = default;
  template <typename T, typename... Args>
  friend T* NewPoolObject(Args&&...);
  template <typename T>
  friend void DeletePoolObject(T*);
};

// The draw entry of the Frame class; GenericFrameDraw until the setup style
// installs its own.
using FrameDrawFunction = EFI_STATUS (*)(Frame* F);
extern FrameDrawFunction FrameClassDraw;
EFI_STATUS GenericFrameDraw(Frame* F);

// The platform's key filter for frames, asked after the focused control and
// before the frame's own keys; null = none.
using FrameKeyFilterFunction = EFI_STATUS (*)(Frame* F, Action* A);
extern FrameKeyFilterFunction FrameKeyFilter;

// Draws the scroll arrows of a main frame whose shown controls need more
// rows than it has, in the column Left + Width - 2 of the box it shows.
void DrawScrollArrows(Frame& F, UINTN Left, UINTN Width);

// Glyphs of the scroll arrows.
inline constexpr CHAR16 kScrollUpArrow = 0x2191;
inline constexpr CHAR16 kScrollDownArrow = 0x2193;
