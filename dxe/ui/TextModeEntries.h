// The text-mode draw and action entries of the control classes. Classes
// start with entries that forward to Control (nothing drawn, nothing
// consumed); the driver's initialisation (DriverInitHook's default) installs
// these, so a platform that replaces that hook's default chooses its own.
#pragma once

void InstallTextModeEntries();

// The setup controls' entries (dxe/controls).
void InstallControlTextModeEntries();
