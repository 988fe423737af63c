// The boot graphics resource table: hands the logo as it stands on screen to
// the operating system, which may keep showing it while it starts.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "uefi/Bmp.h"
#include "uefi/protocol/AcpiTable.h"

namespace {

// The platform's OEM table ID: 8 characters.
constexpr UINT8 kOemTableId[8] = {'Q', 'N', 'B', 'Y', 'L', 'O', 'G', 'O'};
// Copied into the header's six-byte OemId field by its length, with no terminator; the table ID
// above fills its eight-byte field the same way.
constexpr UINT8 kOemId[6] = {'K', 'V', 'X', 'O', 'E', 'M'};
constexpr UINT32 kOemRevision = 0x01072009;
constexpr UINT32 kCreatorId = AcpiSignature('O', 'R', 'B', ' ');
constexpr UINT32 kCreatorRevision = 0x00010013;
// Pixel rows start right after this header, and the file records the same value as its pixel data
// offset at byte 10.
constexpr UINTN kBmpHeaderSize = sizeof(BMP_IMAGE_HEADER);

// Null when the ACPI table protocol cannot be located; PublishBgrt then fails with
// EFI_UNSUPPORTED, and the other callers skip their work.
EFI_ACPI_TABLE_PROTOCOL* AcpiTable() {
  EFI_ACPI_TABLE_PROTOCOL* acpi = nullptr;
  if (EFI_ERROR(LocateProtocol(&acpi))) return nullptr;
  return acpi;
}

// Little-endian, byte by byte, so header fields can sit at unaligned offsets: 0x1234 at p stores
// 0x34 and then 0x12.
void Put16(UINT8* p, UINT16 v) {
  p[0] = UINT8(v);
  p[1] = UINT8(v >> 8);
}
void Put32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = UINT8(v >> (8 * i));
}

// The screen rectangle as a 24-bit bottom-up bitmap file; null on failure.
UINT8* CaptureBitmap(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINTN left, UINTN top, UINTN width, UINTN height,
                     UINTN* fileSize) {
  // The size is computed in 64 bits so that the check below catches a file too large for the
  // header's 32-bit size field instead of truncating it.
  const UINT64 rowBytes = BmpRowBytes(UINT32(width), 24);
  const UINT64 size = kBmpHeaderSize + rowBytes * height;
  if (size > 0xFFFFFFFFu) return nullptr;
  // The Blt copies the rectangle top-down into a plain pixel array. PoolPtr frees this array on
  // every return; only the file leaves the function.
  PoolPtr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocPool(width * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))));
  if (!pixels || EFI_ERROR(gop->Blt(gop, pixels.get(), EfiBltVideoToBltBuffer, left, top, 0, 0, width, height, 0)))
    return nullptr;
  // Zeroed so that the reserved fields, the compression field at offset 30 and each row's padding
  // after its pixels all stay zero.
  auto* file = static_cast<UINT8*>(AllocZeroPool(UINTN(size)));
  if (file == nullptr) return nullptr;
  file[0] = 'B';
  file[1] = 'M';
  Put32(file + 2, UINT32(size));
  Put32(file + 10, UINT32(kBmpHeaderSize));
  Put32(file + 14, kBmpInfoHeaderSize);
  Put32(file + 18, UINT32(width));
  Put32(file + 22, UINT32(height));
  Put16(file + 26, 1);
  Put16(file + 28, 24);
  Put32(file + 34, UINT32(rowBytes * height));
  // The file is bottom-up, so screen row y goes to file row height-1-y: with a height of 100,
  // screen row 0 is the last row stored. Each pixel is written blue, green, red.
  for (UINTN y = 0; y < height; ++y) {
    UINT8* row = file + kBmpHeaderSize + (height - 1 - y) * rowBytes;
    for (UINTN x = 0; x < width; ++x) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = pixels[y * width + x];
      row[3 * x] = p.Blue;
      row[3 * x + 1] = p.Green;
      row[3 * x + 2] = p.Red;
    }
  }
  *fileSize = UINTN(size);
  return file;
}

// The checksum byte is zeroed first so that the sum runs over the table with that field at zero;
// it must be recomputed after any change to the table.
void Checksum(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE* table) {
  table->Header.Checksum = 0;
  table->Header.Checksum = AcpiChecksum(reinterpret_cast<const UINT8*>(table), sizeof(*table));
}

}  // namespace

