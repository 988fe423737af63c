/*
 * Holds the one driver-wide record, Driver, and wipes it for a fresh load. The reset clears the
 * core record first, then the POST-screen state, then each registered subsystem that supplies a
 * Reset function.
 */
#include "dxe/core/DriverState.h"

#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Subsystem.h"

DriverState Driver;

void ResetDriverState() {
  Driver = DriverState{};
  ResetPostScreenState();
  for (UINTN i = 0; i < DriverSubsystemCount; ++i) {
    if (DriverSubsystems[i]->Reset != nullptr) DriverSubsystems[i]->Reset();
  }
}
