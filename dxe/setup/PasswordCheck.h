// The setup and power-on passwords: the password box that asks for one, the
// access level it grants for the rest of the boot, and the checks that run
// at POST and on setup entry.
#pragma once

#include "dxe/hii/PasswordStore.h"

// Mode flags of CheckPassword: an empty entry is accepted as a user login
// when no user password is installed (kCheckEmptyAsUser), or as an
// administrator login when no administrator password is installed
// (kCheckEmptyAsAdministrator).
inline constexpr UINT8 kCheckEmptyAsUser = 0x01;
inline constexpr UINT8 kCheckEmptyAsAdministrator = 0x02;

// Tries the power-on and setup checks give.
inline constexpr UINT8 kPasswordRetries = 3;

// "KvPasswordStatus": which passwords the platform's password service holds.
inline constexpr EFI_GUID kPasswordStatusGuid = {
    0xd1b4cc2a, 0xc71e, 0x4efb, {0xbe, 0xbf, 0x92, 0x27, 0x56, 0xfb, 0x21, 0x6d}};

// Shows the password box ("Enter Password ") and reads a password until it
// matches the user or administrator password, *Retries runs out, or the key
// input fails. Escape restarts an entry without using a retry. Returns the
// access level granted (kAccessUser, kAccessAdministrator) or kAccessNone on
// failure; *Retries is left at what remains. On success the access level of
// this boot and "SystemAccess" are set. The screen is saved before and
// restored after. Callers at POST should run at TPL_APPLICATION.
UINT8 CheckPassword(UINT8 Mode, UINT8* Retries);

// Asks for the password the way the power-on check does (mode 0, three
// tries) when a user password is installed and no access level is set yet.
// Returns the access level of this boot afterwards; a machine whose three
// tries all failed never returns from here (see StopMachine). Without a
// user password or with the level already set it returns at once.
UINT8 RequirePowerOnPassword();

// The end of a failed password check: the machine waits for keys forever
// and ignores them (a power cycle is needed). On the host platform the run
// ends here as a hang once the test's keys are used up.
[[noreturn]] void StopMachine();
