/*
 * Builds raw byte images for the boot option tests: device-path nodes in header-plus-data layout,
 * paths closed by an end node, load options, little-endian order lists, and option names with four
 * upper-case hex digits. The BootOptsTest constructor points the driver globals at a fresh host
 * platform, resets the option state and marks the pool. The destructor releases the option and
 * value-cache state, then fails the test if anything allocated after the mark is still held. The
 * helpers put Boot####, Driver#### and order variables into the host store, read them back, and
 * fill or clear setup value cache slots.
 */
#include "tests/unit/bootopts/BootOptsFixture.h"

#include <cstring>

#include "dxe/bootopts/OptionRecords.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/Memory.h"
#include "platform/host/Variables.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/SetupDataImage.h"

namespace bootoptstest {

namespace {

// Low byte first: 0x1234 gives {0x34, 0x12}.
Bytes U16(UINT16 v) {
  return {UINT8(v), UINT8(v >> 8)};
}

}  // namespace

// The header's 16-bit length covers header and data. It is written after the data is appended, low
// byte at index 2 and high byte at index 3, so 20 data bytes give a length of 24.
Bytes Node(UINT8 type, UINT8 subtype, Bytes data) {
  Bytes node = {type, subtype, 0, 0};
  node.insert(node.end(), data.begin(), data.end());
  node[2] = UINT8(node.size());
  node[3] = UINT8(node.size() >> 8);
  return node;
}

// The end-of-entire-path node carries no data, so its length is just the 4-byte header.
Bytes EndNode() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& node : nodes) path.insert(path.end(), node.begin(), node.end());
  Bytes end = EndNode();
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

