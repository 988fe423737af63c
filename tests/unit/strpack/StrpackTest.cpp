// strpack: the package list built from Sample.str at build time, read back by
// a reader written here from the HII package format, and the compiler's
// errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SampleStrings.h"  // generated from Sample.str by the build

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Compile-time use of the generated ids, as the driver uses them.
static_assert(STR_SETUP_TITLE == 4 && STR_LANGUAGE_NAME == 2 && STR_ESCAPES == 5 && STR_FAR_AWAY == 0x130);
// Comparing decltype against const EFI_STRING_ID shows the generated header declares typed
// constants; an integer macro would have type int and fail here.
static_assert(std::is_same_v<decltype(STR_SETUP_TITLE), const EFI_STRING_ID>);

// Reads the whole file as raw bytes through the stream buffer, so no newline translation or
// whitespace skipping touches the binary package.
Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian value of `width` bytes starting at `at`, built from the last byte down so the byte
// at `at` ends up least significant: bytes 34 12 with width 2 give 0x12, then 0x1234. Callers pass
// widths of 2, 3 or 4, which fit the uint32_t; vector::at throws on a read past the end.
uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// One string package as read back: its language, the id of the language's
// name, and the strings by id.
struct StringPackage {
  // ASCII language tag, copied up to its terminating NUL.
  std::string language;
  // String id that the package header names as the language's display name.
  uint16_t languageName;
  // Ordered by id, so iterating yields ascending ids; ids covered by skip blocks get no entry.
  std::map<uint16_t, std::u16string> strings;
};

// The 16 GUID bytes exactly as stored, the string packages in file order, and whether an end
// package closed the list.
struct PackageList {
  Bytes guid;
  std::vector<StringPackage> packages;
  bool endSeen = false;
};

// Reads a package list of string packages, failing the test on anything the
// compiler should never produce.
PackageList ReadPackageList(const Bytes& b) {
  PackageList list;
  // Smallest possible list: 16 GUID bytes, a 4-byte total length and a bare 4-byte end package.
  EXPECT_GE(b.size(), 24u);
  list.guid.assign(b.begin(), b.begin() + 16);
  // The length field at offset 16 counts the whole list, header included, so it must equal the
  // file size.
  EXPECT_EQ(Le(b, 16, 4), b.size()) << "package list length";
  size_t at = 20;
  while (at < b.size()) {
    // Each package starts with a 3-byte length that includes its own 4-byte header, followed by a
    // type byte, so the length is at least 4.
    uint32_t length = Le(b, at, 3);
    uint8_t type = b.at(at + 3);
    EXPECT_GE(length, 4u);
    EXPECT_LE(at + length, b.size());
    // The end package must be a bare header and the final bytes of the list; finding it stops the
    // walk.
    if (type == 0xdf) {  // end package
      EXPECT_EQ(length, 4u);
      EXPECT_EQ(at + length, b.size()) << "the end package is the last";
      list.endSeen = true;
      break;
    }
    // Type 0x04 is the string package; any other type is reported but still read as one.
    EXPECT_EQ(type, 0x04) << "only string packages expected";
    StringPackage p;
    // String package header after the 4-byte package header: header size at +4, offset of the
    // first string block at +8, 32 bytes of LanguageWindow at +12, the language-name id at +44 and
    // the NUL-terminated language tag from +46.
    uint32_t hdrSize = Le(b, at + 4, 4), infoOffset = Le(b, at + 8, 4);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b.at(at + 12 + i), 0) << "LanguageWindow";
    p.languageName = uint16_t(Le(b, at + 44, 2));
    for (size_t i = at + 46; b.at(i); ++i) p.language.push_back(char(b[i]));
    // Header size is the fixed 46 bytes plus the tag and its NUL: 'en-US' gives 46 + 5 + 1 = 52.
    EXPECT_EQ(hdrSize, 46 + p.language.size() + 1);
    // The blocks must start right after the header, with no gap.
    EXPECT_EQ(infoOffset, hdrSize);
    size_t blk = at + infoOffset;
    // Ids start at 1. Each string block takes the current id and moves to the next, and each skip
    // block adds its count. For ids 2, 4, 5 and 0x130 that is a skip of 1, a string, a skip of 1,
    // two strings, then 0x12a more ids, which is more than the 255 a SKIP1 byte holds.
    uint32_t id = 1;
    for (;;) {
      uint8_t blockType = b.at(blk++);
      if (blockType == 0x00) break;  // SIBT_END
      if (blockType == 0x14) {       // SIBT_STRING_UCS2
        std::u16string s;
        // UCS-2 text runs in 2-byte units up to a zero unit; the loop stops with blk on that
        // terminator.
        for (uint16_t c; (c = uint16_t(Le(b, blk, 2))) != 0; blk += 2) s.push_back(char16_t(c));
        // Steps over the terminator to the next block type byte.
        blk += 2;
        p.strings[uint16_t(id++)] = s;
      } else if (blockType == 0x22) {  // SIBT_SKIP1
        // One-byte skip count.
        id += b.at(blk++);
      } else if (blockType == 0x21) {  // SIBT_SKIP2
        // Two-byte little-endian skip count, for gaps a single byte cannot hold.
        id += Le(b, blk, 2);
        blk += 2;
      } else {
        // Any other block type, such as a font or compressed string block, is not expected from
        // the compiler; the package being read is dropped and reading stops.
        ADD_FAILURE() << "unexpected block type " << int(blockType);
        return list;
      }
    }
    // blk is just past the END byte, so the END block must be the package's last byte.
    EXPECT_EQ(blk, at + length) << "the END block closes the package";
    list.packages.push_back(p);
    // Packages sit back to back, so the next one starts right after this one's length.
    at += length;
  }
  return list;
}

