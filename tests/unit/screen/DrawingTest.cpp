// Drawing primitives and text measuring: what lands in the working image.
#include <gtest/gtest.h>

#include <string>

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/Memory.h"
#include "tests/unit/screen/ScreenFixture.h"

namespace {

using screentest::ScreenHarness;

// Reads straight from the working image, row-major with ScreenColumns cells per row, so it sees
// what was stored before any flush. The caller keeps column + count inside the buffer.
std::u16string RowText(UINTN row, UINTN column, UINTN count) {
  return std::u16string(&Screen.Buffer->Characters[row * Screen.ScreenColumns + column], count);
}
// Takes the column first and the row second, the reverse of RowText; AttributeAt(14, 4) reads
// index 4 * 100 + 14 on the 100-column screen.
UINT8 AttributeAt(UINTN column, UINTN row) {
  return Screen.Buffer->Attributes[row * Screen.ScreenColumns + column];
}

// Replaces the font's GetGlyph so that every lookup fails with a device error.
EFI_STATUS EFIAPI FailingGetGlyph(const EFI_HII_FONT_PROTOCOL*, CHAR16, const EFI_FONT_DISPLAY_INFO*,
                                  EFI_IMAGE_OUTPUT**, UINTN*) {
  return EFI_DEVICE_ERROR;
}

TEST(GlyphWidth, MeasuresColumnsTimesNineteenAndAsksTheFontOncePerCharacter) {
  ScreenHarness h;
  EXPECT_EQ(GetStringWidth(u"abc"), 3u * 19);
  // 漢 counts as two columns: 1 + 2 + 1 = 4 columns, times 19.
  EXPECT_EQ(GetStringWidth(u"a漢b"), 4u * 19);
  EXPECT_EQ(GetStringWidth(nullptr), 0u);
  EXPECT_TRUE(IsWideGlyph(u'字'));
  EXPECT_FALSE(IsWideGlyph(u'x'));
  // a and b take columns 1 and 2, so 漢 would end at column 4; with a limit of 4, a, b and 漢 fit.
  EXPECT_EQ(FitChars(u"ab漢c", 3), 2) << "the wide glyph would reach column 4";
  EXPECT_EQ(FitChars(u"ab漢c", 4), 3);

  // Once measured, a width comes from the cache: a font that fails every
  // call changes nothing for known characters and stops the sum at unknown ones.
  EFI_HII_FONT_PROTOCOL failing = *Driver.HiiFont;
  failing.GetGlyph = FailingGetGlyph;
  Driver.HiiFont = &failing;
  EXPECT_EQ(GetStringWidth(u"a漢b"), 4u * 19);
  // a and b were measured above; Q was not, so the failing call stops the sum after "ab", giving 2
  // * 19.
  EXPECT_EQ(GetStringWidth(u"abQcd"), 2u * 19) << "the error ends the measurement";
}

TEST(DrawString, StoresGlyphsSkipsWidthMarksAndSetsAttributesOverTheWidth) {
  ScreenHarness h;
  // The two width marks take no cell: a lands at 10, 漢 at 11 and 12, b at 13. The attribute
  // therefore covers columns 10 to 13, and column 14 keeps the cleared 0x07.
  DrawString(10, 4, u"a\uFFF1漢\uFFF0b", 0x1E);
  EXPECT_EQ(RowText(4, 10, 1), u"a");
  EXPECT_EQ(Screen.Buffer->Characters[4 * 100 + 11], u'漢');
  EXPECT_EQ(Screen.Buffer->Characters[4 * 100 + 13], u'b') << "the wide glyph took two cells";
  for (UINTN c = 10; c < 14; ++c) EXPECT_EQ(AttributeAt(c, 4), 0x1E) << c;
  EXPECT_EQ(AttributeAt(14, 4), 0x07);

  DrawString(10, 4, u"xy", 0);
  EXPECT_EQ(AttributeAt(10, 4), 0x1E) << "attribute 0 keeps the cells' attributes";
  // Row 31 lies below rows 0 to 30 of this screen; the test only needs the call to return.
  DrawString(0, 31, u"off screen", 0x1F);
  DrawString(0, 5, u"", 0x1F);
  EXPECT_EQ(AttributeAt(0, 5), 0x07);
}

TEST(DrawAlignedString, PlacesTextBetweenTheColumns) {
  // column is where the first drawn character should land and drawn is what should be there; the
  // cell just left of it must still hold the cleared blank.
  struct Case {
    UINT8 align;
    UINTN left, right;
    const char16_t* text;
    UINTN column;
    std::u16string drawn;
  } cases[] = {
      {AlignLeft, 10, 30, u"abc", 10, u"abc"},
      {AlignRight, 10, 30, u"abc", 27, u"abc"},
      {AlignCentre, 10, 30, u"abcd", 18, u"abcd"},    // 10 + (30 - 4 - 10) / 2
      {AlignCentre, 10, 14, u"abcdef", 10, u"abcd"},  // cut to the space
  };
  for (const Case& c : cases) {
    ScreenHarness h;
    std::u16string text = c.text;
    // Attribute 0 keeps the cells' attributes, so only characters are compared. The text is copied
    // because the call takes a non-const pointer. In the last case the space is 14 - 10 = 4
    // columns, so "abcd" starts at 10.
    DrawAlignedString(c.left, c.right, 2, c.align, text.data(), 0);
    EXPECT_EQ(RowText(2, c.column, c.drawn.size()), c.drawn) << int(c.align);
    // Reads column - 1, so every case's column must be at least 1.
    EXPECT_EQ(Screen.Buffer->Characters[2 * 100 + c.column - 1], u' ');
  }
}

TEST(FillRect, ClampsToTheScreenAndBlanksAWideGlyphItsLeftEdgeSplits) {
  ScreenHarness h;
  // 漢 takes columns 20 and 21. The flush puts it on the console, so the fill must also clear what
  // was already output.
  DrawString(20, 2, u"漢", 0);
  MarkDirty(2, 2);
  FlushScreen();
  // The fill starts on the glyph's right half. Column 20 is blanked, but its attribute stays 0x07,
  // and rows 2 and 3 get 0x1F.
  FillRect(21, 2, 5, 2, 0x1F);
  EXPECT_EQ(Screen.Buffer->Characters[2 * 100 + 20], u' ') << "no half of the glyph survives";
  EXPECT_EQ(AttributeAt(20, 2), 0x07);
  EXPECT_EQ(AttributeAt(21, 3), 0x1F);
  MarkDirty(2, 3);
  FlushScreen();
  EXPECT_EQ(h.Console().At(20, 2).ch, u' ');
  EXPECT_EQ(h.Console().AttributeAt(21, 2), 0x1F);

  // Unflushed wide glyphs count too: the next flush would draw them whole.
  DrawString(50, 6, u"字", 0);
  FillRect(51, 6, 3, 1, 0x1F);
  EXPECT_EQ(Screen.Buffer->Characters[6 * 100 + 50], u' ');

  // A rectangle reaching past the bottom is filled down to the last row;
  // the last column stays.
  FillRect(95, 28, 20, 20, 0x4F);
  // The height of 20 from row 28 is cut to rows 28 to 30; the width of 20 from column 95 stops at
  // column 98.
  EXPECT_EQ(AttributeAt(98, 29), 0x4F);
  EXPECT_EQ(AttributeAt(98, 30), 0x4F);
  EXPECT_EQ(AttributeAt(99, 29), 0x07);
  FillRect(0, 31, 5, 1, 0x4F);  // below the screen: nothing
}

// Callers only flush: whatever a routine changed reaches the console without
// the caller naming rows.
TEST(Drawing, MarksTheRowsItChangesForTheNextFlush) {
  // Each case runs one routine alone, flushes once and checks one console cell. For "string past
  // the right edge", a and b fill columns 98 and 99 and c continues at column 0 of row 6. PutGlyph
  // takes a cell index: 20 * 100 + 7 is column 7 of row 20.
  struct Case {
    const char* name;
    void (*draw)();
    UINTN column, row;
    char16_t ch;
    UINT8 attribute;
  } cases[] = {
      {"string", [] { DrawString(3, 4, u"ab", 0x1E); }, 4, 4, u'b', 0x1E},
      {"string past the right edge", [] { DrawString(98, 5, u"abc", 0x1E); }, 0, 6, u'c', 0x1E},
      {"rectangle", [] { FillRect(10, 7, 3, 4, 0x4F); }, 12, 10, u' ', 0x4F},
      {"frame", [] { DrawFrame(10, 7, 4, 5); }, 13, 11, u'┘', 0x07},
      {"glyph", [] { PutGlyph(20 * 100 + 7, u'#'); }, 7, 20, u'#', 0x0F},
      {"cell", [] { PutCell(9, 21, u'#', 0x4F); }, 9, 21, u'#', 0x4F},
      {"separator", [] { DrawSeparator(10, 22, 5); }, 14, 22, u'┤', 0x07},
      {"wrapped text", [] { DrawWrappedText(0, 12, 5, 3, u"one two", 0x1E); }, 0, 13, u't', 0x1E},
      {"cleared rows", [] { ClearRows(25, 2, 0x30); }, 50, 26, u' ', 0x30},
  };
  for (const Case& c : cases) {
    ScreenHarness h;
    c.draw();
    FlushScreen();
    EXPECT_EQ(h.Console().At(c.column, c.row).ch, c.ch) << c.name;
    EXPECT_EQ(h.Console().AttributeAt(c.column, c.row), c.attribute) << c.name;
  }
}

TEST(DrawWindow, ShadowFillThenFrame) {
  ScreenHarness h;
  // The window covers rows 5 to 8 and columns 10 to 15. The shadow shows at column 17 on row 6,
  // and on row 9 from column 12, while column 11 of row 9 keeps 0x07.
  DrawWindow(10, 5, 6, 4, 0x1F, TRUE, TRUE);
  EXPECT_EQ(RowText(5, 10, 6), u"┌────┐");
  EXPECT_EQ(RowText(6, 10, 6), u"│    │");
  EXPECT_EQ(RowText(8, 10, 6), u"└────┘");
  EXPECT_EQ(AttributeAt(10, 5), 0x1F);
  EXPECT_EQ(AttributeAt(17, 6), 0x00) << "shadow two columns right, one row down";
  EXPECT_EQ(AttributeAt(12, 9), 0x00);
  EXPECT_EQ(AttributeAt(11, 9), 0x07);

  DrawDoubleTopWindow(30, 5, 5, 3, 0x70, TRUE);
  EXPECT_EQ(RowText(5, 30, 5), u"╒═══╕");
  EXPECT_EQ(RowText(7, 30, 5), u"└───┘");
  DrawFrame(50, 5, 5, 0);
  EXPECT_EQ(RowText(5, 50, 5), u"     ") << "a frame of no height draws nothing";
  // One row high, the top row and the bottom row are the same: the bottom
  // row is drawn over the top one.
  DrawFrame(50, 6, 5, 1);
  EXPECT_EQ(RowText(6, 50, 5), u"└───┘");
  EXPECT_EQ(RowText(7, 50, 5), u"     ");
  DrawDoubleTopFrame(60, 6, 4, 1);
  EXPECT_EQ(RowText(6, 60, 4), u"└──┘");

  std::u16string title = u"A title far too long for the popup";
  // A 12-column field on row 5 at (100 - 12) / 2 = 44: a space, the title's first ten characters,
  // a space.
  DrawCentredTitle(12, title.data(), 5);
  EXPECT_EQ(RowText(5, 44, 12), u" A title fa ");
  EXPECT_EQ(AttributeAt(44, 5), 0x07) << "the title keeps the cells' attributes";
}

// wrapped ends every line with '\n'; lines is the expected count.
struct WrapCase {
  const char16_t* text;
  UINTN width;
  const char16_t* wrapped;
  UINTN lines;
};

TEST(WrapText, BreaksOnSpacesCutsLongWordsAndKeepsParagraphs) {
  const WrapCase cases[] = {
      {u"hello world", 5, u"hello\nworld\n", 2},
      {u"abcd", 4, u"abcd\n", 1},  // exactly the width: not wrapped
      {u"abcdefghij", 4, u"abcd\nefgh\nij\n", 3},
      {u"one two three four", 9, u"one two\nthree\nfour\n", 3},
      {u"aaaa bbbb", 4, u"aaaa\nbbbb\n", 2},  // the space right after a full line
      {u"aaaa ", 4, u"aaaa\n", 1},
      {u"a\r\nb\n\nc", 10, u"a\nb\n\nc\n", 4},
      {u"漢字漢", 4, u"漢字\n漢\n", 2},
      {u"漢字", 1, u"漢\n字\n", 2},  // a glyph wider than the line still moves on
      {u"", 5, u"", 0},
  };
  for (const WrapCase& c : cases) {
    ScreenHarness h;
    // Marked after the harness setup, so the leak report covers only WrapText's buffer.
    uint64_t mark = h.platform.Pool().Mark();
    // Preset to 99, so a call that never sets the count fails the check.
    UINTN lines = 99;
    CHAR16* wrapped = WrapText(c.text, c.width, &lines);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(std::u16string(wrapped), c.wrapped) << screentest::Utf8(c.text);
    EXPECT_EQ(lines, c.lines) << screentest::Utf8(c.text);
    FreeAndClear(&wrapped);
    EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
  }
}

TEST(DrawWrappedText, DrawsAtMostMaxLines) {
  ScreenHarness h;
  // The text wraps to three lines at width 6, but only two are drawn. Row 12 stays blank, and
  // "first" leaves the sixth column blank.
  DrawWrappedText(5, 10, 6, 2, u"first second third", 0x1F);
  EXPECT_EQ(RowText(10, 5, 6), u"first ");
  EXPECT_EQ(RowText(11, 5, 6), u"second");
  EXPECT_EQ(RowText(12, 5, 6), u"      ");
  EXPECT_EQ(AttributeAt(5, 11), 0x1F);
}

}  // namespace
