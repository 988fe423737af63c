/*
 * Builds the host platform that every screen test runs on. ScreenOptions packs the text modes, and
 * the harness constructor wires in the captured services and the HII font, registers a package of
 * wide glyphs, initialises the screen, picks a text mode, clears and flushes. It then forgets the
 * console's record, so a test's Calls show only its own output. The destructor resets the driver
 * state. Calls turns the console's call log into the short strings the tests compare.
 */
#include "tests/unit/screen/ScreenFixture.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/core/CoreFixture.h"

namespace screentest {

host::PlatformOptions ScreenOptions(std::vector<std::pair<UINTN, UINTN>> textModes) {
  host::PlatformOptions options;
  options.textModes = std::move(textModes);
  return options;
}

namespace {

// The firmware's console font has no East Asian glyphs; a machine that shows
// them has a font package with their wide glyphs. The tests of wide text bring
// one for the characters they use.
void AddWideGlyphs(hosthii::HostHii& hii) {
  // The wide-text tests draw only these three characters.
  const CHAR16 wide[] = {u'漢', u'字', u'語'};
  // Room is held at the front for the list header, which is copied in last, once the total size is
  // known.
  std::vector<UINT8> list(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  // Low byte first, as the package format stores 16-bit fields.
  auto put16 = [&](UINT16 v) {
    list.push_back(UINT8(v));
    list.push_back(UINT8(v >> 8));
  };
  size_t package = list.size();
  // The package length is known only after the glyphs are added.
  list.resize(list.size() + 4);  // package header, filled in below
  // Zero narrow glyphs, then the wide count, 3.
  put16(0);                      // narrow glyphs
  put16(UINT16(std::size(wide)));
  for (CHAR16 c : wide) {
    put16(c);
    // Each wide entry holds the character, the EFI_GLYPH_WIDE flag, two columns of
    // EFI_GLYPH_HEIGHT bitmap bytes and three pad bytes.
    list.push_back(EFI_GLYPH_WIDE);
    for (int column = 0; column < 2; ++column) {
      for (UINT32 row = 0; row < EFI_GLYPH_HEIGHT; ++row) list.push_back(row % 4 == 1 ? 0xFF : 0x81);
    }
    list.insert(list.end(), 3, 0);  // pad
  }
  EFI_HII_PACKAGE_HEADER header{};
  // Counts from the package header to the end of the last glyph, leaving out the list header.
  header.SetLength(UINT32(list.size() - package));
  header.Type = EFI_HII_PACKAGE_SIMPLE_FONTS;
  std::memcpy(list.data() + package, &header, sizeof header);
  EFI_HII_PACKAGE_HEADER end{};
  end.SetLength(sizeof end);
  end.Type = EFI_HII_PACKAGE_END;
  // The end package closes the list and is included in the list length below.
  list.insert(list.end(), reinterpret_cast<UINT8*>(&end), reinterpret_cast<UINT8*>(&end) + sizeof end);
  EFI_HII_PACKAGE_LIST_HEADER listHeader{{0x6a0f3c52, 0x9e41, 0x4b7d, {0x8c, 0x12, 0x5d, 0xe0, 0x37, 0xa9, 0x64, 0xb1}},
                                         UINT32(list.size())};
  std::memcpy(list.data(), &listHeader, sizeof listHeader);
  EFI_HII_HANDLE handle = nullptr;
  // Throwing aborts the harness instead of running tests without wide glyphs.
  if (EFI_ERROR(hii.Database()->NewPackageList(
          hii.Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle)))
    throw std::runtime_error("wide glyph package refused");
}

}  // namespace

ScreenHarness::ScreenHarness(host::PlatformOptions options) : platform(options) {
  coretest::CaptureServices(platform);
  // Registered before any width is measured, including the one the cache keeps below.
  AddWideGlyphs(*platform.Hii());
  Driver.HiiFont = platform.Hii()->Font();
  ScreenInit();
  SelectTextMode();
  ClearScreen(0x07);
  FlushScreen();
  GetStringWidth(u" ");  // the width cache lives as long as the driver
  // Last, so Calls starts empty for the test body.
  Mark();
}

ScreenHarness::~ScreenHarness() {
  ResetDriverState();
}

std::string Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

std::string ScreenHarness::Calls() {
  std::string out;
  char item[64];
  for (const auto& call : platform.Console().Log()) {
    switch (call.kind) {
      case host::TextConsole::kEnableCursor:
        snprintf(item, sizeof item, "E%u", unsigned(call.a));
        break;
      case host::TextConsole::kSetAttribute:
        // Two lowercase hex digits: 0x1F prints as "A1f".
        snprintf(item, sizeof item, "A%02x", unsigned(call.a));
        break;
      case host::TextConsole::kSetCursorPosition:
        snprintf(item, sizeof item, "C%u,%u", unsigned(call.a), unsigned(call.b));
        break;
      case host::TextConsole::kClearScreen:
        snprintf(item, sizeof item, "X");
        break;
      case host::TextConsole::kOutputString:
        if (!out.empty()) out += ' ';
        // Text can exceed the 64-byte item buffer, so it is appended directly, and continue skips
        // the shared append.
        out += "O'" + Utf8(call.text) + "'";
        continue;
      default:
        // Any other call shows its kind number, so an unexpected call breaks the comparison
        // visibly.
        snprintf(item, sizeof item, "?%d", int(call.kind));
    }
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

}  // namespace screentest
