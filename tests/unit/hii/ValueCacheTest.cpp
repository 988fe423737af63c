// The setup value cache against the host platform's real HII database and
// configuration routing: a form package with a buffer store and a name/value
// store, published by a driver whose config access keeps the stores.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ConfigStrings.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/hii/VariableConfigAccess.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Memory.h"
#include "platform/host/Variables.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "uefi/DevicePath.h"
#include "uefi/hii/Ifr.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

using bootoptstest::Bytes;

// Four GUIDs that differ only in their last byte: the form set, its buffer store, its name/value
// store, and a plain variable that no form uses.
constexpr EFI_GUID kFormSetGuid = {0x5a0e1d1c, 0x7c1b, 0x4f5e, {0x9b, 0x1a, 0x3d, 0x11, 0x42, 0x0c, 0x6e, 0x01}};
constexpr EFI_GUID kBufferGuid = {0x5a0e1d1c, 0x7c1b, 0x4f5e, {0x9b, 0x1a, 0x3d, 0x11, 0x42, 0x0c, 0x6e, 0x02}};
constexpr EFI_GUID kNameValueGuid = {0x5a0e1d1c, 0x7c1b, 0x4f5e, {0x9b, 0x1a, 0x3d, 0x11, 0x42, 0x0c, 0x6e, 0x03}};
constexpr EFI_GUID kPlainGuid = {0x5a0e1d1c, 0x7c1b, 0x4f5e, {0x9b, 0x1a, 0x3d, 0x11, 0x42, 0x0c, 0x6e, 0x04}};

// Indices into the test's variable list. The language, boot order and device security table
// records take their indices from constants in the included headers.
constexpr UINTN kBufferStore = 0;
constexpr UINTN kNameValueStore = 16;
constexpr UINTN kCountedStore = 21;
constexpr UINTN kVariableCount = 26;

