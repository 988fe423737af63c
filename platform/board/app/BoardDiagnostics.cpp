/*
 * Checks, in a test mode, what the driver did to the system at its entry. BeginEntryDiagnostics
 * runs before the driver: it turns the checks on only when the kDemoTestModePath marker file can
 * be read from the ESP, and records ConsoleInHandle, the number of form browsers and the first
 * one's interface. ReportEntryDiagnostics runs afterwards: it finds the driver's loaded image and
 * logs the system table, the form browsers and the driver's HII strings against those records. The
 * table's checksum field is only zeroed while it is computed.
 */
#include "platform/board/app/BoardDiagnostics.h"

#include "platform/board/BoardIds.h"
#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "platform/board/EspFile.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiPackageList.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace board {
namespace {

// The string ID looked up in each language by ReportOwnStrings.
constexpr EFI_STRING_ID kSetupTitleToken = 4;

// Handles carrying `protocol` (pool buffer in *handles, freed by the caller);
// 0 when there are none.
UINTN HandlesWith(EFI_BOOT_SERVICES* bs, const EFI_GUID& protocol, EFI_HANDLE** handles) {
  UINTN count = 0;
  *handles = nullptr;
  // LocateHandleBuffer allocates the array; on failure *handles is reset so callers free only what
  // they got.
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &protocol, nullptr, &count, handles))) {
    *handles = nullptr;
    return 0;
  }
  return count;
}

// The driver's image: the loaded image whose device is the board volume and
// whose file path is FvFile(driver file).
EFI_HANDLE FindDriverImage(EFI_BOOT_SERVICES* bs, const BoardVolume& volume, EFI_LOADED_IMAGE_PROTOCOL** loaded) {
  EFI_HANDLE* handles = nullptr;
  UINTN count = HandlesWith(bs, EFI_LOADED_IMAGE_PROTOCOL_GUID, &handles);
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && !found; ++i) {
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&image))))
      continue;
    const EFI_DEVICE_PATH_PROTOCOL* path = image->FilePath;
    // The image's first file path node must be a PIWG firmware-file node long enough to hold
    // FvFileName before that GUID is read.
    if (image->DeviceHandle != volume.handle || !path || path->Type != MEDIA_DEVICE_PATH ||
        path->SubType != MEDIA_PIWG_FW_FILE_DP ||
        DevicePathNodeLength(path) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
      continue;
    if (reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(path)->FvFileName != kDriverFileGuid) continue;
    // The first matching handle is taken, and the loop stops there.
    found = handles[i];
    *loaded = image;
  }
  if (handles) bs->FreePool(handles);
  return found;
}

bool InImage(const EFI_LOADED_IMAGE_PROTOCOL* image, const void* start, UINTN size) {
  if (!image || !start) return false;
  UINTN base = reinterpret_cast<UINTN>(image->ImageBase);
  UINTN at = reinterpret_cast<UINTN>(start);
  // Checks that [start, start+size) lies inside the image, comparing size first and then the
  // offset, so no sum is formed. Base 0x1000, ImageSize 0x2000, start 0x2F00, size 0x200: offset
  // 0x1F00 exceeds 0x1E00, so false.
  return at >= base && size <= image->ImageSize && at - base <= image->ImageSize - size;
}

// Logs one string with every character outside printable ASCII (which the
// debug log would turn into '?') written as \uXXXX.
void PrintString(EFI_SYSTEM_TABLE* st, EFI_STRING_ID token, const char* language, const CHAR16* text) {
  CHAR16 line[200];
  UINTN used = 0;
  for (UINTN i = 0; text[i] && used + 7 < sizeof(line) / sizeof(line[0]); ++i) {
    CHAR16 c = text[i];
    if (c >= 0x20 && c < 0x7f)
      line[used++] = c;
    else
      used += Format(line + used, sizeof(line) / sizeof(line[0]) - used, "\\u%04X", unsigned(c));
  }
  line[used] = 0;
  Log("board: entry check: driver string %u %a \"%s\"\n", unsigned(token), language, line);
}

// The driver may point ConsoleInHandle at the text input it found; the table
// must stay consistent: that handle carries the table's ConIn, and the
// checksum covers the change.
void ReportSystemTable(EFI_SYSTEM_TABLE* st, const EntryDiagnostics& diagnostics) {
  void* input = nullptr;
  // The handle counts only when its Simple Text Input interface is the very pointer in ConIn.
  bool carriesConIn =
      st->ConsoleInHandle && st->ConIn &&
      !EFI_ERROR(st->BootServices->HandleProtocol(st->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &input)) &&
      input == st->ConIn;
  UINT32 stored = st->Hdr.CRC32;
  UINT32 computed = 0;
  // The header's CRC32 is computed over HeaderSize bytes with the field zeroed, and the stored
  // value is put back right after.
  st->Hdr.CRC32 = 0;
  EFI_STATUS status = st->BootServices->CalculateCrc32(st, st->Hdr.HeaderSize, &computed);
  st->Hdr.CRC32 = stored;
  Log("board: entry check: system table ConsoleInHandle %a, %a ConIn, checksum %a\n",
      st->ConsoleInHandle == diagnostics.consoleInBefore ? "unchanged" : "changed",
      carriesConIn ? "carries" : "does NOT carry", !EFI_ERROR(status) && computed == stored ? "right" : "wrong");
}

