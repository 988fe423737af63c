// Device-path texts, BBS class names and SATA port names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dxe/bootopts/DeviceNames.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "tests/unit/bootopts/BootOptsFixture.h"

namespace bootoptstest {
namespace {

// A GUID whose text form is easy to check in the expected strings.
const EFI_GUID kGpt = {0x0123abcd, 0x4567, 0x89ef, {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}};

// Unlike HdNodeBytes, this sets the partition format, signature type and signature bytes itself.
// An empty signature leaves those 16 bytes zero, and start and size stay zero.
Bytes HdNode(UINT32 partition, UINT8 mbrType, UINT8 signatureType, const Bytes& signature) {
  Bytes data(38, 0);
  std::memcpy(&data[0], &partition, 4);
  if (!signature.empty()) std::memcpy(&data[20], signature.data(), signature.size());
  data[36] = mbrType;
  data[37] = signatureType;
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
}
Bytes GuidBytes(const EFI_GUID& guid) {
  Bytes b(16);
  std::memcpy(b.data(), &guid, 16);
  return b;
}
// The expected texts never show this node, so the printer emits nothing for the ACPI root.
Bytes AcpiRoot() {
  return Node(ACPI_DEVICE_PATH, ACPI_DP, {0xd0, 0x41, 0x03, 0x0a, 0, 0, 0, 0});
}

// Copies the text and frees it with FreeAndClear, so each call's allocation is gone before the
// fixture's leak check. Null becomes u"<null>" for comparison.
std::u16string Take(CHAR16* text) {
  if (text == nullptr) return u"<null>";
  std::u16string copy(text);
  FreeAndClear(&text);
  return copy;
}

struct TextCase {
  const char* name;
  Bytes path;
  std::u16string text;
};

class DevicePathTexts : public BootOptsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DevicePathTexts, PrintNodeAfterNode) {
  const TextCase& c = GetParam();
  // Only the start of the path is passed, so the path's own end node must stop the walk.
  EXPECT_EQ(Take(DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(c.path.data()))), c.text);
}

// In these texts most known nodes end with a backslash, while HD and file-path nodes, unknown
// nodes and the instance end do not. The instance end prints "|" and a type 0xFF node prints
// nothing. A GPT signature prints as a lower-case GUID, and an MBR signature {CD, AB, 34, 12} as
// the little-endian value 1234ABCD. A node too short for its fields falls back to the Type/SubType
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathTexts,
    ::testing::Values(
        TextCase{"GptPartitionOnAtaDisk",
                 Path({AcpiRoot(), PciNodeBytes(0x1F, 2), AtaNode(1, 1), HdNode(1, 2, 2, GuidBytes(kGpt))}),
                 u"PCI(1F|2)\\ATA(Sec,Sl)\\HD(Part1,Sig0123abcd-4567-89ef-abcd-ef0123456789)"},
        TextCase{"MbrPartition",
                 Path({PciNodeBytes(0x13, 0), AtaNode(0, 0), HdNode(2, 1, 1, {0xCD, 0xAB, 0x34, 0x12})}),
                 u"PCI(13|0)\\ATA(Pri,Ma)\\HD(Part2,Sig1234ABCD)"},
        TextCase{"PartitionWithoutSignature", Path({HdNode(3, 1, 0, {})}), u"HD(Part3,MBRType=01,SigType=00)"},
        TextCase{"VendorNodes",
                 Path({VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGpt),
                       VendorNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, kGpt),
                       VendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kGpt)}),
                 u"VenHw(0123abcd-4567-89ef-abcd-ef0123456789)\\VenMsg(0123abcd-4567-89ef-abcd-ef0123456789)\\"
                 u"VenMedia(0123abcd-4567-89ef-abcd-ef0123456789)\\"},
        TextCase{
            "BusNodes",
            Path({Node(HARDWARE_DEVICE_PATH, HW_PCCARD_DP, {3}), Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {2, 0, 1, 0}),
                  Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {0x1a, 0}),
                  Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP,
                       {0xb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}),
            u"Pccard(Socket 3)\\SCSI(2,1)\\USB(1a,0)\\CDROM(Entryb)\\"},
        TextCase{"FilePathPrintsItsName", Path({PciNodeBytes(0x14, 0), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
                 u"PCI(14|0)\\\\EFI\\BOOT\\BOOTX64.EFI"},
        TextCase{"OtherNodesByNumber", Path({SataNodeBytes(2), Node(0x05, 0x01, {2, 0, 0, 0, 0})}),
                 u"DevicePath(Type 3, SubType 12)DevicePath(Type 5, SubType 1)"},
        TextCase{"InstanceEndAndTypeFF",
                 Path({PciNodeBytes(1, 0), {0x7F, 0x01, 4, 0}, {0xFF, 0x00, 4, 0}, PciNodeBytes(2, 0)}),
                 u"PCI(1|0)\\|PCI(2|0)\\"},
        TextCase{"NodeTooShortForItsFields", Path({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {})}),
                 u"DevicePath(Type 1, SubType 1)"},
        TextCase{"NodeShorterThanHeaderIsMalformed", Bytes{1, 1, 2, 0, 0x7F, 0xFF, 4, 0}, u"<null>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePathTextBounds, StopAtTheGivenSizeAndBuffer) {
  Bytes path = Path({PciNodeBytes(0x1F, 2), PciNodeBytes(0x1F, 3)});
  CHAR16 text[64];
  // The second node runs past the 10 bytes given: only the first is printed.
  EXPECT_EQ(FormatDevicePathText(path.data(), 10, text, 64), 10u);
  EXPECT_EQ(std::u16string(text), u"PCI(1F|2)\\");
  // A small buffer truncates and stays terminated.
  FormatDevicePathText(path.data(), path.size(), text, 5);
  // A 5-unit buffer holds four characters and the terminator.
  EXPECT_EQ(std::u16string(text), u"PCI(");
}

class DeviceNames : public BootOptsTest {
 protected:
  // The names these tests expect come from the driver's string package, so it is registered before
  // each test.
  DeviceNames() { RegisterDriverStrings(); }
  // Each path is kept in a heap buffer that the fixture owns, so the installed device-path pointer
  // stays valid for the whole test. Each call installs on a new handle.
  EFI_HANDLE Disk(const Bytes& path) {
    paths.push_back(std::make_unique<Bytes>(path));
    EFI_HANDLE handle = nullptr;
    platform.BootServices()->InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                      paths.back()->data());
    return handle;
  }
  std::vector<std::unique_ptr<Bytes>> paths;
};

