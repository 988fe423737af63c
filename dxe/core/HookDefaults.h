// The default functions of the hooks (what runs at a hook that has no
// registered functions) and the functions this build registers. Each is
// defined by the subsystem whose work it does (its default, when the
// subsystem is not in the driver yet); the core only lists them in the
// hook table.
#pragma once

#include "dxe/core/HookTable.h"

UINTN EFIAPI DrawPostLogoDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI PostPasswordDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI EnterSetupDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI DriverInitDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI KeyToActionDefault(VOID* KeyRecord, UINT64 Value);
UINTN EFIAPI PostKeyCheckDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI EncodePasswordDefault(VOID* Buffer, UINT64 Length);
UINTN EFIAPI ColorSchemeDefault(VOID* Targets, UINT64 Value);
UINTN EFIAPI BootMenuDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI BootMenuLaunchDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI LoadDefaultsDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI PointerToActionDefault(VOID* PointerEvent, UINT64 Value);
UINTN EFIAPI BeforeSetupStartDefault(VOID* Argument, UINT64 Value);

// Registered at EnterSetupHook: publishes which passwords the platform's
// password service holds (setup).
UINTN EFIAPI PublishPasswordStatus(VOID* Argument, UINT64 Value);

// Registered at DriverInitHook: the boot-flow table of this build (bootflow).
UINTN EFIAPI InstallBuildBootFlowTable(VOID* Argument, UINT64 Value);

// A pointer event as hook 0x001F sees it: its kind comes first.
struct PointerEventRecord {
  UINT32 Kind;
};
