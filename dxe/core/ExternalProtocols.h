// The protocols of other firmware components that the driver core calls or
// installs.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DriverHealth.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiPackageList.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/StatusCode.h"
