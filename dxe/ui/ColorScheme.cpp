/*
 * Holds the live colour table and its built-in copy, which ResetColorScheme copies back over it;
 * SchemeColor asks the hook for one entry at a time.
 */
#include "dxe/ui/ColorScheme.h"

#include "dxe/core/HookDefaults.h"

namespace {

constexpr UINT8 kDefaultScheme[kColorSchemeTargetCount] = {0x10, 0x07, 0x10, 0x00, 0x10, 0x0F, 0x10, 0x00,
                                                           0x10, 0x0F, 0x00, 0x10, 0x0F, 0x0F, 0x50};

}  // namespace

UINT8 ColorScheme[kColorSchemeTargetCount] = {0x10, 0x07, 0x10, 0x00, 0x10, 0x0F, 0x10, 0x00,
                                              0x10, 0x0F, 0x00, 0x10, 0x0F, 0x0F, 0x50};

void ResetColorScheme() {
  __builtin_memcpy(ColorScheme, kDefaultScheme, sizeof ColorScheme);
}

// Writes entry N through the N-1th pointer of Targets and skips null pointers; the second argument
// is unused and the result is 0 in every case.
UINTN EFIAPI ColorSchemeDefault(VOID* Targets, UINT64) {
  if (Targets == nullptr) return 0;
  UINT8* const* targets = static_cast<UINT8* const*>(Targets);
  for (UINTN i = 0; i < kColorSchemeTargetCount; ++i) {
    if (targets[i] != nullptr) *targets[i] = ColorScheme[i];
  }
  return 0;
}

UINT8 SchemeColor(ColorSchemeEntry Entry) {
  UINT8 value = 0;
  UINT8* targets[kColorSchemeTargetCount] = {};
  // Only the asked entry gets a target, so a hook that fills only non-null targets writes just
  // this one; kSchemeFocusFg (6) uses targets[5], and value stays 0 if nothing writes it.
  targets[Entry - 1] = &value;
  RunColorSchemeHook(targets);
  return value;
}
