// Numbers (IFR NUMERIC): typed in the question's base or stepped with +/-,
// and committed only when they lie within the question's limits.
#pragma once

#include "dxe/controls/EditControl.h"

inline constexpr UINT8 kBaseSignedDecimal = 32;

struct NumericControl : EditControl {
  UINT8 Base;         // 2, 8, 10, 16, or kBaseSignedDecimal
  UINT16 ValueWidth;  // 1, 2, 4 or 8 bytes
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 Step;
  UINT32 RefreshCountdown;
  UINT64 Value;  // the value last read or committed
};

// The text of Value in Base for a value of Width bytes (signed decimal
// sign-extends it). Out holds at least 26 characters.
void FormatNumber(UINT64 Value, UINT8 Base, UINT16 Width, CHAR16* Out);
// Parses Text in Base (signed decimal accepts a leading "-", the result is
// the two's complement of the value's width); false for an empty text, a
// character outside the base or an overflow of 64 bits.
bool ParseNumber(const CHAR16* Text, UINT8 Base, UINT16 Width, UINT64* Value);
// Whether Value lies within [Minimum, Maximum]: compared as signed numbers of
// Width bytes for signed decimal, else as unsigned 64-bit numbers.
bool NumberInRange(UINT64 Value, UINT64 Minimum, UINT64 Maximum, UINT8 Base, UINT16 Width);

// Shows the "Invalid Input Range" warning; replaceable for hosts without
// a message box.
extern void (*ShowRangeWarning)();

void InstallNumericTextModeEntries();
