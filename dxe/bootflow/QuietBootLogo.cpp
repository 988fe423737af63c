// The quiet-boot logo: the firmware's logo file and the images of every OEM
// badging service, published to the OS as the BGRT.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "uefi/platform/Badging.h"

namespace {

// Every image of one badging service. Returns the number drawn.
UINTN DrawBadges(EFI_OEM_BADGING_PROTOCOL* badging, BOOLEAN* mayChangeMode) {
  UINTN drawn = 0;
  for (UINT32 instance = 1; instance != 0; ++instance) {
    UINT32 asked = instance;
    EFI_BADGING_FORMAT format = EfiBadgingFormatUnknown;
    UINT8* data = nullptr;
    UINTN size = 0;
    EFI_BADGING_DISPLAY_ATTRIBUTE attribute = EfiBadgingDisplayAttributeCenter;
    UINTN x = 0, y = 0;
    if (EFI_ERROR(badging->GetImage(badging, &asked, &format, &data, &size, &attribute, &x, &y))) {
      FreeAndClear(&data);
      break;
    }
    // The decoder tells the format from the data itself.
    if (data != nullptr && !EFI_ERROR(DrawImage(data, size, attribute, x, y, *mayChangeMode))) ++drawn;
    *mayChangeMode = FALSE;
    FreeAndClear(&data);
  }
  return drawn;
}

}  // namespace

UINTN EFIAPI DrawPostLogoDefault(VOID*, UINT64) {
  UINTN drawn = 0;
  Logo.BoxCounter = 1;
  Logo.BoxEmpty = TRUE;

  VOID* logo = nullptr;
  UINTN size = 0;
  BOOLEAN logoFound = !EFI_ERROR(ReadFirmwareFile(&kLogoFileGuid, &logo, &size));
  if (logoFound) {
    if (!EFI_ERROR(DrawImage(static_cast<UINT8*>(logo), size, 8, 0, 0, TRUE))) ++drawn;
    FreeAndClear(&logo);
  }

  BOOLEAN mayChangeMode = !logoFound;
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  if (!EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, &EFI_OEM_BADGING_PROTOCOL_GUID, nullptr, &count,
                                                         handles.out()))) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_OEM_BADGING_PROTOCOL* badging = nullptr;
      if (EFI_ERROR(HandleProtocol(handles[i], &badging)) || badging == nullptr) continue;
      drawn += DrawBadges(badging, &mayChangeMode);
    }
  }

  Logo.BoxCounter = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (drawn != 0 && gop != nullptr && gop->Mode != nullptr && gop->Mode->Info != nullptr) {
    Logo.DrawnWidth = gop->Mode->Info->HorizontalResolution;
    Logo.DrawnHeight = gop->Mode->Info->VerticalResolution;
  }
  if (drawn != 0) (void)PublishBgrt();  // without a table the OS only misses the logo
  return 0;
}
