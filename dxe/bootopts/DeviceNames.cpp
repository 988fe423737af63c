/*
 * Turns device paths into display text and names devices for menus. FormatDevicePathText walks a
 * path with WalkDevicePath and lets FormatNode append each node's text to the space left in the
 * buffer. DevicePathText sizes the path, formats it into a fixed scratch buffer and returns a copy
 * of exactly the text's length. SataPortName walks a handle's path: each PCI node picks a
 * controller from the board's SATA port table, and a later ATAPI or SATA node picks one of its
 * ports, whose name is then formatted. BbsTypeName maps a BBS device type to a string from the
 * driver's own HII package.
 */
#include "dxe/bootopts/DeviceNames.h"

#include "dxe/core/Protocol.h"
#include "dxe/core/DevicePathWalk.h"
#include "dxe/bootopts/SataPortTable.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/FormatText.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/strings/DriverStrings.h"
#include "support/String16.h"

namespace {

// 512 characters, which is 1024 bytes of text with the terminator included; the walk stops once
// this buffer is full.
constexpr UINTN kTextChars = 1024 / sizeof(CHAR16);

// Fields of a device-path node at fixed offsets; a field beyond the node
// reads as zero (callers check the node's length for the fields they show).
struct NodeFields {
  // This is a reference, so a NodeFields must not outlive the ByteReader it was built on.
  const ByteReader& node;
  UINT8 U8(UINTN offset) const {
    UINT8 value = 0;
    node.PeekU8(offset, &value);
    return value;
  }
  UINT16 U16(UINTN offset) const {
    UINT16 value = 0;
    node.PeekU16(offset, &value);
    return value;
  }
  UINT32 U32(UINTN offset) const {
    UINT32 value = 0;
    node.PeekU32(offset, &value);
    return value;
  }
  // Unlike the integer readers, this has no zero fallback. Callers first check that the node is
  // long enough for 16 bytes at the offset: offset 4 needs a length of 20 or more, and offset 24
  // fits inside a full hard-drive node.
  EFI_GUID Guid(UINTN offset) const { return node.At(offset, sizeof(EFI_GUID)).Guid(); }
};

// The file name of a file-path node, up to its terminator or the node's end.
UINTN PutFileName(CHAR16* out, UINTN room, const NodeFields& node) {
  UINTN written = 0;
  // Characters start after the 4-byte node header and are read in pairs. i + 1 < Size leaves out a
  // trailing odd byte, and written + 1 < room keeps a slot for the terminator. For example, a
  // 12-byte node yields characters at offsets 4, 6, 8 and 10.
  for (UINTN i = 4; i + 1 < node.node.Size() && written + 1 < room; i += 2) {
    CHAR16 c = CHAR16(node.U16(i));
    if (c == 0) break;
    out[written++] = c;
  }
  // With room zero nothing is written, not even a terminator, and 0 is returned.
  if (room != 0) out[written] = 0;
  return written;
}

// Text of one node; false when the node ends the text.
bool FormatNode(const ByteReader& bytes, CHAR16* out, UINTN room, UINTN* written) {
  const NodeFields node{bytes};
  const UINTN length = bytes.Size();
  const UINT8 type = node.U8(0);
  const UINT8 subtype = node.U8(1);
  *written = 0;
  // A type byte of 0xFF prints a separator and keeps the walk going. It is tested before the
  // end-node check.
  if (type == 0xFF) {
    *written = FormatText(out, room, u"|");
    return true;
  }
  // An end node writes nothing. An end-instance node lets the walk continue into the next
  // instance, while an end-entire node stops it.
  if (type == END_DEVICE_PATH_TYPE) return subtype != END_ENTIRE_DEVICE_PATH_SUBTYPE;
  // ACPI nodes add no text but do not end the walk.
  if (type == ACPI_DEVICE_PATH) return true;
  // Each case needs the node to be long enough for the bytes it prints; a shorter node falls
  // through to the generic DevicePath(Type, SubType) text. PCI prints the device (byte 5) before
  // the function (byte 4), so function 2 of device 0x1F gives PCI(1F|2)\.
  if (type == HARDWARE_DEVICE_PATH && subtype == HW_PCI_DP && length >= 6) {
    *written = FormatText(out, room, u"PCI(%X|%X)\\", UINT32(node.U8(5)), UINT32(node.U8(4)));
  } else if (type == HARDWARE_DEVICE_PATH && subtype == HW_PCCARD_DP && length >= 5) {
    *written = FormatText(out, room, u"Pccard(Socket %x)\\", UINT32(node.U8(4)));
  } else if (type == HARDWARE_DEVICE_PATH && subtype == HW_VENDOR_DP && length >= 20) {
    EFI_GUID guid = node.Guid(4);
    *written = FormatText(out, room, u"VenHw(%g)\\", &guid);
  } else if (type == MESSAGING_DEVICE_PATH && subtype == MSG_ATAPI_DP && length >= 8) {
    *written =
        FormatText(out, room, u"ATA(%s,%s)\\", node.U8(4) == 0 ? u"Pri" : u"Sec", node.U8(5) == 0 ? u"Ma" : u"Sl");
  } else if (type == MESSAGING_DEVICE_PATH && subtype == MSG_SCSI_DP && length >= 8) {
    *written = FormatText(out, room, u"SCSI(%x,%x)\\", UINT32(node.U16(4)), UINT32(node.U16(6)));
  } else if (type == MESSAGING_DEVICE_PATH && subtype == MSG_USB_DP && length >= 6) {
    *written = FormatText(out, room, u"USB(%x,%x)\\", UINT32(node.U8(4)), UINT32(node.U8(5)));
  } else if (type == MESSAGING_DEVICE_PATH && subtype == MSG_VENDOR_DP && length >= 20) {
    EFI_GUID guid = node.Guid(4);
    *written = FormatText(out, room, u"VenMsg(%g)\\", &guid);
  } else if (type == MEDIA_DEVICE_PATH && subtype == MEDIA_HARDDRIVE_DP && length >= sizeof(HARDDRIVE_DEVICE_PATH)) {
    // The partition number is at offset 4, the signature at 24, the MBR type at 40 and the
    // signature type at 41, as in the hard-drive node layout.
    const INT32 partition = INT32(node.U32(4));
    const UINT8 mbrType = node.U8(40);
    const UINT8 signatureType = node.U8(41);
    // A GUID signature prints as a GUID and an MBR signature as its first 4 bytes in hex. Any
    // other signature type prints the raw type bytes instead.
    if (signatureType == SIGNATURE_TYPE_GUID) {
      EFI_GUID guid = node.Guid(24);
      *written = FormatText(out, room, u"HD(Part%d,Sig%g)", partition, &guid);
    } else if (signatureType == SIGNATURE_TYPE_MBR) {
      *written = FormatText(out, room, u"HD(Part%d,Sig%08X)", partition, node.U32(24));
    } else {
      *written = FormatText(out, room, u"HD(Part%d,MBRType=%02x,SigType=%02x)", partition, UINT32(mbrType),
                            UINT32(signatureType));
    }
  } else if (type == MEDIA_DEVICE_PATH && subtype == MEDIA_CDROM_DP && length >= 8) {
    *written = FormatText(out, room, u"CDROM(Entry%x)\\", node.U32(4));
  } else if (type == MEDIA_DEVICE_PATH && subtype == MEDIA_VENDOR_DP && length >= 20) {
    EFI_GUID guid = node.Guid(4);
    *written = FormatText(out, room, u"VenMedia(%g)\\", &guid);
  } else if (type == MEDIA_DEVICE_PATH && subtype == MEDIA_FILEPATH_DP) {
    *written = PutFileName(out, room, node);
  } else {
    *written = FormatText(out, room, u"DevicePath(Type %x, SubType %x)", UINT32(type), UINT32(subtype));
  }
  // Every node except the end-entire node continues the walk, unknown types included.
  return true;
}

// Returns the first table entry whose PCI device and function both match. A null result makes the
// walk ignore ATAPI and SATA nodes until a later PCI node matches.
const SataController* ControllerAt(UINT8 device, UINT8 function) {
  for (UINTN i = 0; i < SataPortTableCount; ++i)
    if (SataPortTable[i].PciDevice == device && SataPortTable[i].PciFunction == function) return &SataPortTable[i];
  return nullptr;
}

// Eight characters hold "SATA", up to three digits and the terminator. The result is null when
// allocation fails, and the caller frees it otherwise.
CHAR16* PortName(const SataPort& port) {
  auto* name = static_cast<CHAR16*>(AllocZeroPool(8 * sizeof(CHAR16)));
  if (name != nullptr) FormatText(name, 8, u"SATA%d", INT32(port.NameIndex));
  return name;
}

}  // namespace

