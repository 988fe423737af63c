#include "dxe/ui/Page.h"

#include "dxe/core/HiiText.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Application.h"

namespace {

// A control record that is not in the tables: a text of the bars around
// the page, or the menu bar's tabs.
ControlRecord SyntheticRecord(UINT16 Kind, UINT64 Handle, UINT16 PageId, UINT16 Prompt) {
  ControlRecord r = {};
  r.Handle = Handle;
  r.ControlType = Kind;
  r.PageId = PageId;
  r.DestPageId = kNoDestPage;
  r.Flags = kControlFlagUsable;
  r.Prompt = Prompt;
  return r;
}

}  // namespace

Page* Page::Create() {
  return NewPoolObject<Page>();
}

void Page::Destroy() {
  for (UINT32 i = 0; i < frameCount; ++i) {
    if (frames[i] != nullptr) frames[i]->Destroy();
  }
  FreeAndClear(&frames);
  FreeAndClear(&title);
  DeletePoolObject(this);
}

Frame* Page::FindFrame(UINT32 Type) const {
  for (UINT32 i = 0; i < frameCount; ++i) {
    if (frames[i] != nullptr && frames[i]->layout.Type == Type) return frames[i];
  }
  return nullptr;
}

EFI_STATUS Page::Initialize(const PageRecord* Record, SetupPageTable& Table) {
  record = *Record;
  record.ControlCount = Record->ControlCount;
  frames = static_cast<Frame**>(AllocZeroPool(kFrameCount * sizeof(Frame*)));
  if (frames == nullptr) return EFI_OUT_OF_RESOURCES;
  frameCount = kFrameCount;
  BOOLEAN sub = IsSubPage();
  const FrameLayoutRecord* layouts = ActiveFrameLayouts();
  for (UINT32 i = 0; i < kFrameCount; ++i) {
    Frame* frame = Frame::Create();
    if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
    frames[i] = frame;
    FrameLayoutRecord layout = layouts[i];
    if (layout.Type == FrameMain && sub) {
      // Sub-pages are white on magenta boxes over their parent.
      layout.Foreground = 0x0F;
      layout.Background = 0x50;
    }
    EFI_STATUS status = frame->Initialize(layout, record.PageId, sub);
    if (status != EFI_SUCCESS) return status;
    switch (layout.Type) {
      case FrameMain: {
        for (UINT32 slot = 0; slot < record.ControlCount; ++slot) {
          const ControlRecord* control = Table.PageControl(Record, slot);
          // A control that cannot be made is left out; the page works
          // with the rest.
          if (control != nullptr) (void)frame->AddControl(control);
        }
        (void)frame->FocusFirstFrom(0);
        break;
      }
      case FrameTitleBar:
      case FrameKeyLegend:
      case FrameBottomLine: {
        ControlRecord text = SyntheticRecord(kControlSubtitle, record.Handle, record.PageId, 0);
        (void)frame->AddControl(&text);
        break;
      }
      case FrameMenuBar: {
        ControlRecord tabs = SyntheticRecord(kMenuBarControlKind, record.Handle, record.PageId, 0);
        (void)frame->AddControl(&tabs);
        break;
      }
      default:
        break;
    }
  }
  if (record.Handle != 0 && record.Title != 0 && Driver.HiiString != nullptr) {
    title = GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(record.Handle), record.Title, nullptr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Page::Draw() {
  Frame* main = FindFrame(FrameMain);
  Control* focused = main != nullptr ? main->FocusedControl() : nullptr;
  if (focused != nullptr && focused->InEditMode()) return main->Draw();
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(record.Handle);
  if (Frame* bar = FindFrame(FrameTitleBar); bar != nullptr && bar->controlCount != 0) {
    if (record.MainTitle != 0) {
      bar->controls[0]->SetString(handle, record.MainTitle);
    } else {
      bar->controls[0]->SetString(kOwnHiiHandle, STR_SETUP_TITLE);
    }
  }
  if (Frame* tabs = FindFrame(FrameMenuBar); tabs != nullptr && tabs->controlCount != 0) {
    if (record.Title != 0) {
      tabs->controls[0]->SetString(handle, record.Title);
    } else {
      tabs->controls[0]->SetString(kOwnHiiHandle, STR_SETUP_VERSION_LINE);
    }
  }
  if (Frame* legend = FindFrame(FrameKeyLegend); legend != nullptr && legend->controlCount != 0) {
    legend->controls[0]->SetString(kOwnHiiHandle, STR_SETUP_KEY_LEGEND);
  }
  if (Frame* bottom = FindFrame(FrameBottomLine);
      bottom != nullptr && bottom->controlCount != 0 && main != nullptr && main->controlCount != 0) {
    bottom->controls[0]->SetString(kOwnHiiHandle, STR_SETUP_VERSION_LINE);
  }
  for (UINT32 i = 0; i < frameCount; ++i) {
    if (frames[i] != nullptr) (void)frames[i]->Draw();
  }
  return EFI_SUCCESS;
}

EFI_STATUS Page::HandleAction(Action* A, Application& App) {
  static constexpr UINT32 kRoutingOrder[kFrameCount] = {FrameMain,      FrameTitleBar, FrameHelpArea,
                                                        FrameKeyLegend, FrameMenuBar,  FrameBottomLine};
  for (UINT32 type : kRoutingOrder) {
    Frame* frame = FindFrame(type);
    if (frame != nullptr && frame->HandleAction(A) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  if (A->Kind != ActionKey) return EFI_UNSUPPORTED;
  if ((record.Flags & kPageModal) != 0) {
    ClearAction(A);
    return EFI_UNSUPPORTED;
  }
  if (ActionCodeOf(*A) == ActionCodeEscape && record.ParentPageId != record.PageId) {
    INT32 parent = App.PageIndexById(record.ParentPageId);
    if (parent < 0) return EFI_UNSUPPORTED;
    // Leaving shows the top of this page again next time; the parent keeps
    // the focus it had.
    if (Frame* main = FindFrame(FrameMain); main != nullptr) {
      (void)main->FocusFirstFrom(0);
      main->ScrollToTop();
    }
    App.GoToPage(parent, kNavigationSubPage);
    ClearAction(A);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
