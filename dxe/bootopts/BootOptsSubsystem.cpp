/*
 * Registers the boot-option subsystem, whose reset clears both the option state and the launch
 * state.
 */
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/core/Subsystem.h"

namespace {

void ResetBootOptsState() {
  ResetBootOptionState();
  ResetLaunchState();
}

}  // namespace

extern const DriverSubsystem BootOptsSubsystem = {.Name = "bootopts", .Reset = ResetBootOptsState};
