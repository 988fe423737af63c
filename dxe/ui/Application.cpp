/*
 * Builds the top-level setup object: one page per entry of the page table, the global hot keys,
 * and the Action object used for input. Initialize creates the pages through AddPage, so a page's
 * index always equals its position in the table, and a page that fails to build leaves a null
 * slot. HandleAction offers each key to the hot keys in table order. RebuildPage and RebuildPages
 * later replace pages in place and try to keep the focused question. CurrentPage is set to the
 * page under construction while it is being built, then restored.
 */
#include "dxe/ui/Application.h"

#include "dxe/core/Pool.h"
#include "dxe/ui/ControlRegistry.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

Application* AsApp(Object* Obj) {
  return static_cast<Application*>(Obj);
}

// A missing handler counts as handled, so the key is still consumed.
EFI_STATUS Run(EFI_STATUS (*handler)(Application&), Object* container) {
  return handler != nullptr ? handler(*AsApp(container)) : EFI_SUCCESS;
}

// F11 is bound to Nothing, so it is swallowed without any effect.
EFI_STATUS EFIAPI Nothing(Object*, Object*, VOID*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CtrlA(Object* app, Object*, VOID*) {
  return Run(AsApp(app)->Handlers.PlatformCtrlA, app);
}
EFI_STATUS EFIAPI F8(Object* app, Object*, VOID*) {
  return Run(AsApp(app)->Handlers.PlatformF8, app);
}
EFI_STATUS EFIAPI SaveAndExit(Object* app, Object*, VOID*) {
  return Run(AsApp(app)->Handlers.SaveAndExit, app);
}
EFI_STATUS EFIAPI Leave(Object* app, Object*, VOID*) {
  return Run(AsApp(app)->Handlers.Leave, app);
}

// Order matters: HandleAction stops at the first hot key that succeeds. Ctrl+A appears twice so
// that either letter case matches.
const HotKeyRecord kGlobalHotKeys[kGlobalHotKeyCount] = {
    {.ScanCode = SCAN_F11, .UnicodeChar = 0, .ShiftState = 0, .Handler = Nothing, .Tag = 0},
    {.ScanCode = SCAN_NULL, .UnicodeChar = u'a', .ShiftState = kControlKeys, .Handler = CtrlA, .Tag = 0},
    {.ScanCode = SCAN_NULL, .UnicodeChar = u'A', .ShiftState = kControlKeys, .Handler = CtrlA, .Tag = 0},
    {.ScanCode = SCAN_F8, .UnicodeChar = 0, .ShiftState = 0, .Handler = F8, .Tag = 0},
    {.ScanCode = SCAN_F10, .UnicodeChar = 0, .ShiftState = 0, .Handler = SaveAndExit, .Tag = 0},
    {.ScanCode = SCAN_F1, .UnicodeChar = 0, .ShiftState = 0, .Handler = GeneralHelpHotKey, .Tag = 1},
    {.ScanCode = SCAN_ESC, .UnicodeChar = 0, .ShiftState = 0, .Handler = Leave, .Tag = 0},
};

// Redraw starts at 1 so the first pass draws the screen.
void SetDefaults(Object* Obj) {
  AsApp(Obj)->Redraw = 1;
}

// HotKeyCount counts only the hot keys actually created, so this also cleans up after an
// Initialize that failed partway.
EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  Application* self = AsApp(Obj);
  for (INT32 i = 0; i < self->PageCount; ++i) DestroyObject(&self->Pages[i]);
  FreeAndClear(&self->Pages);
  self->PageCount = 0;
  for (UINT32 i = 0; i < self->HotKeyCount; ++i) DestroyObject(&self->HotKeys[i]);
  FreeAndClear(&self->HotKeys);
  self->HotKeyCount = 0;
  DestroyObject(&self->Input);
  return ApplicationClass.Parent->Destroy(Obj, Free);
}

