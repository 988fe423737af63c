// Default for the drive security passwords, which are not in the driver
// yet: there is no password data to release. The drive-password controls
// replace this file.
#include "dxe/controls/DriveSecurity.h"

void ReleaseDrivePasswords() {}
