// Controls refreshed when an event group is signalled (REFRESH_ID): one
// event per control, whose context is a copy of the control's record so
// that the notification never reads tables that changed meanwhile.
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "uefi/hii/Ifr.h"

namespace {

struct RefreshEvent {
  EFI_EVENT Event;
  ControlRecord* Control;  // pool copy, the event's context
};

struct RefreshEventList {
  RefreshEvent* Items;
  UINTN Count;
  UINTN Capacity;
};
RefreshEventList Refresh;

constexpr UINTN kRefreshStep = 16;

// The REFRESH_ID group directly inside the question's scope.
bool RefreshGroupOf(const ControlRecord* c, EFI_GUID* group) {
  Span<const UINT8> package;
  IfrOp q;
  if (!ControlIfr(c, &package, &q) || !q.Scope) return false;
  IfrCursor cursor(package, q.Offset + q.Length);
  IfrOp op;
  UINTN depth = 1;
  while (depth > 0 && cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_END_OP) {
      --depth;
      continue;
    }
    if (depth == 1 && op.OpCode == EFI_IFR_REFRESH_ID_OP && op.Has(2, 16)) {
      *group = op.Guid(2);
      return true;
    }
    if (op.Scope) ++depth;
  }
  return false;
}

VOID EFIAPI GroupSignalled(EFI_EVENT, VOID* context) {
  auto* c = static_cast<ControlRecord*>(context);
  if (c == nullptr || c->Handle == 0) return;
  // The control's bytes are read again from storage; the rest of the
  // store keeps what the user edited.
  if (c->Variable != 0 && c->Width > 0) {
    UINTN size = 0;
    PoolPtr<UINT8> stored;
    if (!EFI_ERROR(ReadStore(c->Variable, stored.out(), &size)) && stored) {
      Span<const UINT8> current = CachedValue(c->Variable);
      UINTN offset = QuestionVarOffset(c);
      UINTN need = current.size() > offset + c->Width ? current.size() : offset + c->Width;
      auto* copy = static_cast<UINT8*>(AllocZeroPool(need));
      if (copy != nullptr) {
        if (current.size() > 0) __builtin_memcpy(copy, current.data(), current.size());
        for (UINTN b = 0; b < c->Width; ++b) copy[offset + b] = offset + b < size ? stored[offset + b] : 0;
        (void)ReplaceCachedValue(c->Variable, copy, need);  // the entry exists while the tables do
      }
    }
  }
  if ((c->Flags & kControlFlagInteractive) != 0)
    (void)CallDriverCallback(BrowserAction::Retrieve, c);  // an owner that does not answer keeps the value read
  if (c->PageId == BrowserRun.CurrentPage) BrowserRun.RedrawRequested = TRUE;
}

}  // namespace

EFI_STATUS ArmRefreshEvent(const ControlRecord* control) {
  EFI_GUID group;
  if (control == nullptr || (control->Flags & kControlFlagRefreshGroup) == 0 || !RefreshGroupOf(control, &group))
    return EFI_NOT_FOUND;
  if (Refresh.Count == Refresh.Capacity) {
    UINTN capacity = Refresh.Capacity + kRefreshStep;
    auto* grown = static_cast<RefreshEvent*>(
        ReallocPool(Refresh.Items, Refresh.Capacity * sizeof(RefreshEvent), capacity * sizeof(RefreshEvent)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    Refresh.Items = grown;
    Refresh.Capacity = capacity;
  }
  PoolPtr<ControlRecord> copy(static_cast<ControlRecord*>(AllocPool(sizeof(ControlRecord))));
  if (!copy) return EFI_OUT_OF_RESOURCES;
  *copy.get() = *control;
  EFI_EVENT event = nullptr;
  EFI_STATUS status =
      Driver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GroupSignalled, copy.get(), &group, &event);
  if (EFI_ERROR(status)) return status;
  Refresh.Items[Refresh.Count++] = RefreshEvent{.Event = event, .Control = copy.release()};
  return EFI_SUCCESS;
}

void ArmRefreshEvents() {
  for (UINTN p = 0, n = FormPageCount(); p < n; ++p) {
    const PageRecord* page = FormPage(p);
    for (UINTN i = 0; page != nullptr && i < page->ControlCount; ++i) {
      const ControlRecord* c = FormControl(FormPageControlOffset(page, i));
      if (c != nullptr && c->Handle != 0 && (c->Flags & kControlFlagRefreshGroup) != 0)
        (void)ArmRefreshEvent(c);  // a control without its event is still shown, only not refreshed
    }
  }
}

void CloseRefreshEvents(UINT64 handle) {
  UINTN kept = 0;
  for (UINTN i = 0; i < Refresh.Count; ++i) {
    RefreshEvent& e = Refresh.Items[i];
    if (handle != 0 && e.Control->Handle != handle) {
      Refresh.Items[kept++] = e;
      continue;
    }
    (void)Driver.BootServices->CloseEvent(e.Event);  // an event the firmware dropped is gone anyway
    FreeAndClear(&e.Control);
  }
  Refresh.Count = kept;
  if (kept == 0) {
    FreeAndClear(&Refresh.Items);
    Refresh.Capacity = 0;
  }
}

void ResetRefreshEventsState() {
  Refresh = RefreshEventList{};
}
