/*
 * Registers the HII subsystem's reset hook, which returns the setup image, value cache,
 * expression, control-walk and password state to their starting values.
 */
#include "dxe/core/Subsystem.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"

namespace {

void ResetHiiState() {
  SetupImage = SetupDataState{};
  ResetValueCache();
  ResetExpressionState();
  ForgetControlStateWalk();
  ResetPasswordState();
}

}  // namespace

extern const DriverSubsystem HiiSubsystem = {.Name = "hii", .Reset = ResetHiiState};
