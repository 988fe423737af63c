#include "dxe/core/Subsystem.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

void ResetUiSubsystem() {
  ResetScreenState();
  ResetUiState();
}

}  // namespace

extern const DriverSubsystem UiSubsystem = {.Name = "ui", .Reset = ResetUiSubsystem};
