// The setup and power-on passwords as they are stored: the password store
// (two 64-byte fields, all zero = no password), what a set field holds, the
// installed mask and the access level of this boot.
//
// A set field holds a salted, slow hash of the password:
//   0..1   0xFF 0xFF  marks the record (no older encoding of a typed
//                     password can start with it)
//   2      format version (1)
//   3      salt size (16)
//   4..7   PBKDF2-HMAC-SHA-256 rounds, little-endian
//   8..23  salt
//   24..55 derived key (32 bytes)
//   56..63 zero
// The password is hashed as its upper-cased UTF-16 text, so a password
// matches whatever the case it is typed in, as it always has. A field in the
// older reversible encoding (or the plain upper-cased text) still unlocks,
// and is replaced by a record the next time the password is set.
#pragma once

#include "uefi/Base.h"

inline constexpr UINTN kPasswordStoreSize = 129;
inline constexpr UINTN kPasswordFieldSize = 64;
inline constexpr UINTN kPasswordMaxLength = 32;  // characters
inline constexpr UINTN kUserPasswordOffset = 0;
inline constexpr UINTN kAdministratorPasswordOffset = 64;

// Installed-password mask bits.
inline constexpr UINT8 kUserPasswordInstalled = 0x01;
inline constexpr UINT8 kAdministratorPasswordInstalled = 0x02;

// "SystemAccess": 1 for a user login, 0 for an administrator.
inline constexpr EFI_GUID kSystemAccessGuid = {
    0xe770bb69, 0xbcb4, 0x4d04, {0x9e, 0x97, 0x23, 0xff, 0x94, 0x56, 0xfe, 0xac}};

// PBKDF2 rounds of a new record when the board gives none: about 0.1 s on a
// current PC (bench/passwordhash).
inline constexpr UINT32 kDefaultPasswordHashIterations = 150'000;
// A stored record asking for more rounds than this is refused rather than
// keeping the machine busy for minutes.
inline constexpr UINT32 kMaxPasswordHashIterations = 10'000'000;

// The password store: the value cache's copy when it holds exactly the
// store's size, else storage. False (Store zeroed) when neither holds a store
// of the right size.
bool ReadPasswordStore(UINT8 (&Store)[kPasswordStoreSize]);

// Which passwords the store holds (kUserPasswordInstalled,
// kAdministratorPasswordInstalled).
UINT8 InstalledPasswords();

// True when the Length characters at Typed (as typed, at most 32) are the
// password Field holds, in any of its stored forms. Compares in constant
// time; every copy of the text is wiped before return.
bool PasswordMatchesField(const CHAR16* Typed, UINTN Length, const UINT8* Field);

// Fills the 64-byte Field with a record for the Length characters at Typed
// (empty text: all zero, which clears the password). The salt comes from the
// platform's random number protocol, else from the time stamp counter mixed
// with the monotonic counter.
[[nodiscard]] EFI_STATUS MakePasswordRecord(const CHAR16* Typed, UINTN Length, UINT8* Field);

// What a password store keeps for a typed password: Bytes holds the text
// (Width bytes, zero-filled) of a PASSWORD question stored at Offset of
// variable Variable and is replaced in place. The setup password fields get
// a record, the drive-security store the encoding hook's form; other stores
// keep the text as typed (their owner decides what it becomes).
[[nodiscard]] EFI_STATUS EncodeForStore(UINTN Variable, UINTN Offset, UINT8* Bytes, UINTN Width);

// The older reversible encoding, read-only now: 'a'..'z' upper-cased, then
// character j (1-based) XORed with the low 16 bits of j times the encoding
// multiplier, up to the first zero character or Length bytes. The default
// of EncodePasswordHook.
void LegacyEncodePassword(UINT8* Buffer, UINTN Length);

// Records the access level of this boot (kAccessUser,
// kAccessAdministrator) and writes "SystemAccess" to match.
void SetAccessLevel(UINT8 Level);
// True once a check (or a platform authorisation) has decided it.
bool AccessLevelDecided();

// Forgets the access level (host tests load a fresh driver).
void ResetPasswordState();
