// Other drivers' forms in the setup pages: the session SendForm runs over
// the tables it built, and the driver callbacks the pages make while any
// session (ours or SendForm's) runs.
#include "dxe/controls/ControlCommon.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"
#include "support/Guid.h"

namespace {

// Exit actions a SendForm session offers on its keys: the caller decides
// about a reset, so F10 saves and leaves without one.
constexpr UINTN kSaveAndExit = 1;
constexpr UINTN kDiscardAndExit = 2;

// The page whose forms the owner was told are open (-1: none).
INT32 openPage = -1;

Application* SessionApp() {
  SetupSession* session = ActiveSetupSession();
  return session != nullptr ? session->app : nullptr;
}

// Carries what a driver's action request asked of the browser (BrowserRun)
// over to the pages: leave the session, leave the form, draw again.
void TakeBrowserRequests() {
  Application* app = SessionApp();
  if (app == nullptr) return;
  if (BrowserRun.ResetOnExit) {
    Ui.ResetRequired = TRUE;
    BrowserRun.ResetOnExit = FALSE;
  }
  if (BrowserRun.ExitRequested) {
    app->Exit = 1;
    SetupRun.ExitRequested = TRUE;
    BrowserRun.ExitRequested = FALSE;
  }
  if (BrowserRun.FormExitRequested) {
    BrowserRun.FormExitRequested = FALSE;
    // The form goes back to the page that led to it; a top-level form
    // leaves the session, as there is nothing to go back to.
    Page* page = app->CurrentPageObject();
    if (page != nullptr && page->IsSubPage() && app->PageAt(page->Record.ParentPageId) != nullptr) {
      Ui.Navigation = {
          .Pending = TRUE, .PageIndex = page->Record.ParentPageId, .FocusQuestionId = 0, .Kind = kNavigateSubPage};
    } else {
      app->Exit = 1;
    }
  }
  if (BrowserRun.RedrawRequested) {
    BrowserRun.RedrawRequested = FALSE;
    app->Redraw = 1;
  }
}

EFI_STATUS QuestionCallback(const Control* self, BOOLEAN* changeForm) {
  *changeForm = FALSE;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS status = CallDriverCallback(BrowserAction::Changing, &self->Record, &request);
  TakeBrowserRequests();
  return status;
}

// Tells the owners which form is open: FORM_CLOSE for the one left, then
// FORM_OPEN for the one shown.
void PageShown(Page& page) {
  INT32 index = INT32(page.Record.PageId);
  BrowserRun.CurrentPage = page.Record.PageId;
  if (index == openPage) return;
  if (openPage >= 0) NotifyFormClose(UINTN(openPage));
  openPage = index;
  NotifyFormOpen(UINTN(index));
  TakeBrowserRequests();
}

EFI_STATUS SaveAndExitKey(Application&) {
  (void)RunExitAction(kSaveAndExit);  // a refused question or failed check keeps the form
  return EFI_SUCCESS;
}

EFI_STATUS LeaveKey(Application& app) {
  // Without changes there is nothing to ask about.
  if (!ValuesChanged()) {
    app.Exit = 1;
    return EFI_SUCCESS;
  }
  (void)RunExitAction(kDiscardAndExit);  // as above
  return EFI_SUCCESS;
}

// The page a SendForm session starts on: FormId of the requested form set
// (or of the first form set of the tables); FormId 0 is the form set's first
// form. -1 when there is no such page.
INT32 StartPageOf(const BrowserSessionRequest& request) {
  const FormTables* tables = ActiveFormTables;
  if (tables == nullptr) return -1;
  UINT64 handle = 0;
  for (UINTN i = 0; i < tables->FormSetCount && handle == 0; ++i) {
    const HiiFormSetEntry& set = tables->FormSets[i];
    if (set.Handle == 0 || set.Handled == 0) continue;
    for (UINTN p = 1; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      if (page == nullptr || page->Handle != set.Handle) continue;
      const FormSetIdentity* identity = FormIdentity(page->Identity);
      if (request.FormSetGuid == nullptr ||
          (identity != nullptr && CompareGuid(&identity->Guid, request.FormSetGuid))) {
        handle = set.Handle;
      }
      break;
    }
  }
  if (handle == 0) return -1;
  for (UINTN p = 1; p < FormPageCount(); ++p) {
    const PageRecord* page = FormPage(p);
    if (page == nullptr || page->Handle != handle) continue;
    if (request.FormId == 0 || page->FormId == request.FormId) return INT32(p);
  }
  return -1;
}

// The screen a SendForm session draws on: the caller's console mode as it
// stands (the caller chose it), or the part of it the caller gives the
// browser, at most the large setup screen. A part that is not on the
// console or too small for the pages: EFI_INVALID_PARAMETER.
EFI_STATUS SessionScreen(const EFI_SCREEN_DESCRIPTOR* given, UINT16* columns, UINT16* rows) {
  UINTN width = kLargeScreenColumns, height = kLargeScreenRows;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  UINTN c = 0, r = 0;
  if (out != nullptr && out->Mode != nullptr && !EFI_ERROR(out->QueryMode(out, UINTN(out->Mode->Mode), &c, &r))) {
    width = c;
    height = r;
  }
  if (given != nullptr) {
    if (given->RightColumn <= given->LeftColumn || given->BottomRow <= given->TopRow || given->RightColumn > width ||
        given->BottomRow > height)
      return EFI_INVALID_PARAMETER;
    width = given->RightColumn - given->LeftColumn;
    height = given->BottomRow - given->TopRow;
  }
  if (width < kSmallScreenColumns || height < kSmallScreenRows) return EFI_INVALID_PARAMETER;
  *columns = UINT16(width < kLargeScreenColumns ? width : kLargeScreenColumns);
  *rows = UINT16(height < kLargeScreenRows ? height : kLargeScreenRows);
  return EFI_SUCCESS;
}

}  // namespace

