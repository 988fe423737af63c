// The driver's HII string package list as bytes (host builds only; the firmware
// image carries the same bytes as its HII resource).
#pragma once

extern const unsigned char kDriverStringPackage[];
extern const unsigned long kDriverStringPackageSize;
