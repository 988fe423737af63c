/*
 * Registers the boot flow with the core as a subsystem whose reset clears the flow, boot menu and
 * logo state.
 */
#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/Subsystem.h"

namespace {

void ResetBootFlowSubsystem() {
  ResetBootFlowState();
  ResetBootMenuState();
  ResetLogoState();
}

}  // namespace

extern const DriverSubsystem BootFlowSubsystem = {.Name = "bootflow", .Reset = ResetBootFlowSubsystem};
