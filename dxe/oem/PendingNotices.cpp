// Default for the platform's POST notices, which are not in the driver yet:
// no notice is shown. The notices replace this file.
#include "dxe/oem/PostNotices.h"

void ShowNoBootDeviceNotice() {}