// Writes little-endian, low byte first, as IFR fields are laid out.
void Put16(Bytes& b, UINT16 v) {
  b.push_back(UINT8(v));
  b.push_back(UINT8(v >> 8));
}
// Copies the GUID's in-memory bytes, which are the same bytes the IFR and package list headers
// carry.
void PutGuid(Bytes& b, const EFI_GUID& g) {
  const auto* p = reinterpret_cast<const UINT8*>(&g);
  b.insert(b.end(), p, p + sizeof g);
}
// Builds an IFR opcode. The second byte is the total length including the 2-byte header, with 0x80
// set when the opcode opens a scope. An empty body gives length 2. The largest body here is 30
// bytes, so the length never reaches the scope bit.
Bytes Op(UINT8 opcode, bool scope, const Bytes& body) {
  Bytes b{opcode, UINT8((body.size() + 2) | (scope ? 0x80 : 0))};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// One form set: a 2-byte buffer store "TestStore" (varstore 1), a name/value
// store (varstore 2), and a form with a one-byte numeric in the buffer store
// whose standard default is 0x33.
Bytes FormPackageList() {
  // Form set body: GUID, title and help string IDs, then a zero flags byte, so no class GUIDs
  // follow.
  Bytes formSet, varStore, nameValue, form, numeric, ifr;
  PutGuid(formSet, kFormSetGuid);
  Put16(formSet, 2);  // title
  Put16(formSet, 3);  // help
  formSet.push_back(0);
  // Buffer varstore body: GUID, varstore ID 1, size 2, then the ASCII name with its terminating
  // zero. That name must match the record named at the kBufferStore index for the cache to route
  // to this store.
  PutGuid(varStore, kBufferGuid);
  Put16(varStore, 1);
  Put16(varStore, 2);
  for (char c : std::string("TestStore")) varStore.push_back(UINT8(c));
  varStore.push_back(0);
  // A name/value varstore body is the varstore ID followed by the GUID, with no size and no name.
  Put16(nameValue, 2);
  PutGuid(nameValue, kNameValueGuid);
  // Numeric question fields, in order: statement header, question header (question ID 1, varstore
  // 1, offset 0), size flags, then one-byte minimum, maximum and step.
  Put16(form, 1);                                      // form ID
  Put16(form, 4);                                      // title
  for (UINT16 v : {5, 6, 1, 1, 0}) Put16(numeric, v);  // prompt, help, question ID, varstore, offset
  numeric.push_back(0);                                // question flags
  numeric.push_back(0);                                // one-byte numeric
  numeric.insert(numeric.end(), {0, 0xFF, 1});         // minimum, maximum, step
  // The three trailing ends close the numeric's scope, then the form's, then the form set's.
  const Bytes end = Op(0x29, false, {});
  const Bytes standardDefault = Op(0x5B, false, {0, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0x33});  // routed as ALTCFG
  // The form set opens a scope that holds both varstores and the form. The default sits inside the
  // numeric's scope, so it belongs to that question.
  for (const Bytes& part : {Op(0x0E, true, formSet), Op(0x24, false, varStore), Op(0x25, false, nameValue),
                            Op(0x01, true, form), Op(0x07, true, numeric), standardDefault, end, end, end})
    ifr.insert(ifr.end(), part.begin(), part.end());

  // Package list header: GUID, then the UINT32 length of the whole list.
  Bytes list;
  PutGuid(list, kFormSetGuid);
  // The IFR here is 23+32+20+6+17+6+6 = 110 bytes. The list length is then the 20-byte list
  // header, plus the 4-byte forms package header, plus the IFR, plus the 4-byte end package: 138.
  UINT32 length = UINT32(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 + ifr.size() + 4);
  for (int i = 0; i < 4; ++i) list.push_back(UINT8(length >> (8 * i)));
  // A package header packs a 24-bit length (header included) in the low bits and the type in the
  // top byte, here 114 | FORMS << 24.
  UINT32 package = UINT32(4 + ifr.size()) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
  for (int i = 0; i < 4; ++i) list.push_back(UINT8(package >> (8 * i)));
  list.insert(list.end(), ifr.begin(), ifr.end());
  // The end package: length 4 and the END type.
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  return list;
}

// Turns a possibly null CHAR16 string into an empty string, so the callbacks can parse whatever
// the routing passes.
std::u16string Text(const CHAR16* s) {
  return s ? std::u16string(s) : std::u16string();
}

// The driver that owns the stores: answers the routing as firmware drivers
// do, adding its defaults as an ALTCFG section after the values.
struct StoreDriver {
  // The protocol callbacks reach this object through the static current pointer, not through their
  // This argument. Only one instance can be live at a time.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, Callback};
  // The device path installed with the access protocol; the routing matches a store's PATH against
  // it to find this driver.
  Bytes path = bootoptstest::Path({bootoptstest::PciNodeBytes(2, 0)});
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = nullptr;
  // The two bytes of buffer varstore 1, which Extract serialises and Route overwrites.
  Bytes buffer{0x11, 0x22};
  // Name/value elements as Route received them: hex digit strings keyed by element name.
  std::map<std::u16string, std::u16string> elements;  // name -> value digits
  // When set, Extract returns this text as it stands instead of building an answer.
  std::optional<std::u16string> cannedAnswer;
  // Every config string passed to Route, in order, for the tests to inspect.
  std::vector<std::u16string> routed;
  // Whether the cache's driver store state reported Inside during each Extract or Route call.
  std::vector<bool> insideDuringCall;
  static StoreDriver* current;

  // Allocates the answer from boot services pool, so the routing can free it with FreePool. The
  // size counts two bytes per character plus the terminator.
  static EFI_STATUS Answer(const std::u16string& text, EFI_STRING* results) {
    VOID* out = nullptr;
    if (EFI_ERROR(current->bs->AllocatePool(EfiBootServicesData, (text.size() + 1) * 2, &out)))
      return EFI_OUT_OF_RESOURCES;
    std::memcpy(out, text.c_str(), (text.size() + 1) * 2);
    *results = static_cast<EFI_STRING>(out);
    return EFI_SUCCESS;
  }
  // Extract sets progress to the request's start even on success. Block requests go through
  // BlockToConfig over buffer. Anything else is taken as a name/value request.
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* request, EFI_STRING* progress,
                                   EFI_STRING* results) {
    current->insideDuringCall.push_back(CurrentDriverStore().Inside);
    *progress = const_cast<EFI_STRING>(request);
    if (current->cannedAnswer) return Answer(*current->cannedAnswer, results);
    std::u16string req = Text(request);
    size_t offset = req.find(u"&OFFSET=");
    if (offset != std::u16string::npos) {
      EFI_STRING config = nullptr;
      EFI_STRING p = nullptr;
      EFI_STATUS st = current->routing->BlockToConfig(current->routing, request, current->buffer.data(),
                                                      current->buffer.size(), &config, &p);
      if (EFI_ERROR(st)) return st;
      // Appends a second section carrying the request's header with ALTCFG=0000 and all-FF
      // defaults. With buffer {0x11,0x22} the answer reads
      // "<header>&OFFSET=0&WIDTH=2&VALUE=2211&<header>&ALTCFG=0000&OFFSET=0&WIDTH=2&VALUE=FFFF".
      std::u16string answer = Text(config) + u"&" + req.substr(0, offset) + u"&ALTCFG=0000&OFFSET=0&WIDTH=2&VALUE=FFFF";
      current->bs->FreePool(config);
      return Answer(answer, results);
    }
    // The element name is the text after the last '&', e.g. "Speed" for "…&PATH=…&Speed"; the
    // answer appends "=" and its stored digits.
    std::u16string name = req.substr(req.rfind(u'&') + 1);
    auto it = current->elements.find(name);
    if (it == current->elements.end()) return EFI_NOT_FOUND;
    return Answer(req + u"=" + it->second, results);
  }
  // Route records the config. Strings with OFFSET are written into buffer by ConfigToBlock; other
  // strings are read as name/value pairs.
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* config, EFI_STRING* progress) {
    current->insideDuringCall.push_back(CurrentDriverStore().Inside);
    *progress = const_cast<EFI_STRING>(config);
    std::u16string text = Text(config);
    current->routed.push_back(text);
    if (text.find(u"&OFFSET=") != std::u16string::npos) {
      UINTN size = current->buffer.size();
      return current->routing->ConfigToBlock(current->routing, config, current->buffer.data(), &size, progress);
    }
    // "&name=value" pairs after the path.
    size_t at = text.find(u'&', text.find(u"&PATH=") + 1);
    // Walks each "&name=value" after the header, e.g. "&Speed=030201" stores Speed→"030201". The
    // last pair runs to the end because next is npos. A segment whose '=' lies past the next '&'
    // stops the walk.
    while (at != std::u16string::npos && at + 1 < text.size()) {
      size_t eq = text.find(u'=', at);
      size_t next = text.find(u'&', at + 1);
      if (eq == std::u16string::npos || eq > next) break;
      current->elements[text.substr(at + 1, eq - at - 1)] = text.substr(eq + 1, next - eq - 1);
      at = next;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
};
// Set by the fixture constructor before any callback can run, and cleared by the destructor.
StoreDriver* StoreDriver::current = nullptr;

class ValueCacheTest : public bootoptstest::BootOptsTest {
 protected:
  // Installs the device path and config access on a new handle and registers the form package list
  // under it, so routing for the list's stores reaches this driver. The constructor then builds
  // the variable list the cache reads.
  ValueCacheTest() {
    StoreDriver::current = &driver;
    driver.bs = platform.BootServices();
    driver.routing = platform.Hii()->ConfigRouting();
    Driver.ImageHandle = platform.FirmwareImageHandle();
    Driver.HiiDatabase = platform.Hii()->Database();
    Driver.HiiConfigRouting = platform.Hii()->ConfigRouting();
    EXPECT_EQ(platform.BootServices()->InstallMultipleProtocolInterfaces(
                  &driver.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, driver.path.data(),
                  &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &driver.access, nullptr),
              EFI_SUCCESS);
    Bytes list = FormPackageList();
    EFI_HII_HANDLE hii = nullptr;
    EXPECT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver.handle, &hii),
        EFI_SUCCESS);
    // The variable list: an offset list and its records, as the tables hold it.
    image.assign((8 + 4 * kVariableCount + 7) / 8 + kVariableCount * sizeof(VariableRecord) / 8, 0);
    // Layout: a UINT32 count, then one UINT32 byte offset per record, padded to 8 bytes, then the
    // records. For 26 records, (8+104+7)/8 = 14 words, so the records start at byte 112.
    auto* bytes = reinterpret_cast<UINT8*>(image.data());
    UINTN first = (8 + 4 * kVariableCount + 7) / 8 * 8;
    UINT32 count = kVariableCount;
    std::memcpy(bytes, &count, 4);
    for (UINT32 i = 0; i < kVariableCount; ++i) {
      UINT32 offset = UINT32(first + i * sizeof(VariableRecord));
      std::memcpy(bytes + 4 + 4 * i, &offset, 4);
    }
    // Returns the record at an index inside image, so each assignment below writes straight into
    // the tables.
    auto record = [&](UINTN index) -> VariableRecord& {
      return *reinterpret_cast<VariableRecord*>(bytes + first + index * sizeof(VariableRecord));
    };
    // Copies the characters only. Each record is assigned whole first, which leaves Name zero past
    // the copy, so no terminator is written.
    auto name = [](VariableRecord& r, std::u16string_view n) { std::copy(n.begin(), n.end(), r.Name); };
    // The buffer store record ties GUID, name and HII handle to varstore 1 of the registered form
    // set. Its size 2 matches the IFR.
    record(kBufferStore) = VariableRecord{.Guid = kBufferGuid, .HiiHandle = UINT64(hii), .Size = 2};
    name(record(kBufferStore), u"TestStore");
    // The name/value flag sends this record's reads and writes through name/value elements rather
    // than a block.
    record(kNameValueStore) =
        VariableRecord{.Guid = kNameValueGuid, .Flags = kVariableNameValueStore, .HiiHandle = UINT64(hii), .Size = 16};
    // The language and boot order records name the UEFI global variables the cache treats as a
    // position and as a boot order.
    record(kLanguageVariable) = VariableRecord{.Guid = EFI_GLOBAL_VARIABLE};
    name(record(kLanguageVariable), u"PlatformLang");
    record(kBootOrderVariable) = VariableRecord{.Guid = EFI_GLOBAL_VARIABLE};
    name(record(kBootOrderVariable), u"BootOrder");
    // The only record here with the EFI store flag, which the test at 438 uses to make changes
    // count.
    record(kCountedStore) = VariableRecord{.Guid = kPlainGuid, .Flags = kVariableEfiStore};
    name(record(kCountedStore), u"Counted");
    // A record with no flags, used for a value that does not mark the values changed.
    record(kDeviceSecurityTableVariable) = VariableRecord{.Guid = kPlainGuid};
    name(record(kDeviceSecurityTableVariable), u"Table");
    // Points the setup tables at image. ImageSize is in bytes, eight per word. The vector must
    // outlive every cache call, which holding it in the fixture ensures.
    SetupImage.Tables.Image = bytes;
    SetupImage.Tables.ImageSize = image.size() * 8;
    SetupImage.Tables.VariableList = bytes;
    SetupImage.Tables.VariableCount = kVariableCount;
  }
  ~ValueCacheTest() override { StoreDriver::current = nullptr; }

  // Copies the cached entry so the test keeps it after later calls change the cache.
  Bytes Cached(UINTN index) {
    Span<const UINT8> v = CachedValue(index);
    return Bytes(v.begin(), v.end());
  }

  StoreDriver driver;
  std::vector<uint64_t> image;
};