// Compares the form browsers now installed with what was seen before the driver: whether the
// recorded firmware interface is still installed, how many interfaces lie inside the driver image,
// and which one LocateProtocol returns. The last handle with an in-image interface is then looked
// for among the PostScreenProtocol handles.
void ReportFormBrowsers(EFI_SYSTEM_TABLE* st, const EntryDiagnostics& diagnostics,
                        const EFI_LOADED_IMAGE_PROTOCOL* driver) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_HANDLE* handles = nullptr;
  UINTN count = HandlesWith(bs, EFI_FORM_BROWSER2_PROTOCOL_GUID, &handles);
  Log("board: entry check: form browsers before the driver %u, after %u\n", unsigned(diagnostics.browsersBefore),
      unsigned(count));
  bool firmwareGone = true;
  UINTN inDriver = 0;
  EFI_HANDLE driverBrowserHandle = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void* browser = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_FORM_BROWSER2_PROTOCOL_GUID, &browser))) continue;
    if (browser == diagnostics.firmwareBrowser) firmwareGone = false;
    if (InImage(driver, browser, sizeof(EFI_FORM_BROWSER2_PROTOCOL))) {
      ++inDriver;
      driverBrowserHandle = handles[i];
    }
  }
  if (handles) bs->FreePool(handles);
  // A null firmwareBrowser means no browser existed before the driver.
  Log("board: entry check: the firmware's form browser %a\n", !diagnostics.firmwareBrowser ? "was never installed"
                                                              : firmwareGone               ? "is gone"
                                                                                           : "is still installed");
  Log("board: entry check: form browsers inside the driver image %u of %u\n", unsigned(inDriver), unsigned(count));

  void* located = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &located);
  Log("board: entry check: LocateProtocol form browser: %r, %a the driver image\n", status,
      InImage(driver, located, sizeof(EFI_FORM_BROWSER2_PROTOCOL)) ? "inside" : "outside");

  // The driver installs its form browser beside PostScreenProtocol.
  UINTN onPostScreenHandle = 0;
  // handles was freed above and is reused for the second lookup.
  count = HandlesWith(bs, kPostScreenProtocolGuid, &handles);
  for (UINTN i = 0; i < count; ++i)
    if (driverBrowserHandle && handles[i] == driverBrowserHandle) ++onPostScreenHandle;
  if (handles) bs->FreePool(handles);
  Log("board: entry check: PostScreenProtocol handles %u, the driver's form browser on one of them: %a\n",
      unsigned(count), onPostScreenHandle ? "yes" : "no");
}

// The driver's package list in the HII database: the string package list
// whose GUID is that of the list published on the image handle.
EFI_HII_HANDLE FindRegisteredList(EFI_SYSTEM_TABLE* st, EFI_HII_DATABASE_PROTOCOL* database,
                                  const EFI_HII_PACKAGE_LIST_HEADER* published) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  UINTN size = 0;
  // A zero-sized query learns the byte size of the handle array; anything but EFI_BUFFER_TOO_SMALL
  // means there is no list to look at.
  EFI_STATUS status = database->ListPackageLists(database, EFI_HII_PACKAGE_STRINGS, nullptr, &size, nullptr);
  EFI_HII_HANDLE* lists = nullptr;
  if (status != EFI_BUFFER_TOO_SMALL ||
      EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, reinterpret_cast<void**>(&lists)))) {
    Log("board: entry check: the HII database lists no string packages: %r\n", status);
    return nullptr;
  }
  status = database->ListPackageLists(database, EFI_HII_PACKAGE_STRINGS, nullptr, &size, lists);
  // A failed second call leaves count 0, and the log then reports 0 lists.
  UINTN count = EFI_ERROR(status) ? 0 : size / sizeof(EFI_HII_HANDLE);
  UINTN matches = 0;
  bool sameBytes = false;
  EFI_HII_HANDLE own = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    UINTN exportSize = 0;
    EFI_HII_PACKAGE_LIST_HEADER* exported = nullptr;
    // Each list is exported with the same two-call pattern; lists that fail are skipped.
    if (database->ExportPackageLists(database, lists[i], &exportSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
        EFI_ERROR(bs->AllocatePool(EfiBootServicesData, exportSize, reinterpret_cast<void**>(&exported))))
      continue;
    if (!EFI_ERROR(database->ExportPackageLists(database, lists[i], &exportSize, exported)) &&
        exportSize >= sizeof(*exported) && exported->PackageListGuid == published->PackageListGuid) {
      ++matches;
      own = lists[i];
      // sameBytes reflects the last list with the GUID; bytes are compared only when the sizes
      // agree.
      sameBytes = exportSize == published->PackageLength && __builtin_memcmp(exported, published, exportSize) == 0;
    }
    bs->FreePool(exported);
  }
  bs->FreePool(lists);
  Log("board: entry check: HII database: %u of %u string package lists are %g, exported %a the published list\n",
      unsigned(matches), unsigned(count), &published->PackageListGuid,
      sameBytes ? "byte for byte equal to" : "different from");
  // No match, or more than one, gives null, so strings are never read from an ambiguous list.
  return matches == 1 ? own : nullptr;
}

