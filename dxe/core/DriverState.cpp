#include "dxe/core/DriverState.h"

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"

DriverState Driver;

void ResetDriverState() {
  Driver = DriverState{};
  ResetPostScreenState();
  ResetScreenState();
  ResetUiState();
  ResetValueCache();
  ResetExpressionState();
  ResetBootOptionState();
  ResetLaunchState();
  ResetBootFlowState();
}
