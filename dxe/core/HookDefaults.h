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
// The boot menus (bootflow): the built-in BBS MENU and its launcher are
// the defaults; the popup and the launcher that leaves "BbsPopupCalled" are
// registered.
UINTN EFIAPI ShowBuiltInBootMenu(VOID* Argument, UINT64 Value);
UINTN EFIAPI LaunchMenuChoice(VOID* Argument, UINT64 Value);
UINTN EFIAPI ShowBootDevicePopup(VOID* Argument, UINT64 Value);
UINTN EFIAPI LaunchPopupChoice(VOID* Argument, UINT64 Value);
UINTN EFIAPI LoadDefaultsDefault(VOID* Argument, UINT64 Value);
UINTN EFIAPI PointerToActionDefault(VOID* PointerEvent, UINT64 Value);
UINTN EFIAPI BeforeSetupStartDefault(VOID* Argument, UINT64 Value);

// Registered at EnterSetupHook: publishes which passwords the platform's
// password service holds (setup).
UINTN EFIAPI PublishPasswordStatus(VOID* Argument, UINT64 Value);

// Registered at DriverInitHook: the boot-flow table of this build (bootflow).
UINTN EFIAPI InstallBuildBootFlowTable(VOID* Argument, UINT64 Value);
// Registered at DriverInitHook (bootflow): the key-poll service, the platform
// policy and the flow table that goes with the key check in use.
UINTN EFIAPI InstallPostKeyService(VOID* Argument, UINT64 Value);
// Registered at HandshakeStartHook (bootflow): the platform's boot policy.
UINTN EFIAPI ReadBootPolicy(VOID* Argument, UINT64 Value);
// Registered at ProceedToBootHook (bootflow): the boot-time checks.
UINTN EFIAPI BootTimeChecks(VOID* Argument, UINT64 Value);

// A pointer event as hook 0x001F sees it: its kind comes first.
struct PointerEventRecord {
  UINT32 Kind;
};
