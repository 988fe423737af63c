// The application of a setup run: every page, the input action, the global
// hot keys, and the requests the pages and controls make of the event loop
// (redraw, full repaint, exit, page changes).
#pragma once

#include "dxe/ui/Page.h"

// How the current page was reached.
inline constexpr INT32 kNavigationNone = 0;
inline constexpr INT32 kNavigationMenu = 1;     // menu bar or a hot key
inline constexpr INT32 kNavigationSubPage = 2;  // entering or leaving a sub-page

class Application;

// A global hot key: the key, the shift state it needs (either key of a
// pair counts) and what it does.
struct GlobalHotKey {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  EFI_STATUS (*Handler)(Application& App, UINT32 Tag);
  UINT32 Tag;
};
inline constexpr UINTN kGlobalHotKeyCount = 7;

// What the global hot keys do beyond the application itself (platform
// features, saving, help); a null entry does nothing but still takes the
// key.
struct GlobalHotKeyHandlers {
  EFI_STATUS (*PlatformCtrlA)(Application& App);
  EFI_STATUS (*PlatformF8)(Application& App);
  EFI_STATUS (*SaveAndExit)(Application& App);
  EFI_STATUS (*GeneralHelp)(Application& App);
  EFI_STATUS (*Leave)(Application& App);
};

class Application {
 public:
  static Application* Create();
  // Destroys every page and frees the application.
  void Destroy();

  // Adds every page of Table (an absent or failing page is a null entry)
  // and creates the global hot keys.
  EFI_STATUS Initialize(SetupPageTable& Table, const GlobalHotKeyHandlers& Handlers);
  // Grows the page list by one: null for a record without handle or a page
  // that fails to build.
  EFI_STATUS AddPage(const PageRecord* Record, SetupPageTable& Table);
  // The global hot keys in order; a key nothing took still counts as taken
  // when it is a lock key or carries neither scan code nor character.
  EFI_STATUS HandleAction(Action* A);

  Page* CurrentPage() const { return PageAt(currentPage); }
  Page* PageAt(INT32 Index) const { return Index >= 0 && Index < pageCount ? pages[Index] : nullptr; }
  // Index of the page whose page ID is PageId, or -1.
  INT32 PageIndexById(UINT32 PageId) const;
  // Makes page Index current; the next pass redraws it anew.
  void GoToPage(INT32 Index, INT32 Navigation);
  void RequestRedraw(BOOLEAN FullRepaint) {
    redraw = 1;
    if (FullRepaint) fullRepaint = 1;
  }
  void RequestExit() { exit = 1; }

  Action action = {};
  INT32 currentPage = 0;
  INT32 pageCount = 0;
  Page** pages = nullptr;
  UINT32 hotKeyCount = 0;
  GlobalHotKey hotKeys[kGlobalHotKeyCount] = {};
  UINT8 redraw = 0;
  UINT8 fullRepaint = 0;
  UINT8 exit = 0;
  INT32 navigation = kNavigationNone;
  GlobalHotKeyHandlers handlers = {};

 private:
  Application() = default;
  ~Application() = default;
  template <typename T, typename... Args>
  friend T* NewPoolObject(Args&&...);
  template <typename T>
  friend void DeletePoolObject(T*);
};

// Whether Actual (a key's shift state) satisfies Required: each pair of
// keys Required names in full is met by either key of the pair, the rest
// must be equal (the valid bit is ignored).
BOOLEAN ShiftStateMatches(UINT32 Actual, UINT32 Required);