// Logs the package list published on the driver's image handle, finds the same list in the HII
// database, then reads the driver's languages and its title string in en-US and fr-FR; it stops at
// the first missing piece.
void ReportOwnStrings(EFI_SYSTEM_TABLE* st, EFI_HANDLE driverHandle, const EFI_LOADED_IMAGE_PROTOCOL* driver) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_HII_PACKAGE_LIST_HEADER* published = nullptr;
  // The HII package list protocol's interface is the list header itself, so PackageLength gives
  // the size checked against the image.
  EFI_STATUS status =
      bs->HandleProtocol(driverHandle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, reinterpret_cast<void**>(&published));
  if (EFI_ERROR(status) || !published) {
    Log("board: entry check: no HII package list on the driver's image handle: %r\n", status);
    return;
  }
  Log("board: entry check: HII package list %g of %u bytes on the driver's image handle, %a the driver image\n",
      &published->PackageListGuid, unsigned(published->PackageLength),
      InImage(driver, published, published->PackageLength) ? "inside" : "outside");

  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  status = bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&database));
  if (!EFI_ERROR(status))
    status = bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&strings));
  if (EFI_ERROR(status)) {
    Log("board: entry check: HII database or string protocol: %r\n", status);
    return;
  }
  EFI_HII_HANDLE own = FindRegisteredList(st, database, published);
  if (!own) return;

  CHAR8 languages[160] = {};
  // One byte is kept back so languages stays zero-terminated for the log.
  UINTN size = sizeof(languages) - 1;
  status = strings->GetLanguages(strings, own, languages, &size);
  if (EFI_ERROR(status))
    Log("board: entry check: driver string languages: %r\n", status);
  else
    Log("board: entry check: driver string languages %a\n", languages);

  static const char* const kLanguages[] = {"en-US", "fr-FR"};
  for (const char* language : kLanguages) {
    CHAR16 text[160];
    // GetString takes the buffer size in bytes.
    size = sizeof(text);
    status = strings->GetString(strings, language, own, kSetupTitleToken, text, &size, nullptr);
    if (EFI_ERROR(status))
      Log("board: entry check: driver string %u %a: %r\n", unsigned(kSetupTitleToken), language, status);
    else
      PrintString(st, kSetupTitleToken, language, text);
  }
}

}  // namespace

void BeginEntryDiagnostics(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, EntryDiagnostics* diagnostics) {
  *diagnostics = EntryDiagnostics{};
  void* marker = nullptr;
  UINTN size = 0;
  // The marker's content is not used; reading it, up to 256 bytes, only turns the checks on.
  if (EFI_ERROR(ReadEspFile(st, image, kDemoTestModePath, 256, &marker, &size))) return;
  st->BootServices->FreePool(marker);
  diagnostics->enabled = true;
  diagnostics->consoleInBefore = st->ConsoleInHandle;

  EFI_HANDLE* handles = nullptr;
  diagnostics->browsersBefore = HandlesWith(st->BootServices, EFI_FORM_BROWSER2_PROTOCOL_GUID, &handles);
  // The first browser found before the driver runs is recorded as the firmware's.
  if (handles) {
    st->BootServices->HandleProtocol(handles[0], &EFI_FORM_BROWSER2_PROTOCOL_GUID, &diagnostics->firmwareBrowser);
    st->BootServices->FreePool(handles);
  }
}

void ReportEntryDiagnostics(EFI_SYSTEM_TABLE* st, const BoardVolume& volume, const EntryDiagnostics& diagnostics) {
  if (!diagnostics.enabled) return;
  EFI_LOADED_IMAGE_PROTOCOL* driver = nullptr;
  // Without the driver's loaded image none of the checks can run.
  EFI_HANDLE driverHandle = FindDriverImage(st->BootServices, volume, &driver);
  if (!driverHandle) {
    Log("board: entry check: the driver's image is not loaded\n");
    return;
  }
  Log("board: entry check: driver image at %lx, %lu bytes\n", UINT64(reinterpret_cast<UINTN>(driver->ImageBase)),
      UINT64(driver->ImageSize));
  // The three reports run in this order; each logs its own failures and none stops the others.
  ReportSystemTable(st, diagnostics);
  ReportFormBrowsers(st, diagnostics, driver);
  ReportOwnStrings(st, driverHandle, driver);
}

}  // namespace board
