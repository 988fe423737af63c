/*
 * These tests exercise the host config routing protocol against a fake driver that owns one 8-byte
 * storage. SetUp installs a device path and the driver's config access on a handle and registers a
 * form package list with an 8-byte varstore "Setup" under it, so a header built from that GUID,
 * name and path routes to the driver. The driver's own callbacks call back into the routing's
 * BlockToConfig and ConfigToBlock, so one round trip covers both routing and conversion. The tests
 * cover value byte order, the progress reported for malformed or unowned strings, the joining of
 * several requests, export, and the choice of ALTCFG sections.
 */
#include "platform/host/hii/ConfigString.h"
#include "tests/unit/hosthii/HiiTestSupport.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"

namespace hosthii::test {
namespace {

constexpr EFI_GUID kStoreGuid = {0x8e3f1a2b, 0x5c6d, 0x4e7f, {0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07}};

// A header with GUID, NAME and PATH built from the raw device path bytes.
std::u16string Header(const EFI_GUID& guid, std::u16string_view name, const Bytes& path) {
  return BuildConfigHeader(guid, name, path.data(), path.size());
}

// A driver's EFI_HII_CONFIG_ACCESS_PROTOCOL over an 8-byte storage, built the
// way drivers build theirs: on BlockToConfig and ConfigToBlock.
struct FakeDriver {
  // Self reinterprets the protocol pointer as the driver, which holds only while access stays the
  // first member.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, Callback};
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  Bytes store = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // lastRequest is "(null)" after a null request and empty when Extract was never called.
  std::u16string lastRequest, lastConfig;
  std::u16string header;  // of its storage
  // When set, Extract fails with this status and reports progress at the first "&OFFSET" of the
  // request.
  EFI_STATUS failWith = EFI_SUCCESS;

