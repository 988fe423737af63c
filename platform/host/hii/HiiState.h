// Internal state shared by the host HII protocols (not for use outside
// platform/host/hii).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/hii/Glyphs.h"
#include "platform/host/hii/StringPackage.h"
#include "uefi/Base.h"
#include "uefi/BootServices.h"
#include "uefi/RuntimeServices.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiImage.h"
#include "uefi/protocol/HiiString.h"

namespace hosthii {

struct Package {
  std::vector<UINT8> bytes;              // the whole package, header included
  std::shared_ptr<StringTable> strings;  // decoded form of a string package

  UINT8 Type() const { return bytes[3]; }
  const EFI_HII_PACKAGE_HEADER* Header() const { return reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(bytes.data()); }
  const EFI_GUID* GuidOfGuidPackage() const {
    return reinterpret_cast<const EFI_GUID*>(bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER));
  }
};

struct PackageList {
  EFI_HII_HANDLE handle = nullptr;
  EFI_GUID guid{};
  EFI_HANDLE driverHandle = nullptr;
  std::vector<Package> packages;  // without the END package

  // Size of the list as exported: header, packages and END.
  size_t ExportSize() const;
  void ExportTo(UINT8* out) const;
  // The device path of the device path package, or empty.
  std::vector<UINT8> DevicePathPackage() const;
};

struct NotifyRecord {
  EFI_HANDLE handle;
  UINT8 packageType;
  bool hasGuid;
  EFI_GUID guid;
  EFI_HII_DATABASE_NOTIFY function;
  EFI_HII_DATABASE_NOTIFY_TYPE kinds;
};

// A question that keeps its value in a storage, with its defaults.
struct StorageQuestion {
  UINT16 offset = 0;                                // buffer and EFI variable storages
  std::u16string name;                              // name/value storages
  UINT16 width = 0;                                 // bytes
  std::vector<std::pair<UINT16, UINT64>> defaults;  // (default store id, value)
};

// A storage declared by a form package (IFR varstore opcodes).
struct Storage {
  enum class Kind { Buffer, Efi, NameValue } kind;
  UINT16 id = 0;
  EFI_GUID guid{};
  std::string name;  // ASCII; empty for name/value storages
  UINT16 size = 0;
  UINT32 attributes = 0;                   // EFI variable storages
  std::vector<StorageQuestion> questions;  // in IFR order
  std::vector<UINT16> defaultStores;       // default store ids the form set declares
};

class HiiState {
 public:
  explicit HiiState(EFI_BOOT_SERVICES* bs);

  template <typename P>
  struct Table {
    P protocol;
    HiiState* self;
  };
  Table<EFI_HII_DATABASE_PROTOCOL> database;
  Table<EFI_HII_STRING_PROTOCOL> string;
  Table<EFI_HII_FONT_PROTOCOL> font;
  Table<EFI_HII_CONFIG_ROUTING_PROTOCOL> routing;
  Table<EFI_HII_IMAGE_PROTOCOL> image;

  template <typename P>
  static HiiState* From(const P* protocol) {
    return protocol ? reinterpret_cast<const Table<P>*>(protocol)->self : nullptr;
  }

