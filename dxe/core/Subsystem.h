// How the subsystems join the core. The core includes no subsystem header
// (the build checks it); it knows the other subsystems only through
//  - the list of subsystems this driver is built from (DriverSubsystems,
//    defined by the driver's build in dxe/DriverSubsystems.cpp), through
//    which each one registers what the core runs for all of them, and
//  - the routines of SubsystemServices.h, which the core declares and the
//    subsystem named beside each defines.
#pragma once

#include "uefi/Base.h"

struct DriverSubsystem {
  const char* Name;
  // Forgets the subsystem's state records, so that a host test can load a
  // fresh driver into the same process; nothing is freed (the platform that
  // owned the memory is gone). Null when the subsystem keeps no state.
  void (*Reset)();
};

// Every subsystem of this driver, core excluded, in the order they reset.
extern const DriverSubsystem* const DriverSubsystems[];
extern const UINTN DriverSubsystemCount;