  static FakeDriver* Self(const EFI_HII_CONFIG_ACCESS_PROTOCOL* p) {
    return reinterpret_cast<FakeDriver*>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(p));
  }
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* request,
                                   EFI_STRING* progress, EFI_STRING* results) {
    FakeDriver* d = Self(This);
    d->lastRequest = request ? request : u"(null)";
    // A null request asks for everything the driver keeps.
    std::u16string all = d->header + u"&OFFSET=0&WIDTH=8";
    if (!request) request = all.c_str();
    if (d->failWith != EFI_SUCCESS) {
      *progress = const_cast<EFI_STRING>(request) + d->lastRequest.find(u"&OFFSET");
      return d->failWith;
    }
    return d->routing->BlockToConfig(d->routing, request, d->store.data(), d->store.size(), results, progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* config,
                                 EFI_STRING* progress) {
    FakeDriver* d = Self(This);
    d->lastConfig = config;
    // ConfigToBlock reads the block size from size and updates it through this pointer.
    UINTN size = d->store.size();
    return d->routing->ConfigToBlock(d->routing, config, d->store.data(), &size, progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
};

class ConfigRoutingTest : public HiiTest {
 protected:
  // Registers the driver under a handle that carries device path 0x42. The header built from it is
  // the one every owned request uses.
  void SetUp() override {
    routing = hii.ConfigRouting();
    driver.routing = routing;
    EFI_HANDLE h = bs.NewHandle(EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
    bs.Table()->InstallProtocolInterface(&h, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         &driver.access);
    Register(PackageList(kListGuid, {FormsWithVarStore(kListGuid, kStoreGuid, 8, "Setup")}), h);
    header = Header(kStoreGuid, u"Setup", path);
    driver.header = header;
  }

  // Copies a pool string returned by the routing and frees it; null gives an empty string.
  std::u16string Take(EFI_STRING s) {
    std::u16string out = s ? s : u"";
    if (s) bs.Table()->FreePool(s);
    return out;
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  FakeDriver driver;
  Bytes path = DevicePath(0x42);
  std::u16string header;
};

TEST_F(ConfigRoutingTest, BlockToConfigAndBack_ValueIsTheBytesInReverseOrder) {
  // Each VALUE is the bytes of its range in reverse, as lowercase hex: bytes 01 02 03 04 give
  // "04030201", and A7 B8 give "b8a7".
  const Bytes block = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xA7, 0xB8};
  std::u16string request = header + u"&OFFSET=0&WIDTH=4&OFFSET=6&WIDTH=2";
  EFI_STRING config = nullptr;
  EFI_STRING progress = nullptr;
  ASSERT_EQ(routing->BlockToConfig(routing, request.c_str(), block.data(), block.size(), &config, &progress),
            EFI_SUCCESS);
  EXPECT_EQ(progress, request.c_str() + request.size());
  std::u16string text = Take(config);
  EXPECT_EQ(text, header + u"&OFFSET=0&WIDTH=4&VALUE=04030201&OFFSET=6&WIDTH=2&VALUE=b8a7");

  // Only bytes 0 to 3 and 6 to 7 are written; 4 and 5 keep their 0xEE.
  Bytes back(8, 0xEE);
  UINTN size = back.size();
  ASSERT_EQ(routing->ConfigToBlock(routing, text.c_str(), back.data(), &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(back, (Bytes{0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xA7, 0xB8}));
  EXPECT_EQ(size, 7u) << "the index of the last byte written";

  // Upper-case digits and a short VALUE (high bytes zero) are accepted.
  std::u16string resp = header + u"&OFFSET=2&WIDTH=3&VALUE=AbC";
  size = back.size();
  ASSERT_EQ(routing->ConfigToBlock(routing, resp.c_str(), back.data(), &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(back, (Bytes{0x01, 0x02, 0xBC, 0x0A, 0x00, 0xEE, 0xA7, 0xB8}));

  // A block too small reports the size needed.
  Bytes small(4);
  size = small.size();
  // The text writes up to byte 7, so the block must be 8 bytes.
  EXPECT_EQ(routing->ConfigToBlock(routing, text.c_str(), small.data(), &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
}

TEST_F(ConfigRoutingTest, MalformedConfigStringsAreRefusedWithProgress) {
  const Bytes block(8, 0);
  // A case uses this value to mean that progress ends at the last character of the text.
  constexpr size_t kEnd = ~size_t(0);  // progress at the end of the text
  // For "no width" and "value in a request", header.size()+17 points just past
  // "&OFFSET=0&WIDTH=1", at the element that fails.
  struct Case {
    const char* what;
    std::u16string text;
    bool toBlock;  // ConfigToBlock, else BlockToConfig
    EFI_STATUS status;
    size_t progress;  // index into text
  } cases[] = {
      {"no header", u"OFFSET=0&WIDTH=1", false, EFI_INVALID_PARAMETER, 0},
      {"short GUID", u"GUID=1234&NAME=&PATH=", false, EFI_INVALID_PARAMETER, 0},
      {"odd PATH digits", header.substr(0, header.size() - 1) + u"&OFFSET=0&WIDTH=1", false, EFI_INVALID_PARAMETER, 0},
      // Past the block: the reference firmware leaves progress at the end.
      {"no width", header + u"&OFFSET=0&WIDTH=1&OFFSET=2", false, EFI_INVALID_PARAMETER, header.size() + 17},
      {"past the block", header + u"&OFFSET=0&WIDTH=1&OFFSET=7&WIDTH=2", false, EFI_DEVICE_ERROR, kEnd},
      {"offset overflows", header + u"&OFFSET=ffffffffffffffff&WIDTH=2", false, EFI_DEVICE_ERROR, kEnd},
      {"17 digit offset", header + u"&OFFSET=10000000000000000&WIDTH=2", false, EFI_INVALID_PARAMETER, header.size()},
      {"value in a request", header + u"&OFFSET=0&WIDTH=1&VALUE=00", false, EFI_INVALID_PARAMETER, header.size() + 17},
      {"trailing junk", header + u"&OFFSET=0&WIDTH=1x", false, EFI_INVALID_PARAMETER, header.size()},
      {"missing value", header + u"&OFFSET=0&WIDTH=1", true, EFI_INVALID_PARAMETER, header.size()},
      {"empty value", header + u"&OFFSET=0&WIDTH=1&VALUE=", true, EFI_INVALID_PARAMETER, header.size()},
      {"value without width", header + u"&OFFSET=0&WIDTH=0&VALUE=12", true, EFI_INVALID_PARAMETER, header.size()},
      {"name/value pair", header + u"&Timeout=0005", true, EFI_INVALID_PARAMETER, header.size()},
      {"offset + width wraps", header + u"&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=0", true, EFI_INVALID_PARAMETER,
       header.size()},
  };
  // On every failure the config output must stay null.
  for (const Case& c : cases) {
    EFI_STRING progress = nullptr;
    EFI_STRING config = nullptr;
    Bytes out(8);
    UINTN size = out.size();
    EFI_STATUS st =
        c.toBlock ? routing->ConfigToBlock(routing, c.text.c_str(), out.data(), &size, &progress)
                  : routing->BlockToConfig(routing, c.text.c_str(), block.data(), block.size(), &config, &progress);
    EXPECT_EQ(st, c.status) << c.what;
    EXPECT_EQ(progress, c.text.c_str() + (c.progress == kEnd ? c.text.size() : c.progress)) << c.what;
    EXPECT_EQ(config, nullptr) << c.what;
  }
  EFI_STRING progress = nullptr, config = nullptr;
  // A null block or a null request is refused outright.
  EXPECT_EQ(routing->BlockToConfig(routing, header.c_str(), nullptr, 0, &config, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->BlockToConfig(routing, nullptr, block.data(), 8, &config, &progress), EFI_INVALID_PARAMETER);
  // No failure path leaves a pool allocation behind.
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

TEST_F(ConfigRoutingTest, ExtractAndRouteReachTheOwningDriver) {
  // A bare header asks for every question of the storage: none of the
  // fixture's forms use it, so the bare header is the answer and the driver
  // is not asked.
  EFI_STRING progress = nullptr, results = nullptr;
  ASSERT_EQ(routing->ExtractConfig(routing, header.c_str(), &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(driver.lastRequest, u"");
  EXPECT_EQ(Take(results), header);
  EXPECT_EQ(progress, header.c_str() + header.size());

  // Two requests in one string: answers joined with '&'.
  std::u16string two = header + u"&OFFSET=1&WIDTH=1&" + header + u"&OFFSET=7&WIDTH=1";
  ASSERT_EQ(routing->ExtractConfig(routing, two.c_str(), &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(Take(results), header + u"&OFFSET=1&WIDTH=1&VALUE=22&" + header + u"&OFFSET=7&WIDTH=1&VALUE=88");

  std::u16string config = header + u"&OFFSET=2&WIDTH=2&VALUE=BEEF";
  // BEEF at offset 2 is stored as EF BE, low byte first.
  ASSERT_EQ(routing->RouteConfig(routing, config.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(driver.lastConfig, config);
  EXPECT_EQ(driver.store, (Bytes{0x11, 0x22, 0xEF, 0xBE, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(progress, config.c_str() + config.size());

  // Nobody owns these: the failure points at the start of the failing request.
  struct Case {
    std::u16string text;
    bool extract;  // ExtractConfig, else RouteConfig
    EFI_STATUS status;
    size_t progress;
  } misses[] = {
      {Header(kStoreGuid, u"Setup", DevicePath(0x43)) + u"&OFFSET=0&WIDTH=1", true, EFI_NOT_FOUND, 0},
      {Header(kStoreGuid, u"Setup", DevicePath(0x43)) + u"&OFFSET=0&WIDTH=1&VALUE=00", false, EFI_NOT_FOUND, 0},
      {header + u"&OFFSET=0&WIDTH=1&" + Header(kStoreGuid, u"Setup", DevicePath(9)), true, EFI_NOT_FOUND,
       header.size() + 18},
      {header + u"&OFFSET=0&WIDTH=1&VALUE=00&" + Header(kStoreGuid, u"Setup", DevicePath(9)), false, EFI_NOT_FOUND,
       header.size() + 27},
      {u"GUID=zz", true, EFI_INVALID_PARAMETER, 0},
      {u"GUID=zz", false, EFI_INVALID_PARAMETER, 0},
  };
  // Results must stay null on every miss.
  for (const Case& c : misses) {
    results = nullptr;
    EFI_STATUS st = c.extract ? routing->ExtractConfig(routing, c.text.c_str(), &progress, &results)
                              : routing->RouteConfig(routing, c.text.c_str(), &progress);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(progress, c.text.c_str() + c.progress);
    EXPECT_EQ(results, nullptr);
  }

  // A driver's failure comes back with its progress mapped into the caller's string.
  driver.failWith = EFI_DEVICE_ERROR;
  std::u16string second = header + u"&OFFSET=0&WIDTH=1&" + header + u"&OFFSET=3&WIDTH=1";
  EXPECT_EQ(routing->ExtractConfig(routing, second.c_str(), &progress, &results), EFI_DEVICE_ERROR);
  EXPECT_EQ(progress, second.c_str() + header.size());
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

TEST_F(ConfigRoutingTest, ExportConfigCollectsEveryStorage) {
  EFI_STRING results = nullptr;
  // Export asks the driver with a null request and gets all 8 bytes back as one VALUE, highest
  // byte first.
  ASSERT_EQ(routing->ExportConfig(routing, &results), EFI_SUCCESS);
  EXPECT_EQ(driver.lastRequest, u"(null)") << "each driver is asked for everything it keeps";
  EXPECT_EQ(Take(results), header + u"&OFFSET=0&WIDTH=8&VALUE=8877665544332211");
}

TEST_F(ConfigRoutingTest, GetAltConfig_PicksTheCurrentOrAnAlternativeConfiguration) {
  // A second storage under the list GUID with NAME "Other", placed after the Setup sections in the
  // same response.
  std::u16string other = Header(kListGuid, u"Other", path);
  std::u16string resp = header + u"&OFFSET=0&WIDTH=1&VALUE=01&" + header + u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00&" +
                        header + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=7f&" + other + u"&OFFSET=0&WIDTH=1&VALUE=aa";
  auto* dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  // No alt ID picks the section without ALTCFG, and an alt ID picks the matching ALTCFG section.
  // Either way the returned text has no ALTCFG element, and an absent ID gives not found.
  struct Case {
    const EFI_GUID* guid;
    const CHAR16* name;
    std::optional<UINT16> alt;
    EFI_STATUS status;
    std::u16string expect;
  } cases[] = {
      {&kStoreGuid, u"Setup", std::nullopt, EFI_SUCCESS, header + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {&kStoreGuid, u"Setup", 0, EFI_SUCCESS, header + u"&OFFSET=0&WIDTH=1&VALUE=00"},
      {&kStoreGuid, u"Setup", 1, EFI_SUCCESS, header + u"&OFFSET=0&WIDTH=1&VALUE=7f"},
      {&kStoreGuid, u"Setup", 2, EFI_NOT_FOUND, u""},
      {&kListGuid, nullptr, std::nullopt, EFI_SUCCESS, other + u"&OFFSET=0&WIDTH=1&VALUE=aa"},
      {&kListGuid, u"Setup", std::nullopt, EFI_NOT_FOUND, u""},
  };
  // A null name still finds the Other section under the list GUID, but the name Setup under that
  // GUID finds nothing.
  for (const Case& c : cases) {
    EFI_STRING out = nullptr;
    UINT16 alt = c.alt.value_or(0);
    EXPECT_EQ(routing->GetAltConfig(routing, resp.c_str(), c.guid, c.name, dp, c.alt ? &alt : nullptr, &out), c.status);
    EXPECT_EQ(Take(out), c.expect);
  }
  EFI_STRING out = nullptr;
  // An empty ALTCFG value is refused.
  std::u16string bad = header + u"&ALTCFG=&OFFSET=0";
  EXPECT_EQ(routing->GetAltConfig(routing, bad.c_str(), nullptr, nullptr, nullptr, nullptr, &out),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hosthii::test
