#include "dxe/ui/Application.h"

#include "dxe/core/Pool.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr UINT32 kEitherCtrl = EFI_RIGHT_CONTROL_PRESSED | EFI_LEFT_CONTROL_PRESSED;

// EFI_KEY values of the lock keys: pressing one only changes toggle state.
constexpr UINT32 kKeyCapsLock = 31;
constexpr UINT32 kKeyNumLock = 85;
constexpr UINT32 kKeyScrollLock = 103;

EFI_STATUS Run(EFI_STATUS (*handler)(Application&), Application& app) {
  return handler != nullptr ? handler(app) : EFI_SUCCESS;
}

EFI_STATUS Nothing(Application&, UINT32) {
  return EFI_SUCCESS;
}
EFI_STATUS CtrlA(Application& app, UINT32) {
  return Run(app.handlers.PlatformCtrlA, app);
}
EFI_STATUS F8(Application& app, UINT32) {
  return Run(app.handlers.PlatformF8, app);
}
EFI_STATUS SaveAndExit(Application& app, UINT32) {
  return Run(app.handlers.SaveAndExit, app);
}
EFI_STATUS Help(Application& app, UINT32) {
  return Run(app.handlers.GeneralHelp, app);
}
EFI_STATUS Leave(Application& app, UINT32) {
  return Run(app.handlers.Leave, app);
}

constexpr GlobalHotKey kGlobalHotKeys[kGlobalHotKeyCount] = {
    {.ScanCode = SCAN_F11, .UnicodeChar = 0, .ShiftState = 0, .Handler = Nothing, .Tag = 0},
    {.ScanCode = SCAN_NULL, .UnicodeChar = u'a', .ShiftState = kEitherCtrl, .Handler = CtrlA, .Tag = 0},
    {.ScanCode = SCAN_NULL, .UnicodeChar = u'A', .ShiftState = kEitherCtrl, .Handler = CtrlA, .Tag = 0},
    {.ScanCode = SCAN_F8, .UnicodeChar = 0, .ShiftState = 0, .Handler = F8, .Tag = 0},
    {.ScanCode = SCAN_F10, .UnicodeChar = 0, .ShiftState = 0, .Handler = SaveAndExit, .Tag = 0},
    {.ScanCode = SCAN_F1, .UnicodeChar = 0, .ShiftState = 0, .Handler = Help, .Tag = 1},
    {.ScanCode = SCAN_ESC, .UnicodeChar = 0, .ShiftState = 0, .Handler = Leave, .Tag = 0},
};

}  // namespace

BOOLEAN ShiftStateMatches(UINT32 Actual, UINT32 Required) {
  UINT32 a = Actual & ~EFI_SHIFT_STATE_VALID;
  UINT32 r = Required & ~EFI_SHIFT_STATE_VALID;
  if (a == r) return TRUE;
  static constexpr UINT32 kPairs[] = {0x03, 0x0C, 0x30, 0xC0};
  for (UINT32 pair : kPairs) {
    if ((r & pair) == pair) {
      if ((a & pair) == 0) return FALSE;
      a &= ~pair;
      r &= ~pair;
    }
  }
  return a == r;
}

Application* Application::Create() {
  Application* app = NewPoolObject<Application>();
  if (app != nullptr) app->redraw = 1;
  return app;
}

void Application::Destroy() {
  for (INT32 i = 0; i < pageCount; ++i) {
    if (pages[i] != nullptr) pages[i]->Destroy();
  }
  FreeAndClear(&pages);
  pageCount = 0;
  DeletePoolObject(this);
}

EFI_STATUS Application::AddPage(const PageRecord* Record, SetupPageTable& Table) {
  auto* grown = static_cast<Page**>(ReallocPool(pages, UINTN(pageCount) * sizeof(Page*),
                                                (UINTN(pageCount) + 1) * sizeof(Page*)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  pages = grown;
  INT32 index = pageCount++;
  pages[index] = nullptr;
  if (Record == nullptr || Record->Handle == 0) return EFI_SUCCESS;
  Page* page = Page::Create();
  if (page == nullptr) return EFI_OUT_OF_RESOURCES;
  INT32 previous = currentPage;
  currentPage = index;
  EFI_STATUS status = page->Initialize(Record, Table);
  currentPage = previous;
  if (status != EFI_SUCCESS) {
    page->Destroy();
    return status;
  }
  pages[index] = page;
  return EFI_SUCCESS;
}

EFI_STATUS Application::Initialize(SetupPageTable& Table, const GlobalHotKeyHandlers& Handlers) {
  handlers = Handlers;
  ClearAction(&action);
  UINT32 count = Table.PageCount();
  for (UINT32 i = 0; i < count; ++i) {
    // A page that cannot be built stays absent; setup shows the others.
    (void)AddPage(Table.Page(i), Table);
  }
  for (UINTN i = 0; i < kGlobalHotKeyCount; ++i) hotKeys[i] = kGlobalHotKeys[i];
  hotKeyCount = kGlobalHotKeyCount;
  return EFI_SUCCESS;
}

INT32 Application::PageIndexById(UINT32 PageId) const {
  for (INT32 i = 0; i < pageCount; ++i) {
    if (pages[i] != nullptr && pages[i]->record.PageId == PageId) return i;
  }
  return -1;
}

void Application::GoToPage(INT32 Index, INT32 Navigation) {
  currentPage = Index;
  navigation = Navigation;
  // A sub-page is drawn over its parent, so the screen is not cleared.
  RequestRedraw(FALSE);
}

EFI_STATUS Application::HandleAction(Action* A) {
  if (A->Kind != ActionKey) return EFI_UNSUPPORTED;
  const KeyRecord& key = A->Key;
  for (UINT32 i = 0; i < hotKeyCount; ++i) {
    const GlobalHotKey& hotKey = hotKeys[i];
    if (hotKey.ScanCode != key.ScanCode || hotKey.UnicodeChar != key.UnicodeChar) continue;
    if (!ShiftStateMatches(key.ShiftState, hotKey.ShiftState)) continue;
    (void)hotKey.Handler(*this, hotKey.Tag);
    ClearAction(A);
    return EFI_SUCCESS;
  }
  if (key.KeyCode == kKeyCapsLock || key.KeyCode == kKeyNumLock || key.KeyCode == kKeyScrollLock ||
      (key.ScanCode == SCAN_NULL && key.UnicodeChar == 0)) {
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
