// The subsystems this driver is built from, as the core sees them
// (dxe/core/Subsystem.h). Adding a subsystem with state means adding its
// record here; the core itself never names one.
#include "dxe/core/Subsystem.h"

extern const DriverSubsystem UiSubsystem;
extern const DriverSubsystem HiiSubsystem;
extern const DriverSubsystem BootOptsSubsystem;
extern const DriverSubsystem BootFlowSubsystem;
extern const DriverSubsystem SetupSubsystem;

const DriverSubsystem* const DriverSubsystems[] = {&UiSubsystem, &HiiSubsystem, &BootOptsSubsystem, &BootFlowSubsystem,
                                                   &SetupSubsystem};
const UINTN DriverSubsystemCount = sizeof(DriverSubsystems) / sizeof(DriverSubsystems[0]);