// Load goes through the routing to Extract, whose answer carries both the values and an ALTCFG
// section.
TEST_F(ValueCacheTest, BufferStoreRoundTripsThroughTheRouting) {
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  EXPECT_EQ(Cached(kBufferStore), (Bytes{0x11, 0x22})) << "the ALTCFG defaults after the values are not taken";
  UINT8 wide[4];
  // Reads 4 bytes from offset 1 of the 2-byte store: only byte 1 exists, so the other three come
  // back as 0.
  ASSERT_EQ(GetValue(kBufferStore, 1, 4, wide, false), EFI_SUCCESS);
  EXPECT_EQ(Bytes(wide, wide + 4), (Bytes{0x22, 0, 0, 0})) << "bytes past the store read as 0";

  const Bytes written{0x01, 0x02};
  ASSERT_EQ(WriteStore(kBufferStore, written.data(), written.size()), EFI_SUCCESS);
  ASSERT_EQ(driver.routed.size(), 1u);
  // The written bytes {0x01,0x02} travel as VALUE=0201, the highest-addressed byte first.
  EXPECT_EQ(driver.routed[0].substr(driver.routed[0].find(u"&OFFSET=")), u"&OFFSET=0&WIDTH=2&VALUE=0201");
  ConfigText header;
  AppendConfigHeader(&header, kBufferGuid, u"TestStore", driver.path.data(), driver.path.size());
  EXPECT_EQ(driver.routed[0].substr(0, header.Length()), Text(header.Text()))
      << "GUID, NAME and the whole device path of the store's driver";
  EXPECT_EQ(driver.buffer, written);
  EXPECT_EQ(Cached(kBufferStore), written) << "the entry is read back after the write";
  // Every callback ran while the driver store was marked Inside, and the mark is cleared once the
  // write returns.
  for (bool inside : driver.insideDuringCall) EXPECT_TRUE(inside);
  EXPECT_FALSE(CurrentDriverStore().Inside);

  // The list grows: existing entries stay, new ones are read at once.
  const UINT8* before = CachedValue(kBufferStore).data();
  // Growing by four entries keeps the existing entry's storage, as the unchanged data pointer
  // shows.
  ASSERT_EQ(ResizeValueCache(kVariableCount + 4), EFI_SUCCESS);
  EXPECT_EQ(CachedValue(kBufferStore).data(), before);
  EXPECT_EQ(ValueCacheCount(), kVariableCount + 4);
}

