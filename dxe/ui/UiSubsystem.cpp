#include "dxe/core/Subsystem.h"
#include "dxe/ui/ScreenBuffer.h"

extern const DriverSubsystem UiSubsystem = {.Name = "ui", .Reset = ResetScreenState};
