// Operations of the driver that other parts of the flow already call but
// whose subsystems are not in the driver yet. Each one is named for what it
// will do; until its subsystem replaces it, it does nothing and answers
// EFI_UNSUPPORTED (or the neutral result of its hook).
#pragma once

#include "dxe/bootflow/PostScreen.h"  // DrawPostScreen, MarkLogoNotDisplayed
#include "dxe/core/ExternalProtocols.h"

// POST hot keys: the key-poll timer (dxe/bootflow/handshake).
#include "dxe/bootflow/handshake/BootFlow.h"
// Setup: the language list and the version line of the setup title, built
// before the POST wait.
void BuildLanguageList();
void PrepareSetupVersionLine();
// POST notices: the no-boot-device notice shown before the error loop.
void ShowNoBootDeviceNotice();
// Driver health: the scan run when a driver-health protocol arrives.
VOID EFIAPI DriverHealthArrived(EFI_EVENT Event, VOID* Context);

// The form browser protocol of the driver.
extern EFI_FORM_BROWSER2_PROTOCOL FormBrowser2;