TEST_F(ValueCacheTest, AnswerWithoutOffsetLeavesTheEntryEmpty) {
  ConfigText header;
  AppendConfigHeader(&header, kBufferGuid, u"TestStore", driver.path.data(), driver.path.size());
  // The values' section lacks OFFSET; the ALTCFG section after it has one.
  driver.cannedAnswer =
      Text(header.Text()) + u"&WIDTH=2&VALUE=0201&" + Text(header.Text()) + u"&ALTCFG=0000&OFFSET=0&WIDTH=2&VALUE=0000";
  // Sentinels: the size 7 must be left untouched when no OFFSET section is found.
  UINT8 out[2] = {0xAA, 0xAA};
  UINTN size = 7;
  // The parser takes only the first section and does not look into the ALTCFG section for an
  // OFFSET.
  EXPECT_EQ(ParseBufferResponse(driver.cannedAnswer->c_str(), kMaxConfigChars, 2, out, &size), EFI_NOT_FOUND);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  EXPECT_TRUE(Cached(kBufferStore).empty());
}

// Name/value elements travel as hex digits. A byte array is written highest byte first, while a
// UTF-16 string is written character by character, each as four digits.
TEST_F(ValueCacheTest, NameValueElementsUseTheirDigitOrders) {
  const Bytes speed{0x01, 0x02, 0x03};
  ASSERT_EQ(WriteNameValue(kNameValueStore, u"Speed", speed.data(), speed.size()), EFI_SUCCESS);
  // "Hi there" as UTF-16 bytes. 'H' is 0x0048, so the element starts with "0048", then "0069" for
  // 'i', and so on.
  std::u16string label16 = u"Hi there";
  Bytes label(reinterpret_cast<const UINT8*>(label16.data()),
              reinterpret_cast<const UINT8*>(label16.data()) + 2 * label16.size());
  ASSERT_EQ(WriteNameValue(kNameValueStore, u"Label", label.data(), label.size()), EFI_SUCCESS);
  ASSERT_EQ(driver.routed.size(), 2u);
  // The name/value store's header carries an empty NAME.
  EXPECT_NE(driver.routed[0].find(u"&NAME=&PATH="), std::u16string::npos);
  EXPECT_EQ(driver.elements[u"Speed"], u"030201");
  EXPECT_EQ(driver.elements[u"Label"], u"00480069002000740068006500720065");

  Bytes read(3);
  ASSERT_EQ(ReadNameValue(kNameValueStore, u"Speed", read.size(), read.data()), EFI_SUCCESS);
  EXPECT_EQ(read, speed);
  read.assign(label.size(), 0);
  ASSERT_EQ(ReadNameValue(kNameValueStore, u"Label", read.size(), read.data()), EFI_SUCCESS);
  EXPECT_EQ(read, label);
  // A two-byte buffer is too small for the three-byte Speed element.
  read.assign(2, 0x55);
  EXPECT_EQ(ReadNameValue(kNameValueStore, u"Speed", read.size(), read.data()), EFI_INVALID_PARAMETER)
      << "three bytes do not fit a two-byte element";
  EXPECT_EQ(ReadNameValue(kNameValueStore, u"Missing", read.size(), read.data()), EFI_NOT_FOUND);
  CHAR16* config = nullptr;
  // Converting a block for a name/value store is refused.
  EXPECT_EQ(BlockToConfigForStore(kNameValueStore, u"GUID=", speed.data(), speed.size(), &config), EFI_UNSUPPORTED);
}

