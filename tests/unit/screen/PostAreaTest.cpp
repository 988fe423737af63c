// The POST message area: printing, continuing a line, scrolling and moving
// the area's first row below a banner.
#include <gtest/gtest.h>

#include "dxe/ui/Drawing.h"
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

// The area's bottom row does not limit printing: lines go on below it (the
// platform puts fixed lines near the screen's foot that way), and only a line
// that would fall off the screen scrolls the area, from its top to the
// screen's last row.
TEST(PostArea, PrintsLinesContinuesTextAndScrollsOnlyAtTheScreensLastRow) {
  ScreenHarness h;
  Area(2, 6);
  DrawString(0, 1, u"above the area", 0);
  MarkDirty(1, 1);
  PostAreaPrint(u"line 1", TRUE);
  PostAreaPrint(u"line 2 ", FALSE);
  PostAreaPrint(u"continued", TRUE);
  EXPECT_EQ(h.Console().Find("line 1"), std::make_pair(0, 2)) << "flushed at once";
  EXPECT_EQ(h.Console().Find("line 2 continued"), std::make_pair(0, 3));

  PostAreaPrint(u"line 3", TRUE);
  PostAreaPrint(u"line 4", TRUE);
  PostAreaPrint(u"line 5\nline 6", TRUE);
  EXPECT_EQ(h.Console().Find("line 5"), std::make_pair(0, 6)) << "below the area's bottom row";
  EXPECT_EQ(h.Console().Find("line 6"), std::make_pair(0, 7));
  EXPECT_EQ(h.Console().Find("line 1"), std::make_pair(0, 2)) << "nothing scrolled";

  Screen.Post.CursorColumn = 10;
  Screen.Post.CursorRow = 29;
  PostAreaPrint(u"Press ESC", TRUE);
  PostAreaPrint(u"last row", TRUE);
  EXPECT_EQ(h.Console().Find("Press ESC"), std::make_pair(10, 29));
  EXPECT_EQ(h.Console().Find("last row"), std::make_pair(0, 30));
  EXPECT_EQ(h.Console().Find("line 1"), std::make_pair(0, 2)) << "nothing scrolled";

  PostAreaPrint(u"off the screen", TRUE);
  EXPECT_EQ(h.Console().Find("off the screen"), std::make_pair(0, 30));
  EXPECT_EQ(h.Console().Find("last row"), std::make_pair(0, 29));
  EXPECT_EQ(h.Console().Find("Press ESC"), std::make_pair(10, 28));
  EXPECT_EQ(h.Console().Find("line 2 continued"), std::make_pair(0, 2));
  EXPECT_FALSE(h.Console().Contains("line 1"));
  EXPECT_EQ(h.Console().Find("above the area"), std::make_pair(0, 1)) << "rows above the area stay";

  // Text is cut at the right edge; a lone CR returns to the row's start.
  PostAreaPrint(std::u16string(90, u'x').c_str(), TRUE);
  EXPECT_EQ(h.Console().Row(30).find_last_of('x'), 79u);
  PostAreaPrint(u"abcdef\rXY", TRUE);
  EXPECT_EQ(h.Console().Row(30).substr(0, 6), "XYcdef");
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

  // Moved so far down that not all lines fit on the screen: the newest stay.
  PostAreaSetTop(30);
  EXPECT_EQ(h.Console().Find("second more"), std::make_pair(0, 30));
  EXPECT_FALSE(h.Console().Contains("first"));
}

}  // namespace
