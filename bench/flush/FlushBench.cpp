// Console calls and PC-ANSI serial bytes per screen change on a 100 x 31
// screen: the driver's flush, a naive full redraw (every row rewritten, the
// attribute set for every run) and the lower bound (only the changed cells,
// each reached with the cheapest cursor move).
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/Platform.h"
#include "platform/host/TextConsole.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/core/CoreFixture.h"

namespace {

constexpr UINTN kColumns = 100, kRows = 31;

struct Cost {
  uint64_t calls = 0, bytes = 0;
};

Cost Counted(host::TextConsole& console) {
  Cost cost;
  for (int kind = 0; kind < host::TextConsole::kCallKinds; ++kind)
    cost.calls += console.CallCount(host::TextConsole::CallKind(kind));
  cost.bytes = console.SerialBytes();
  return cost;
}

// A setup-like page: title bar, a body of options with a help panel, key
// help at the bottom.
void DrawPage(int variant) {
  ClearBuffer(0x17);
  FillRect(0, 0, kColumns, 1, 0x1F);
  std::u16string title = variant == 0 ? u"Quenby Setup Utility" : u"Quenby Setup Utility - Advanced";
  DrawAlignedString(0, kColumns, 0, AlignCentre, title.data(), 0x1F);
  DrawDoubleTopWindow(0, 1, 66, 28, 0x17, TRUE);
  DrawDoubleTopWindow(66, 1, 33, 28, 0x1F, TRUE);
  for (UINTN row = 3; row < 27; ++row) {
    std::u16string label = (variant == 0 ? u"Main option " : u"Advanced item ") + std::u16string(1, u'A' + row);
    DrawString(3, row, label.c_str(), 0x17);
    DrawString(40, row, row % 3 == 0 ? u"[Enabled]" : u"[Disabled]", 0x17);
  }
  DrawString(68, 3, variant == 0 ? u"Selects the boot device" : u"Configures the chipset", 0x1F);
  DrawString(2, 29, u"F1 Help  Esc Exit  Enter Select  F9 Defaults  F10 Save and Exit", 0x70);
  MarkDirty(0, kRows - 1);
}

struct Transition {
  const char* name;
  std::function<void()> change;
};

// Writes every row again, as a screen without a shadow copy would.
void NaiveRedraw(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) {
  std::u16string run;
  for (UINTN row = 0; row < kRows; ++row) {
    out->SetCursorPosition(out, 0, row);
    UINTN end = row == kRows - 1 ? kColumns - 1 : kColumns;
    for (UINTN column = 0; column < end;) {
      UINT8 attribute = Screen.Buffer->Attributes[row * kColumns + column];
      run.clear();
      while (column < end && Screen.Buffer->Attributes[row * kColumns + column] == attribute) {
        CHAR16 ch = Screen.Buffer->Characters[row * kColumns + column];
        run.push_back(ch);
        column += IsWideGlyph(ch) ? 2 : 1;
      }
      out->SetAttribute(out, attribute);
      out->OutputString(out, run.c_str());
    }
  }
}

uint64_t Digits(uint64_t n) {
  return n >= 10 ? 1 + Digits(n / 10) : 1;
}

// Only the changed cells: one byte each, an attribute change where it is
// needed (10 bytes), and between changed cells the cheaper of a cursor move
// or rewriting the cells in between (same row, same attribute). Calls: the
// attribute changes, the cursor moves and one OutputString per stretch.
// Attribute: the console's attribute before the change.
Cost LowerBound(const ScreenBuffer& before, const ScreenBuffer& after, int attribute) {
  Cost cost;
  UINTN cursor = ~UINTN(0);
  bool writing = false;  // an OutputString is going on
  for (UINTN cell = 0; cell < kRows * kColumns - 1; ++cell) {
    if (before.Characters[cell] == after.Characters[cell] && before.Attributes[cell] == after.Attributes[cell])
      continue;
    if (after.Attributes[cell] != attribute) {
      attribute = after.Attributes[cell];
      cost.bytes += 10;
      ++cost.calls;
      writing = false;
    }
    if (cursor != cell) {
      uint64_t move = 4 + Digits(cell / kColumns + 1) + Digits(cell % kColumns + 1);
      bool fill = writing && cursor < cell && cursor / kColumns == cell / kColumns && cell - cursor < move;
      for (UINTN i = cursor; fill && i < cell; ++i) fill = after.Attributes[i] == attribute;
      if (fill) {
        cost.bytes += cell - cursor;
      } else {
        cost.bytes += move;
        ++cost.calls;
        writing = false;
      }
    }
    if (!writing) ++cost.calls;
    writing = true;
    cost.bytes += 1;
    cursor = cell + 1;
  }
  return cost;
}

}  // namespace

int main() {
  const Transition transitions[] = {
      {"one cell",
       [] {
         Screen.Buffer->Characters[12 * kColumns + 41] = u'D';
         MarkDirty(12, 12);
       }},
      {"one row (highlight moves)",
       [] {
         for (UINTN c = 2; c < 64; ++c) Screen.Buffer->Attributes[12 * kColumns + c] = 0x70;
         MarkDirty(12, 12);
       }},
      {"popup over the page",
       [] {
         DrawWindow(28, 10, 40, 8, 0x4F, TRUE, TRUE);
         std::u16string title = u"Save configuration and exit?";
         DrawCentredTitle(40, title.data(), 10);
         DrawString(34, 13, u"[Yes]          [No]", 0x4F);
         MarkDirty(10, 18);
       }},
      {"whole page replaced", [] { DrawPage(1); }},
      {"scroll of the option list",
       [] {
         for (UINTN row = 3; row < 26; ++row)
           for (UINTN c = 1; c < 65; ++c) {
             Screen.Buffer->Characters[row * kColumns + c] = Screen.Buffer->Characters[(row + 1) * kColumns + c];
             Screen.Buffer->Attributes[row * kColumns + c] = Screen.Buffer->Attributes[(row + 1) * kColumns + c];
           }
         DrawString(3, 26, u"Main option new         [Enabled]", 0x17);
         MarkDirty(3, 26);
       }},
  };

  std::printf("%-28s %16s %16s %16s\n", "change (100 x 31)", "flush", "full redraw", "lower bound");
  std::printf("%-28s %16s %16s %16s\n", "", "calls / bytes", "calls / bytes", "calls / bytes");
  for (const Transition& t : transitions) {
    host::PlatformOptions options;
    options.textModes = {{80, 25}, {100, 31}};
    options.graphicsModes.clear();
    host::HostPlatform platform(options);
    coretest::CaptureServices(platform);
    Driver.HiiFont = platform.Hii()->Font();
    if (EFI_ERROR(ScreenInit())) std::abort();
    SelectTextMode();
    ClearScreen(0x07);
    DrawPage(0);
    FlushScreen();
    ScreenBuffer before = *Screen.Buffer;
    const int consoleAttribute = platform.SystemTable()->ConOut->Mode->Attribute;

    t.change();
    platform.Console().ResetCounters();
    FlushScreen();
    Cost flush = Counted(platform.Console());

    platform.Console().ResetCounters();
    NaiveRedraw(platform.SystemTable()->ConOut);
    Cost naive = Counted(platform.Console());

    Cost bound = LowerBound(before, *Screen.Buffer, consoleAttribute);
    auto cell = [](Cost c) { return std::to_string(c.calls) + " / " + std::to_string(c.bytes); };
    std::printf("%-28s %16s %16s %16s\n", t.name, cell(flush).c_str(), cell(naive).c_str(), cell(bound).c_str());
    ResetDriverState();
  }
  return 0;
}