// The array grows by one slot, and that slot is set to null before the build is tried. Only a
// failure to grow the array is an error; a missing record, a handle of 0, or a page that fails to
// build all leave the slot empty.
EFI_STATUS EFIAPI AddPage(Application* Self, const PageInit* Init) {
  UINTN count = UINTN(Self->PageCount);
  auto* grown = static_cast<Page**>(ReallocPool(Self->Pages, count * sizeof(Page*), (count + 1) * sizeof(Page*)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  Self->Pages = grown;
  INT32 index = Self->PageCount++;
  Self->Pages[index] = nullptr;
  if (Init == nullptr || Init->Record == nullptr || Init->Record->Handle == 0) return EFI_SUCCESS;
  // Controls built now may ask which page is being built.
  INT32 previous = Self->CurrentPage;
  Self->CurrentPage = index;
  Page* page = nullptr;
  EFI_STATUS status = CreatePage(Init->Record, *Init->Table, &page);
  Self->CurrentPage = previous;
  // A page that cannot be built is absent; the pages after it keep their
  // indexes (an index is a page ID).
  if (EFI_ERROR(status)) return EFI_SUCCESS;
  // The page asks the application about other pages (its parent).
  (void)page->SetCallback(Self, nullptr, nullptr);  // storing cannot fail
  Self->Pages[index] = page;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  const auto* init = static_cast<const ApplicationInit*>(Data);
  if (init == nullptr || init->Table == nullptr || init->Handlers == nullptr) return EFI_INVALID_PARAMETER;
  Application* self = AsApp(Obj);
  // The handlers are copied, so the caller's struct does not need to outlive the application.
  self->Handlers = *init->Handlers;
  EFI_STATUS status = CreateAction(&self->Input);
  if (EFI_ERROR(status)) return status;
  UINT32 count = init->Table->PageCount();
  for (UINT32 i = 0; i < count; ++i) {
    PageInit page = {.Record = init->Table->Page(i), .Table = init->Table};
    // A page that cannot be built stays absent and setup shows the others;
    // a page list that cannot grow would shift every later page.
    status = self->AddPage(&page);
    if (EFI_ERROR(status)) return status;
  }
  // Sized for the whole table; HotKeyCount grows only as each hot key is created.
  self->HotKeys = static_cast<HotKey**>(AllocZeroPool(kGlobalHotKeyCount * sizeof(HotKey*)));
  if (self->HotKeys == nullptr) return EFI_OUT_OF_RESOURCES;
  for (const HotKeyRecord& record : kGlobalHotKeys) {
    HotKey* key = nullptr;
    status = CreateHotKey(&record, self, nullptr, &key);
    if (EFI_ERROR(status)) return status;
    self->HotKeys[self->HotKeyCount++] = key;
  }
  return EFI_SUCCESS;
}

// Timer actions are not handled here. Lock-only or empty keys are reported as handled so that
// nothing further acts on them.
EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* A) {
  Application* self = AsApp(Obj);
  if (A == nullptr || !A->IsKey()) return EFI_UNSUPPORTED;
  for (UINT32 i = 0; i < self->HotKeyCount; ++i) {
    if (self->HotKeys[i]->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  return IsLockOrEmptyKey(&A->Key) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace

constinit ApplicationClassRecord ApplicationClass = [] {
  ApplicationClassRecord record{};
  record.Parent = &ObjectClassRecord;
  record.ObjectSize = sizeof(Application);
  record.SetDefaults = SetDefaults;
  record.Create = CreateEntry<&ApplicationClass>;
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = SucceedDraw;
  record.HandleAction = HandleAction;
  record.SetCallback = ForwardSetCallback<&ApplicationClass>;
  record.AddPage = AddPage;
  return record;
}();

// Only the fields change here; nothing is built or destroyed.
void Application::GoToPage(INT32 Index, INT32 Kind) {
  CurrentPage = Index;
  Navigation = Kind;
  // A sub-page is drawn over its parent, so the screen is not cleared.
  Redraw = 1;
}

// The focused question ID is remembered before the old page is destroyed and focused again on the
// new page; a question ID of 0 means nothing is refocused. A record that was removed, or has a
// handle of 0, leaves the slot null.
void Application::RebuildPage(SetupPageTable& Table, INT32 Index) {
  if (Index < 0 || Index >= PageCount) return;
  UINT16 focused = 0;
  if (Pages[Index] != nullptr) {
    Frame* main = Pages[Index]->FindFrame(FrameMain);
    Control* control = main != nullptr ? main->FocusedControl() : nullptr;
    if (control != nullptr) focused = control->Record.QuestionId;
  }
  DestroyObject(&Pages[Index]);
  const PageRecord* record = Table.Page(UINT32(Index));
  if (record == nullptr || record->Handle == 0 || record->Handle == kPageHandleRemoved) return;
  // Controls built now may ask which page is being built.
  INT32 previous = CurrentPage;
  CurrentPage = Index;
  Page* page = nullptr;
  EFI_STATUS status = CreatePage(record, Table, &page);
  CurrentPage = previous;
  if (EFI_ERROR(status)) return;                    // absent, as a page that fails at setup entry
  (void)page->SetCallback(this, nullptr, nullptr);  // storing cannot fail
  if (focused != 0) {
    if (Frame* main = page->FindFrame(FrameMain); main != nullptr) (void)main->FocusQuestion(focused);
  }
  Pages[Index] = page;
}

// Indexes that already exist are rebuilt in place, and table entries beyond PageCount are
// appended, so page indexes stay equal to table positions.
EFI_STATUS Application::RebuildPages(SetupPageTable& Table) {
  for (INT32 i = 0; i < PageCount; ++i) RebuildPage(Table, i);
  for (UINT32 i = UINT32(PageCount); i < Table.PageCount(); ++i) {
    PageInit init = {.Record = Table.Page(i), .Table = &Table};
    EFI_STATUS status = AddPage(&init);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateApplication(SetupPageTable& Table, const GlobalHotKeyHandlers& Handlers, Application** Out) {
  *Out = nullptr;
  Application* app = nullptr;
  EFI_STATUS status = CreateObject(&ApplicationClass, &app);
  if (EFI_ERROR(status)) return status;
  ApplicationInit init = {.Table = &Table, .Handlers = &Handlers};
  status = app->Initialize(&init);
  // Destroying the object also frees any pages and hot keys that Initialize had already created,
  // and Out stays null.
  if (EFI_ERROR(status)) {
    DestroyObject(&app);
    return status;
  }
  *Out = app;
  return EFI_SUCCESS;
}
