/*
 * Pins down ByteReader, a cursor that reads little-endian integers and EFI GUIDs from a fixed
 * buffer. A read that would pass the end returns zero, leaves the offset where it was, and puts
 * the reader into a failed state that blocks later reads, seeks, takes and sub-readers. Sub()
 * carves a window from the current position and consumes it in the parent, while At() opens a
 * window at an absolute offset without touching the parent. Each window fails on its own, except
 * that a Sub() that does not fit also fails the parent.
 */
#include "support/ByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Byte k holds k + 1, so each expected value shows which offsets were read.
const UINT8 kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                        0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14};  // 20 bytes

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
  ByteReader r(kBytes, sizeof kBytes);
  EXPECT_EQ(r.U8(), 0x01);
  // After U8 the offset is 1; bytes 02 03 read little-endian give 0x0302.
  EXPECT_EQ(r.U16(), 0x0302);
  EXPECT_EQ(r.U32(), 0x07060504u);
  EXPECT_EQ(r.U64(), 0x0f0e0d0c0b0a0908ull);
  // 1 + 2 + 4 + 8 bytes are consumed, leaving 20 - 15.
  EXPECT_EQ(r.Offset(), 15u);
  EXPECT_EQ(r.Remaining(), 5u);
  EXPECT_TRUE(r.Ok());
}

// Data1, Data2 and Data3 are read little-endian; Data4 is the next eight bytes in order.
TEST(ByteReader, GuidUsesTheEfiMixedEndianLayout) {
  ByteReader r(kBytes, sizeof kBytes);
  const EFI_GUID g = r.Guid();
  EXPECT_EQ(g.Data1, 0x04030201u);
  EXPECT_EQ(g.Data2, 0x0605);
  EXPECT_EQ(g.Data3, 0x0807);
  EXPECT_EQ(g.Data4[0], 0x09);
  EXPECT_EQ(g.Data4[7], 0x10);
}

// Each read starts at `start`; it must succeed exactly when it ends at or
// before the end of the 20 bytes.
TEST(ByteReader, ReadsAtTheExactEndSucceedAndOnePastFail) {
  struct Case {
    UINTN start;
    int width;
    bool ok;
  } cases[] = {
      {19, 1, true},  {20, 1, false}, {18, 2, true},  {19, 2, false}, {16, 4, true},
      {17, 4, false}, {12, 8, true},  {13, 8, false}, {4, 16, true},  {5, 16, false},
  };
  for (const auto& c : cases) {
    ByteReader r(kBytes, sizeof kBytes);
    ASSERT_TRUE(r.Seek(c.start));
    // The sentinel shows that a failed read stores zero rather than leaving v alone.
    UINT64 v = 0xdead;
    switch (c.width) {
      case 1:
        v = r.U8();
        break;
      case 2:
        v = r.U16();
        break;
      case 4:
        v = r.U32();
        break;
      case 8:
        v = r.U64();
        break;
      case 16:
        // A GUID takes 16 bytes; only Data1 is kept.
        v = r.Guid().Data1;
        break;
    }
    EXPECT_EQ(r.Ok(), c.ok) << c.start << "+" << c.width;
    if (!c.ok) {
      EXPECT_EQ(v, 0u) << "a failed read yields zero";
      EXPECT_EQ(r.Offset(), c.start) << "a failed read does not move";
      // Once failed, the reader reports nothing left to read.
      EXPECT_EQ(r.Remaining(), 0u);
    }
  }
}

TEST(ByteReader, FailureIsStickyAndBlocksLaterReadsThatWouldFit) {
  ByteReader r(kBytes, sizeof kBytes);
  // Two bytes remain, too few for the four-byte read.
  r.Skip(18);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.U8(), 0u);  // one byte would fit, but the reader has failed
  EXPECT_FALSE(r.Seek(0));
  EXPECT_TRUE(r.Take(1).empty());
  EXPECT_TRUE(r.Sub(1).Failed());
}