TEST_F(ValueCacheTest, LanguageIsAPositionAndIsWrittenAtOnce) {
  // The codes list holds an empty entry between the two semicolons. It takes no position, so fr-FR
  // is position 1 and 2 lies past the list.
  platform.Variables().Put(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, 7,
                           Bytes{'e', 'n', '-', 'U', 'S', ';', ';', 'f', 'r', '-', 'F', 'R', 0});
  platform.Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, Bytes{'e', 'n', '-', 'U', 'S', 0});
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  UINT8 position = 0xFF;
  // The cached value is the index of PlatformLang within PlatformLangCodes: en-US gives 0.
  ASSERT_EQ(GetValue(kLanguageVariable, 0, 1, &position, false), EFI_SUCCESS);
  EXPECT_EQ(position, 0);

  position = 1;
  // Setting position 1 writes fr-FR to PlatformLang at once and drops the cached language.
  ASSERT_EQ(SetValue(kLanguageVariable, 0, 1, &position), EFI_SUCCESS);
  EXPECT_EQ(*platform.Variables().Get(u"PlatformLang", EFI_GLOBAL_VARIABLE), (Bytes{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_FALSE(Driver.CurrentLanguageCached) << "strings are fetched in the new language";
  // The language change flag is consumed by the first TakeLanguageChange.
  EXPECT_TRUE(TakeLanguageChange());
  EXPECT_FALSE(TakeLanguageChange());
  position = 0;
  ASSERT_EQ(GetValue(kLanguageVariable, 0, 1, &position, false), EFI_SUCCESS);
  EXPECT_EQ(position, 1);
  position = 2;
  EXPECT_EQ(SetValue(kLanguageVariable, 0, 1, &position), EFI_INVALID_PARAMETER) << "past the list";
}

TEST_F(ValueCacheTest, BootOrderIsEditedInDisplayOrder) {
  // Boot0002 has no LOAD_OPTION_ACTIVE. After enumeration the cached order shows the disabled
  // marker in its place.
  PutBoot(1, LOAD_OPTION_ACTIVE, u"A");
  PutBoot(2, 0, u"B");
  PutBoot(3, LOAD_OPTION_ACTIVE, u"C");
  PutOrder(u"BootOrder", {1, 2, 3});
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  const UINT16 marker = BootOpts.DisabledBootMarker;
  EXPECT_EQ(bootoptstest::ToOrder(Cached(kBootOrderVariable)), (std::vector<UINT16>{1, marker, 3}));

  // The ordered list's question is wider than the three options: only one
  // entry per option is taken.
  Bytes shown = bootoptstest::Order({3, 2, 1, 0x4444, 0x5555});
  ASSERT_EQ(SetValue(kBootOrderVariable, 0, shown.size(), shown.data()), EFI_SUCCESS);
  EXPECT_EQ(bootoptstest::ToOrder(Cached(kBootOrderVariable)), (std::vector<UINT16>{3, 2, 1}));
  // The saved order lists option 2 by number, not by the marker, and the save leaves Boot0002
  // active.
  SaveOptionChanges();
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{3, 2, 1}));
  EXPECT_EQ((*platform.Variables().Get(u"Boot0002", EFI_GLOBAL_VARIABLE))[0], LOAD_OPTION_ACTIVE);
}

