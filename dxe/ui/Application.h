// The application of a setup run: every page, the input action, the global
// hot keys, and the requests pages and controls make of the event loop
// (redraw, full repaint, exit, page changes).
#pragma once

#include "dxe/ui/Page.h"

inline constexpr UINTN kGlobalHotKeyCount = 7;

struct Application;

// What the global hot keys do beyond the application itself (platform
// features, saving, leaving); a null entry does nothing but the key is
// still taken. F1 always shows the general help.
struct GlobalHotKeyHandlers {
  EFI_STATUS (*PlatformCtrlA)(Application& App);
  EFI_STATUS (*PlatformF8)(Application& App);
  EFI_STATUS (*SaveAndExit)(Application& App);
  EFI_STATUS (*Leave)(Application& App);
};

struct ApplicationClassRecord : ObjectClass {
  // 6: grows the page list by one: a null entry for a record without
  // handle or a page that fails to build. EFI_OUT_OF_RESOURCES only when the
  // list itself cannot grow.
  EFI_STATUS(EFIAPI* AddPage)(Application* Self, const PageInit* Init);
};

// What Initialize takes.
struct ApplicationInit {
  SetupPageTable* Table;
  const GlobalHotKeyHandlers* Handlers;
};

struct Application : Object {
  Action* Input;
  INT32 CurrentPage;
  INT32 PageCount;
  Page** Pages;  // null entries for absent pages
  UINT32 HotKeyCount;
  HotKey** HotKeys;
  UINT8 Redraw;
  UINT8 FullRepaint;
  UINT8 Exit;
  // The values behind the controls changed (reloaded, defaults loaded):
  // every page is built again, so that each control reads its value anew.
  UINT8 Rebuild;
  INT32 Navigation;  // kNavigateFromMenu, kNavigateSubPage
  GlobalHotKeyHandlers Handlers;

  const ApplicationClassRecord* Ops() const { return static_cast<const ApplicationClassRecord*>(Class); }
  EFI_STATUS AddPage(const PageInit* Init) { return Ops()->AddPage(this, Init); }
  Page* CurrentPageObject() const { return PageAt(CurrentPage); }
  Page* PageAt(INT32 Index) const { return Index >= 0 && Index < PageCount ? Pages[Index] : nullptr; }
  // Makes page Index current; the next pass redraws it anew.
  void GoToPage(INT32 Index, INT32 Kind);
  // Builds page Index again from Table (its record or its form set
  // changed); the focus goes back to the question it was on. The page is
  // absent when it can no longer be built.
  void RebuildPage(SetupPageTable& Table, INT32 Index);
  // Builds every page again and adds the pages Table gained.
  [[nodiscard]] EFI_STATUS RebuildPages(SetupPageTable& Table);

 protected:
  ~Application() = default;
};

// Create sets the redraw flag. Initialize makes the input action, adds
// every page of the table (an absent or failing page is a null entry) and
// creates the global hot keys. HandleAction tries the global hot keys in
// order; a key nothing took still counts as taken when it only changed a
// lock state or carries neither scan code nor character.
extern constinit ApplicationClassRecord ApplicationClass;

[[nodiscard]] EFI_STATUS CreateApplication(SetupPageTable& Table, const GlobalHotKeyHandlers& Handlers,
                                           Application** Out);
