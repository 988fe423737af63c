/*
 * Registers setup as a driver subsystem whose reset step clears the languages state.
 */
#include "dxe/core/Subsystem.h"
#include "dxe/setup/Languages.h"

extern const DriverSubsystem SetupSubsystem = {.Name = "setup", .Reset = ResetLanguagesState};
