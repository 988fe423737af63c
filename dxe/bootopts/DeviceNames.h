// Names of devices as menus and setup pages show them: a device path as a
// compact text, the class name of a BBS device type, and the SATA port of a
// disk.
#pragma once

#include "uefi/DevicePath.h"

// Path printed node after node ("PCI(1F|2)\ATA(Pri,Ma)\..."), in a new
// buffer the caller frees; null for a malformed path or when memory runs out.
CHAR16* DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// The same text for Size bytes of path into Buffer (BufferChars characters,
// terminator included). The walk stops at the end node, at a node shorter
// than its header or running past Size, or when the buffer is full. Returns
// the characters written.
UINTN FormatDevicePathText(const VOID* Path, UINTN Size, CHAR16* Buffer, UINTN BufferChars);

// "FDD", "HDD", "CDROM", "USB", "Embedded Network" or "BEV" in the current
// language, in a new buffer; null for any other type.
CHAR16* BbsTypeName(UINT16 DeviceType);

// "SATA0" ... "SATA5" for a disk behind one of the board's SATA
// controllers, in a new buffer; null otherwise.
CHAR16* SataPortName(EFI_HANDLE Handle);
