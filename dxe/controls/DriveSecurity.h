// Hard-disk (device) security passwords.
#pragma once

// Marks the drive password data as released and wipes it, before a boot
// option starts.
void ReleaseDrivePasswords();
