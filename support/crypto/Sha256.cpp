/*
 * Computes SHA-256 as a streaming hash, HMAC-SHA-256 from two SHA-256 contexts, and PBKDF2 from
 * HMAC, plus helpers that wipe and compare bytes. Sha256Update buffers input in the context's
 * Block and calls Compress on each full 64-byte block. Sha256Final pads through Sha256Update,
 * writes State out big-endian and wipes the context. HMAC keeps pre-keyed inner and outer
 * contexts, so Init must come before Update and Final, and a context is spent after Final. PBKDF2
 * keys one HMAC context once and copies it for every round.
 */
#include "support/crypto/Sha256.h"

namespace {

// Compress adds one of these per round, indexed by the round number 0..63.
constexpr UINT32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr UINT32 kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Callers pass only N in 1..31; an N of 0 would shift left by 32 bits, which C++ leaves undefined
// for a 32-bit value.
constexpr UINT32 Rotr(UINT32 X, unsigned N) {
  return (X >> N) | (X << (32 - N));
}

// Runs 64 rounds on one 64-byte block and adds the result into State, so State carries the chain
// value from block to block.
void Compress(UINT32 State[8], const UINT8 Block[kSha256BlockSize]) {
  UINT32 w[64];
  // The first 16 schedule words are the block read as big-endian words: bytes 01 02 03 04 give
  // 0x01020304.
  for (unsigned i = 0; i < 16; ++i) {
    w[i] = UINT32(Block[4 * i]) << 24 | UINT32(Block[4 * i + 1]) << 16 | UINT32(Block[4 * i + 2]) << 8 |
           UINT32(Block[4 * i + 3]);
  }
  // The remaining 48 words mix earlier words; every addition wraps mod 2^32 through UINT32
  // arithmetic.
  for (unsigned i = 16; i < 64; ++i) {
    UINT32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    UINT32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  UINT32 a = State[0], b = State[1], c = State[2], d = State[3];
  UINT32 e = State[4], f = State[5], g = State[6], h = State[7];
  for (unsigned i = 0; i < 64; ++i) {
    UINT32 t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    UINT32 t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the input state back in makes the output depend on the chain value as well as on this
  // block.
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
  // The schedule is derived from the (possibly secret) message.
  WipeSecret(w, sizeof(w));
}

}  // namespace

// Each store goes through a volatile pointer, so none of them is removed; a null Buffer or a Size
// of 0 writes nothing.
void WipeSecret(VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  volatile UINT8* p = static_cast<volatile UINT8*>(Buffer);
  for (UINTN i = 0; i < Size; ++i) p[i] = 0;
}

// Every byte pair is XORed into one accumulator and tested only at the end, so no early exit shows
// where the first difference lies; Size 0 returns true.
bool ConstantTimeEqual(const VOID* A, const VOID* B, UINTN Size) {
  const volatile UINT8* a = static_cast<const volatile UINT8*>(A);
  const volatile UINT8* b = static_cast<const volatile UINT8*>(B);
  UINT8 difference = 0;
  for (UINTN i = 0; i < Size; ++i) difference |= UINT8(a[i] ^ b[i]);
  return difference == 0;
}

void Sha256Init(Sha256Context* Context) {
  for (unsigned i = 0; i < 8; ++i) Context->State[i] = kInitialState[i];
  Context->Length = 0;
  Context->Filled = 0;
}

// Length counts bytes and is turned into bits only in Final. Each pass copies at most the room
// left in Block, and a full Block is compressed and emptied, so Filled stays below 64 between
// calls. Example: Filled 60 and Size 10 take 4 bytes, compress, then take 6, leaving Filled at 6.
void Sha256Update(Sha256Context* Context, const VOID* Data, UINTN Size) {
  const UINT8* in = static_cast<const UINT8*>(Data);
  Context->Length += Size;
  while (Size != 0) {
    UINTN take = kSha256BlockSize - Context->Filled;
    if (take > Size) take = Size;
    __builtin_memcpy(Context->Block + Context->Filled, in, take);
    Context->Filled += take;
    in += take;
    Size -= take;
    if (Context->Filled == kSha256BlockSize) {
      Compress(Context->State, Context->Block);
      Context->Filled = 0;
    }
  }
}

// The bit count is taken before padding, because the padding bytes go through Sha256Update and
// raise Length. After the 0x80 byte, zeros go in until 8 bytes of the block remain, compressing
// one block on the way if needed. Example: a 55-byte message reaches Filled 56 with the 0x80 byte
// alone, so no zero is added. The big-endian length then fills the block and starts the last
// Compress.
void Sha256Final(Sha256Context* Context, UINT8 Digest[kSha256DigestSize]) {
  UINT64 bits = Context->Length * 8;
  UINT8 pad = 0x80;
  Sha256Update(Context, &pad, 1);
  UINT8 zero = 0;
  while (Context->Filled != kSha256BlockSize - 8) Sha256Update(Context, &zero, 1);
  UINT8 length[8];
  for (unsigned i = 0; i < 8; ++i) length[i] = UINT8(bits >> (56 - 8 * i));
  Sha256Update(Context, length, sizeof(length));
  for (unsigned i = 0; i < 8; ++i) {
    Digest[4 * i] = UINT8(Context->State[i] >> 24);
    Digest[4 * i + 1] = UINT8(Context->State[i] >> 16);
    Digest[4 * i + 2] = UINT8(Context->State[i] >> 8);
    Digest[4 * i + 3] = UINT8(Context->State[i]);
  }
  WipeSecret(Context, sizeof(*Context));
}

void Sha256(const VOID* Data, UINTN Size, UINT8 Digest[kSha256DigestSize]) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, Data, Size);
  Sha256Final(&context, Digest);
}

