// Every function of the driver that returns EFI_STATUS is [[nodiscard]]; a
// caller that deliberately does not act on a status says so, and why, with
// IgnoreStatus (the reason is for the reader; nothing is kept at run time).
#pragma once

#include "uefi/Base.h"

inline void IgnoreStatus(EFI_STATUS, const char* /*Why*/) {}
