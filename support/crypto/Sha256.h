// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, freestanding: no
// allocation, no library calls beyond the mem* intrinsics. The contexts hold
// key material; every function that ends with one wipes it.
#pragma once

#include "uefi/Base.h"

inline constexpr UINTN kSha256DigestSize = 32;
inline constexpr UINTN kSha256BlockSize = 64;

struct Sha256Context {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[kSha256BlockSize];
  UINTN Filled;  // bytes waiting in Block
};

void Sha256Init(Sha256Context* Context);
void Sha256Update(Sha256Context* Context, const VOID* Data, UINTN Size);
// Writes the digest and wipes the context.
void Sha256Final(Sha256Context* Context, UINT8 Digest[kSha256DigestSize]);
void Sha256(const VOID* Data, UINTN Size, UINT8 Digest[kSha256DigestSize]);

struct HmacSha256Context {
  Sha256Context Inner;
  Sha256Context Outer;
};

// A key longer than the block size is hashed first, as the standard says.
void HmacSha256Init(HmacSha256Context* Context, const VOID* Key, UINTN KeySize);
void HmacSha256Update(HmacSha256Context* Context, const VOID* Data, UINTN Size);
// Writes the tag and wipes the context.
void HmacSha256Final(HmacSha256Context* Context, UINT8 Tag[kSha256DigestSize]);
void HmacSha256(const VOID* Key, UINTN KeySize, const VOID* Data, UINTN Size, UINT8 Tag[kSha256DigestSize]);

// PBKDF2 with HMAC-SHA-256: OutputSize bytes of key derived from Password
// and Salt with Iterations rounds (at least 1; 0 is taken as 1).
void Pbkdf2HmacSha256(const VOID* Password, UINTN PasswordSize, const VOID* Salt, UINTN SaltSize, UINT32 Iterations,
                      UINT8* Output, UINTN OutputSize);

// Compares Size bytes in time that depends only on Size: true when equal.
bool ConstantTimeEqual(const VOID* A, const VOID* B, UINTN Size);

// Overwrites Size bytes with zeros in a way the compiler does not drop as a
// dead store, for buffers that held secrets.
void WipeSecret(VOID* Buffer, UINTN Size);