// Each UTF-16 unit is stored low byte first and a zero unit ends the name. u"\\x" gives 6 data
// bytes and a 10-byte node.
Bytes FileNode(std::u16string_view path) {
  Bytes data;
  for (char16_t c : path) {
    data.push_back(UINT8(c));
    data.push_back(UINT8(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
}

// The data is the 16-bit device type, two zero bytes, then the description as 8-bit characters
// closed by a NUL.
Bytes BbsNode(UINT16 deviceType, const char* description) {
  Bytes data = U16(deviceType);
  data.push_back(0);
  data.push_back(0);
  for (const char* c = description; *c != 0; ++c) data.push_back(UINT8(*c));
  data.push_back(0);
  return Node(BBS_DEVICE_PATH, BBS_BBS_DP, data);
}

// The PCI node data puts the function byte before the device byte.
Bytes PciNodeBytes(UINT8 device, UINT8 function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

Bytes AtaNode(UINT8 primarySecondary, UINT8 slaveMaster) {
  return Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {primarySecondary, slaveMaster, 0, 0});
}

// The data is the HBA port, then 0xFFFF in the port-multiplier field, then a zero 16-bit LUN.
Bytes SataNodeBytes(UINT16 hbaPort) {
  Bytes data = U16(hbaPort);
  data.insert(data.end(), {0xFF, 0xFF, 0, 0});
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, data);
}

// The 38 data bytes hold the partition number at 0, start 2048 at 4, size 4096 at 12 and the
// 16-byte GUID signature at 20. They end with the GPT partition format and the GUID signature
// type.
Bytes HdNodeBytes(UINT32 partition, const EFI_GUID& signature) {
  Bytes data(38, 0);
  std::memcpy(&data[0], &partition, 4);
  UINT64 start = 2048, size = 4096;
  std::memcpy(&data[4], &start, 8);
  std::memcpy(&data[12], &size, 8);
  std::memcpy(&data[20], &signature, 16);
  data[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  data[37] = SIGNATURE_TYPE_GUID;
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
}

Bytes VendorNode(UINT8 type, UINT8 subtype, const EFI_GUID& guid) {
  Bytes data(sizeof guid);
  std::memcpy(data.data(), &guid, sizeof guid);
  return Node(type, subtype, data);
}

// EfiLoadOptionSize gives the byte count for these three part lengths, and BuildEfiLoadOption
// fills a buffer of exactly that size.
Bytes LoadOption(UINT32 attributes, std::u16string_view description, const Bytes& filePath, const Bytes& optionalData) {
  Bytes out(EfiLoadOptionSize(description.size(), filePath.size(), optionalData.size()));
  BuildEfiLoadOption(attributes, reinterpret_cast<const CHAR16*>(description.data()), description.size(),
                     filePath.data(), filePath.size(), optionalData.data(), optionalData.size(), out.data(),
                     out.size());
  return out;
}

Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes out;
  for (UINT16 n : numbers) {
    Bytes b = U16(n);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Pairs bytes low byte first. An odd trailing byte is ignored, so {1, 0, 2} gives {1}.
std::vector<UINT16> ToOrder(const Bytes& bytes) {
  std::vector<UINT16> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(UINT16(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

// Appends the number as four upper-case hex digits, most significant first: prefix u"Boot" and 10
// give u"Boot000A".
std::u16string OptionName(const char16_t* prefix, UINT16 number) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = prefix;
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
  return name;
}

// The driver globals are reset and pointed at this fixture's platform before the option state is
// reset. The pool mark is taken last, so the destructor's leak check covers only what the test
// itself allocates.
BootOptsTest::BootOptsTest() {
  ResetDriverState();
  Driver.SystemTable = platform.SystemTable();
  Driver.BootServices = platform.BootServices();
  Driver.RuntimeServices = platform.RuntimeServices();
  ResetBootOptionState();
  mark = platform.Pool().Mark();
}

// Options and the value cache are released first so that their blocks are freed. Any block still
// listed after the mark then counts as a leak, and its report fails the test.
BootOptsTest::~BootOptsTest() {
  ReleaseBootOptions();
  ReleaseValueCache();
  EXPECT_EQ(platform.Pool().LeakReport(mark), "");
}

void BootOptsTest::PutBoot(UINT16 number, UINT32 attributes, std::u16string_view description,
                           const Bytes& optionalData) {
  // The file path comes from the description: u"Option" gives \EFI\Option.efi.
  Bytes path = Path({FileNode(u"\\EFI\\" + std::u16string(description) + u".efi")});
  platform.Variables().Put(OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                           LoadOption(attributes, description, path, optionalData));
}

void BootOptsTest::PutDriver(UINT16 number, UINT32 attributes, std::u16string_view description) {
  Bytes path = Path({FileNode(u"\\drivers\\x.efi")});
  platform.Variables().Put(OptionName(u"Driver", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                           LoadOption(attributes, description, path));
}

void BootOptsTest::PutOrder(const char16_t* name, std::initializer_list<UINT16> numbers) {
  platform.Variables().Put(name, EFI_GLOBAL_VARIABLE, kBootVariableAttributes, Order(numbers));
}

std::vector<UINT16> BootOptsTest::StoredOrder(const char16_t* name) {
  auto value = platform.Variables().Get(name, EFI_GLOBAL_VARIABLE);
  return value ? ToOrder(*value) : std::vector<UINT16>{};
}

bool BootOptsTest::HasVariable(std::u16string_view name, const EFI_GUID& guid) {
  return platform.Variables().Find(name, guid) != nullptr;
}

// A counter is a 2-byte little-endian value. A missing variable, or a value of any other size,
// gives nullopt.
std::optional<UINT16> BootOptsTest::Counter(std::u16string_view name, const EFI_GUID& guid) {
  auto value = platform.Variables().Get(name, guid);
  if (!value || value->size() != 2) return std::nullopt;
  return UINT16((*value)[0] | ((*value)[1] << 8));
}

void BootOptsTest::RegisterDriverStrings() {
  std::vector<EFI_HII_HANDLE> handles;
  ASSERT_NE(platform.Hii(), nullptr);
  ASSERT_EQ(platform.Hii()->ImportPackageLists(kDriverStringPackage, kDriverStringPackageSize, nullptr, &handles),
            EFI_SUCCESS);
  // The first handle returned becomes the driver's own HII handle. at() throws if the import
  // returned no handle.
  Driver.OwnHiiHandle = handles.at(0);
}

void BootOptsTest::LoadCacheSlots() {
  constexpr UINTN kSlots = 24;
  // No variable records: every slot starts empty.
  SetupImage.Tables.VariableCount = kSlots;
  // The variable count is set to 24 before loading, so slots 0 to 23 exist, all empty.
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
}

void BootOptsTest::SetCache(UINTN index, const Bytes& bytes) {
  // One zero byte more than the data is allocated, so even an empty value gets a pool buffer.
  // ReplaceCachedValue is told only the data length.
  auto* buffer = static_cast<UINT8*>(AllocZeroPool(bytes.size() + 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ASSERT_EQ(ReplaceCachedValue(index, buffer, bytes.size()), EFI_SUCCESS);
}

void BootOptsTest::ClearCache(UINTN index) {
  // A null buffer with length zero empties the slot.
  ASSERT_EQ(ReplaceCachedValue(index, nullptr, 0), EFI_SUCCESS);
}

std::vector<UINT16> BootOptsTest::CachedOrder(UINTN index) const {
  // The slot's bytes are read as a little-endian order list.
  Span<const UINT8> entry = CachedValue(index);
  return ToOrder(Bytes(entry.begin(), entry.end()));
}

std::vector<UINT16> BootOptsTest::RecordNumbers(const OptionList& list) const {
  std::vector<UINT16> out;
  for (UINTN i = 0; i < list.Count; ++i) out.push_back(list.Records[i].Number);
  return out;
}

}  // namespace bootoptstest
