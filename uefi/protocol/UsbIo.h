// EFI_USB_IO_PROTOCOL (UEFI 2.x chapter 17.2) and the standard USB descriptors
// it returns (USB 2.0 chapter 9.6).
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = {
    0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};

// Descriptor types.
inline constexpr UINT8 USB_DESC_TYPE_DEVICE = 0x01;
inline constexpr UINT8 USB_DESC_TYPE_CONFIG = 0x02;
inline constexpr UINT8 USB_DESC_TYPE_STRING = 0x03;
inline constexpr UINT8 USB_DESC_TYPE_INTERFACE = 0x04;
inline constexpr UINT8 USB_DESC_TYPE_ENDPOINT = 0x05;

// Interface classes the boot code cares about.
inline constexpr UINT8 USB_CLASS_HID = 0x03;
inline constexpr UINT8 USB_CLASS_MASS_STORAGE = 0x08;
inline constexpr UINT8 USB_CLASS_HUB = 0x09;
// Mass-storage subclasses.
inline constexpr UINT8 USB_MASS_STORE_RBC = 0x01;
inline constexpr UINT8 USB_MASS_STORE_8020I = 0x02;  // ATAPI CD/DVD
inline constexpr UINT8 USB_MASS_STORE_QIC = 0x03;
inline constexpr UINT8 USB_MASS_STORE_UFI = 0x04;  // floppy
inline constexpr UINT8 USB_MASS_STORE_8070I = 0x05;
inline constexpr UINT8 USB_MASS_STORE_SCSI = 0x06;

#pragma pack(push, 1)

// Eight-byte USB setup packet that UsbControlTransfer takes; the packed layout keeps the fields in
// wire order with no padding between them.
struct EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;  // string descriptor indexes, 0 = none
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
// The offset checks below tie the struct to the 18-byte wire descriptor, so reordering or resizing
// a field fails the build instead of misreading device data.
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14);

// Header of a configuration; TotalLength counts the bytes of this header plus the interface and
// endpoint descriptors that follow it.
struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
// Packing matters here: with natural alignment the UINT16 at offset 2 would make the struct 10
// bytes, not the 9 the descriptor occupies.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

// Describes one interface; InterfaceClass and InterfaceSubClass hold codes such as
// USB_CLASS_MASS_STORAGE and USB_MASS_STORE_SCSI defined above.
struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

#pragma pack(pop)

// Underlying type is fixed to UINT32 so the enum passes across EFIAPI calls with a known width;
// the values are 0, 1 and 2 in order.
enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

// Transfer result bits returned in the Status out-parameters.
inline constexpr UINT32 EFI_USB_NOERROR = 0x0000;
// Each error is a separate bit, so one Status value can report several at once; for example a
// stall and a timeout read as 0x0042.
inline constexpr UINT32 EFI_USB_ERR_NOTEXECUTE = 0x0001;
inline constexpr UINT32 EFI_USB_ERR_STALL = 0x0002;
inline constexpr UINT32 EFI_USB_ERR_BUFFER = 0x0004;
inline constexpr UINT32 EFI_USB_ERR_BABBLE = 0x0008;
inline constexpr UINT32 EFI_USB_ERR_NAK = 0x0010;
inline constexpr UINT32 EFI_USB_ERR_CRC = 0x0020;
inline constexpr UINT32 EFI_USB_ERR_TIMEOUT = 0x0040;
inline constexpr UINT32 EFI_USB_ERR_BITSTUFF = 0x0080;
inline constexpr UINT32 EFI_USB_ERR_SYSTEM = 0x0100;

using EFI_ASYNC_USB_TRANSFER_CALLBACK = EFI_STATUS(EFIAPI*)(VOID* Data, UINTN DataLength, VOID* Context, UINT32 Status);

// Function table whose slot order is the binary interface, so members must not be reordered or
// removed.
struct EFI_USB_IO_PROTOCOL {
  EFI_STATUS(EFIAPI* UsbControlTransfer)
  (EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request, EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
   VOID* Data, UINTN DataLength, UINT32* Status);
  // DataLength is a pointer so the call can report back how many bytes actually moved. Timeout is
  // UINTN here but UINT32 in UsbControlTransfer.
  EFI_STATUS(EFIAPI* UsbBulkTransfer)
  (EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data, UINTN* DataLength, UINTN Timeout, UINT32* Status);
  // IsNewTransfer selects between starting periodic polling with the callback and stopping an
  // existing one on that endpoint.
  EFI_STATUS(EFIAPI* UsbAsyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval, UINTN DataLength,
   EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID* Context);
  EFI_STATUS(EFIAPI* UsbSyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data, UINTN* DataLength, UINTN Timeout, UINT32* Status);
  EFI_STATUS(EFIAPI* UsbIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data, UINTN DataLength, UINT32* Status);
  EFI_STATUS(EFIAPI* UsbAsyncIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL* This, UINT8 DeviceEndpoint, VOID* Data, UINTN DataLength,
   EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID* Context);
  EFI_STATUS(EFIAPI* UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
  EFI_STATUS(EFIAPI* UsbGetConfigDescriptor)
  (EFI_USB_IO_PROTOCOL* This, EFI_USB_CONFIG_DESCRIPTOR* ConfigurationDescriptor);
  EFI_STATUS(EFIAPI* UsbGetInterfaceDescriptor)
  (EFI_USB_IO_PROTOCOL* This, EFI_USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor);
  EFI_STATUS(EFIAPI* UsbGetEndpointDescriptor)
  (EFI_USB_IO_PROTOCOL* This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR* EndpointDescriptor);
  // Returns a pool-allocated, null-terminated string that the caller frees.
  EFI_STATUS(EFIAPI* UsbGetStringDescriptor)
  (EFI_USB_IO_PROTOCOL* This, UINT16 LangID, UINT8 StringID, CHAR16** String);
  // TableSize is in bytes.
  EFI_STATUS(EFIAPI* UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL* This, UINT16** LangIDTable, UINT16* TableSize);
  EFI_STATUS(EFIAPI* UsbPortReset)(EFI_USB_IO_PROTOCOL* This);
};
// Counting from slot 0 (UsbControlTransfer), the string call is slot 10 and UsbPortReset is slot
// 12, giving 13 pointers in total.
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 10 * sizeof(void*));
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * sizeof(void*));

// Lets generic protocol lookup code find this table's GUID from the struct type alone.
template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_USB_IO_PROTOCOL> = &EFI_USB_IO_PROTOCOL_GUID;