// Checks the package list built at build time from Sample.str, whose ids match the static_assert
// above.
TEST(Strpack, PackageListHoldsEveryLanguageAndTokenInOrder) {
  PackageList list = ReadPackageList(ReadBytes(SAMPLE_PACKAGE));
  // The GUID is compared as its 16 stored bytes, not as parsed fields.
  EXPECT_EQ(list.guid,
            (Bytes{0x5e, 0xea, 0x15, 0x0d, 0x34, 0x12, 0x7c, 0x4a, 0x9c, 0x2e, 0x5a, 0x0b, 0x9f, 0x1d, 0x7e, 0x11}));
  EXPECT_TRUE(list.endSeen);
  // One string package per language, in the order of `languages`.
  ASSERT_EQ(list.packages.size(), 3u);
  const char* languages[] = {"en-US", "fr-FR", "ja-JP"};
  const std::u16string titles[] = {u"Quenby Setup Utility", u"Utilitaire de configuration Quenby",
                                   u"Quenby セットアップ"};
  const std::u16string names[] = {u"English", u"Français", u"日本語"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(languages[i]);
    const StringPackage& p = list.packages[i];
    EXPECT_EQ(p.language, languages[i]);
    // Every package names the same id, STR_LANGUAGE_NAME, for its language name, while the text
    // behind it differs per package.
    EXPECT_EQ(p.languageName, 2);
    // Exactly the tokens of the source; the gaps (1, 3, 6..0x12f) hold nothing.
    std::vector<uint16_t> ids;
    // The map is ordered, so this collects ids in ascending order, and a stray or absent id
    // changes the vector.
    for (const auto& [id, text] : p.strings) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{2, 4, 5, 0x130}));
    EXPECT_EQ(p.strings.at(4), titles[i]);
    EXPECT_EQ(p.strings.at(2), names[i]);
    EXPECT_EQ(p.strings.at(5), u"say \"hi\"\\ \n\r\t\u00e9\u4e2d#not a comment");
    // Index 1 is fr-FR; the other two packages hold the same text.
    EXPECT_EQ(p.strings.at(0x130), i == 1 ? u"loin" : u"far");
  }
}