  // --- database (Database.cpp)
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE driverHandle, EFI_HII_HANDLE* handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* list);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID* guid, UINTN* length, EFI_HII_HANDLE* handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size, EFI_HII_PACKAGE_LIST_HEADER* buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 type, const EFI_GUID* guid, EFI_HII_DATABASE_NOTIFY fn,
                                   EFI_HII_DATABASE_NOTIFY_TYPE kinds, EFI_HANDLE* notifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE notifyHandle);
  EFI_STATUS FindKeyboardLayouts(UINT16* length, EFI_GUID* guids);
  EFI_STATUS GetKeyboardLayout(const EFI_GUID* guid, UINT16* length, EFI_HII_KEYBOARD_LAYOUT* layout);
  EFI_STATUS SetKeyboardLayout(const EFI_GUID* guid);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driverHandle);

  // --- strings (String.cpp)
  EFI_STATUS NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id, const CHAR8* language, const CHAR16* languageName,
                       const CHAR16* text, const EFI_FONT_INFO* font);
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING out, UINTN* size,
                       EFI_FONT_INFO** font);
  EFI_STATUS SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language, const CHAR16* text,
                       const EFI_FONT_INFO* font);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8* out, UINTN* size);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8* primary, CHAR8* out, UINTN* size);
  // A string for internal users (font rendering): the given language, or the
  // first language of the list when language is null.
  EFI_STATUS LookupString(EFI_HII_HANDLE handle, const CHAR8* language, EFI_STRING_ID id, std::u16string& out);

  // --- font (Font.cpp)
  EFI_STATUS StringToImage(EFI_HII_OUT_FLAGS flags, const CHAR16* text, const EFI_FONT_DISPLAY_INFO* info,
                           EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y, EFI_HII_ROW_INFO** rows, UINTN* rowCount,
                           UINTN* columns);
  EFI_STATUS StringIdToImage(EFI_HII_OUT_FLAGS flags, EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language,
                             const EFI_FONT_DISPLAY_INFO* info, EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y,
                             EFI_HII_ROW_INFO** rows, UINTN* rowCount, UINTN* columns);
  EFI_STATUS GetGlyph(CHAR16 c, const EFI_FONT_DISPLAY_INFO* info, EFI_IMAGE_OUTPUT** blt, UINTN* baseline);
  EFI_STATUS GetFontInfo(EFI_FONT_HANDLE* fontHandle, const EFI_FONT_DISPLAY_INFO* in, EFI_FONT_DISPLAY_INFO** out,
                         const CHAR16* text);
  // The glyph of c from the simple font packages, else the built-in font;
  // false (with a box of the right width in g) when no font has it.
  bool FindGlyph(CHAR16 c, Glyph& g) const;

  // --- images (Image.cpp)
  EFI_STATUS NewImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID* id, const EFI_IMAGE_INPUT* image);
  EFI_STATUS GetImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID id, EFI_IMAGE_INPUT* image);
  EFI_STATUS SetImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID id, const EFI_IMAGE_INPUT* image);
  EFI_STATUS DrawImage(EFI_HII_DRAW_FLAGS flags, const EFI_IMAGE_INPUT* image, EFI_IMAGE_OUTPUT** blt, UINTN x,
                       UINTN y);
  EFI_STATUS DrawImageId(EFI_HII_DRAW_FLAGS flags, EFI_HII_HANDLE handle, EFI_IMAGE_ID id, EFI_IMAGE_OUTPUT** blt,
                         UINTN x, UINTN y);

  // --- configuration routing (ConfigRouting.cpp)
  EFI_STATUS ExtractConfig(const CHAR16* request, EFI_STRING* progress, EFI_STRING* results);
  EFI_STATUS ExportConfig(EFI_STRING* results);
  EFI_STATUS RouteConfig(const CHAR16* config, EFI_STRING* progress);
  EFI_STATUS BlockToConfig(const CHAR16* request, const UINT8* block, UINTN blockSize, EFI_STRING* config,
                           EFI_STRING* progress);
  EFI_STATUS ConfigToBlock(const CHAR16* response, UINT8* block, UINTN* blockSize, EFI_STRING* progress);
  EFI_STATUS GetAltConfig(const CHAR16* response, const EFI_GUID* guid, const CHAR16* name,
                          const EFI_DEVICE_PATH_PROTOCOL* path, const UINT16* altId, EFI_STRING* altResponse);

  // --- helpers
  void* Allocate(size_t size);
  void Free(void* p);
  EFI_STRING PoolString(std::u16string_view s);
  std::shared_ptr<PackageList> Find(EFI_HII_HANDLE handle) const;
  void Notify(EFI_HII_DATABASE_NOTIFY_TYPE kind, const PackageList& list, const Package& package);
  // Removes the packages of list for which leaves is true, announcing each
  // (REMOVE_PACK) while it is still in the list.
  void RemovePackages(PackageList& list, const std::function<bool(const Package&)>& leaves);
  // The device path the list belongs to: its device path package, else the
  // device path protocol on its driver handle.
  std::vector<UINT8> DevicePathOf(const PackageList& list) const;
  // The storages the list's form packages declare, with the questions that
  // use them (names of name/value questions read from the list's strings).
  std::vector<Storage> StoragesOf(const PackageList& list);

  // A change of the database while a package notification runs. Firmware
  // takes the database lock around notifications: its release build lets a
  // nested change through but leaves the TPL raised behind it (nothing at
  // TPL_CALLBACK runs any more), its debug build stops on an assertion. The
  // host refuses the change as a rule breach.
  EFI_STATUS RefuseChangeInsideNotification(const char* what);
  // Package notifications running now.
  int notifying = 0;
  std::function<EFI_STATUS(EFI_STATUS, const std::string&)> violation;

  EFI_BOOT_SERVICES* bs;
  // Variables of EFI variable storages; routing to them fails without it.
  EFI_RUNTIME_SERVICES* rt = nullptr;
  std::vector<std::shared_ptr<PackageList>> lists;
  std::vector<NotifyRecord> notifies;
  uintptr_t nextHandle = 0;
  bool haveCurrentLayout = false;
  EFI_GUID currentLayout{};
};

// The protocol tables, filled with the entry points of each file.
EFI_HII_DATABASE_PROTOCOL MakeDatabaseProtocol();
EFI_HII_STRING_PROTOCOL MakeStringProtocol();
EFI_HII_FONT_PROTOCOL MakeFontProtocol();
EFI_HII_CONFIG_ROUTING_PROTOCOL MakeConfigRoutingProtocol();
EFI_HII_IMAGE_PROTOCOL MakeImageProtocol();

// Checks an image package's blocks and palettes (Image.cpp).
EFI_STATUS ValidateImagePackage(const std::vector<UINT8>& bytes);

// Validates one package list and splits it into packages (END excluded).
EFI_STATUS ParsePackageList(const UINT8* data, size_t size, std::vector<Package>& out);

// Validation of each package's own contents; used by ParsePackageList.
EFI_STATUS ValidatePackage(Package& package);

}  // namespace hosthii
