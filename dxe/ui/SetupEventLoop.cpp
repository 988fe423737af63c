// The setup loop: draw the current page when something changed, get an
// action, route it through the page and the application, repeat until a
// request to leave.
#include "dxe/core/DriverState.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

constexpr UINT8 kSetupBackground = 0x7F;
constexpr UINT8 kPageAreaAttribute = 0x10;
// A page that wants every key but Escape for itself (the others are
// dropped, not passed to the global hot keys).
constexpr UINT32 kPageKeepsKeys = 0x04;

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
    for (INT32 i = 0; i < app.pageCount; ++i) {
      Page* p = app.pages[i];
      if (p != nullptr && p->record.PageId != 0 && p->record.ParentPageId == 0 &&
          (p->record.Flags & kPageNotTopLevel) == 0) {
        start = i;
        break;
      }
    }
  }
  if (app.PageAt(start) == nullptr) {
    for (INT32 i = 0; i < app.pageCount; ++i) {
      if (app.pages[i] != nullptr) return i;
    }
    return -1;
  }
  return start;
}

void PrepareRedraw(SetupSession& session, Page& page) {
  if (!page.IsSubPage()) {
    static constexpr UINT32 kBars[] = {FrameTitleBar, FrameMenuBar};
    for (UINT32 type : kBars) {
      const FrameLayoutRecord* l = FindFrameLayout(type);
      if (l != nullptr) ClearRows(l->Top, l->Height, UINT8(l->Foreground | l->Background));
    }
    ClearRows(2, Screen.ScreenColumns >= kLargeScreenColumns ? 28 : 21, kPageAreaAttribute);
    MarkDirty(0, UINT16(Screen.ScreenRows - 1));
  } else if (session.hooks.SaveSubPageValues != nullptr) {
    session.hooks.SaveSubPageValues(page);
  }
  if (session.hooks.PageEntry != nullptr) session.hooks.PageEntry(page);
}

void DrawPage(SetupSession& session, Page& page) {
  session.style.FormId = page.record.FormId;
  session.style.PageTitle = page.title;
  (void)page.Draw();
}

}  // namespace

EFI_STATUS RunSetupLoop(SetupSession& Session, SetupPageTable& Table, INT32 StartPage) {
  if (Session.app != nullptr) return EFI_ALREADY_STARTED;
  Screen.ScreenRows = kLargeScreenRows;
  Screen.ScreenColumns = kLargeScreenColumns;
  ZeroShadow();
  RunSetupStyle(&Session.style);
  ClearScreen(kSetupBackground);

  Application* app = Application::Create();
  if (app == nullptr) return EFI_OUT_OF_RESOURCES;
  Session.app = app;
  EFI_STATUS status = app->Initialize(Table, Session.hotKeyHandlers);
  if (EFI_ERROR(status)) return status;
  INT32 start = ChooseStartPage(*app, Table, StartPage);
  if (start < 0) return EFI_NOT_FOUND;
  app->currentPage = start;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  INT32 shown = start;
  BOOLEAN firstPass = TRUE;
  BOOLEAN consumed = FALSE;
  while (app->exit == 0) {
    if (app->CurrentPage() == nullptr) app->currentPage = shown;
    Page* page = app->CurrentPage();
    if (app->currentPage != shown) {
      // Leaving a sub-page puts back what its box covered.
      Page* left = app->PageAt(shown);
      if (left != nullptr && left->IsSubPage()) RestoreSubPageScreen(left->record.PageId);
      shown = app->currentPage;
    }
    ClearAction(&app->action);

    if (firstPass || app->redraw != 0 || consumed) {
      // The language may have changed on the page just left.
      Driver.CurrentLanguageCached = FALSE;
      if (app->fullRepaint != 0) {
        ZeroShadow();
        ClearScreen(kSetupBackground);
        app->fullRepaint = 0;
      }
      if (app->redraw != 0) PrepareRedraw(Session, *page);
      DrawPage(Session, *page);
      app->redraw = 0;
      if (out != nullptr) (void)out->EnableCursor(out, FALSE);
      FlushScreen();
      if (Session.hooks.PlaceEditCursor != nullptr) {
        Frame* main = page->FindFrame(FrameMain);
        Session.hooks.PlaceEditCursor(main != nullptr ? main->FocusedControl() : nullptr);
      }
    }
    firstPass = FALSE;
    consumed = FALSE;

    if (Session.hooks.GetAction(&app->action) != EFI_SUCCESS) continue;
    Action* action = &app->action;
    if (page->HandleAction(action, *app) == EFI_SUCCESS) {
      consumed = TRUE;
      continue;
    }
    if (action->Kind == ActionKey && ActionCodeOf(*action) != ActionCodeEscape &&
        (page->record.Flags & kPageKeepsKeys) != 0) {
      continue;
    }
    if (app->HandleAction(action) == EFI_SUCCESS) {
      consumed = TRUE;
    } else if (action->Kind == ActionKey) {
      RunHook(UnhandledKeyHook);
    }
  }
  return EFI_SUCCESS;
}
