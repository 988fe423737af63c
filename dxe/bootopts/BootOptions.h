// The driver's picture of the platform's load options: one record per
// Boot#### and Driver####, the hot keys of the Key#### variables, and the
// rebuilt BootOrder and DriverOrder. Rebuilt at every POST handshake; the
// setup pages edit the orders through the setup value cache, where disabled
// options stand as a placeholder number.
#pragma once

#include "dxe/core/Events.h"
#include "uefi/LoadOption.h"
#include "uefi/RuntimeServices.h"

// Vendor GUIDs of the small counters published for the setup pages.
inline constexpr EFI_GUID kBootManagerCountGuid = {
    0xb4909cf3, 0x7b93, 0x4751, {0x9b, 0xd8, 0x5b, 0xa8, 0x22, 0x0b, 0x9b, 0xb2}};
inline constexpr EFI_GUID kDriverManagerCountGuid = {
    0xc0b4fb05, 0x15e5, 0x4588, {0x9f, 0xe9, 0xb3, 0xd3, 0x9c, 0x06, 0x77, 0x15}};
inline constexpr EFI_GUID kBootNowCountGuid = {
    0x052e6eb0, 0xf240, 0x42c5, {0x83, 0x09, 0x45, 0x87, 0x45, 0x45, 0xc6, 0xb4}};

inline constexpr UINT32 kBootVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kCounterVariableAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;

inline constexpr UINTN kLegacyDeviceNameChars = 64;
// "Driver####" and its terminator, with room to spare.
inline constexpr UINTN kOptionNameChars = 16;

// One device of a legacy (BBS) option's group.
struct LegacyDeviceName {
  UINT16 BbsIndex;
  CHAR16 Name[kLegacyDeviceNameChars];
};

struct BootOptionRecord {
  UINT16 Number;
  // The variable the record was read from, as the store spells it: a
  // "Boot000a" is rewritten and deleted under that name; only a store that
  // refuses to write that name makes the option move to "Boot000A".
  CHAR16 VariableName[kOptionNameChars];
  UINT32 Attributes;
  CHAR16* Description;  // owned, terminated
  UINT8* FilePath;      // owned, FilePathSize bytes (the option's FilePathListLength)
  UINTN FilePathSize;
  UINT8* OptionalData;  // owned, or null
  UINT64 OptionalDataSize;
  // Legacy (BBS) options only: the option's group in LegacyDevOrder.
  UINT16 LegacyGroupOffset;
  UINT16 LegacyDeviceCount;
  LegacyDeviceName* LegacyDeviceNames;  // owned, LegacyDeviceCount entries
};

struct OptionList {
  BootOptionRecord* Records;
  UINTN Count;
  UINTN Capacity;
};

struct HotKeyOption {
  UINT16 ScanCode;
  CHAR16 Character;
  UINT32 ShiftState;
  UINT16 BootOption;
  UINT32 Crc;
};

struct HotKeyList {
  HotKeyOption* Entries;
  UINTN Count;
  UINTN Capacity;
};

struct BootOptionState {
  OptionList BootOptions;
  OptionList DriverOptions;
  HotKeyList HotKeyOptions;
  UINT16 DisabledBootMarker;
  UINT16 DisabledDriverMarker;
};

extern BootOptionState BootOpts;

// Forgets the lists without freeing (for host tests that load a fresh driver).
void ResetBootOptionState();
// Frees every record and the hot-key list.
void ReleaseBootOptions();

bool IsBbsOption(const BootOptionRecord& Record);
inline bool IsActive(const BootOptionRecord& Record) {
  return (Record.Attributes & LOAD_OPTION_ACTIVE) != 0;
}
inline bool IsHidden(const BootOptionRecord& Record) {
  return (Record.Attributes & LOAD_OPTION_HIDDEN) != 0;
}

// Builds both lists and the hot-key list, then (except in the single-option
// mode, flow code 7 in effect) rebuilds BootOrder and DriverOrder. Fails with the
// status of the Unicode collation lookup when there is none, and with
// EFI_UNSUPPORTED when a list cannot grow (the lists keep what was read).
[[nodiscard]] EFI_STATUS EnumerateOptions();

// Builds the hot-key list alone and sets bit 0 (hot-key boot) of
// BootOptionSupport.
[[nodiscard]] EFI_STATUS LoadHotKeyOptions();

BootOptionRecord* FindBootOption(UINT16 Number);
BootOptionRecord* FindDriverOption(UINT16 Number);

// BootOrder and DriverOrder in step with the records (see BootOrder.cpp).
// The status of writing the order (for BootOrder also of the legacy groups
// rebuilt with it).
[[nodiscard]] EFI_STATUS RebuildBootOrder();
[[nodiscard]] EFI_STATUS RebuildDriverOrder();

// Entries of the boot-now list: one per non-BBS boot record plus one per
// device of each BBS record's group.
UINT16 BootNowCount();
// The text of boot-now entry Index (the record's description, or the device
// name of a BBS entry); null for a hidden record or an index past the list.
// With FromBootOrder the list follows the setup value cache's BootOrder. The
// text belongs to the record.
const CHAR16* BootNowName(UINTN Index, BOOLEAN FromBootOrder);
// The record and, for a BBS entry, the device of boot-now entry Index.
BootOptionRecord* BootNowEntry(UINTN Index, BOOLEAN FromBootOrder, UINTN* DeviceIndex);

// Setup value cache: applies the disabled-option view to a fresh copy of
// variable VariableIndex (BootOrder 7, DriverOrder 23, LegacyDevOrder 8);
// other indices are left alone. Called whenever the cache reads a store.
void ApplyOrderCacheView(UINTN VariableIndex, UINT8* Buffer, UINTN Size);
// Reads variable VariableIndex again into the setup value cache, with the
// view applied (no-op while the cache is not loaded).
void RefreshOrderCacheCopy(UINTN VariableIndex);

// The boot option part of saving setup: attributes of the options, the
// orders as edited in the setup value cache, then the legacy device order.
// Everything is attempted; the status of the first write that failed.
[[nodiscard]] EFI_STATUS SaveOptionChanges();
