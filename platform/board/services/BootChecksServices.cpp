/*
 * Implements two services a test board gives the setup browser's boot flow: a boot-policy protocol
 * that reports a fixed policy byte, and an authorisation protocol whose answers come from rules
 * parsed from text such as "1:2,3:0". Both live in static storage. Their functions read their
 * state from This or from the file's globals. InstallAuthorisation copies the settings, so the
 * rules and password must be filled in before it is called. Authorise chooses the answer for an
 * action, and CheckInput then judges the password or key that the prompt collected.
 */
#include "platform/board/services/BootChecksServices.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace board {
namespace {

struct BootPolicyService {
  // The protocol comes first, so GetPolicy can cast This back to the whole service to read policy.
  BootPolicyProtocol protocol;  // first: This points here
  UINT8 policy;
};
constinit BootPolicyService gPolicy = {};

EFI_STATUS EFIAPI HandshakeStarts(BootPolicyProtocol* This) {
  return This != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI GetPolicy(BootPolicyProtocol* This, UINT8* Policy) {
  if (This == nullptr || Policy == nullptr) return EFI_INVALID_PARAMETER;
  *Policy = reinterpret_cast<BootPolicyService*>(This)->policy;
  return EFI_SUCCESS;
}

constinit PlatformAuthorisationProtocol gAuthorisation = {};
constinit AuthorisationSettings gSettings = {};

UINTN EFIAPI Authorise(UINTN Action, UINTN, AuthorisationRequest* Request) {
  // The first rule whose action matches decides, so a later duplicate for the same action is never
  // reached.
  for (UINTN i = 0; i < gSettings.ruleCount; ++i) {
    if (gSettings.rules[i].action != Action) continue;
    // Setup's password is the one its prompt asks for.
    if (Request != nullptr) Request->Kind = Action == kActionSetup ? kAuthKindSetup : kAuthKindPowerOn;
    return gSettings.rules[i].answer;
  }
  return kAuthRefused;
}

// Compares in time independent of where the texts differ.
bool SameText(const CHAR16* a, const CHAR16* b, UINTN capacity) {
  UINT16 difference = 0;
  bool aEnded = false, bEnded = false;
  // Every call runs all capacity steps. Once a text's terminator is seen, it reads as zero and
  // nothing past it is read. For "ab" against "abc", the third step compares 0 with 'c', so the
  // result is false.
  for (UINTN i = 0; i < capacity; ++i) {
    CHAR16 ca = aEnded ? 0 : a[i], cb = bEnded ? 0 : b[i];
    difference |= UINT16(ca ^ cb);
    aEnded = aEnded || ca == 0;
    bEnded = bEnded || cb == 0;
  }
  return difference == 0 && aEnded && bEnded;
}

UINTN EFIAPI CheckInput(AuthorisationRequest*, const EXTENDED_KEY_DATA* Key, const CHAR16* Password) {
  if (Password != nullptr) {
    if (gSettings.password[0] == 0) return kAuthRefused;
    return SameText(Password, gSettings.password, sizeof(gSettings.password) / sizeof(CHAR16)) ? kAuthAllowed
                                                                                               : kAuthTryAgain;
  }
  return Key != nullptr && Key->ScanCode == SCAN_F1 ? kAuthAllowed : kAuthKeyNeeded;
}

bool ReadNumber(const char* text, UINTN length, UINTN* at, UINTN* value) {
  UINTN start = *at;
  *value = 0;
  // Digits stop once the value reaches 0x10000. "70000" is read whole, but "700000" stops at 70000
  // and leaves a digit that the caller's ':' or ',' test rejects.
  while (*at < length && text[*at] >= '0' && text[*at] <= '9' && *value < 0x10000)
    *value = *value * 10 + UINTN(text[(*at)++] - '0');
  return *at != start;
}

}  // namespace

EFI_STATUS InstallBootPolicy(EFI_SYSTEM_TABLE* st, UINT8 policy, EFI_HANDLE* handle) {
  gPolicy.protocol.HandshakeStarts = HandshakeStarts;
  gPolicy.protocol.GetPolicy = GetPolicy;
  gPolicy.policy = policy;
  return st->BootServices->InstallProtocolInterface(handle, const_cast<EFI_GUID*>(&kBootPolicyProtocolGuid),
                                                    EFI_NATIVE_INTERFACE, &gPolicy.protocol);
}

EFI_STATUS InstallAuthorisation(EFI_SYSTEM_TABLE* st, const AuthorisationSettings& settings, EFI_HANDLE* handle) {
  gSettings = settings;
  // Forces a terminator into the last slot, so SameText finds one even when the copied password
  // filled the whole array.
  gSettings.password[sizeof(gSettings.password) / sizeof(CHAR16) - 1] = 0;
  gAuthorisation.Authorise = Authorise;
  gAuthorisation.CheckInput = CheckInput;
  return st->BootServices->InstallProtocolInterface(handle, const_cast<EFI_GUID*>(&kPlatformAuthorisationGuid),
                                                    EFI_NATIVE_INTERFACE, &gAuthorisation);
}

bool ParseAuthorisationRules(const char* text, UINTN length, AuthorisationSettings* settings) {
  settings->ruleCount = 0;
  UINTN at = 0;
  while (at < length) {
    UINTN action = 0, answer = 0;
    // A comma must be followed by another pair, so "1:2," fails while "1:2,3:0" gives the rules
    // {1,2} and {3,0}.
    if (settings->ruleCount == sizeof(settings->rules) / sizeof(settings->rules[0]) ||
        !ReadNumber(text, length, &at, &action) || at >= length || text[at++] != ':' ||
        !ReadNumber(text, length, &at, &answer) || answer > kAuthKeyNeeded ||
        (at < length && (text[at++] != ',' || at == length))) {
      settings->ruleCount = 0;
      return false;
    }
    settings->rules[settings->ruleCount++] = {action, answer};
  }
  // Empty text adds no rule and so reports failure.
  return settings->ruleCount != 0;
}

}  // namespace board
