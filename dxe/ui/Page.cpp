#include "dxe/ui/Page.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/FormatText.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormTables.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Application.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Memo.h"
#include "support/String16.h"
#include "uefi/hii/Ifr.h"

EFI_STATUS (*FillRootMenu)(Frame* Main) = nullptr;

namespace {

class FormTablePages final : public SetupPageTable {
 public:
  UINT32 PageCount() override { return UINT32(FormPageCount()); }
  const PageRecord* Page(UINT32 Index) override { return FormPage(Index); }
  const ControlRecord* PageControl(const PageRecord* P, UINT32 Slot) override {
    if (P == nullptr || Slot >= P->ControlCount) return nullptr;
    return FormControl(FormPageControlOffset(P, Slot));
  }
};

constinit FormTablePages formPages;

}  // namespace

SetupPageTable& ActiveFormPages() {
  return formPages;
}

namespace {

Page* AsPage(Object* Obj) {
  return static_cast<Page*>(Obj);
}

// The opcode the bars' memos are built from: a subtitle without a prompt
// (their texts are set when the page is drawn).
constexpr UINT8 kBarSubtitle[] = {EFI_IFR_SUBTITLE_OP, 7, 0, 0, 0, 0, 0};

ControlRecord SyntheticRecord(UINT16 Kind, UINT64 Handle, UINT16 PageId) {
  ControlRecord r = {};
  r.Handle = Handle;
  r.ControlType = Kind;
  r.PageId = PageId;
  r.DestPageId = kNoDestPage;
  r.Flags = kControlFlagUsable;
  r.Ifr = reinterpret_cast<UINT64>(kBarSubtitle);
  // The menu bar's record carries the page ID as its question.
  r.QuestionId = PageId;
  return r;
}

// Sets the memo of a bar to string Token of Handle (blank when the string
// is missing, so the bar is still cleared).
void SetBarText(Frame* bar, EFI_HII_HANDLE handle, UINT16 token) {
  if (bar == nullptr || bar->ControlCount == 0 || !IsKindOf(bar->Controls[0], &MemoClass)) return;
  PoolPtr<CHAR16> text(Driver.HiiString != nullptr && token != 0 ? GetHiiString(handle, token, nullptr) : nullptr);
  // Out of memory keeps the text it had.
  (void)SetMemoText(static_cast<Memo*>(bar->Controls[0]), text ? text.get() : u" ");
}

// True when Format converts nothing but the three version numbers ("%x",
// "%02x", "%04x", in any number up to three) and "%%": a translation with
// any other conversion is shown as it is rather than read arguments that
// were never passed.
bool IsVersionFormat(const CHAR16* Format) {
  UINTN conversions = 0;
  for (const CHAR16* p = Format; *p != 0; ++p) {
    if (*p != u'%') continue;
    ++p;
    if (*p == u'%') continue;
    if (*p == u'0' && (p[1] == u'2' || p[1] == u'4')) p += 2;
    if (*p != u'x' || ++conversions > 3) return false;
  }
  return true;
}

// The bottom line: the driver's version-line string with the firmware's
// revision filled in as major (bits 31-16), minor (15-8) and build (7-0).
void SetVersionLine(Frame* bar) {
  if (bar == nullptr || bar->ControlCount == 0 || !IsKindOf(bar->Controls[0], &MemoClass)) return;
  PoolPtr<CHAR16> format(Driver.HiiString != nullptr ? GetHiiString(kOwnHiiHandle, STR_SETUP_VERSION_LINE, nullptr)
                                                     : nullptr);
  if (!format || !IsVersionFormat(format.get())) {
    (void)SetMemoText(static_cast<Memo*>(bar->Controls[0]), format ? format.get() : u" ");
    return;
  }
  UINT32 revision = Driver.SystemTable != nullptr ? Driver.SystemTable->FirmwareRevision : 0;
  // A "%x" of the 16-bit major may take two characters more than it
  // replaces; the other numbers never outgrow their conversions.
  UINTN size = StrLen16(format.get(), 0x10000) + 3 * 2 + 1;
  PoolPtr<CHAR16> text = PoolPtr<CHAR16>::Zeroed(size);
  if (!text) return;  // out of memory keeps the text it had
  (void)FormatText(text.get(), size, format.get(), UINT32(revision >> 16), UINT32((revision >> 8) & 0xFF),
                   UINT32(revision & 0xFF));
  (void)SetMemoText(static_cast<Memo*>(bar->Controls[0]), text.get());
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  Page* self = AsPage(Obj);
  for (UINT32 i = 0; i < self->FrameCount; ++i) DestroyObject(&self->Frames[i]);
  FreeAndClear(&self->Frames);
  self->FrameCount = 0;
  for (UINT32 i = 0; i < self->HotKeyCount; ++i) DestroyObject(&self->HotKeys[i]);
  FreeAndClear(&self->HotKeys);
  self->HotKeyCount = 0;
  FreeAndClear(&self->Title);
  return PageClass.Parent->Destroy(Obj, Free);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  const auto* init = static_cast<const PageInit*>(Data);
  if (init == nullptr || init->Record == nullptr || init->Table == nullptr) return EFI_INVALID_PARAMETER;
  Page* self = AsPage(Obj);
  self->Record = *init->Record;
  self->Frames = static_cast<Frame**>(AllocZeroPool(kFrameCount * sizeof(Frame*)));
  if (self->Frames == nullptr) return EFI_OUT_OF_RESOURCES;
  self->FrameCount = kFrameCount;
  BOOLEAN sub = self->IsSubPage();
  const FrameLayoutRecord* layouts = ActiveFrameLayouts();
  for (UINT32 i = 0; i < kFrameCount; ++i) {
    FrameLayoutRecord layout = layouts[i];
    if (layout.Type == FrameMain && sub) {
      // Sub-pages are white on magenta boxes over their parent.
      layout.Foreground = 0x0F;
      layout.Background = 0x50;
    }
    if (layout.Type == FrameMain && self->Record.FormId == kWarningFormId) {
      layout.Foreground = 0x0F;
      layout.Background = 0x40;
    }
    Frame* frame = nullptr;
    EFI_STATUS status =
        CreateFrame(FrameInit{.Layout = &layout, .PageId = self->Record.PageId, .SubPage = sub}, &frame);
    if (EFI_ERROR(status)) return status;
    self->Frames[i] = frame;
    ControlRecord synthetic;
    switch (layout.Type) {
      case FrameMain:
        for (UINT32 slot = 0; slot < self->Record.ControlCount; ++slot) {
          const ControlRecord* control = init->Table->PageControl(init->Record, slot);
          // A control that cannot be made is left out; the page works with
          // the rest.
          if (control == nullptr) continue;
          if (Ui.AddPageControl == nullptr || Ui.AddPageControl(frame, control) == EFI_UNSUPPORTED)
            (void)frame->AddControl(control);
        }
        if (self->Record.PageId == 0 && FillRootMenu != nullptr) {
          frame->RemoveControls();
          (void)FillRootMenu(frame);  // a root menu without entries still shows
        }
        (void)frame->FocusFirstFrom(0);  // a page may have nothing to focus
        break;
      case FrameTitleBar:
      case FrameKeyLegend:
      case FrameBottomLine:
        synthetic = SyntheticRecord(kControlSubtitle, self->Record.Handle, self->Record.PageId);
        (void)frame->AddControl(&synthetic);  // a bar without its text stays blank
        break;
      case FrameMenuBar:
        synthetic = SyntheticRecord(kMenuBarControlKind, self->Record.Handle, self->Record.PageId);
        (void)frame->AddControl(&synthetic);
        // Keys reach a frame's focused control: Left and Right the tabs.
        (void)frame->FocusFirstFrom(0);
        break;
      default:
        break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  Page* self = AsPage(Obj);
  Frame* main = self->FindFrame(FrameMain);
  if (main != nullptr && FrameHooks.InEditMode != nullptr && main->FocusedControl() != nullptr &&
      FrameHooks.InEditMode(main->FocusedControl())) {
    return main->Draw();
  }
  auto handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(self->Record.Handle));
  // Fetched at every draw: the language may have changed since.
  FreeAndClear(&self->Title);
  if (self->Record.Title != 0 && Driver.HiiString != nullptr) {
    self->Title = GetHiiString(handle, self->Record.Title, nullptr);
  }
  if (self->Record.MainTitle != 0) {
    SetBarText(self->FindFrame(FrameTitleBar), handle, self->Record.MainTitle);
  } else {
    SetBarText(self->FindFrame(FrameTitleBar), kOwnHiiHandle, STR_SETUP_TITLE);
  }
  // The menu bar names the page by its title in the page's strings, or by
  // the setup's second title in the driver's own.
  if (Frame* tabs = self->FindFrame(FrameMenuBar); tabs != nullptr && tabs->ControlCount != 0) {
    ControlRecord& record = tabs->Controls[0]->Record;
    BOOLEAN titled = self->Record.Title != 0;
    record.Handle = titled ? self->Record.Handle : UINT64(reinterpret_cast<UINTN>(kOwnHiiHandle));
    record.Prompt = titled ? self->Record.Title : STR_SETUP_VERSION_LINE;
  }
  SetBarText(self->FindFrame(FrameKeyLegend), kOwnHiiHandle, STR_SETUP_KEY_LEGEND);
  if (main != nullptr && main->ControlCount != 0) {
    SetVersionLine(self->FindFrame(FrameBottomLine));
  }
  for (UINT32 i = 0; i < self->FrameCount; ++i) {
    // Frames with nothing to show answer EFI_UNSUPPORTED.
    if (self->Frames[i] != nullptr) (void)self->Frames[i]->Draw();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* A) {
  Page* self = AsPage(Obj);
  static constexpr UINT32 kRoutingOrder[kFrameCount] = {FrameMain,      FrameTitleBar, FrameHelpArea,
                                                        FrameKeyLegend, FrameMenuBar,  FrameBottomLine};
  for (UINT32 type : kRoutingOrder) {
    Frame* frame = self->FindFrame(type);
    if (frame != nullptr && frame->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  if (!A->IsKey()) return EFI_UNSUPPORTED;
  if ((self->Record.Flags & kPageModal) != 0) {
    A->Clear();
    return EFI_UNSUPPORTED;
  }
  for (UINT32 i = 0; i < self->HotKeyCount; ++i) {
    if (self->HotKeys[i]->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  // Only a parent that is there can be gone back to; otherwise Escape is
  // left to the global hot keys.
  const auto* app = static_cast<const Application*>(self->Container);
  BOOLEAN parentPresent =
      (app == nullptr || app->PageAt(self->Record.ParentPageId) != nullptr) &&
      (FrameHooks.PageSuppressed == nullptr || !FrameHooks.PageSuppressed(self->Record.ParentPageId));
  if (KeyToAction(&A->Key) == kActEscape && self->Record.ParentPageId != self->Record.PageId && parentPresent) {
    // Leaving shows this page from the top next time; the parent keeps the
    // focus it had.
    if (Frame* main = self->FindFrame(FrameMain); main != nullptr) {
      main->ScrollToTop();
      (void)main->FocusFirstFrom(0);
    }
    Ui.Navigation = {
        .Pending = TRUE, .PageIndex = self->Record.ParentPageId, .FocusQuestionId = 0, .Kind = kNavigateSubPage};
    A->Clear();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

constinit ObjectClass PageClass = {
    .Parent = &ObjectClassRecord,
    .ObjectSize = sizeof(Page),
    .SetDefaults = nullptr,
    .Create = CreateEntry<&PageClass>,
    .Destroy = Destroy,
    .Initialize = Initialize,
    .Draw = Draw,
    .HandleAction = HandleAction,
    .SetCallback = ForwardSetCallback<&PageClass>,
};

EFI_STATUS AddPageHotKey(Page* Self, const HotKeyRecord* Record, Object* Container, VOID* Cookie) {
  HotKey* key = nullptr;
  EFI_STATUS status = CreateHotKey(Record, Container, Cookie, &key);
  if (EFI_ERROR(status)) return status;
  auto* grown = static_cast<HotKey**>(
      ReallocPool(Self->HotKeys, Self->HotKeyCount * sizeof(HotKey*), (Self->HotKeyCount + 1) * sizeof(HotKey*)));
  if (grown == nullptr) {
    DestroyObject(&key);
    return EFI_OUT_OF_RESOURCES;
  }
  Self->HotKeys = grown;
  Self->HotKeys[Self->HotKeyCount++] = key;
  return EFI_SUCCESS;
}

Frame* Page::FindFrame(UINT32 Type) const {
  for (UINT32 i = 0; i < FrameCount; ++i) {
    if (Frames[i] != nullptr && Frames[i]->Layout.Type == Type) return Frames[i];
  }
  return nullptr;
}

EFI_STATUS CreatePage(const PageRecord* Record, SetupPageTable& Table, Page** Out) {
  *Out = nullptr;
  Page* page = nullptr;
  EFI_STATUS status = CreateObject(&PageClass, &page);
  if (EFI_ERROR(status)) return status;
  PageInit init = {.Record = Record, .Table = &Table};
  status = page->Initialize(&init);
  if (EFI_ERROR(status)) {
    DestroyObject(&page);
    return status;
  }
  *Out = page;
  return EFI_SUCCESS;
}
