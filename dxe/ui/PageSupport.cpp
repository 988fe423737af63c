/*
 * Maps key actions to action codes and keeps a fixed table of 32 slots from control kind to
 * factory. CreateControlForRecord masks the record's kind, finds the first slot with that kind and
 * a factory, and hands creation to it. A kind must be registered before its records are created,
 * and a reset empties every slot.
 */
#include "dxe/ui/PageSupport.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Protocol.h"
#include "uefi/protocol/SimpleTextIn.h"

UINT8 ActionCodeOf(const Action& A) {
  if (A.Kind != ActionKey) return ActionCodeNone;
  const KeyRecord& k = A.Key;
  // Drops the validity bit so only real modifier bits are tested.
  UINT32 shift = k.ShiftState & ~EFI_SHIFT_STATE_VALID;
  // No scan code means a character key: Enter selects and Tab moves down, while Shift+Tab moves
  // up. For example, the valid bit plus the left-shift bit gives Up.
  if (k.ScanCode == SCAN_NULL) {
    switch (k.UnicodeChar) {
      case 0x0D:
        return ActionCodeSelect;
      case 0x09:
        return (shift & (EFI_RIGHT_SHIFT_PRESSED | EFI_LEFT_SHIFT_PRESSED)) != 0 ? ActionCodeUp : ActionCodeDown;
      default:
        return ActionCodeNone;
    }
  }
  switch (k.ScanCode) {
    case SCAN_UP:
      return ActionCodeUp;
    case SCAN_DOWN:
      return ActionCodeDown;
    case SCAN_LEFT:
      return ActionCodeLeft;
    case SCAN_RIGHT:
      return ActionCodeRight;
    case SCAN_PAGE_UP:
      return ActionCodePageUp;
    case SCAN_PAGE_DOWN:
      return ActionCodePageDown;
    case SCAN_HOME:
      return ActionCodeHome;
    case SCAN_END:
      return ActionCodeEnd;
    case SCAN_ESC:
      return ActionCodeEscape;
    default:
      return ActionCodeNone;
  }
}

namespace {

struct RegistryEntry {
  UINT16 Kind;
  ControlFactory Factory;
};
constexpr UINTN kRegistrySize = 32;
RegistryEntry registry[kRegistrySize];

}  // namespace

void RegisterControlClass(UINT16 Kind, ControlFactory Factory) {
  // A kind already present gets its factory replaced; a null factory empties the slot, since a
  // slot counts as free when its factory is null.
  for (RegistryEntry& e : registry) {
    if (e.Factory != nullptr && e.Kind == Kind) {
      e.Factory = Factory;
      return;
    }
  }
  // A null factory for a kind not yet present has nothing to remove.
  if (Factory == nullptr) return;
  // When all 32 slots are taken, the new kind is not recorded.
  for (RegistryEntry& e : registry) {
    if (e.Factory == nullptr) {
      e = RegistryEntry{.Kind = Kind, .Factory = Factory};
      return;
    }
  }
}

void ResetControlRegistry() {
  for (RegistryEntry& e : registry) e = RegistryEntry{};
}

EFI_STATUS CreateControlForRecord(const ControlRecord* Record, Control** Out) {
  *Out = nullptr;
  // The mask drops the flag bits from ControlType before the lookup.
  UINT16 kind = Record->ControlType & kControlTypeMask;
  for (const RegistryEntry& e : registry) {
    if (e.Factory != nullptr && e.Kind == kind) return e.Factory(Record, Out);
  }
  return EFI_UNSUPPORTED;
}