// A key of up to 64 bytes is zero-padded to one block; a longer key is replaced by its 32-byte
// digest.
void HmacSha256Init(HmacSha256Context* Context, const VOID* Key, UINTN KeySize) {
  UINT8 block[kSha256BlockSize] = {};
  if (KeySize > kSha256BlockSize) {
    Sha256(Key, KeySize, block);
  } else if (KeySize != 0) {
    __builtin_memcpy(block, Key, KeySize);
  }
  for (UINT8& b : block) b ^= 0x36;
  Sha256Init(&Context->Inner);
  Sha256Update(&Context->Inner, block, sizeof(block));
  // XOR with 0x36^0x5c removes the inner mask and applies the outer mask in one pass over the
  // block.
  for (UINT8& b : block) b ^= 0x36 ^ 0x5c;
  Sha256Init(&Context->Outer);
  Sha256Update(&Context->Outer, block, sizeof(block));
  WipeSecret(block, sizeof(block));
}

void HmacSha256Update(HmacSha256Context* Context, const VOID* Data, UINTN Size) {
  Sha256Update(&Context->Inner, Data, Size);
}

// The outer hash covers the inner digest, so Inner must be finalised first; each Final call wipes
// its own context.
void HmacSha256Final(HmacSha256Context* Context, UINT8 Tag[kSha256DigestSize]) {
  UINT8 inner[kSha256DigestSize];
  Sha256Final(&Context->Inner, inner);
  Sha256Update(&Context->Outer, inner, sizeof(inner));
  Sha256Final(&Context->Outer, Tag);
  WipeSecret(inner, sizeof(inner));
}

void HmacSha256(const VOID* Key, UINTN KeySize, const VOID* Data, UINTN Size, UINT8 Tag[kSha256DigestSize]) {
  HmacSha256Context context;
  HmacSha256Init(&context, Key, KeySize);
  HmacSha256Update(&context, Data, Size);
  HmacSha256Final(&context, Tag);
}

// Output block i, counted from 1, is U1 xor U2 xor … xor Uc. U1 = HMAC(salt || big-endian i), and
// each later U is the HMAC of the U before it. Example: an OutputSize of 40 runs two blocks,
// keeping all 32 bytes of the first block and 8 of the second.
void Pbkdf2HmacSha256(const VOID* Password, UINTN PasswordSize, const VOID* Salt, UINTN SaltSize, UINT32 Iterations,
                      UINT8* Output, UINTN OutputSize) {
  if (Iterations == 0) Iterations = 1;
  // The keyed state is the same for every round: compute it once and copy.
  HmacSha256Context keyed;
  HmacSha256Init(&keyed, Password, PasswordSize);
  UINT32 blockIndex = 1;
  while (OutputSize != 0) {
    UINT8 u[kSha256DigestSize];
    UINT8 t[kSha256DigestSize];
    // Copying the struct restarts from the state just after the key block, the same state
    // HmacSha256Init would produce.
    HmacSha256Context round = keyed;
    HmacSha256Update(&round, Salt, SaltSize);
    UINT8 index[4] = {UINT8(blockIndex >> 24), UINT8(blockIndex >> 16), UINT8(blockIndex >> 8), UINT8(blockIndex)};
    HmacSha256Update(&round, index, sizeof(index));
    HmacSha256Final(&round, u);
    __builtin_memcpy(t, u, sizeof(t));
    for (UINT32 i = 1; i < Iterations; ++i) {
      round = keyed;
      HmacSha256Update(&round, u, sizeof(u));
      HmacSha256Final(&round, u);
      for (UINTN j = 0; j < sizeof(t); ++j) t[j] ^= u[j];
    }
    UINTN take = OutputSize < sizeof(t) ? OutputSize : sizeof(t);
    __builtin_memcpy(Output, t, take);
    Output += take;
    OutputSize -= take;
    ++blockIndex;
    WipeSecret(u, sizeof(u));
    WipeSecret(t, sizeof(t));
  }
  WipeSecret(&keyed, sizeof(keyed));
}