// A missing or zero-length buffer gets nothing and the function returns 0. Otherwise the buffer is
// terminated before the walk starts, so an empty path still leaves an empty string.
UINTN FormatDevicePathText(const VOID* Path, UINTN Size, CHAR16* Buffer, UINTN BufferChars) {
  if (Buffer == nullptr || BufferChars == 0) return 0;
  Buffer[0] = 0;
  UINTN used = 0;
  // A malformed node ends the text where it stands.
  WalkDevicePath(Path, Size, [&](const ByteReader& node) {
    // Returning true ends the walk. Here the walk stops once only the terminator's slot is left.
    if (used + 1 >= BufferChars) return true;
    UINTN written = 0;
    bool more = FormatNode(node, Buffer + used, BufferChars - used, &written);
    // used advances by what this node wrote, so the next node's text starts right after it.
    used += written;
    return !more;
  });
  return used;
}

CHAR16* DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  // A size of zero means a null or malformed path, or one with no end node within
  // kMaxDevicePathSize; no text is made for it.
  UINTN size = DevicePathSize(DevicePath, kMaxDevicePathSize);
  if (size == 0) return nullptr;
  auto* text = static_cast<CHAR16*>(AllocZeroPool(kTextChars * sizeof(CHAR16)));
  if (text == nullptr) return nullptr;
  UINTN length = FormatDevicePathText(DevicePath, size, text, kTextChars);
  // The scratch buffer is freed either way, and a failed copy returns null.
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr) StrCopy16(copy, length + 1, text);
  FreeAndClear(&text);
  return copy;
}

