// The setup loop: draw the current page when something changed, get an
// action, route it through the page and the application, repeat until a
// request to leave.
#include "dxe/core/DriverState.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

constexpr UINT8 kSetupBackground = 0x7F;
constexpr UINT8 kPageAreaAttribute = 0x10;

void ZeroShadow() {
  if (Screen.Shadow == nullptr) return;
  auto* bytes = reinterpret_cast<UINT8*>(Screen.Shadow);
  for (UINTN i = 0; i < sizeof(ScreenBuffer); ++i) bytes[i] = 0;
}

// The page shown first: the one asked for, else page 1; a page that is not
// offered at the top level gives way to the first top-level page, and an
// absent one to the first present page.
INT32 ChooseStartPage(Application& app, SetupPageTable& table, INT32 wanted) {
  INT32 start = wanted >= 0 ? wanted : 1;
  const PageRecord* record = start < INT32(table.PageCount()) ? table.Page(UINT32(start)) : nullptr;
  if (record != nullptr && (record->Flags & kPageNotTopLevel) != 0) {
    for (INT32 i = 0; i < app.PageCount; ++i) {
      Page* p = app.Pages[i];
      if (p != nullptr && p->Record.PageId != 0 && p->Record.ParentPageId == 0 &&
          (p->Record.Flags & kPageNotTopLevel) == 0) {
        start = i;
        break;
      }
    }
  }
  if (app.PageAt(start) != nullptr) return start;
  for (INT32 i = 0; i < app.PageCount; ++i) {
    if (app.Pages[i] != nullptr) return i;
  }
  return -1;
}

void PrepareRedraw(SetupSession& session, Page& page) {
  if (!page.IsSubPage()) {
    static constexpr UINT32 kBars[] = {FrameTitleBar, FrameMenuBar};
    for (UINT32 type : kBars) {
      const FrameLayoutRecord* l = FindFrameLayout(type);
      if (l != nullptr) ClearRows(l->Top, l->Height, UINT8(l->Foreground | l->Background));
    }
    ClearRows(2, Screen.ScreenColumns >= kLargeScreenColumns ? 28 : 21, kPageAreaAttribute);
  } else if (session.hooks.SaveSubPageValues != nullptr) {
    session.hooks.SaveSubPageValues(page);
  }
  if (session.hooks.PageEntry != nullptr) session.hooks.PageEntry(page);
}

// The first page that is there, the root menu last; -1 for none.
INT32 FirstPresentPage(const Application& app) {
  for (INT32 i = 1; i < app.PageCount; ++i) {
    if (app.Pages[i] != nullptr) return i;
  }
  return app.PageAt(0) != nullptr ? 0 : -1;
}

// A page may be left only when none of its INCONSISTENT_IF checks holds
// (the first that holds is shown). A page whose form set went away has
// nothing left to check.
bool MayLeave(SetupPageTable& table, INT32 index) {
  const PageRecord* record = index >= 0 ? table.Page(UINT32(index)) : nullptr;
  if (record == nullptr || record->Handle == 0 || record->Handle == kPageHandleRemoved) return true;
  // Through the loop's own table: its pages need not be the engine's.
  for (UINT32 i = 0; i < record->ControlCount; ++i) {
    if (InconsistencyShown(table.PageControl(record, i))) return false;
  }
  return true;
}

// Carries out a page change a control or page asked for.
void TakeNavigation(Application& app) {
  if (!Ui.Navigation.Pending) return;
  NavigationRequest request = Ui.Navigation;
  Ui.Navigation = NavigationRequest{};
  Page* target = app.PageAt(INT32(request.PageIndex));
  if (target == nullptr) return;  // an absent page is never shown
  if (request.FocusQuestionId != 0) {
    if (Frame* main = target->FindFrame(FrameMain); main != nullptr) (void)main->FocusQuestion(request.FocusQuestionId);
  }
  app.GoToPage(INT32(request.PageIndex), request.Kind);
}

}  // namespace

