// The menu bar: one tab per top-level page, Left/Right move between them.
#pragma once

#include "dxe/controls/ControlCommon.h"
#include "dxe/ui/ControlRegistry.h"

struct MenuBarTab {
  UINT64 Handle;
  UINT16 PageIndex;
  UINT16 Title;
  UINT8 Reserved[4];
};
static_assert(sizeof(MenuBarTab) == 16);

// A platform's order of tabs: only the pages named here become tabs, in this
// order. A null handle matches any.
struct MenuBarOrderEntry {
  EFI_GUID FormSet;
  UINT16 FormId;
  EFI_HII_HANDLE Handle;
};

// What the menu bar is initialised from.
struct MenuBarSource {
  UINT32 CurrentPage;              // index in the page list
  const MenuBarOrderEntry* Order;  // null = every top-level page in page order
  UINTN OrderCount;
};

struct MenuBarControl : Control {
  CHAR16* BlankLine;  // owned
  MenuBarTab* Tabs;   // owned
  UINT16 TabCount;
  UINT16 CurrentTab;
  UINT8 InSubPage;
  UINT8 InnerWidth;  // the width set by SetDimensions less 2
  UINT16 FirstShown;
  UINT16 ScreenCount;
  UINT16 ShownCount;
  UINT16 CurrentTabColumn;  // where the current tab was drawn
  UINT16 CurrentTabRow;
  UINT32 CurrentPage;
};

void InstallMenuBarTextModeEntries();
