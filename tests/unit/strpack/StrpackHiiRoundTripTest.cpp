// The package list strpack built from Sample.str, registered with the host
// platform's HII database and read back through EFI_HII_STRING_PROTOCOL the
// way the driver fetches its own texts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SampleStrings.h"  // generated from Sample.str by the build
#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"

namespace {

constexpr EFI_GUID kDriverProtocol = {0x5742e0f1, 0x1b1e, 0x4d0a, {0x9e, 0x5f, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

class StrpackHiiRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(SAMPLE_PACKAGE, std::ios::binary);
    list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(list.size(), sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    static int driverInterface;
    EFI_HANDLE driver = bs.NewHandle(kDriverProtocol, &driverInterface);
    auto* db = hii.Database();
    ASSERT_EQ(
        db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver, &handle),
        EFI_SUCCESS);
  }

  // GetString the way the driver does it: ask for the size, then fetch.
  EFI_STATUS Fetch(const char* language, EFI_STRING_ID id, std::u16string* text) {
    auto* s = hii.String();
    UINTN size = 0;
    EFI_STATUS status = s->GetString(s, language, handle, id, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    std::vector<CHAR16> buffer(size / sizeof(CHAR16));
    status = s->GetString(s, language, handle, id, buffer.data(), &size, nullptr);
    if (status == EFI_SUCCESS) *text = std::u16string(buffer.data());
    return status;
  }

  hosthii::testing::MiniBootServices bs;
  hosthii::HostHii hii{bs.Table()};
  std::vector<uint8_t> list;
  EFI_HII_HANDLE handle = nullptr;
};

TEST_F(StrpackHiiRoundTrip, EveryLanguageAndTokenReadsBackThroughTheStringProtocol) {
  auto* s = hii.String();
  char languages[64] = {};
  UINTN size = sizeof languages;
  ASSERT_EQ(s->GetLanguages(s, handle, languages, &size), EFI_SUCCESS);
  EXPECT_STREQ(languages, "en-US;fr-FR;ja-JP");

  struct Case {
    const char* language;
    EFI_STRING_ID id;
    std::u16string text;
  } cases[] = {
      {"en-US", STR_SETUP_TITLE, u"Quenby Setup Utility"},
      {"fr-FR", STR_SETUP_TITLE, u"Utilitaire de configuration Quenby"},
      {"ja-JP", STR_SETUP_TITLE, u"Quenby セットアップ"},
      {"fr-FR", STR_LANGUAGE_NAME, u"Français"},
      {"ja-JP", STR_ESCAPES, u"say \"hi\"\\ \n\r\t\u00e9\u4e2d#not a comment"},
      {"fr-FR", STR_FAR_AWAY, u"loin"},
      {"en-US", STR_FAR_AWAY, u"far"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.id));
    std::u16string text;
    ASSERT_EQ(Fetch(c.language, c.id, &text), EFI_SUCCESS);
    EXPECT_EQ(text, c.text);
  }
  // Ids in the gaps, past the last string, and a language the package does not have.
  std::u16string text;
  EXPECT_EQ(Fetch("en-US", 3, &text), EFI_NOT_FOUND);
  EXPECT_EQ(Fetch("en-US", 0x12f, &text), EFI_NOT_FOUND);
  EXPECT_EQ(Fetch("en-US", STR_FAR_AWAY + 1, &text), EFI_NOT_FOUND);
  EXPECT_EQ(Fetch("de-DE", STR_SETUP_TITLE, &text), EFI_INVALID_LANGUAGE);
}

}  // namespace
