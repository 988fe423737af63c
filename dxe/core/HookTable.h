// The hook table: the fixed points of the driver's flow where platform
// functions join in. At each hook the functions registered for it run in
// table order instead of the hook's default; a hook without registrations
// runs its default. The table is fixed when the driver is built.
#pragma once

#include "uefi/Base.h"

enum HookId : UINT16 {
  DrawPostLogoHook = 0x0001,
  PostPasswordHook = 0x0002,
  EnterSetupHook = 0x0003,
  ProceedToBootHook = 0x0004,
  DriverInitHook = 0x0005,
  HandshakeStartHook = 0x0006,
  KeyToActionHook = 0x0007,
  PostKeyCheckHook = 0x0008,
  BeforeLegacyBootHook = 0x0009,
  AfterLegacyBootHook = 0x000A,
  BeforeEfiBootHook = 0x000B,
  AfterEfiBootHook = 0x000C,
  ConfigSavedHook = 0x000D,
  DefaultsLoadedHook = 0x000E,
  PostWaitTickHook = 0x000F,
  BootFlowAction1Hook = 0x0010,
  BootFlowAction2Hook = 0x0011,
  BootFlowAction3Hook = 0x0012,
  BootFlowAction4Hook = 0x0013,
  EncodePasswordHook = 0x0014,
  GetColorSchemeHook = 0x0015,
  UnhandledKeyHook = 0x0016,
  SavedValuesRestoredHook = 0x0017,
  DefaultsCacheReadyHook = 0x0018,
  ValuesReloadedHook = 0x0019,
  VariableUpdatedHook = 0x001A,
  BootMenuHook = 0x001B,
  BootMenuLaunchHook = 0x001C,
  LoadDefaultsHook = 0x001D,
  BeforeSetupResetHook = 0x001E,
  PointerToActionHook = 0x001F,
  BeforeBootOptionHook = 0x0020,
  PostScreenDrawnHook = 0x0021,
  BeforeSetupStartHook = 0x0022,
  TextPostScreenDrawnHook = 0x0023,
  SpareHook = 0x0024,
  LogoRemovedHook = 0x0025,
};

inline constexpr UINTN kHookCount = 37;

// Callers name a hook by its marker value.
inline constexpr UINT32 kHookMarkerBase = 0xFFFF0000u;
constexpr UINT32 HookMarker(UINT16 Id) {
  return kHookMarkerBase + Id;
}

// Every hook function, registered or default, has this shape. Argument and
// Value carry what the hook's dispatch form passes (nothing, a pointer, a
// pointer and a value, the key record, the colour targets, the pointer
// event); the result matters for the forms that return one.
using HookFunction = UINTN(EFIAPI*)(VOID* Argument, UINT64 Value);

enum class HookForm : UINT8 {
  RunHook,            // no arguments, no result
  RunHook2,           // a pointer and a 64-bit value, no result
  RunHookWithResult,  // a pointer; the result of the last function
  PostPassword,       // hook 0x0002: OR of the results' low bytes
  KeyToAction,        // hook 0x0007: each function gets its own copy of the key record
  ColorScheme,        // hook 0x0015: fifteen attribute pointers
  PointerToAction,    // hook 0x001F: a pointer event
};

struct HookList {
  const HookFunction* Functions;
  UINTN Count;
};

struct HookRecord {
  UINT16 Id;
  const CHAR8* Name;
  HookForm Form;
  HookFunction Default;
  HookList Registered;
};

struct HookTableView {
  const HookRecord* Records;
  UINTN Count;
};

// The driver's table: all 37 hooks in id order.
extern const HookTableView HookTable;

// The registered functions of the hook with marker Marker. False when the
// table has no such hook or nothing is registered for it (absent: its
// default runs).
bool FindHook(const HookTableView& Table, UINT32 Marker, HookList* Functions);

// The record of hook Id in the driver's table, or null.
const HookRecord* FindHookRecord(UINT16 Id);

// Size of the key record that hook 0x0007 hands to each function.
inline constexpr UINTN kHookKeyRecordSize = 20;
inline constexpr UINTN kColorSchemeTargetCount = 15;

// Dispatches hook Marker of Table: the registered functions from first to
// last, or Default when the hook is absent, each with Argument and Value.
// Returns the last result; for hook 0x0002 its low byte is the OR of all
// low bytes; for hook 0x0007 each function gets a private copy of the
// 20-byte key record at Argument and the result is 32 bits wide.
UINTN DispatchHook(const HookTableView& Table, UINT32 Marker, HookFunction Default, VOID* Argument, UINT64 Value);

// The dispatch forms over the driver's table, with the hook's default from
// the table.
void RunHook(HookId Id);
void RunHook2(HookId Id, VOID* Pointer, UINT64 Value);
UINTN RunHookWithResult(HookId Id, VOID* Pointer);
UINTN RunPostPasswordHook();
UINT32 RunKeyToActionHook(const VOID* KeyRecord);
UINTN RunColorSchemeHook(UINT8* const Targets[kColorSchemeTargetCount]);
UINT32 RunPointerToActionHook(const VOID* PointerEvent);

// The function that does nothing and returns 0; registered first at a hook
// it switches the hook's default off.
UINTN EFIAPI EmptyHook(VOID* Argument, UINT64 Value);
