// Names the demo board shares with its build, the demo loaders and the QEMU
// harness: GUIDs, ESP paths and variable names.
#pragma once

#include "uefi/Base.h"
#include "uefi/protocol/GraphicsOutput.h"

namespace board {

// Name GUID of the setup-browser driver's firmware file in the board volume.
inline constexpr EFI_GUID kDriverFileGuid = {
    0x5c6f7bd2, 0x8a31, 0x4f0e, {0xb6, 0xb3, 0x1f, 0x2d, 0x0c, 0x9e, 0x4a, 0x71}};
// Name of the board firmware volume (its extended header carries it too).
inline constexpr EFI_GUID kBoardVolumeGuid = {
    0x816c1795, 0x2a29, 0x47b7, {0x90, 0xad, 0x20, 0xab, 0xdd, 0xac, 0x2b, 0xcc}};
// Vendor GUID of the board's own variables ("BoardBootCount").
inline constexpr EFI_GUID kBoardVariableGuid = {
    0xffa604ae, 0xc1be, 0x4856, {0xac, 0x3d, 0xe0, 0x28, 0x35, 0x2a, 0xc0, 0x2b}};
// Installed on the board's image handle while the board runs: a second
// start of the board (as a boot target of the driver) finds it and stops.
inline constexpr EFI_GUID kBoardRunningGuid = {
    0x4f45a3c0, 0xf90c, 0x4216, {0x91, 0x56, 0x2d, 0x27, 0x26, 0x9e, 0x7d, 0x7a}};
// Vendor GUID of the demo loader's variables ("DemoLoaderRuns").
inline constexpr EFI_GUID kDemoLoaderVariableGuid = {
    0x123a9468, 0xeaf3, 0x4d56, {0xa2, 0x2e, 0x59, 0x39, 0xcd, 0xe0, 0xa8, 0x34}};

// The driver's protocol, as far as the board uses it: slot 0 starts the POST
// flow (four pointer-size arguments the flow ignores).
inline constexpr EFI_GUID kPostScreenProtocolGuid = {
    0x8a91b1e1, 0x56c7, 0x4adc, {0xab, 0xeb, 0x1c, 0x2c, 0xa1, 0x72, 0x9e, 0xff}};
using RunPostHandshakeFn = EFI_STATUS(EFIAPI*)(void*, void*, void*, void*);
// Slot 1 prints a line of POST messages.
inline constexpr UINTN kShowPostLineSlot = 1;
using ShowPostLineFn = EFI_STATUS(EFIAPI*)(const CHAR16*);
// Slot 3 draws a text over the logo (X, Y in pixels, a badging placement,
// foreground and background colours).
inline constexpr UINTN kDrawLogoTextSlot = 3;
using DrawLogoTextFn = EFI_STATUS(EFIAPI*)(const CHAR16*, UINTN, UINTN, UINTN, EFI_GRAPHICS_OUTPUT_BLT_PIXEL,
                                           EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
// Slot 4 shows a message box (Type: the buttons) and returns the button.
inline constexpr UINTN kShowMessageBoxSlot = 4;
using ShowMessageBoxFn = EFI_STATUS(EFIAPI*)(const CHAR16*, const CHAR16*, UINT8, UINT8*);
// Slot 10 reads the boot phase.
inline constexpr UINTN kGetBootPhaseSlot = 10;
using GetBootPhaseFn = UINT32(EFIAPI*)();
// Slot 13 shows a selection popup (uefi/platform/PostScreenPopups.h).
inline constexpr UINTN kShowSelectionPopupSlot = 13;
using ShowSelectionPopupFn = EFI_STATUS(EFIAPI*)(void*, UINT32, UINT32, void*, UINTN, UINTN*);

// ESP layout (paths from the root of the ESP).
inline constexpr const CHAR16* kBoardVolumePath = u"\\EFI\\board\\board.fv";
inline constexpr const CHAR16* kDemoLoaderAPath = u"\\EFI\\demo\\os-a.efi";
inline constexpr const CHAR16* kDemoLoaderBPath = u"\\EFI\\demo\\os-b.efi";
// Written only by the test harness: the board loads the driver from its PE32
// section in a buffer instead of by path (the second way of loading it).
inline constexpr const CHAR16* kLoadFromBufferPath = u"\\EFI\\board\\load-from-buffer";
// When this file exists on the ESP the board switches quiet boot on (the
// driver's own setup variable, byte 128) before it loads the driver.
inline constexpr const CHAR16* kQuietBootPath = u"\\EFI\\board\\quiet-boot";
// Written only by the test harness: how the demo loaders end a test run.
inline constexpr const CHAR16* kDemoTestModePath = u"\\EFI\\demo\\test-mode";

inline constexpr const CHAR16* kBootCountVariable = u"BoardBootCount";
inline constexpr const CHAR16* kLoaderRunsVariable = u"DemoLoaderRuns";
// An OS's "OsIndications" held for the board (board GUID): OVMF's own boot
// manager acts on the real variable before the board runs, so the demo
// loader leaves its request here and the board puts it into OsIndications
// before the POST handshake, where a platform whose boot manager is the
// driver would have it.
inline constexpr const CHAR16* kOsIndicationsRelayVariable = u"OsIndicationsForDriver";

}  // namespace board
