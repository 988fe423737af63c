// EFI_RUNTIME_SERVICES (UEFI 2.x chapter 4.5 and 8), variable attributes and
// the global-variable GUID.
#pragma once

#include "Base.h"

// Vendor GUID passed to GetVariable and SetVariable for variables in the global namespace, the one
// EFI_VARIABLE_* attribute checks usually apply to.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// The attribute bits are ORed into the Attributes argument of SetVariable and come back through
// GetVariable's Attributes pointer. For example, NON_VOLATILE | BOOTSERVICE_ACCESS |
// RUNTIME_ACCESS is 0x07.
inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
// RUNTIME_ACCESS is only valid together with BOOTSERVICE_ACCESS.
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
inline constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
inline constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;
inline constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
inline constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;

// The UINT32 base gives the enum the 4-byte size used when it is passed to ResetSystem or written
// through QueryCapsuleCapabilities. The values count from 0: Cold 0, Warm 1, Shutdown 2,
// PlatformSpecific 3.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// Only declared: the capsule services take arrays of pointers to it, so its layout is not needed
// here.
struct EFI_CAPSULE_HEADER;

// Matched against Hdr.Signature to recognise the table. Stored little-endian, its bytes read as
// the text in the trailing comment.
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time.
  EFI_STATUS(EFIAPI* GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
  EFI_STATUS(EFIAPI* SetTime)(EFI_TIME* Time);
  EFI_STATUS(EFIAPI* GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
  EFI_STATUS(EFIAPI* SetWakeupTime)(BOOLEAN Enable, EFI_TIME* Time);

  // Virtual memory.
  EFI_STATUS(EFIAPI* SetVirtualAddressMap)
  (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion, VOID* VirtualMap);
  EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, VOID** Address);

  // Variables.
  EFI_STATUS(EFIAPI* GetVariable)
  (const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize, VOID* Data);
  // VariableNameSize is in bytes, both in and out. Each call replaces VariableName and VendorGuid
  // with the next variable.
  EFI_STATUS(EFIAPI* GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
  // With DataSize 0 the call deletes the variable instead of writing it.
  EFI_STATUS(EFIAPI* SetVariable)
  (const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, const VOID* Data);

  // Miscellaneous.
  EFI_STATUS(EFIAPI* GetNextHighMonotonicCount)(UINT32* HighCount);
  // Returns VOID because a successful reset does not come back to the caller.
  VOID(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID* ResetData);

  // UEFI 2.0 capsule services.
  EFI_STATUS(EFIAPI* UpdateCapsule)
  (EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI* QueryCapsuleCapabilities)
  (EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount, UINT64* MaximumCapsuleSize, EFI_RESET_TYPE* ResetType);

  // UEFI 2.0 variable information.
  EFI_STATUS(EFIAPI* QueryVariableInfo)
  (UINT32 Attributes, UINT64* MaximumVariableStorageSize, UINT64* RemainingVariableStorageSize,
   UINT64* MaximumVariableSize);
};
// GetVariable comes after six pointers: 72 = 24-byte header + 6 * 8. The asserts therefore hold
// only with 8-byte pointers.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
// 72 plus four more pointers (GetVariable, GetNextVariableName, SetVariable,
// GetNextHighMonotonicCount) gives 104. The last four entries end the table at 104 + 32 = 136.
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);