TEST_F(DeviceNames, BbsTypeNamesComeFromTheStringPackage) {
  // Types 4 and 0xFF have no name and give null.
  const std::pair<UINT16, std::u16string> cases[] = {{1, u"FDD"},    {2, u"HDD"},      {3, u"CDROM"},
                                                     {4, u"<null>"}, {5, u"USB"},      {6, u"Embedded Network"},
                                                     {0x80, u"BEV"}, {0xFF, u"<null>"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(Take(BbsTypeName(type)), name) << "type " << type;
}

TEST_F(DeviceNames, SataPortNamesFollowTheBoardTable) {
  const struct {
    Bytes path;
    std::u16string name;
  } cases[] = {
      {Path({AcpiRoot(), PciNodeBytes(0x1F, 2), SataNodeBytes(2)}), u"<null>"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), SataNodeBytes(2)}), u"SATA2"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), SataNodeBytes(4)}), u"SATA4"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), SataNodeBytes(6)}), u"<null>"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), AtaNode(1, 1)}), u"SATA3"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), AtaNode(1, 0)}), u"SATA1"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0), AtaNode(0xFF, 0xFF)}), u"<null>"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 5), SataNodeBytes(1)}), u"SATA5"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 5), AtaNode(0, 0)}), u"SATA4"},
      {Path({AcpiRoot(), PciNodeBytes(0x1C, 0), PciNodeBytes(0x13, 0), SataNodeBytes(0)}), u"SATA0"},
      {Path({AcpiRoot(), PciNodeBytes(0x13, 0)}), u"<null>"},
  };
  // In these cases only PCI device 0x13 yields names, and 0x1F yields none. On function 0, SATA
  // ports 2 and 4 give SATA2 and SATA4, while port 6 gives none. ATA (1,1) gives SATA3 and ATA
  // (1,0) gives SATA1. On function 5, SATA port 1 gives SATA5 and ATA (0,0) gives SATA4. A 0x13
  // node behind a 0x1C bridge still gives SATA0. A path that ends at the PCI node gives none.
  for (const auto& c : cases) EXPECT_EQ(Take(SataPortName(Disk(c.path))), c.name);
  EFI_HANDLE noPath = nullptr;
  int dummy = 0;
  const EFI_GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  platform.BootServices()->InstallProtocolInterface(&noPath, &other, EFI_NATIVE_INTERFACE, &dummy);
  // A handle without the device-path protocol gives null.
  EXPECT_EQ(SataPortName(noPath), nullptr);
}

}  // namespace
}  // namespace bootoptstest
