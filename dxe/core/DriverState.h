// Driver-wide state of the core: the firmware services captured at entry,
// the HII protocols, the protocol handle, the boot phase and the console
// watches. One record, reset as a whole, so that a host test can load a
// fresh driver into the same process.
#pragma once

#include "dxe/core/ExternalProtocols.h"
#include "uefi/SystemTable.h"

// One protocol whose arrival the driver waits for.
struct ConsoleWatch {
  EFI_HANDLE Handle;  // where the protocol was found; null until then
  EFI_EVENT Event;
  UINT64 Bit;  // this record's bit in ConsoleReadyMask
  const EFI_GUID* Protocol;
  UINT64 NeedsDevicePath;  // a handle counts only with EFI_DEVICE_PATH_PROTOCOL on it
  VOID* Registration;
  VOID* Interface;
  VOID** Publish;  // when set, the interface is also stored there
};

inline constexpr UINTN kConsoleWatchCount = 5;
inline constexpr UINT32 kGraphicsReadyBit = 0x01;
inline constexpr UINT32 kConsoleControlReadyBit = 0x02;
inline constexpr UINT32 kTextInputReadyBit = 0x04;
inline constexpr UINT32 kTextOutputReadyBit = 0x08;
inline constexpr UINT32 kPlatformConsoleReadyBit = 0x10;
inline constexpr UINT32 kPostScreenConsolesMask = kGraphicsReadyBit | kConsoleControlReadyBit | kTextOutputReadyBit;

// The boot flow watches this phase: console arrivals are ignored after it.
inline constexpr UINT64 kLastConsoleWatchPhase = 3;

struct DriverState {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  VOID* HobList;

  EFI_HII_HANDLE OwnHiiHandle;
  EFI_HII_FONT_PROTOCOL* HiiFont;
  EFI_HII_DATABASE_PROTOCOL* HiiDatabase;
  EFI_HII_STRING_PROTOCOL* HiiString;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRouting;
  BOOLEAN ConfigRoutingLocated;

  EFI_HANDLE PostScreenHandle;
  UINT64 BootPhase;

  ConsoleWatch ConsoleWatches[kConsoleWatchCount];
  UINT32 ConsoleReadyMask;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* ActiveGop;
  BOOLEAN GopChosen;
  // Published by the console-control watch; taken over by the POST screen
  // when it is first drawn.
  VOID* ConsoleControl;
  BOOLEAN ConsoleControlTakenOver;

  EFI_EVENT DriverHealthEvent;
  VOID* DriverHealthRegistration;
  EFI_EVENT GopEvent;
  VOID* GopRegistration;

  // The language strings are fetched in, once read from "PlatformLang".
  CHAR8 CurrentLanguage[40];
  BOOLEAN CurrentLanguageCached;
};

extern DriverState Driver;

// Forgets every state record of the driver: the core's own, then each
// subsystem's through its registration (Subsystem.h). For host tests, which load a fresh driver into the same
// process; nothing is freed, the platform that owned the memory is gone.
void ResetDriverState();
