#include "dxe/core/Subsystem.h"
#include "dxe/setup/Languages.h"
#include "dxe/setup/SetupRun.h"

namespace {

void ResetSetupSubsystem() {
  ResetLanguagesState();
  ResetSetupRunState();
}

}  // namespace

extern const DriverSubsystem SetupSubsystem = {.Name = "setup", .Reset = ResetSetupSubsystem};
