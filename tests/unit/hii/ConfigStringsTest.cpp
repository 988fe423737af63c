// The configuration-string parsers on answers other drivers could give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/hii/ConfigStrings.h"

namespace {

// A zero-size request is given one byte so that success still yields a non-null pointer, instead
// of a null from malloc(0) being reported as EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI HeapAllocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI HeapFree(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

// Pool memory for the string builders, from the C heap.
class HeapPool : public ::testing::Environment {
 public:
  // gtest runs this once before any test, so every ConfigText builder and parser that allocates
  // through Driver.BootServices gets C-heap memory.
  void SetUp() override {
    services_.AllocatePool = HeapAllocate;
    services_.FreePool = HeapFree;
    Driver.BootServices = &services_;
  }

 private:
  EFI_BOOT_SERVICES services_{};
};
// gtest owns the environment object; the constant exists only so that registration happens during
// static initialisation.
[[maybe_unused]] ::testing::Environment* const kHeapPool = ::testing::AddGlobalTestEnvironment(new HeapPool);

using Bytes = std::vector<UINT8>;

// NAME=0041 is the character 'A' as four hex digits, and the PATH bytes 7f ff 04 00 are the same
// end node that BuiltStringsUseTheirDigitOrders passes to AppendConfigHeader.
const std::u16string kHeader = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400";

// VALUE digits read as a number and are stored lowest byte first: WIDTH=2 with VALUE=0201 gives
// bytes 01 02. The reported size is the end of the furthest block, so OFFSET=2 plus WIDTH=1 gives
// 3. A block in a section after a second header with ALTCFG is ignored, and "bad block after a
// good one" leaves the buffer as 0xEE even though its first block is valid, so the whole answer is
// checked before the store is written.
TEST(ConfigStrings, BufferAnswersAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::u16string answer;
    EFI_STATUS status;
    Bytes bytes;  // on success: the store (4 bytes) and then the size
    UINTN size;
  } cases[] = {
      {"one block", kHeader + u"&OFFSET=0&WIDTH=2&VALUE=0201", EFI_SUCCESS, {1, 2, 0, 0}, 2},
      {"blocks at their offsets",
       kHeader + u"&OFFSET=2&WIDTH=1&VALUE=0a&OFFSET=0&WIDTH=1&VALUE=Fb",
       EFI_SUCCESS,
       {0xFB, 0, 0x0A, 0},
       3},
      {"empty value", kHeader + u"&OFFSET=0&WIDTH=4&VALUE=", EFI_SUCCESS, {0, 0, 0, 0}, 0},
      {"defaults section skipped",
       kHeader + u"&OFFSET=0&WIDTH=1&VALUE=05&" + kHeader + u"&ALTCFG=0000&OFFSET=1&WIDTH=1&VALUE=09",
       EFI_SUCCESS,
       {5, 0, 0, 0},
       1},
      {"no OFFSET", kHeader + u"&WIDTH=2&VALUE=0201", EFI_NOT_FOUND, {}, 0},
      {"OFFSET only in the defaults",
       kHeader + u"&WIDTH=2&" + kHeader + u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00",
       EFI_NOT_FOUND,
       {},
       0},
      {"no GUID first", u"NAME=0041&PATH=00&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND, {}, 0},
      {"no PATH", u"GUID=00&NAME=0041&OFFSET=0&WIDTH=1&VALUE=01", EFI_NOT_FOUND, {}, 0},
      {"odd digit count", kHeader + u"&OFFSET=0&WIDTH=2&VALUE=201", EFI_INVALID_PARAMETER, {}, 0},
      {"value wider than WIDTH", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=0201", EFI_INVALID_PARAMETER, {}, 0},
      {"block past the store", kHeader + u"&OFFSET=3&WIDTH=2&VALUE=0201", EFI_BAD_BUFFER_SIZE, {}, 0},
      {"offset overflow", kHeader + u"&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=01", EFI_BAD_BUFFER_SIZE, {}, 0},
      {"number too long", kHeader + u"&OFFSET=00000000000000000&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, {}, 0},
      {"bad block after a good one",
       kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=9&WIDTH=1&VALUE=01",
       EFI_BAD_BUFFER_SIZE,
       {},
       0},
      {"garbage in a number", kHeader + u"&OFFSET=0x&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill and size 99 show whether a failing parse wrote anything; on success, "one
    // block" and "empty value" show that bytes no block covers end up zero.
    Bytes out(4, 0xEE);
    UINTN size = 99;
    EXPECT_EQ(ParseBufferResponse(c.answer.c_str(), kMaxConfigChars, out.size(), out.data(), &size), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(out, c.bytes);
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_EQ(out, Bytes(4, 0xEE)) << "the caller's buffer is untouched";
      EXPECT_EQ(size, 99u);
    }
  }
}

TEST(ConfigStrings, AnswersWithoutATerminatorAreRefused) {
  std::u16string answer = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01";
  // The copy stops before the terminator, and the length given as the limit leaves the parsers no
  // room to find one.
  std::vector<CHAR16> unterminated(answer.begin(), answer.end());  // no NUL
  UINT8 out = 0;
  UINTN size = 0;
  EXPECT_EQ(ParseBufferResponse(unterminated.data(), unterminated.size(), 1, &out, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseNameValueResponse(unterminated.data(), unterminated.size(), u"A", 1, &out), EFI_INVALID_PARAMETER);
  // The same text with a limit one character longer, counting the NUL, is accepted.
  EXPECT_EQ(ParseBufferResponse(answer.c_str(), answer.size() + 1, 1, &out, &size), EFI_SUCCESS);
}

TEST(ConfigStrings, NameValueAnswers) {
  struct Case {
    const char* what;
    std::u16string answer;
    UINTN width;
    EFI_STATUS status;
    // A number such as 030201 fills its width lowest byte first, giving 1 2 3, and a short number
    // is padded with zeros. Text such as 00480069 holds four digits per character, giving 'H' 0
    // 'i' 0 zero-filled to the width. Speed is not matched by SpeedUp, and the search stops at the
    // next header.
    Bytes bytes;
  } cases[] = {
      {"number", kHeader + u"&Speed=030201", 3, EFI_SUCCESS, {1, 2, 3}},
      {"number without leading zeros", kHeader + u"&Speed=5&Other=1", 2, EFI_SUCCESS, {5, 0}},
      {"another element first", kHeader + u"&SpeedUp=77&Speed=01", 1, EFI_SUCCESS, {1}},
      {"text", kHeader + u"&Label=00480069", 10, EFI_SUCCESS, {'H', 0, 'i', 0, 0, 0, 0, 0, 0, 0}},
      {"too many digits", kHeader + u"&Speed=010203", 2, EFI_INVALID_PARAMETER, {}},
      {"empty number", kHeader + u"&Speed=", 2, EFI_INVALID_PARAMETER, {}},
      {"text not whole characters", kHeader + u"&Label=004800", 10, EFI_INVALID_PARAMETER, {}},
      {"text too long", kHeader + u"&Label=" + std::u16string(4 * 6, u'1'), 10, EFI_INVALID_PARAMETER, {}},
      {"element missing", kHeader + u"&Other=01", 1, EFI_NOT_FOUND, {}},
      {"only in the next section", kHeader + u"&Other=01&" + kHeader + u"&Speed=01", 1, EFI_NOT_FOUND, {}},
      {"no header", u"Speed=01", 1, EFI_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases naming &Label= ask for Label and all the others ask for Speed, so "element missing"
    // looks for Speed and finds only Other.
    std::u16string name = c.answer.find(u"&Label=") != std::u16string::npos ? u"Label" : u"Speed";
    Bytes out(c.width, 0xEE);
    EXPECT_EQ(ParseNameValueResponse(c.answer.c_str(), kMaxConfigChars, name.c_str(), c.width, out.data()), c.status);
    // On failure the output keeps its 0xEE fill.
    EXPECT_EQ(out, c.status == EFI_SUCCESS ? c.bytes : Bytes(c.width, 0xEE));
  }
}

TEST(ConfigStrings, BuiltStringsUseTheirDigitOrders) {
  ConfigText text;
  // The GUID fields are stored lowest byte first, so in memory its bytes run 00 11 22 and on to
  // ff, which is the GUID=00112233445566778899aabbccddeeff text of kHeader.
  const EFI_GUID guid = {0x33221100, 0x5544, 0x7766, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  const UINT8 path[] = {0x7f, 0xff, 0x04, 0x00};
  AppendConfigHeader(&text, guid, u"A", path, sizeof path);
  const UINT8 two[] = {0x01, 0x02};
  AppendBufferConfig(&text, 0x1a, two, sizeof two);
  const UINT8 nine[] = {0xab, 0, 'x', 0, 'y', 0, 'z', 0, 0x01};
  AppendNameValueConfig(&text, u"N", nine, sizeof nine);
  // The buffer block prints OFFSET 0x1a as 1a in lowercase and the bytes 01 02 as VALUE=0201,
  // highest byte first. The name/value element reads pairs of bytes as 16-bit units in uppercase,
  // so ab 00 becomes 00AB and the odd last byte 01 becomes 0001.
  EXPECT_EQ(std::u16string(text.Text()), kHeader + u"&OFFSET=1a&WIDTH=2&VALUE=0201&N=00AB00780079007A0001&");
}

TEST(ConfigStrings, VariableRequestsNameAGuidAndAName) {
  EFI_GUID guid{};
  CHAR16 name[4];
  UINTN rest = 0;
  const std::u16string good = u"GUID=00112233445566778899aabbccddeeff&NAME=00410042&OFFSET=0";
  // The name buffer holds 4 characters, so "AB" fits with its terminator and rest is left at the
  // '&' after the name.
  ASSERT_EQ(ParseGuidAndName(good.c_str(), kMaxConfigChars, &guid, name, 4, &rest), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"AB");
  EXPECT_EQ(good.substr(rest), u"&OFFSET=0");
  // GUID digits fill the structure in byte order, so the last two digits, ff, land in byte 15.
  EXPECT_EQ(reinterpret_cast<const UINT8*>(&guid)[15], 0xff);
  // The refused requests have a short GUID, a name that is not whole four-digit characters, an
  // empty name, no GUID, a four-character name with no room for its terminator in 4 CHAR16s, and a
  // GUID with two extra digits.
  for (const char16_t* bad : {u"GUID=0011&NAME=0041", u"GUID=00112233445566778899aabbccddeeff&NAME=041",
                              u"GUID=00112233445566778899aabbccddeeff&NAME=", u"NAME=0041",
                              u"GUID=00112233445566778899aabbccddeeff&NAME=0041004200430044",
                              u"GUID=00112233445566778899aabbccddeeff00&NAME=0041"})
    EXPECT_EQ(ParseGuidAndName(bad, kMaxConfigChars, &guid, name, 4, &rest), EFI_INVALID_PARAMETER)
        << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
}

}  // namespace
