// The POST message area: printing, continuing a line, scrolling and moving
// the area's first row below a banner.
#include <gtest/gtest.h>

#include "dxe/ui/PostArea.h"
#include "dxe/ui/ScreenBuffer.h"
#include "tests/unit/screen/ScreenFixture.h"

namespace {

using screentest::ScreenHarness;

void Area(UINT16 top, UINT16 bottom) {
  Screen.Post.TopRow = top;
  Screen.Post.BottomRow = bottom;
  Screen.Post.RightEdge = 80;
  PostAreaHome();
  Screen.Post.Active = TRUE;
}

TEST(PostArea, PrintsLinesContinuesTextAndScrollsAtTheBottom) {
  ScreenHarness h;
  Area(2, 6);
  PostAreaPrint(u"line 1", TRUE);
  PostAreaPrint(u"line 2 ", FALSE);
  PostAreaPrint(u"continued", TRUE);
  EXPECT_EQ(h.Console().Find("line 1"), std::make_pair(0, 2)) << "flushed at once";
  EXPECT_EQ(h.Console().Find("line 2 continued"), std::make_pair(0, 3));

  PostAreaPrint(u"line 3", TRUE);
  PostAreaPrint(u"line 4", TRUE);
  EXPECT_EQ(h.Console().Find("line 4"), std::make_pair(0, 5)) << "the last row is used before scrolling";
  PostAreaPrint(u"line 5\nline 6", TRUE);
  EXPECT_EQ(h.Console().Find("line 3"), std::make_pair(0, 2));
  EXPECT_EQ(h.Console().Find("line 6"), std::make_pair(0, 5));
  EXPECT_FALSE(h.Console().Contains("line 1"));
  EXPECT_FALSE(h.Console().Contains("continued"));
  EXPECT_EQ(h.Console().Row(6).find_first_not_of(' '), std::string::npos) << "nothing below the area";

  // Text is cut at the right edge; a lone CR returns to the row's start.
  PostAreaPrint(std::u16string(90, u'x').c_str(), TRUE);
  EXPECT_EQ(h.Console().Row(5).find_last_of('x'), 79u);
  PostAreaPrint(u"abcdef\rXY", TRUE);
  EXPECT_EQ(h.Console().Row(5).substr(0, 6), "XYcdef");
}

TEST(PostArea, MovingTheTopKeepsPrintedLinesBelowIt) {
  ScreenHarness h;
  Area(0, 24);
  PostAreaPrint(u"first", TRUE);
  PostAreaPrint(u"second", FALSE);
  PostAreaSetTop(3);
  EXPECT_EQ(h.Console().Find("first"), std::make_pair(0, 3));
  EXPECT_EQ(h.Console().Find("second"), std::make_pair(0, 4));
  EXPECT_EQ(h.Console().Row(0).find_first_not_of(' '), std::string::npos);
  PostAreaPrint(u" more", TRUE);
  EXPECT_EQ(h.Console().Find("second more"), std::make_pair(0, 4));

  // Moved so far down that not all lines fit: the newest stay.
  PostAreaSetTop(23);
  EXPECT_EQ(h.Console().Find("second more"), std::make_pair(0, 23));
  EXPECT_FALSE(h.Console().Contains("first"));
}

}  // namespace