void InstallBrowserCallbacks(SetupSession& session) {
  FormCallbacks.QuestionCallback = QuestionCallback;
  FormCallbacks.AfterCallback = TakeBrowserRequests;
  session.hooks.PageEntry = PageShown;
  openPage = -1;
}

void RemoveBrowserCallbacks() {
  if (openPage >= 0) NotifyFormClose(UINTN(openPage));
  openPage = -1;
  FormCallbacks = FormCallbackHooks{};
}

EFI_STATUS RunBrowserSession(const BrowserSessionRequest& request) {
  INT32 start = StartPageOf(request);
  if (start < 0) return EFI_NOT_FOUND;
  UINT16 columns = 0, rows = 0;
  EFI_STATUS status = SessionScreen(request.ScreenDimensions, &columns, &rows);
  if (EFI_ERROR(status)) return status;
  SetupSession* session = nullptr;
  status = SetupSession::Begin(&session);
  if (EFI_ERROR(status)) return status;
  session->screenColumns = columns;
  session->screenRows = rows;
  // The pages are drawn inside the part of the console the caller gave.
  if (request.ScreenDimensions != nullptr) {
    Screen.OriginColumn = UINT16(request.ScreenDimensions->LeftColumn);
    Screen.OriginRow = UINT16(request.ScreenDimensions->TopRow);
    Screen.PartOfConsole = TRUE;
  }
  session->hotKeyHandlers.SaveAndExit = SaveAndExitKey;
  session->hotKeyHandlers.Leave = LeaveKey;
  // The caller is told about a reset and decides when it happens.
  session->leavesResetToCaller = TRUE;
  InstallBrowserCallbacks(*session);
  SetupRun = SetupRunState{.Active = TRUE};
  Ui.ResetRequired = FALSE;
  Ui.ControlClassFor = SpecialControlClassFor;
  ClearValuesChanged();

  status = session->Run(ActiveFormPages(), start);

  RemoveBrowserCallbacks();
  Screen.OriginColumn = 0;
  Screen.OriginRow = 0;
  Screen.PartOfConsole = FALSE;
  // A written change that needs a reset is the caller's to act on.
  if (Ui.ResetRequired && (SetupRun.Saved || BrowserRun.FormSubmitted)) BrowserRun.ResetRequested = TRUE;
  Ui.ResetRequired = FALSE;
  Ui.ControlClassFor = nullptr;
  session->End();
  SetupRun = SetupRunState{};
  return status;
}
