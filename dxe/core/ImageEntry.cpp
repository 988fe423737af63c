// Anchors the image: the linker pulls the driver's entry from the library.
//
// The firmware's image loader refuses an image without base relocations when
// it cannot place the image at its link address, and the linker writes no
// .reloc section for code without absolute addresses. This pointer to the
// entry is one absolute address, so every image has a relocation block; the
// link keeps it with /include:SbImageRelocationAnchor.
#include "uefi/SystemTable.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

extern "C" {
extern const volatile void* const SbImageRelocationAnchor;
const volatile void* const SbImageRelocationAnchor = reinterpret_cast<const void*>(&DriverEntry);
}