EFI_STATUS RunSetupLoop(SetupSession& Session, SetupPageTable& Table, INT32 StartPage) {
  if (Session.app != nullptr) return EFI_ALREADY_STARTED;
  // Setup entered before any screen was shown draws into new images.
  EFI_STATUS status = EFI_SUCCESS;
  if (Screen.Buffer == nullptr || Screen.Shadow == nullptr) {
    status = ScreenInit();
    if (EFI_ERROR(status)) return status;
  }
  Screen.ScreenRows = Session.screenRows != 0 ? Session.screenRows : kLargeScreenRows;
  Screen.ScreenColumns = Session.screenColumns != 0 ? Session.screenColumns : kLargeScreenColumns;
  ZeroShadow();
  RunSetupStyle(&Session.style);
  ClearScreen(kSetupBackground);
  Ui.Navigation = NavigationRequest{};

  status = CreateApplication(Table, Session.hotKeyHandlers, &Session.app);
  if (EFI_ERROR(status)) return status;
  Application* app = Session.app;
  INT32 start = ChooseStartPage(*app, Table, StartPage);
  if (start < 0) return EFI_NOT_FOUND;
  app->CurrentPage = start;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  INT32 shown = start;
  BOOLEAN firstPass = TRUE;
  BOOLEAN consumed = FALSE;
  // Changes queued before the pages were built are in them already.
  (void)TakeFormsChanged();
  while (app->Exit == 0) {
    // Form sets that drivers added, changed or removed meanwhile (inside a
    // driver's callback the queue waits for the callback's end).
    if (!BrowserRun.InsideCallback) (void)ProcessFormChanges();  // an empty queue is the usual case
    if (TakeFormsChanged() || app->Rebuild != 0) {
      // Pages keep their indexes; a page whose form set left is absent.
      app->Rebuild = 0;
      status = app->RebuildPages(Table);
      if (EFI_ERROR(status)) break;
      app->Redraw = 1;
      app->FullRepaint = 1;
    }
    if (BrowserRun.RedrawRequested) {
      // A refresh event (or the owner) put new values behind the page
      // shown: its controls read them again.
      BrowserRun.RedrawRequested = FALSE;
      app->RebuildPage(Table, app->CurrentPage);
      app->Redraw = 1;
    }
    TakeNavigation(*app);
    if (TakeLanguageChange()) {
      // Every text on screen is in the old language.
      app->Redraw = 1;
      app->FullRepaint = 1;
    }
    if (app->CurrentPageObject() == nullptr) {
      // The page asked for is not there, or the shown one lost its form
      // set: stay, else go to the first page there is.
      app->CurrentPage = app->PageAt(shown) != nullptr ? shown : FirstPresentPage(*app);
      app->Redraw = 1;
      app->FullRepaint = 1;
      if (app->CurrentPage < 0) {
        status = EFI_NOT_FOUND;
        break;
      }
    }
    if (app->CurrentPage != shown && app->PageAt(shown) != nullptr && !MayLeave(Table, shown)) {
      // The change is refused. A menu bar that already moved to the other
      // tab is put back by building the page again.
      app->CurrentPage = shown;
      app->RebuildPage(Table, shown);
      if (app->CurrentPageObject() == nullptr) app->CurrentPage = FirstPresentPage(*app);
      if (app->CurrentPage < 0) {
        status = EFI_NOT_FOUND;
        break;
      }
      app->Redraw = 1;
    }
    Page* page = app->CurrentPageObject();
    BrowserRun.CurrentPage = page->Record.PageId;
    if (app->CurrentPage != shown) {
      // Leaving a sub-page for anything but a sub-page of its own puts back
      // what its box covered.
      Page* left = app->PageAt(shown);
      if (left != nullptr && left->IsSubPage() && page->Record.ParentPageId != left->Record.PageId) {
        RestoreSubPageScreen(left->Record.PageId);
      }
      if (!page->IsSubPage()) DropSubPageScreens();
      shown = app->CurrentPage;
    }
    app->Input->Clear();

    if (firstPass || app->Redraw != 0 || consumed) {
      // The language may have changed on the page just left.
      Driver.CurrentLanguageCached = FALSE;
      if (app->FullRepaint != 0) {
        ZeroShadow();
        ClearScreen(kSetupBackground);
        app->FullRepaint = 0;
      }
      if (app->Redraw != 0) PrepareRedraw(Session, *page);
      Session.style.FormId = page->Record.FormId;
      Session.style.PageTitle = &page->Title;
      (void)page->Draw();  // frames with nothing to show are left blank
      app->Redraw = 0;
      if (out != nullptr) (void)out->EnableCursor(out, FALSE);  // a console without a cursor is fine
      FlushScreen();
      if (Session.hooks.PlaceEditCursor != nullptr) {
        Frame* main = page->FindFrame(FrameMain);
        Session.hooks.PlaceEditCursor(main != nullptr ? main->FocusedControl() : nullptr);
      }
    }
    firstPass = FALSE;
    consumed = FALSE;

    Action* action = app->Input;
    if (action->Get() != EFI_SUCCESS) continue;
    if (page->HandleAction(action) == EFI_SUCCESS) {
      consumed = TRUE;
      continue;
    }
    if (action->IsKey() && KeyToAction(&action->Key) != kActEscape && (page->Record.Flags & kPageKeepsKeys) != 0) {
      continue;
    }
    if (app->HandleAction(action) == EFI_SUCCESS) {
      consumed = TRUE;
    } else if (action->IsKey()) {
      if (Session.hooks.UnhandledKey != nullptr) Session.hooks.UnhandledKey(action);
      RunHook(UnhandledKeyHook);
    }
  }
  EndSetupStyle();  // the saved sub-page screens go now
  if (Ui.ResetRequired && !Session.leavesResetToCaller) {
    // A changed setting takes effect only after a cold reset.
    if (Session.hooks.BeforeReset != nullptr) Session.hooks.BeforeReset();
    RunHook(BeforeSetupResetHook);
    if (Driver.RuntimeServices != nullptr) Driver.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  return status;
}
