#include "dxe/hii/PasswordStore.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/Protocol.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "support/crypto/Sha256.h"
#include "uefi/RuntimeServices.h"
#include "uefi/platform/PasswordServices.h"
#include "uefi/protocol/Rng.h"

namespace {

// The multiplier of the older encoding. Every reader of stores written by
// older firmware must use the same value.
constexpr UINT16 kEncodingMultiplier = 0x4A3D;

constexpr UINT8 kRecordMarker = 0xFF;
constexpr UINT8 kRecordVersion = 1;
constexpr UINTN kSaltSize = 16;
constexpr UINTN kIterationsAt = 4;
constexpr UINTN kSaltAt = 8;
constexpr UINTN kHashAt = kSaltAt + kSaltSize;
static_assert(kHashAt + kSha256DigestSize <= kPasswordFieldSize);

struct PasswordState {
  UINT8 AccessLevel;
  UINT64 SaltCounter;  // mixed into salts made without a random generator
};
constinit PasswordState Passwords = {};

CHAR16 Upper(CHAR16 C) {
  return C >= u'a' && C <= u'z' ? CHAR16(C - (u'a' - u'A')) : C;
}

// The 64-byte field form of a typed text, upper-cased or as typed.
void FieldText(const CHAR16* Typed, UINTN Length, bool UpperCase, UINT8 (&Out)[kPasswordFieldSize]) {
  __builtin_memset(Out, 0, sizeof(Out));
  for (UINTN i = 0; i < Length && i < kPasswordMaxLength; ++i) {
    CHAR16 c = UpperCase ? Upper(Typed[i]) : Typed[i];
    Out[2 * i] = UINT8(c);
    Out[2 * i + 1] = UINT8(c >> 8);
  }
}

bool IsRecord(const UINT8* Field) {
  return Field[0] == kRecordMarker && Field[1] == kRecordMarker;
}

UINT32 ReadU32(const UINT8* P) {
  return UINT32(P[0]) | UINT32(P[1]) << 8 | UINT32(P[2]) << 16 | UINT32(P[3]) << 24;
}

void DeriveKey(const UINT8 (&Text)[kPasswordFieldSize], UINTN Length, const UINT8* Salt, UINT32 Iterations,
               UINT8 (&Key)[kSha256DigestSize]) {
  Pbkdf2HmacSha256(Text, Length * sizeof(CHAR16), Salt, kSaltSize, Iterations, Key, sizeof(Key));
}

bool RecordMatches(const UINT8 (&Upper)[kPasswordFieldSize], UINTN Length, const UINT8* Field) {
  UINT32 iterations = ReadU32(Field + kIterationsAt);
  // A record of another version or shape cannot be checked: no match.
  if (Field[2] != kRecordVersion || Field[3] != kSaltSize || iterations == 0 ||
      iterations > kMaxPasswordHashIterations) {
    return false;
  }
  UINT8 key[kSha256DigestSize];
  DeriveKey(Upper, Length, Field + kSaltAt, iterations, key);
  bool same = ConstantTimeEqual(key, Field + kHashAt, sizeof(key));
  WipeSecret(key, sizeof(key));
  return same;
}

UINT32 HashIterations() {
  BOARD_PASSWORD_POLICY_PROTOCOL* policy = nullptr;
  if (!EFI_ERROR(LocateProtocol(&policy)) && policy != nullptr && policy->HashIterations != 0) {
    return policy->HashIterations < kMaxPasswordHashIterations ? policy->HashIterations : kMaxPasswordHashIterations;
  }
  return kDefaultPasswordHashIterations;
}

UINT64 TimeStamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return 0;
#endif
}

void MakeSalt(UINT8 (&Salt)[kSaltSize]) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  if (!EFI_ERROR(LocateProtocol(&rng)) && rng != nullptr && !EFI_ERROR(rng->GetRNG(rng, nullptr, kSaltSize, Salt))) {
    return;
  }
  // No generator: the time stamp counter (whose low bits vary with every
  // boot's timing) mixed with the monotonic counter and a counter of our own,
  // so that two salts of one boot never repeat.
  UINT64 count = 0;
  (void)Driver.BootServices->GetNextMonotonicCount(&count);  // a failed read leaves 0; the rest still varies
  UINT64 mix[4] = {TimeStamp(), count, ++Passwords.SaltCounter, reinterpret_cast<UINTN>(&count)};
  UINT8 digest[kSha256DigestSize];
  Sha256(mix, sizeof(mix), digest);
  __builtin_memcpy(Salt, digest, kSaltSize);
}

}  // namespace

bool ReadPasswordStore(UINT8 (&Store)[kPasswordStoreSize]) {
  __builtin_memset(Store, 0, sizeof(Store));
  if (ValueCacheCount() > kOrblumSetupVariable) {
    Span<const UINT8> cached = CachedValue(kOrblumSetupVariable);
    if (cached.size() == kPasswordStoreSize) {
      __builtin_memcpy(Store, cached.data(), kPasswordStoreSize);
      return true;
    }
  }
  UINT8* read = nullptr;
  UINTN size = 0;
  bool whole =
      !EFI_ERROR(ReadStore(kOrblumSetupVariable, &read, &size)) && read != nullptr && size == kPasswordStoreSize;
  if (whole) __builtin_memcpy(Store, read, kPasswordStoreSize);
  if (read != nullptr) WipeSecret(read, size);
  FreeAndClear(&read);
  return whole;
}

