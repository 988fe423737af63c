/*
 * Registers the "ui" subsystem, whose reset clears the screen state, then the UI state, then the
 * setup session state.
 */
#include "dxe/core/Subsystem.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"

namespace {

void ResetUiSubsystem() {
  ResetScreenState();
  ResetUiState();
  ResetSetupSessionState();
}

}  // namespace

extern const DriverSubsystem UiSubsystem = {.Name = "ui", .Reset = ResetUiSubsystem};
