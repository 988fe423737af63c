// The conformance program: HII, variable and event calls whose answers the
// host platform must give exactly as the reference firmware does. It uses
// only the system table and the protocols it locates, so that the same source
// runs on the host platform (tests/conformance/HostConformanceTest.cpp) and as
// a UEFI application in real firmware (tests/conformance/ConformanceApp.cpp).
//
// Every answer is one line of ASCII text "<case>: <answer>", written in a
// stable form (status names, sizes, strings as text) so that the two runs
// compare line by line with tests/conformance/Expected.txt.
#pragma once

#include "uefi/Base.h"
#include "uefi/SystemTable.h"

using ConformanceEmit = void (*)(void* context, const char* line);

// Runs every case in order and emits one line per answer. It leaves behind
// nothing it created (package lists, handles, events, variables) when the
// platform answers as expected.
void RunConformance(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable, ConformanceEmit emit, void* context);
