// A known-answer test of LibTomMath's modular exponentiation at RSA-2048 size:
// a fixed key, message and signature, checked in both directions. It proves a
// build of the library (and, in firmware, its allocator port) end to end.
#pragma once

#include "uefi/Base.h"

enum class TomMathSelfTestResult : UINT32 {
  kPassed,
  kOutOfMemory,      // an mp_* call reported MP_MEM (no boot services set?)
  kLibraryError,     // any other error status
  kPublicMismatch,   // signature^e mod n != message
  kPrivateMismatch,  // message^d mod n != signature
};

TomMathSelfTestResult TomMathSelfTest();
