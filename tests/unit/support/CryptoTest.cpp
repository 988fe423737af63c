// Known-answer tests of the password hashes: the FIPS 180 examples for
// SHA-256, RFC 4231 for HMAC-SHA-256 and the widely published PBKDF2-HMAC-
// SHA-256 vectors (the RFC 6070 inputs with SHA-256).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto/Sha256.h"

namespace {

// Lower-case hex, two digits per byte with the high nibble first: 0xab gives "ab".
std::string Hex(const UINT8* Data, size_t Size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < Size; ++i) {
    out += digits[Data[i] >> 4];
    out += digits[Data[i] & 15];
  }
  return out;
}

// One-shot digest of the string's bytes, returned as hex.
std::string Sha256Hex(const std::string& Text) {
  UINT8 digest[kSha256DigestSize];
  Sha256(Text.data(), Text.size(), digest);
  return Hex(digest, sizeof(digest));
}

TEST(Sha256, FipsExamples) {
  // Empty input still hashes one block holding only padding and length.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes runs through many full blocks.
  EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecewiseUpdatesMatchOneShot) {
  // Splits across the block boundary and the 56-byte padding edge.
  std::string text(200, 'x');
  // Cycling letters make any reordered or dropped byte change the digest, which a run of one
  // repeated letter would hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  // Splits 0 and 200 put all input in one call; 64 ends the first call on a block boundary and 65
  // one byte past it; 119 is one block plus 55.
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 200u}) {
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, text.data(), split);
    Sha256Update(&context, text.data() + split, text.size() - split);
    UINT8 digest[kSha256DigestSize];
    Sha256Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof(digest)), Sha256Hex(text)) << "split " << split;
  }
}

TEST(HmacSha256, Rfc4231Cases) {
  struct Case {
    std::string key;
    std::string data;
    const char* tag;
  };
  // 131 bytes is longer than the 64-byte SHA-256 block, so HMAC hashes the key first.
  const std::string longKey(131, '\xaa');
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    UINT8 tag[kSha256DigestSize];
    HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), tag);
    EXPECT_EQ(Hex(tag, sizeof(tag)), c.tag) << c.data;
  }
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
  struct Case {
    std::string password;
    std::string salt;
    UINT32 iterations;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Two output blocks, the second cut short.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
  };
  // The last case keeps NUL bytes inside the password and salt through explicit-length strings, so
  // the sizes passed, not a zero byte, must end the inputs.
  for (const Case& c : cases) {
    // The output length follows from the expected hex: 64 digits ask for 32 bytes, one HMAC block;
    // 80 digits ask for 40, so a second block is cut to 8 bytes.
    std::vector<UINT8> key(std::string(c.key).size() / 2);
    Pbkdf2HmacSha256(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations, key.data(),
                     key.size());
    EXPECT_EQ(Hex(key.data(), key.size()), c.key) << c.password << " x" << c.iterations;
  }
}

TEST(ConstantTimeEqual, ComparesEveryByte) {
  const UINT8 a[4] = {1, 2, 3, 4};
  const UINT8 b[4] = {1, 2, 3, 5};
  EXPECT_TRUE(ConstantTimeEqual(a, a, sizeof(a)));
  EXPECT_FALSE(ConstantTimeEqual(a, b, sizeof(a)));
  // Only the first three bytes are compared, and those match.
  EXPECT_TRUE(ConstantTimeEqual(a, b, 3));
}

}  // namespace