TEST_F(ValueCacheTest, OnlyCountedStoresMarkValuesChanged) {
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  ClearValuesChanged();
  const UINT8 value = 7;
  // Writing offset 3 of an empty entry grows it to 4 bytes, zero-filled below the written byte.
  ASSERT_EQ(SetValue(kDeviceSecurityTableVariable, 3, 1, &value), EFI_SUCCESS);
  EXPECT_FALSE(ValuesChanged());
  EXPECT_EQ(Cached(kDeviceSecurityTableVariable), (Bytes{0, 0, 0, 7})) << "an empty entry grows";
  ASSERT_EQ(SetValue(kCountedStore, 0, 1, &value), EFI_SUCCESS);
  EXPECT_TRUE(ValuesChanged());
  // The change stays in the cache: the Counted variable is still absent from storage.
  EXPECT_FALSE(platform.Variables().Get(u"Counted", kPlainGuid)) << "only a save writes storage";

  // Load Previous Values.
  ASSERT_EQ(RestoreSnapshot(), EFI_SUCCESS);
  // Restoring the snapshot from load returns Counted to its empty entry.
  EXPECT_TRUE(Cached(kCountedStore).empty());
  UINT8 fromDefaults = 0xFF;
  // With the last argument true, reading the empty entry succeeds and gives 0.
  ASSERT_EQ(GetValue(kCountedStore, 0, 1, &fromDefaults, true), EFI_SUCCESS);
  EXPECT_EQ(fromDefaults, 0);
}

