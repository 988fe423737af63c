// The board's boot-policy and authorisation services: what a real board's
// platform drivers give the setup browser's boot flow. A test chooses what
// they say through board settings.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/platform/BootPolicy.h"
#include "uefi/platform/PlatformAuthorisation.h"

namespace board {

// Installs the boot-policy service on a new handle; it gives Policy.
EFI_STATUS InstallBootPolicy(EFI_SYSTEM_TABLE* st, UINT8 policy, EFI_HANDLE* handle);

// What the authorisation service answers for one action.
struct AuthorisationRule {
  UINTN action;
  UINTN answer;
};

// Settings of the authorisation service. Actions without a rule are
// refused (the check skips them). A password prompt accepts `password`
// (none set: every password is refused) and answers "try again" to
// another; a key prompt accepts F1.
struct AuthorisationSettings {
  AuthorisationRule rules[8];
  UINTN ruleCount;
  CHAR16 password[33];
};

// Installs the authorisation service on a new handle. The settings are
// copied.
EFI_STATUS InstallAuthorisation(EFI_SYSTEM_TABLE* st, const AuthorisationSettings& settings, EFI_HANDLE* handle);

// Parses "A:R,A:R" (decimal action and answer pairs) into the rules;
// false when the text is not of that form (the rules are left empty).
bool ParseAuthorisationRules(const char* text, UINTN length, AuthorisationSettings* settings);

}  // namespace board
