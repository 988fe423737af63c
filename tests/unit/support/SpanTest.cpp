/*
 * Checks that out-of-range Span subviews come back empty instead of clamped, even when offset plus
 * count would overflow, that checked access reports failure while operator[] aborts, and that
 * placement new from New.h builds in the storage it is given.
 */
#include "support/Span.h"

#include <gtest/gtest.h>

#include "support/New.h"

namespace {

TEST(Span, SubspansOutOfRangeAreEmpty) {
  int values[5] = {10, 11, 12, 13, 14};
  Span<int> s(values);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s.Subspan(1, 3).size(), 3u);
  EXPECT_EQ(s.Subspan(1, 3)[2], 13);
  // An offset equal to the size with a zero count is a valid empty view.
  EXPECT_EQ(s.Subspan(5, 0).size(), 0u);
  EXPECT_TRUE(s.Subspan(4, 2).empty());
  EXPECT_TRUE(s.Subspan(6).empty());
  EXPECT_TRUE(s.Subspan(1, ~size_t(0)).empty()) << "offset + count would wrap";
  EXPECT_EQ(s.Last(2)[0], 13);
  EXPECT_TRUE(s.Last(6).empty());
  Span<int> out;
  EXPECT_FALSE(s.TrySubspan(2, 4, &out));
  EXPECT_TRUE(s.TrySubspan(2, 3, &out));
  EXPECT_EQ(out[0], 12);
}

TEST(Span, CheckedAccess) {
  int values[2] = {1, 2};
  Span<const int> s = Span<int>(values);
  int v = 0;
  EXPECT_TRUE(s.Get(1, &v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(s.Get(2, &v));
  EXPECT_EQ(s.At(2), nullptr);
  EXPECT_DEATH(s[2], "");
  EXPECT_EQ(AsBytes(s).size(), 2 * sizeof(int));
}

TEST(PlacementNew, ConstructsInGivenStorage) {
  struct Point {
    int x, y;
    Point(int a, int b) : x(a), y(b) {}
  };
  alignas(Point) unsigned char storage[sizeof(Point)];
  Point* p = new (storage) Point(3, 4);
  EXPECT_EQ(static_cast<void*>(p), storage);
  EXPECT_EQ(p->y, 4);
}

}  // namespace
