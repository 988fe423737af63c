/*
 * Finds the ACPI 2.0 RSDP among the system table's configuration tables, follows it to the XSDT
 * and walks the XSDT's 64-bit entries. It prints one line for each table with the BGRT signature:
 * status, image type, offsets, whether the table's bytes sum to zero, and whether the image
 * address holds a BMP with its size. A missing RSDP, an invalid XSDT or no BGRT entry all end in a
 * single "none" line.
 */
#include "platform/board/demo-loader/BgrtReport.h"

#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "uefi/Acpi.h"
#include "uefi/Bmp.h"

namespace board {

namespace {

// ACPI checksums make all bytes of a table add to zero modulo 256; UINT8 wraps, so 0xF0 + 0x20
// gives 0x10.
UINT8 Sum(const UINT8* bytes, UINTN size) {
  UINT8 sum = 0;
  for (UINTN i = 0; i < size; ++i) sum = UINT8(sum + bytes[i]);
  return sum;
}

const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* FindRsdp(EFI_SYSTEM_TABLE* st) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (st->ConfigurationTable[i].VendorGuid == EFI_ACPI_20_TABLE_GUID)
      return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(st->ConfigurationTable[i].VendorTable);
  return nullptr;
}

// The XSDT's tables in order; null when there is no ACPI 2.0 root.
const EFI_ACPI_DESCRIPTION_HEADER* Xsdt(const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp) {
  // XsdtAddress exists only from RSDP revision 2; earlier roots carry only the 32-bit RSDT, which
  // is not followed.
  if (rsdp == nullptr || rsdp->Signature != EFI_ACPI_RSDP_SIGNATURE || rsdp->Revision < 2 || rsdp->XsdtAddress == 0)
    return nullptr;
  auto* xsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(rsdp->XsdtAddress));
  if (xsdt->Signature != EFI_ACPI_XSDT_SIGNATURE || xsdt->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return nullptr;
  return xsdt;
}

void PrintOne(EFI_SYSTEM_TABLE* st, const EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE* bgrt) {
  // Length must cover the BGRT's fixed fields before they are summed; a shorter table is reported
  // as INVALID.
  bool checksumOk =
      bgrt->Header.Length >= sizeof(*bgrt) && Sum(reinterpret_cast<const UINT8*>(bgrt), bgrt->Header.Length) == 0;
  auto* bmp = reinterpret_cast<const BMP_IMAGE_HEADER*>(UINTN(bgrt->ImageAddress));
  bool isBmp = bmp != nullptr && bmp->CharB == 'B' && bmp->CharM == 'M';
  PrintAndLog(st, "demo-loader: BGRT status %u, type %u, offset %u,%u, checksum %a, image %a %ux%u, %u bytes\n",
              unsigned(bgrt->Status), unsigned(bgrt->ImageType), unsigned(bgrt->ImageOffsetX),
              unsigned(bgrt->ImageOffsetY), checksumOk ? "valid" : "INVALID", isBmp ? "BMP" : "NOT-BMP",
              isBmp ? unsigned(bmp->PixelWidth) : 0u, isBmp ? unsigned(bmp->PixelHeight) : 0u,
              isBmp ? unsigned(bmp->Size) : 0u);
}

}  // namespace

// Every BGRT of the XSDT: the firmware in front of this driver may have
// published one of its own.
void PrintBgrtReport(EFI_SYSTEM_TABLE* st) {
  const EFI_ACPI_DESCRIPTION_HEADER* xsdt = Xsdt(FindRsdp(st));
  UINTN found = 0;
  if (xsdt != nullptr) {
    const UINT8* entries = reinterpret_cast<const UINT8*>(xsdt) + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
    // Entries follow the 36-byte header, eight bytes each: a Length of 52 gives (52 − 36) / 8 = 2
    // tables.
    UINTN count = (xsdt->Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / sizeof(UINT64);
    for (UINTN i = 0; i < count; ++i) {
      UINT64 address;
      __builtin_memcpy(&address, entries + i * sizeof(UINT64), sizeof(address));  // entries are unaligned
      auto* table = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(address));
      if (table == nullptr || table->Signature != EFI_ACPI_BGRT_SIGNATURE) continue;
      PrintOne(st, reinterpret_cast<const EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE*>(table));
      ++found;
    }
  }
  // Also reached when no XSDT was found, so a single line covers both cases.
  if (found == 0) PrintAndLog(st, "demo-loader: BGRT none\n");
}

}  // namespace board
