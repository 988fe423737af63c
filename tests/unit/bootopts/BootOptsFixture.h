// Test support for the boot option model on the host platform: load-option
// and device-path builders, and a fixture that points the driver at a fresh
// platform (with its Unicode collation protocol) and the setup value cache
// slots the option model uses.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "dxe/bootopts/BootOptions.h"
#include "platform/host/Platform.h"

namespace bootoptstest {

using Bytes = std::vector<uint8_t>;

Bytes EndNode();
// A path of the given nodes followed by the end node.
Bytes Path(std::initializer_list<Bytes> nodes);
Bytes FileNode(std::u16string_view path);
Bytes BbsNode(UINT16 deviceType, const char* description = "");
Bytes PciNodeBytes(UINT8 device, UINT8 function);
Bytes AtaNode(UINT8 primarySecondary, UINT8 slaveMaster);
Bytes SataNodeBytes(UINT16 hbaPort);
Bytes HdNodeBytes(UINT32 partition, const EFI_GUID& signature);  // GPT partition
Bytes VendorNode(UINT8 type, UINT8 subtype, const EFI_GUID& guid);
Bytes Node(UINT8 type, UINT8 subtype, Bytes data);

Bytes LoadOption(UINT32 attributes, std::u16string_view description, const Bytes& filePath,
                 const Bytes& optionalData = {});
Bytes Order(std::initializer_list<UINT16> numbers);
std::vector<UINT16> ToOrder(const Bytes& bytes);

std::u16string OptionName(const char16_t* prefix, UINT16 number);

class BootOptsTest : public ::testing::Test {
 protected:
  BootOptsTest();
  ~BootOptsTest() override;

  void PutBoot(UINT16 number, UINT32 attributes, std::u16string_view description = u"Option",
               const Bytes& optionalData = {});
  void PutDriver(UINT16 number, UINT32 attributes, std::u16string_view description = u"Driver");
  void PutOrder(const char16_t* name, std::initializer_list<UINT16> numbers);
  std::vector<UINT16> StoredOrder(const char16_t* name);  // empty when missing
  bool HasVariable(std::u16string_view name, const EFI_GUID& guid = EFI_GLOBAL_VARIABLE);
  std::optional<UINT16> Counter(std::u16string_view name, const EFI_GUID& guid);

  // Registers the driver's string package with the platform's HII as the
  // driver's own package list.
  void RegisterDriverStrings();

  // The setup value cache with its 24 slots (BootOrder 7, LegacyDevOrder 8,
  // DriverOrder 23), as the driver loads it at entry.
  void LoadCacheSlots();
  void SetCache(UINTN index, const Bytes& bytes);
  void ClearCache(UINTN index);
  std::vector<UINT16> CachedOrder(UINTN index) const;

  std::vector<UINT16> RecordNumbers(const OptionList& list) const;

  host::HostPlatform platform;
  uint64_t mark = 0;
};

}  // namespace bootoptstest