TEST(ByteReader, HugeCountsAndOffsetsNeverWrapAround) {
  // Sizes at and near the top of UINTN, where offset + count would wrap to a small number if added
  // unchecked.
  const UINTN huge[] = {~UINTN(0), ~UINTN(0) - 1, ~UINTN(0) - 10, UINTN(1) << (sizeof(UINTN) * 8 - 1)};
  for (UINTN n : huge) {
    ByteReader r(kBytes, sizeof kBytes);
    // Starting at offset 1 makes 1 + ~0 wrap to exactly 0.
    r.U8();
    EXPECT_FALSE(r.Skip(n)) << n;
    ByteReader s(kBytes, sizeof kBytes);
    s.U8();
    EXPECT_TRUE(s.Take(n).empty());
    EXPECT_TRUE(s.Failed());
    ByteReader t(kBytes, sizeof kBytes);
    EXPECT_FALSE(t.Seek(n));
    ByteReader whole(kBytes, sizeof kBytes);
    EXPECT_TRUE(whole.At(n, 1).Failed());
    EXPECT_TRUE(whole.At(1, n).Failed());
    EXPECT_TRUE(whole.At(n, n).Failed());
    EXPECT_TRUE(whole.Ok()) << "At() leaves the parent alone";
    UINT32 v = 1;
    // A failed peek still zeroes its output.
    EXPECT_FALSE(whole.PeekU32(n, &v));
    EXPECT_EQ(v, 0u);
  }
}

TEST(ByteReader, SubReadersSeeOnlyTheirWindow) {
  ByteReader r(kBytes, sizeof kBytes);
  r.U16();
  // Sub(4) moves the parent from offset 2 to 6 and sees bytes 03 to 06.
  ByteReader sub = r.Sub(4);
  EXPECT_EQ(r.Offset(), 6u);
  EXPECT_EQ(sub.Size(), 4u);
  EXPECT_EQ(sub.U32(), 0x06050403u);
  EXPECT_EQ(sub.U8(), 0u);  // the parent's next byte is outside the window
  EXPECT_TRUE(sub.Failed());
  EXPECT_TRUE(r.Ok()) << "a sub-reader's failure is its own";

  // At takes an absolute offset, not one relative to the parent's position of 6.
  ByteReader at = r.At(16, 4);
  EXPECT_EQ(at.U32(), 0x14131211u);
  EXPECT_TRUE(r.At(20, 0).Ok()) << "an empty window at the end is valid";
  EXPECT_TRUE(r.At(17, 4).Failed());
  // From offset 6, 15 bytes would end at 21; unlike At, a failing Sub fails the parent too.
  EXPECT_TRUE(r.Sub(15).Failed());
  EXPECT_TRUE(r.Failed());
}

TEST(ByteReader, BytesAndTakeCopyOrViewExactly) {
  ByteReader r(kBytes, sizeof kBytes);
  UINT8 out[3] = {0xee, 0xee, 0xee};
  EXPECT_TRUE(r.Bytes(out, 3));
  EXPECT_EQ(out[2], 0x03);
  // After three bytes, 17 more reach exactly the end.
  const Span<const UINT8> taken = r.Take(17);
  EXPECT_EQ(taken.size(), 17u);
  EXPECT_EQ(taken[16], 0x14);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(r.Take(0).empty());
  EXPECT_TRUE(r.Ok()) << "taking zero bytes at the end is fine";
  UINT8 keep[2] = {0xaa, 0xbb};
  EXPECT_FALSE(r.Bytes(keep, 1));
  EXPECT_EQ(keep[0], 0xaa) << "nothing copied on failure";
}

TEST(ByteReader, NullBufferWithSizeIsFailedFromTheStart) {
  // A null buffer claiming eight bytes is failed at once; null with size zero is a valid empty
  // reader.
  ByteReader r(nullptr, 8);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.U8(), 0u);
  ByteReader empty(nullptr, 0);
  EXPECT_TRUE(empty.Ok());
  EXPECT_TRUE(empty.AtEnd());
}

}  // namespace
