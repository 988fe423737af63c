// The routines the core calls in other subsystems. The core declares them
// here, in its own terms, because it includes no subsystem header; the
// subsystem named above each group defines them. A subsystem that is not in
// the driver yet defines its routines with a default in its own folder (the
// file is named Pending*.cpp and says what the default does), so that the
// driver links and behaves the same until the subsystem arrives.
#pragma once

#include "dxe/core/ExternalProtocols.h"

// ui (dxe/ui/ScreenBuffer.cpp): the working and shadow screen images, and
// all of the screen's memory freed when the entry fails.
[[nodiscard]] EFI_STATUS ScreenInit();
void ReleaseScreenState();

// hii (dxe/hii/LoadSetupDataImage.cpp): the setup data image of the
// driver's own firmware file, read from freeform sections 0, 1, 2 ...
// until one carries the setup data subtype GUID, and kept for the driver's
// life. The status of the section read or of the image check on failure.
[[nodiscard]] EFI_STATUS LoadSetupDataImage();
void ReleaseSetupDataImage();

// hii (dxe/hii/ValueCache.cpp): the setup value cache. Reads every variable
// of the image; a storage or allocation error ends the load with its status
// and leaves the cache released.
[[nodiscard]] EFI_STATUS LoadValueCache();
void ReleaseValueCache();

// hii (dxe/hii/PendingFormBrowser.cpp): the driver's form browser protocol.
extern EFI_FORM_BROWSER2_PROTOCOL FormBrowser2;

// bootflow (dxe/bootflow): the POST screen, drawn when the consoles are
// ready; the boot logo marked as no longer displayed; the POST key-poll
// timer; the BGRT withdrawn (uninstalled and freed) when the entry fails.
[[nodiscard]] EFI_STATUS DrawPostScreen();
void MarkLogoNotDisplayed();
[[nodiscard]] EFI_STATUS StartPostKeyPoll();
void StopPostKeyPoll();
void WithdrawBgrt();
// The key-poll service (installed by hook 0x0005), taken away again when the
// entry fails.
void UninstallPostKeyService();

// bootopts (dxe/bootopts): the hot-key options (Key####), loaded when the
// consoles are ready and released with every other option list when the
// entry fails.
[[nodiscard]] EFI_STATUS LoadHotKeyOptions();
void ReleaseBootOptions();

// health (dxe/health): the scan run when a driver-health protocol arrives.
VOID EFIAPI DriverHealthArrived(EFI_EVENT Event, VOID* Context);
