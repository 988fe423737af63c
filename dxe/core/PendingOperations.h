// Operations of the driver that other parts of the flow already call but
// whose subsystems are not in the driver yet. Each one is named for what it
// will do; until its subsystem replaces it, it does nothing and answers
// EFI_UNSUPPORTED (or the neutral result of its hook).
#pragma once

#include "dxe/bootflow/PostScreen.h"  // DrawPostScreen, MarkLogoNotDisplayed
#include "dxe/core/ExternalProtocols.h"

// POST hot keys: the key-poll timer (dxe/bootflow/handshake).
#include "dxe/bootflow/handshake/BootFlow.h"
// Setup: the language list (dxe/setup) and the version line of the setup
// title, built before the POST wait; the setup run itself (entry sequence, pages, loop),
// EFI_UNSUPPORTED while the setup screens are not part of the driver.
void BuildLanguageList();
void PrepareSetupVersionLine();
EFI_STATUS RunSetup();
// POST notices: the no-boot-device notice shown before the error loop.
void ShowNoBootDeviceNotice();
// Driver health: the scan run when a driver-health protocol arrives.
VOID EFIAPI DriverHealthArrived(EFI_EVENT Event, VOID* Context);

// The form browser protocol of the driver (dxe/hii).
extern EFI_FORM_BROWSER2_PROTOCOL FormBrowser2;
// The setup session SendForm runs over the tables it built, until the user
// leaves; its status is SendForm's. EFI_NOT_READY, showing nothing, while
// the pages are not part of the driver.
[[nodiscard]] EFI_STATUS RunBrowserSession();
// One exit action of the setup run (1 save and exit, 2 discard and exit …),
// for the action requests of drivers; EFI_UNSUPPORTED while the run's exit
// actions are not part of the driver.
[[nodiscard]] EFI_STATUS RunExitAction(UINTN Code);