// Captures the logo box from the active graphics output as a bitmap and installs a BGRT that
// points at it. It returns EFI_NOT_READY without graphics or with an empty or inverted box. On any
// failure the PoolPtrs free the bitmap and the table; only after a successful install does Logo
// own them, until WithdrawBgrt.
[[nodiscard]] EFI_STATUS PublishBgrt() {
  if (Logo.BgrtTable != nullptr) return EFI_ALREADY_STARTED;  // once per boot
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (gop == nullptr || Logo.BoxEmpty || Logo.BoxRight <= Logo.BoxLeft || Logo.BoxBottom <= Logo.BoxTop)
    return EFI_NOT_READY;
  EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTable();
  if (acpi == nullptr) return EFI_UNSUPPORTED;

  UINTN fileSize = 0;
  PoolPtr<UINT8> image(CaptureBitmap(gop, UINTN(Logo.BoxLeft), UINTN(Logo.BoxTop), UINTN(Logo.BoxRight - Logo.BoxLeft),
                                     UINTN(Logo.BoxBottom - Logo.BoxTop), &fileSize));
  if (!image) return EFI_OUT_OF_RESOURCES;
  auto table = PoolPtr<EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE>::Zeroed();
  if (!table) return EFI_OUT_OF_RESOURCES;
  table->Header.Signature = EFI_ACPI_BGRT_SIGNATURE;
  table->Header.Length = sizeof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE);
  table->Header.Revision = EFI_ACPI_BGRT_REVISION;
  __builtin_memcpy(table->Header.OemId, kOemId, sizeof(kOemId));
  __builtin_memcpy(&table->Header.OemTableId, kOemTableId, sizeof(kOemTableId));
  table->Header.OemRevision = kOemRevision;
  table->Header.CreatorId = kCreatorId;
  table->Header.CreatorRevision = kCreatorRevision;
  table->Version = EFI_ACPI_BGRT_VERSION;
  table->Status = EFI_ACPI_BGRT_STATUS_DISPLAYED;
  table->ImageType = EFI_ACPI_BGRT_IMAGE_TYPE_BMP;
  // The table holds only the bitmap's address, so the bitmap must stay allocated while the table
  // is installed; Logo.BgrtImage keeps it.
  table->ImageAddress = UINT64(reinterpret_cast<UINTN>(image.get()));
  // The box's screen position, so that the image can be placed back where it stood.
  table->ImageOffsetX = UINT32(Logo.BoxLeft);
  table->ImageOffsetY = UINT32(Logo.BoxTop);
  Checksum(table.get());

  UINTN key = 0;
  EFI_STATUS status = acpi->InstallAcpiTable(acpi, table.get(), sizeof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE), &key);
  if (EFI_ERROR(status)) return status;
  Logo.BgrtTable = table.release();
  Logo.BgrtImage = image.release();
  Logo.BgrtKey = key;
  Logo.BgrtInstalled = TRUE;
  return EFI_SUCCESS;
}

// Reinstalls the table with its Status set to not displayed, with the checksum redone after the
// change. The old copy is uninstalled before the new install; if that install fails, BgrtInstalled
// stays FALSE while Logo still holds the table.
void MarkLogoNotDisplayed() {
  EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE* table = Logo.BgrtTable;
  // Taking the logo down again changes nothing: the table already says so.
  if (table == nullptr || (table->Status & EFI_ACPI_BGRT_STATUS_DISPLAYED) == 0) return;
  EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTable();
  if (acpi == nullptr) return;
  table->Status = EFI_ACPI_BGRT_STATUS_NOT_DISPLAYED;
  Checksum(table);
  if (Logo.BgrtInstalled) acpi->UninstallAcpiTable(acpi, Logo.BgrtKey);
  Logo.BgrtKey = 0;
  Logo.BgrtInstalled = FALSE;
  UINTN key = 0;
  if (!EFI_ERROR(acpi->InstallAcpiTable(acpi, table, sizeof(*table), &key))) {
    Logo.BgrtKey = key;
    Logo.BgrtInstalled = TRUE;
  }
}

// Uninstalls the table if it is installed, clears the key and flag even when the ACPI service is
// gone, and frees the table and the bitmap. PublishBgrt checks BgrtTable, so it can publish again
// after this.
void WithdrawBgrt() {
  if (Logo.BgrtInstalled) {
    EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTable();
    // Without the service the table cannot be reached any more either.
    if (acpi != nullptr) (void)acpi->UninstallAcpiTable(acpi, Logo.BgrtKey);
  }
  Logo.BgrtKey = 0;
  Logo.BgrtInstalled = FALSE;
  FreeAndClear(&Logo.BgrtTable);
  FreeAndClear(&Logo.BgrtImage);
}