TEST_F(ValueCacheTest, FlaggedStoresKeepToTheCacheOrAreNeverWritten) {
  // Byte 112 is where the constructor placed the first record, so indexing from it reaches the
  // live Counted record.
  auto& records = *reinterpret_cast<VariableRecord*>(reinterpret_cast<UINT8*>(image.data()) + 112);
  VariableRecord* counted = &records + kCountedStore;
  platform.Variables().Put(u"Counted", kPlainGuid, 7, Bytes{9});
  // With never-written set, WriteStore reports success but storage keeps its {9}.
  counted->Flags |= kVariableNeverWritten;
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  const Bytes other{1, 2};
  ASSERT_EQ(WriteStore(kCountedStore, other.data(), other.size()), EFI_SUCCESS);
  EXPECT_EQ(*platform.Variables().Get(u"Counted", kPlainGuid), Bytes{9});

  // Cache-only: after SetValue, changing storage behind the cache does not change what ReadStore
  // returns.
  counted->Flags |= kVariableCacheOnly;
  ASSERT_EQ(SetValue(kCountedStore, 0, 2, other.data()), EFI_SUCCESS);
  platform.Variables().Put(u"Counted", kPlainGuid, 7, Bytes{5, 5, 5});
  UINT8* read = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadStore(kCountedStore, &read, &size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(read, read + size), other) << "a cache-only store is never read from storage";
  FreeAndClear(&read);
}

TEST_F(ValueCacheTest, AllocationFailuresLeaveNothingBehind) {
  const Bytes written{0x01, 0x02};
  // Fails the nth pool allocation for n from 1 upward. Each load must either succeed or report out
  // of resources with no cache loaded. The loop ends at the first round in which no allocation
  // failed, since by then every allocation point has been made to fail.
  for (uint64_t nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t failedBefore = platform.Pool().FailedAllocations();
    platform.Pool().FailAllocation(nth);
    EFI_STATUS load = LoadValueCache();
    EXPECT_TRUE(load == EFI_SUCCESS || load == EFI_OUT_OF_RESOURCES) << load;
    EXPECT_EQ(ValueCacheLoaded(), load == EFI_SUCCESS);
    if (load == EFI_SUCCESS) (void)WriteStore(kBufferStore, written.data(), written.size());  // either is fine
    ReleaseValueCache();
    bool failed = platform.Pool().FailedAllocations() != failedBefore;
    // Disarms the injected failure before the next round and before the fixture's own teardown.
    platform.Pool().FailAllocation(0, 0);
    if (!failed) break;
  }
}

// The variable config access serves a plain variable by GUID and NAME from the header.
TEST_F(ValueCacheTest, VariableConfigAccessServesPlainVariables) {
  platform.Variables().Put(u"Plain", kPlainGuid, 3, Bytes{1, 2, 3, 4});
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = VariableConfigAccess();
  ConfigText header;
  AppendConfigHeader(&header, kPlainGuid, u"Plain", driver.path.data(), driver.path.size());
  std::u16string request = Text(header.Text());

  EFI_STRING progress = nullptr;
  EFI_STRING results = nullptr;
  ASSERT_EQ(access->ExtractConfig(access, request.c_str(), &progress, &results), EFI_SUCCESS);
  std::u16string answer = Text(results);
  platform.BootServices()->FreePool(results);
  // The whole 4-byte variable comes back, highest byte first.
  EXPECT_EQ(answer, request + u"&OFFSET=0&WIDTH=4&VALUE=04030201");

  // Writing offset 4, width 2 past the 4-byte variable extends it to 6 bytes.
  std::u16string config = request + u"&OFFSET=4&WIDTH=2&VALUE=0605";
  ASSERT_EQ(access->RouteConfig(access, config.c_str(), &progress), EFI_SUCCESS);
  auto stored = platform.Variables().Find(u"Plain", kPlainGuid);
  // Checked before the Get below is dereferenced.
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*platform.Variables().Get(u"Plain", kPlainGuid), (Bytes{1, 2, 3, 4, 5, 6}));

  // Without a GUID the string is refused by both calls, and progress stays at its start.
  const CHAR16* bad = u"NAME=0050&OFFSET=0";
  EXPECT_EQ(access->RouteConfig(access, bad, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, bad);
  EXPECT_EQ(access->ExtractConfig(access, bad, &progress, &results), EFI_INVALID_PARAMETER);
}

}  // namespace
