// A setup page: the six frames of one page record, filled with the page's
// controls and the bars around them, and the routing of input through them.
#pragma once

#include "dxe/ui/Frame.h"
#include "dxe/ui/HotKey.h"

// The page and control tables a setup run shows. A page's ID is its index.
class SetupPageTable {
 public:
  virtual UINT32 PageCount() = 0;
  // Page record Index; null when there is none.
  virtual const PageRecord* Page(UINT32 Index) = 0;
  // Control record Slot of Page; null when the slot points nowhere.
  virtual const ControlRecord* PageControl(const PageRecord* Page, UINT32 Slot) = 0;

 protected:
  ~SetupPageTable() = default;
};

// The pages and controls of the running setup's form tables.
SetupPageTable& ActiveFormPages();

// What a page's Initialize takes.
struct PageInit {
  const PageRecord* Record;
  SetupPageTable* Table;
};

// Kind of the synthetic record the menu bar's tab control is built from.
inline constexpr UINT16 kMenuBarControlKind = 14;

// The page whose box is drawn white on red.
inline constexpr UINT16 kWarningFormId = 1072;

// A page whose own keys are all its own: keys other than Escape that it
// does not consume are dropped rather than handed to the global hot keys.
inline constexpr UINT32 kPageKeepsKeys = 0x04;

struct Page : Object {
  PageRecord Record;
  UINT32 FrameCount;
  Frame** Frames;
  UINT32 HotKeyCount;
  HotKey** HotKeys;
  CHAR16* Title;  // the page title (sub-page boxes show it), owned

  Frame* FindFrame(UINT32 Type) const;
  BOOLEAN IsSubPage() const { return Record.ParentPageId != Record.PageId && Record.ParentPageId != 0; }

 protected:
  ~Page() = default;
};

// Initialize builds the frames: the main frame gets the page's controls
// (the first that takes focus gets it), the title bar, key legend and
// bottom line a memo each, the menu bar its tab control. Draw draws every
// frame in layout order (only the main frame while its focused control
// edits). HandleAction offers the action to the frames in type order, the
// page's hot keys, then turns Escape on a page with a parent into a request
// to go back to the parent.
extern constinit ObjectClass PageClass;

// The root menu's entries (exit and defaults actions) replace the
// controls of page 0's main frame; null keeps them.
extern EFI_STATUS (*FillRootMenu)(Frame* Main);

// Adds a hot key of the page's own (tried after the frames, before Escape
// goes back to the parent); Container is what its handler receives.
[[nodiscard]] EFI_STATUS AddPageHotKey(Page* Self, const HotKeyRecord* Record, Object* Container, VOID* Cookie);

[[nodiscard]] EFI_STATUS CreatePage(const PageRecord* Record, SetupPageTable& Table, Page** Out);