CHAR16* BbsTypeName(UINT16 DeviceType) {
  EFI_STRING_ID token = 0;
  switch (DeviceType) {
    case BBS_TYPE_FLOPPY:
      token = STR_BBS_TYPE_FLOPPY;
      break;
    case BBS_TYPE_HARDDRIVE:
      token = STR_BBS_TYPE_HARD_DISK;
      break;
    case BBS_TYPE_CDROM:
      token = STR_BBS_TYPE_CDROM;
      break;
    case BBS_TYPE_USB:
      token = STR_BBS_TYPE_USB;
      break;
    case BBS_TYPE_EMBEDDED_NETWORK:
      token = STR_BBS_TYPE_EMBEDDED_NETWORK;
      break;
    case BBS_TYPE_BEV:
      token = STR_BBS_TYPE_BEV;
      break;
    default:
      return nullptr;
  }
  // The caller frees the returned buffer.
  return GetHiiString(kOwnHiiHandle, token, nullptr);
}

CHAR16* SataPortName(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  // Without a device path on the handle there is no port to name.
  if (Handle == nullptr || EFI_ERROR(HandleProtocol(Handle, &path)) || path == nullptr) return nullptr;
  const SataController* controller = nullptr;
  const SataPort* found = nullptr;
  // The walk is bounded by kMaxDevicePathSize and stops as soon as a port is found.
  WalkDevicePath(path, kMaxDevicePathSize, [&](const ByteReader& bytes) {
    const NodeFields node{bytes};
    const UINTN length = bytes.Size();
    const UINT8 type = node.U8(0), subtype = node.U8(1);
    if (type == HARDWARE_DEVICE_PATH && subtype == HW_PCI_DP && length >= sizeof(PCI_DEVICE_PATH)) {
      // Each PCI node (a bridge, then the controller behind it) selects anew.
      controller = ControllerAt(node.U8(5), node.U8(4));
    } else if (controller != nullptr && type == MESSAGING_DEVICE_PATH && subtype == MSG_ATAPI_DP &&
               length >= sizeof(ATAPI_DEVICE_PATH)) {
      // ATAPI nodes match on channel (byte 4) and master/slave (byte 5). Ports marked
      // kNoAtaChannel never match this way.
      for (UINTN i = 0; i < controller->PortCount && found == nullptr; ++i) {
        const SataPort& port = controller->Ports[i];
        if (port.PrimarySecondary != kNoAtaChannel && port.PrimarySecondary == node.U8(4) &&
            port.MasterSlave == node.U8(5))
          found = &port;
      }
    } else if (controller != nullptr && type == MESSAGING_DEVICE_PATH && subtype == MSG_SATA_DP &&
               length >= sizeof(SATA_DEVICE_PATH)) {
      // The SATA node's HBA port indexes the controller's port list directly. For example, port 2
      // selects Ports[2] only when PortCount is above 2.
      UINT16 hbaPort = node.U16(4);
      if (hbaPort < controller->PortCount) found = &controller->Ports[hbaPort];
    }
    return found != nullptr;
  });
  return found != nullptr ? PortName(*found) : nullptr;
}