UINT8 InstalledPasswords() {
  UINT8 store[kPasswordStoreSize];
  UINT8 mask = 0;
  if (ReadPasswordStore(store)) {
    for (UINTN i = 0; i < kPasswordFieldSize; ++i) {
      if (store[kUserPasswordOffset + i] != 0) mask |= kUserPasswordInstalled;
      if (store[kAdministratorPasswordOffset + i] != 0) mask |= kAdministratorPasswordInstalled;
    }
  }
  WipeSecret(store, sizeof(store));
  return mask;
}

bool PasswordMatchesField(const CHAR16* Typed, UINTN Length, const UINT8* Field) {
  if (Length > kPasswordMaxLength) return false;
  UINT8 upper[kPasswordFieldSize];
  FieldText(Typed, Length, true, upper);
  bool match = false;
  if (IsRecord(Field)) {
    match = RecordMatches(upper, Length, Field);
  } else {
    // The older forms: the upper-cased text itself, or the encoding hook's
    // form of the text as typed.
    UINT8 encoded[kPasswordFieldSize];
    FieldText(Typed, Length, false, encoded);
    RunHook2(EncodePasswordHook, encoded, sizeof(encoded));
    bool plain = ConstantTimeEqual(upper, Field, kPasswordFieldSize);
    bool legacy = ConstantTimeEqual(encoded, Field, kPasswordFieldSize);
    // An empty entry is no password: it never unlocks a field.
    match = (plain || legacy) && Length != 0;
    WipeSecret(encoded, sizeof(encoded));
  }
  WipeSecret(upper, sizeof(upper));
  return match;
}

EFI_STATUS MakePasswordRecord(const CHAR16* Typed, UINTN Length, UINT8* Field) {
  __builtin_memset(Field, 0, kPasswordFieldSize);
  if (Length == 0) return EFI_SUCCESS;
  if (Length > kPasswordMaxLength) return EFI_INVALID_PARAMETER;
  UINT8 upper[kPasswordFieldSize];
  FieldText(Typed, Length, true, upper);
  UINT8 salt[kSaltSize];
  MakeSalt(salt);
  UINT32 iterations = HashIterations();
  UINT8 key[kSha256DigestSize];
  DeriveKey(upper, Length, salt, iterations, key);
  Field[0] = kRecordMarker;
  Field[1] = kRecordMarker;
  Field[2] = kRecordVersion;
  Field[3] = kSaltSize;
  for (UINTN i = 0; i < 4; ++i) Field[kIterationsAt + i] = UINT8(iterations >> (8 * i));
  __builtin_memcpy(Field + kSaltAt, salt, kSaltSize);
  __builtin_memcpy(Field + kHashAt, key, sizeof(key));
  WipeSecret(upper, sizeof(upper));
  WipeSecret(key, sizeof(key));
  return EFI_SUCCESS;
}

EFI_STATUS EncodeForStore(UINTN Variable, UINTN Offset, UINT8* Bytes, UINTN Width) {
  bool setupField = Variable == kOrblumSetupVariable && Width == kPasswordFieldSize &&
                    (Offset == kUserPasswordOffset || Offset == kAdministratorPasswordOffset);
  if (!setupField) {
    // The drive-security store keeps the encoding hook's form; any other
    // store is its owner's, who gets the text as typed.
    if (Variable == kDeviceSecurityVariable) RunHook2(EncodePasswordHook, Bytes, Width);
    return EFI_SUCCESS;
  }
  CHAR16 text[kPasswordMaxLength];
  UINTN length = 0;
  while (length < kPasswordMaxLength && (Bytes[2 * length] | Bytes[2 * length + 1]) != 0) {
    text[length] = CHAR16(Bytes[2 * length] | Bytes[2 * length + 1] << 8);
    ++length;
  }
  EFI_STATUS status = MakePasswordRecord(text, length, Bytes);
  WipeSecret(text, sizeof(text));
  return status;
}

void LegacyEncodePassword(UINT8* Buffer, UINTN Length) {
  if (Buffer == nullptr) return;
  UINTN characters = Length / sizeof(CHAR16);
  if (characters > kPasswordMaxLength) characters = kPasswordMaxLength;
  for (UINTN i = 0; i < characters; ++i) {
    CHAR16 c = CHAR16(Buffer[2 * i] | Buffer[2 * i + 1] << 8);
    if (c == 0) break;  // the zero tail stays zero: an empty field is no password
    c = CHAR16(Upper(c) ^ UINT16(UINT32(i + 1) * kEncodingMultiplier));
    Buffer[2 * i] = UINT8(c);
    Buffer[2 * i + 1] = UINT8(c >> 8);
  }
}

UINTN EFIAPI EncodePasswordDefault(VOID* Buffer, UINT64 Length) {
  LegacyEncodePassword(static_cast<UINT8*>(Buffer), UINTN(Length));
  return 0;
}

UINT8 SetupAccessLevel() {
  return Passwords.AccessLevel;
}

bool AccessLevelDecided() {
  return Passwords.AccessLevel != kAccessNone;
}

void SetAccessLevel(UINT8 Level) {
  Passwords.AccessLevel = Level;
  UINT8 user = Level == kAccessUser ? 1 : 0;
  // Other components read the level from here; a failed write leaves them
  // the previous value, which nothing here can mend.
  (void)Driver.RuntimeServices->SetVariable(u"SystemAccess", &kSystemAccessGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                            sizeof(user), &user);
}

void ResetPasswordState() {
  Passwords = {};
}
