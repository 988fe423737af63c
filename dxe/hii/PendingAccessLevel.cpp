// Stands in for the password subsystem until it is part of the driver: with
// no password check there is nothing to restrict, so every control is
// offered as to the administrator.
#include "dxe/hii/ControlState.h"

UINT8 SetupAccessLevel() {
  return kAccessAdministrator;
}