// Runs the strpack tool at STRPACK_PATH in a fresh temporary directory and collects its stderr.
class StrpackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes from sharing a directory.
    dir = fs::temp_directory_path() / ("strpack-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  // Removes the directory and everything the tool wrote into it.
  void TearDown() override { fs::remove_all(dir); }

  // Runs strpack on `source`; returns the exit status and fills `output` with stderr.
  int Compile(const std::string& source, std::string* output) {
    // The temporary stream closes at the end of this statement, so the source is flushed before
    // the tool runs.
    std::ofstream(dir / "src.str") << source;
    // Running inside the directory makes the tool see the plain name src.str, which is how the
    // expected messages name the file; only stderr goes to err.txt.
    std::string cmd =
        "cd '" + dir.string() + "' && '" STRPACK_PATH "' --in src.str --package out.bin --header out.h 2>err.txt";
    // On POSIX, system() returns a wait status, which is decoded below.
    int rc = std::system(cmd.c_str());
    std::ifstream in(dir / "err.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
    // A tool killed by a signal yields -1, which no test expects.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  fs::path dir;
};

constexpr const char* kPrologue =
    "languages en-US de-DE xx\n"                           // line 1
    "language-name-token 1\n"                              // line 2
    "package-guid 3e1b4d65-0000-4a7c-9c2e-5a0b9f1d7e11\n"  // line 3
    "string 1 NAME\n  * \"n\"\n";                          // lines 4-5

TEST_F(StrpackTool, ReportsSourceErrorsWithFileAndLineAndWritesNothing) {
  // The duplicate-token case writes 2 as 0x2 first, so hex and decimal ids compare by value. The
  // duplicate-name case reuses NAME from the prologue. The first case gives en-US and de-DE text
  // but none for xx.
  struct Case {
    const char* what;
    std::string body;  // after the prologue: starts on line 6
    const char* message;
  } cases[] = {
      {"missing language", "string 2 A\n  en-US \"a\"\n  de-DE \"a\"\n",
       "src.str:6: error: string A has no text for language xx"},
      {"duplicate token", "string 0x2 A\n  * \"a\"\nstring 2 B\n  * \"b\"\n",
       "src.str:8: error: duplicate token 0x0002 (first used on line 6)"},
      {"duplicate name", "string 2 NAME\n  * \"a\"\n", "src.str:6: error: duplicate string name NAME"},
      {"bad escape", "string 2 A\n  * \"a\\x\"\n", "src.str:7: error: bad escape \\x"},
      {"short \\u escape", "string 2 A\n  * \"\\u12\"\n", "src.str:7: error: \\u needs four hex digits"},
      {"character outside the BMP", "string 2 A\n  * \"\xf0\x9f\x98\x80\"\n",
       "src.str:7: error: character outside the Basic Multilingual Plane"},
      {"broken UTF-8", "string 2 A\n  * \"\xc3\"\n", "src.str:7: error: broken UTF-8"},
      {"missing closing quote", "string 2 A\n  * \"abc\n", "src.str:7: error: missing closing quote"},
      {"text after the quote", "string 2 A\n  * \"abc\" x\n",
       "src.str:7: error: unexpected text after the closing quote"},
      {"unknown language", "string 2 A\n  fr-FR \"a\"\n  * \"a\"\n",
       "src.str:7: error: language fr-FR is not on the languages line"},
      {"language twice", "string 2 A\n  en-US \"a\"\n  en-US \"b\"\n  * \"c\"\n",
       "src.str:8: error: language en-US given twice"},
      {"token 0", "string 0 A\n  * \"a\"\n", "src.str:6: error: string token '0' is not a number in 1..0xFFFF"},
      {"token above 16 bits", "string 0x10000 A\n  * \"a\"\n", "is not a number in 1..0xFFFF"},
      {"name not an identifier", "string 2 9A\n  * \"a\"\n",
       "src.str:6: error: string name '9A' is not a C identifier"},
      {"unknown statement", "strin 2 A\n", "src.str:6: error: unknown statement 'strin'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = std::string(kPrologue) + c.body;
    // Outputs of an earlier good run must not survive a failed one.
    std::ofstream(dir / "out.bin") << "stale";
    std::ofstream(dir / "out.h") << "stale";
    std::string err;
    // Every source error exits with status 1.
    EXPECT_EQ(Compile(source, &err), 1);
    // This is a substring match, so the 0x10000 case checks only the tail of its message.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The stale files written above must be gone: a failed run removes old outputs rather than
    // leaving them.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "out.h"));
  }
}

// The language-name-token must name a string that exists: 7 does not, only 1 does.
TEST_F(StrpackTool, HeaderStatementsAreRequiredAndChecked) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"string 1 A\n  * \"a\"\n", "src.str:1: error: string before the languages line"},
      {"languages en-US\npackage-guid 3e1b4d65-0000-4a7c-9c2e-5a0b9f1d7e11\nstring 1 A\n  * \"a\"\n",
       "error: no language-name-token line"},
      {"languages en-US\nlanguage-name-token 1\nstring 1 A\n  * \"a\"\n", "error: no package-guid line"},
      {"languages en-US\nlanguage-name-token 7\npackage-guid 3e1b4d65-0000-4a7c-9c2e-5a0b9f1d7e11\nstring 1 A\n  * "
       "\"a\"\n",
       "src.str:2: error: language-name-token 7 is not a string"},
      {"languages en-US\nlanguage-name-token 1\npackage-guid 3e1b4d65-0000\nstring 1 A\n  * \"a\"\n",
       "src.str:3: error: package-guid needs one GUID"},
      {"languages en-US en-US\n", "src.str:1: error: language en-US listed twice"},
      {"languages en-US\nlanguage-name-token 1\npackage-guid 3e1b4d65-0000-4a7c-9c2e-5a0b9f1d7e11\n  en-US \"a\"\n"
       "string 1 A\n  * \"a\"\n",
       "src.str:4: error: text outside a string block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::string err;
    EXPECT_EQ(Compile(c.source, &err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // A good source compiles, the header names the ids, and an unchanged header keeps its time stamp.
  std::string err;
  // OK gets its own de-DE text and a `*` text for the other languages.
  std::string good = std::string(kPrologue) + "string 0x7 OK\n  de-DE \"gut\"\n  * \"good\"\n";
  ASSERT_EQ(Compile(good, &err), 0) << err;
  std::ifstream h(dir / "out.h");
  std::string header((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
  // The header pulls in the definition of the EFI_STRING_ID type it uses.
  EXPECT_NE(header.find("#include \"uefi/hii/Packages.h\""), std::string::npos);
  // Each string becomes one line: STR_ plus its name, with the id in four hex digits; NAME's line
  // is directly followed by OK's.
  EXPECT_NE(header.find("inline constexpr EFI_STRING_ID STR_NAME = 0x0001;\n"
                        "inline constexpr EFI_STRING_ID STR_OK = 0x0007;\n"),
            std::string::npos)
      << header;
  auto stamp = fs::last_write_time(dir / "out.h");
  // Back-dating by an hour makes a rewrite visible even if it lands within the file system's
  // time-stamp resolution.
  fs::last_write_time(dir / "out.h", stamp - std::chrono::hours(1));
  ASSERT_EQ(Compile(good, &err), 0) << err;
  // Identical source must leave the header untouched, time stamp included.
  EXPECT_EQ(fs::last_write_time(dir / "out.h"), stamp - std::chrono::hours(1));
  // The package is still written on the second run and must parse cleanly.
  PackageList list = ReadPackageList(ReadBytes(dir / "out.bin"));
  ASSERT_EQ(list.packages.size(), 3u);
  // Index 1 is de-DE, which has its own text.
  EXPECT_EQ(list.packages[1].strings.at(7), u"gut");
  // The packages follow the order of the languages line, and a tag like xx is accepted as it is.
  EXPECT_EQ(list.packages[2].language, "xx");
  // xx has no line of its own, so it gets the `*` text.
  EXPECT_EQ(list.packages[2].strings.at(7), u"good");
}

}  // namespace
