// The flush: what reaches the console, in which calls, for the changes that
// matter (single cells, long runs, attribute-only changes, wide glyphs, the
// bottom-right cell, the small geometry, no line buffer).
#include <gtest/gtest.h>

#include <functional>

#include "dxe/core/DriverState.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/Memory.h"
#include "tests/unit/screen/ScreenFixture.h"

namespace {

using screentest::ScreenHarness;

void SetAttributes(UINTN column, UINTN row, UINTN count, UINT8 attribute) {
  for (UINTN i = 0; i < count; ++i) Screen.Buffer->Attributes[row * Screen.ScreenColumns + column + i] = attribute;
  MarkDirty(UINT16(row), UINT16(row));
}

void Draw(UINTN column, UINTN row, const CHAR16* text, UINT8 attribute = 0) {
  DrawString(column, row, text, attribute);
  MarkDirty(UINT16(row), UINT16(row));
}

struct FlushCase {
  const char* what;
  std::function<void()> change;
  const char* calls;
};

TEST(FlushScreen, WritesOnlyWhatChangedWithNoRedundantCalls) {
  const FlushCase cases[] = {
      // An unchanged stretch of up to 10 cells is cheaper to rewrite than to
      // jump over.
      {"one cell near the row start", [] { Draw(5, 3, u"X"); }, "E0 A07 C0,3 O'     X'"},
      {"one cell inside a long run", [] { Draw(50, 3, u"X"); }, "E0 A07 C50,3 O'X'"},
      {"a changed stretch with long unchanged ends", [] { Draw(30, 4, u"ABCDEFGHIJKL"); },
       "E0 A07 C30,4 O'ABCDEFGHIJKL'"},
      {"a gap inside the changed stretch is written",
       [] {
         Draw(40, 4, u"AB");
         Draw(53, 4, u"C");
       },
       "E0 A07 C40,4 O'AB           C'"},
      {"attributes only", [] { SetAttributes(20, 6, 10, 0x1F); }, "E0 A1f C20,6 O'          '"},
      {"a short run of a new attribute is written whole", [] { Draw(20, 6, u"ab", 0x1F); }, "E0 A1f C20,6 O'ab'"},
      // A whole row ends at the next row's start: no cursor move between them,
      // and the attribute is set once.
      {"two whole rows",
       [] {
         Draw(0, 7, std::u16string(100, u'a').c_str());
         Draw(0, 8, std::u16string(100, u'b').c_str());
       },
       "E0 A07 C0,7 O'"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "' O'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb'"},
      {"wide glyphs", [] { Draw(20, 2, u"漢字"); }, "E0 A07 C20,2 O'漢字'"},
      {"the bottom-right cell is never written", [] { Draw(99, 30, u"Z"); }, ""},
      {"the last row stops before the bottom-right cell", [] { SetAttributes(0, 30, 100, 0x70); },
       "E0 A70 C0,30 O'"
       "                                                                                                   '"},
      {"nothing changed", [] { MarkDirty(0, 30); }, ""},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenHarness h;
    c.change();
    FlushScreen();
    EXPECT_EQ(h.Calls(), c.calls);
    EXPECT_EQ(Screen.DirtyFirstRow, kNoDirtyRow);
    // Whatever was written, the console now shows the working image (the
    // bottom-right cell aside).
    for (int row = 0; row < 31; ++row)
      for (int column = 0; column < 100; ++column) {
        if (row == 30 && column == 99) continue;
        UINTN cell = UINTN(row) * 100 + column;
        if (column > 0 && h.Console().At(column, row).wideRight) continue;
        ASSERT_EQ(h.Console().At(column, row).ch, Screen.Buffer->Characters[cell]) << column << "," << row;
        ASSERT_EQ(h.Console().AttributeAt(column, row), Screen.Buffer->Attributes[cell]) << column << "," << row;
      }
    EXPECT_EQ(h.Console().At(99, 30).ch, u' ');
  }
}

// A wide glyph in the last two cells would write the bottom-right cell and
// scroll the console: it is left out, as that cell is, in runs and cell by
// cell.
// What an earlier flush left on the console decides what a change costs:
// cells already right are passed over, in short runs of another colour as
// in long runs whose colour changed only in part.
TEST(FlushScreen, CellsAlreadyRightAreNotWrittenAgain) {
  const struct {
    const char* what;
    std::function<void()> before;
    std::function<void()> change;
    const char* calls;
  } cases[] = {
      {"a long run's colour comes back in part: only those cells", [] { SetAttributes(20, 6, 5, 0x70); },
       [] { SetAttributes(20, 6, 5, 0x07); }, "E0 A07 C20,6 O'     '"},
      {"an unchanged short run in another colour is passed over",
       [] {
         SetAttributes(0, 9, 2, 0x10);
         SetAttributes(2, 9, 98, 0x70);
       },
       [] { Draw(5, 9, u"X", 0x70); }, "E0 A70 C2,9 O'   X'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenHarness h;
    c.before();
    FlushScreen();
    h.Mark();
    c.change();
    FlushScreen();
    EXPECT_EQ(h.Calls(), c.calls);
  }
}

TEST(FlushScreen, AWideGlyphEndingInTheBottomRightCellIsNotWritten) {
  for (bool lineBuffer : {true, false}) {
    SCOPED_TRACE(lineBuffer ? "runs" : "cell by cell");
    ScreenHarness h;
    Draw(0, 0, u"first row");
    Draw(90, 30, u"abcdefgh漢");
    if (!lineBuffer) h.platform.Pool().FailAllocation(1);
    FlushScreen();
    EXPECT_EQ(h.Console().Find("first row"), std::make_pair(0, 0)) << "the console did not scroll";
    EXPECT_EQ(h.Console().Find("abcdefgh"), std::make_pair(90, 30));
    EXPECT_FALSE(h.Console().Contains("漢"));
  }
}

TEST(FlushScreen, ChangingTheSecondOfTwoWideGlyphsWritesOnlyThatGlyph) {
  ScreenHarness h;
  DrawString(40, 2, u"漢字", 0);
  MarkDirty(2, 2);
  FlushScreen();
  h.Mark();
  DrawString(42, 2, u"語", 0);
  MarkDirty(2, 2);
  FlushScreen();
  EXPECT_EQ(h.Calls(), "E0 A07 C42,2 O'語'");
  EXPECT_EQ(h.Console().Find("漢語 "), std::make_pair(40, 2));
}

TEST(FlushScreen, SmallGeometryIndexesByEightyColumns) {
  ScreenHarness h(screentest::ScreenOptions({{80, 25}}));
  ASSERT_EQ(Screen.ScreenColumns, 80);
  ASSERT_EQ(Screen.ScreenRows, 24);
  Draw(40, 10, u"Hello");
  Draw(79, 23, u"Z");  // the bottom-right cell of the 80 x 24 screen
  Draw(78, 23, u"Y");
  FlushScreen();
  EXPECT_EQ(h.Calls(), "E0 A07 C40,10 O'Hello' C78,23 O'Y'");
  EXPECT_EQ(h.Console().Find("Hello"), std::make_pair(40, 10));
  // The buffers keep all 3100 cells; the cells past 1920 are never output.
  Screen.Buffer->Characters[2500] = u'Q';
  MarkDirty(0, 30);
  h.Mark();
  FlushScreen();
  EXPECT_EQ(h.Calls(), "");
  EXPECT_FALSE(h.Console().Contains("Q"));
}

// A console wider than the screen does not wrap where the screen's rows end:
// every row is positioned, whether written in runs or cell by cell.
TEST(FlushScreen, OnAWiderConsoleEveryRowIsPositioned) {
  for (bool lineBuffer : {true, false}) {
    SCOPED_TRACE(lineBuffer ? "runs" : "cell by cell");
    ScreenHarness h(screentest::ScreenOptions({{80, 25}, {128, 40}}));
    ASSERT_EQ(h.Console().Columns(), 128);
    ASSERT_EQ(Screen.ScreenColumns, 100);
    Draw(0, 7, std::u16string(100, u'a').c_str());
    Draw(0, 8, std::u16string(100, u'b').c_str());
    if (!lineBuffer) h.platform.Pool().FailAllocation(1);
    FlushScreen();
    EXPECT_EQ(h.Console().Find("aaaa"), std::make_pair(0, 7));
    EXPECT_EQ(h.Console().Find("bbbb"), std::make_pair(0, 8));
    EXPECT_EQ(h.Console().Row(7).substr(100), std::string(28, ' '));
    EXPECT_EQ(h.Console().Row(8).substr(100), std::string(28, ' '));
  }
}

TEST(FlushScreen, WithoutALineBufferWritesCellByCell) {
  ScreenHarness h;
  DrawString(3, 1, u"ab", 0x1F);
  DrawString(0, 2, u"c", 0);
  MarkDirty(1, 2);
  h.platform.Pool().FailAllocation(1);
  FlushScreen();
  // Every cell of rows 1 and 2, the attribute set only where it changes.
  const std::string calls = h.Calls();
  EXPECT_EQ(calls.rfind("E0 C0,1 A07 O' ' O' ' O' ' A1f O'a' O'b' A07 O' '", 0), 0u) << calls;
  EXPECT_EQ(h.Console().CallCount(host::TextConsole::kOutputString), 200u);
  EXPECT_EQ(h.Console().CallCount(host::TextConsole::kSetCursorPosition), 1u);
  EXPECT_EQ(h.Console().Row(1).substr(0, 6), "   ab ");
  EXPECT_EQ(h.Console().Row(2).substr(0, 2), "c ");
  EXPECT_EQ(h.Console().AttributeAt(3, 1), 0x1F);
}

TEST(FlushScreen, RestoreRewritesEveryRowAndIgnoresForeignBlocks) {
  ScreenHarness h;
  uint64_t mark = h.platform.Pool().Mark();
  DrawString(10, 5, u"before", 0x1E);
  MarkDirty(5, 5);
  FlushScreen();
  ScreenSnapshot* snapshot = SaveScreen();
  ASSERT_NE(snapshot, nullptr);
  ClearScreen(0x07);
  FlushScreen();
  EXPECT_FALSE(h.Console().Contains("before"));

  ScreenBuffer foreign = *snapshot;
  foreign.Signature = kScreenBufferSignature;
  h.Mark();
  RestoreScreen(&foreign);
  EXPECT_EQ(h.Calls(), "") << "a block that is not a snapshot is ignored";

  RestoreScreen(snapshot);
  EXPECT_EQ(h.Console().Find("before"), std::make_pair(10, 5));
  EXPECT_EQ(h.Console().AttributeAt(10, 5), 0x1E);
  // Every row rewritten (row 5 in three runs), in one sweep of the cursor.
  EXPECT_EQ(h.Console().CallCount(host::TextConsole::kOutputString), 33u);
  EXPECT_EQ(h.Console().CallCount(host::TextConsole::kSetCursorPosition), 1u);
  EXPECT_EQ(Screen.Buffer->Signature, kScreenBufferSignature);
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "") << "the snapshot was freed";
}

TEST(SelectTextMode, TakesTheFirstModeThatFitsElseFallsBackToModeZero) {
  {
    ScreenHarness h(screentest::ScreenOptions({{80, 25}, {80, 50}, {128, 40}, {100, 31}}));
    EXPECT_EQ(h.Console().Columns(), 128);
    EXPECT_EQ(Screen.ScreenColumns, 100);
    EXPECT_EQ(Screen.ScreenRows, 31);
  }
  {
    ScreenHarness h(screentest::ScreenOptions({{80, 25}, {80, 50}}));
    EXPECT_EQ(h.Console().Columns(), 80);
    EXPECT_EQ(h.Console().Rows(), 25);
    EXPECT_EQ(Screen.ScreenColumns, 80);
    EXPECT_EQ(Screen.ScreenRows, 24);
  }
}

}  // namespace
