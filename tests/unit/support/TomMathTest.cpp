// LibTomMath through its public API, and the boot-services allocator port.
// The port tests run twice over: directly, and (in support_tommath_port_test)
// underneath a copy of the library compiled the way the firmware compiles it.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <tommath.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "support/TomMathPort.h"
#include "support/TomMathSelfTest.h"

namespace {

// A pool that records every live block, so a test can see leaks, sizes and
// failed allocations.
struct FakePool {
  static inline std::map<void*, size_t> live;
  static inline size_t allocations = 0;
  static inline bool failNext = false;

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    if (type != EfiBootServicesData) return EFI_INVALID_PARAMETER;
    if (failNext) {
      failNext = false;
      return EFI_OUT_OF_RESOURCES;
    }
    *buffer = std::malloc(size ? size : 1);
    live[*buffer] = size;
    ++allocations;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(VOID* buffer) {
    if (live.erase(buffer) != 1) return EFI_INVALID_PARAMETER;
    std::free(buffer);
    return EFI_SUCCESS;
  }
};

class TomMathPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePool::live.clear();
    FakePool::allocations = 0;
    FakePool::failNext = false;
    std::memset(&bs_, 0, sizeof bs_);
    bs_.AllocatePool = FakePool::AllocatePool;
    bs_.FreePool = FakePool::FreePool;
    TomMathUseBootServices(&bs_);
  }
  void TearDown() override { TomMathUseBootServices(nullptr); }
  EFI_BOOT_SERVICES bs_;
};

TEST_F(TomMathPortTest, ReallocKeepsContentsAndReturnsTheOldBlock) {
  auto* p = static_cast<UINT8*>(TomMathMalloc(8));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) p[i] = UINT8(i + 1);
  // LibTomMath passes the old size; a wrong one must not make the port copy
  // more than the block holds (the port trusts its own record).
  auto* q = static_cast<UINT8*>(TomMathRealloc(p, 4096, 32));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], i + 1);
  auto* r = static_cast<UINT8*>(TomMathRealloc(q, 32, 3));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[2], 3);
  EXPECT_EQ(FakePool::live.size(), 1u);
  TomMathFree(r, 3);
  EXPECT_TRUE(FakePool::live.empty());
}

TEST_F(TomMathPortTest, FailedReallocLeavesTheOldBlockValid) {
  auto* p = static_cast<UINT8*>(TomMathMalloc(4));
  p[0] = 0x5a;
  FakePool::failNext = true;
  EXPECT_EQ(TomMathRealloc(p, 4, 64), nullptr);
  EXPECT_EQ(p[0], 0x5a);
  TomMathFree(p, 4);
  EXPECT_TRUE(FakePool::live.empty());
}

TEST_F(TomMathPortTest, CallocZeroesAndRefusesOverflowingSizes) {
  auto* p = static_cast<UINT8*>(TomMathCalloc(3, 5));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(p[i], 0);
  TomMathFree(p, 15);
  EXPECT_EQ(TomMathCalloc(~size_t(0) / 2, 4), nullptr);
  EXPECT_EQ(TomMathMalloc(~size_t(0) - 4), nullptr);
  EXPECT_EQ(FakePool::allocations, 1u) << "overflowing requests never reach the pool";
}

TEST_F(TomMathPortTest, WithoutBootServicesEveryAllocationFails) {
  TomMathUseBootServices(nullptr);
  EXPECT_EQ(TomMathMalloc(16), nullptr);
  EXPECT_EQ(TomMathCalloc(1, 16), nullptr);
  TomMathFree(nullptr, 0);
}

#ifdef SB_TOMMATH_PORTED
// The library itself allocates through the port here.
TEST_F(TomMathPortTest, LibraryAllocatesOnlyThroughThePoolAndFreesEverything) {
  EXPECT_EQ(TomMathSelfTest(), TomMathSelfTestResult::kPassed);
  EXPECT_GT(FakePool::allocations, 0u);
  EXPECT_TRUE(FakePool::live.empty()) << FakePool::live.size() << " blocks leaked";
}

// The platform random source is the CPU's RDRAND, or a refusal without it.
TEST_F(TomMathPortTest, RandomNumbersComeFromRdrandOrAreRefused) {
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool hasRdrand = (ecx & bit_RDRND) != 0;
  mp_int a, b;
  ASSERT_EQ(mp_init_multi(&a, &b, nullptr), MP_OKAY);
  const mp_err first = mp_rand(&a, 8);
  const mp_err second = mp_rand(&b, 8);
  if (hasRdrand) {
    ASSERT_EQ(first, MP_OKAY);
    ASSERT_EQ(second, MP_OKAY);
    EXPECT_NE(mp_cmp(&a, &b), MP_EQ) << "two 8-digit random numbers were equal";
  } else {
    EXPECT_EQ(first, MP_ERR);
  }
  mp_clear_multi(&a, &b, nullptr);
  EXPECT_TRUE(FakePool::live.empty());
}

TEST_F(TomMathPortTest, LibraryReportsOutOfMemoryWithoutBootServices) {
  TomMathUseBootServices(nullptr);
  EXPECT_EQ(TomMathSelfTest(), TomMathSelfTestResult::kOutOfMemory);
}
#endif

TEST_F(TomMathPortTest, Rsa2048KnownAnswer) {
  EXPECT_EQ(TomMathSelfTest(), TomMathSelfTestResult::kPassed);
}

TEST_F(TomMathPortTest, SmallModularExponentiations) {
  struct Case {
    const char* base;
    const char* exponent;
    const char* modulus;
    const char* expected;
  } cases[] = {
      {"65", "17", "3233", "2790"},                                                   // textbook RSA: encrypt ...
      {"2790", "2753", "3233", "65"},                                                 // ... and decrypt
      {"0", "65537", "3233", "0"},           {"3232", "2", "3233", "1"},              // (-1)^2
      {"123456789", "0", "1000000007", "1"}, {"2", "1000000006", "1000000007", "1"},  // Fermat
  };
  for (const auto& c : cases) {
    mp_int b, e, m, r, want;
    ASSERT_EQ(mp_init_multi(&b, &e, &m, &r, &want, nullptr), MP_OKAY);
    ASSERT_EQ(mp_read_radix(&b, c.base, 10), MP_OKAY);
    ASSERT_EQ(mp_read_radix(&e, c.exponent, 10), MP_OKAY);
    ASSERT_EQ(mp_read_radix(&m, c.modulus, 10), MP_OKAY);
    ASSERT_EQ(mp_read_radix(&want, c.expected, 10), MP_OKAY);
    ASSERT_EQ(mp_exptmod(&b, &e, &m, &r), MP_OKAY);
    EXPECT_EQ(mp_cmp(&r, &want), MP_EQ) << c.base << "^" << c.exponent << " mod " << c.modulus;
    mp_clear_multi(&b, &e, &m, &r, &want, nullptr);
  }
#ifdef SB_TOMMATH_PORTED
  EXPECT_TRUE(FakePool::live.empty());
#endif
}

}  // namespace
