// The order variables as setup lists edit them in the setup value cache:
// BootOrder and DriverOrder hold one 16-bit option number per entry, each
// group of LegacyDevOrder one 16-bit entry per device (low byte: BBS index),
// and disabled options and devices stand as the disabled marker. A list
// question reorders the entries of its run; an exchange keeps every entry
// in the run exactly once, so a save never loses or duplicates an option.
#pragma once

#include "uefi/Base.h"

// Whether variable Index is BootOrder, DriverOrder or LegacyDevOrder.
bool IsOrderVariable(UINTN Index);

// The entries an order keeps together, and an exchange stays within.
struct OrderRun {
  UINTN Offset;       // of the run's first entry
  UINTN Count;        // entries in the run
  UINTN GroupOffset;  // LegacyDevOrder: the group's type field
};

// The run that holds the entry at byte Offset of the cached order: all of
// BootOrder or DriverOrder, or the entries of the LegacyDevOrder group. False
// when Offset is past the order, inside a group's header, behind a damaged
// group, or not on an entry.
bool CachedOrderRun(UINTN Index, UINTN Offset, OrderRun* Run);

// The text a list shows for entry Value of the run: "Disabled" for the
// marker, else the option's description (BootOrder, DriverOrder) or the
// device's name (LegacyDevOrder), else the option's variable name or
// "Unknown". A new text; null when memory runs out.
CHAR16* OrderEntryText(UINTN Index, const OrderRun& Run, UINT16 Value);

// Copies the run's cached entries into Out (2 * Run.Count bytes), with the
// entry at Offset set to Value and the entry that held Value given the value
// it had, so every entry stays in the run once. False (Out undefined) when
// Value is in no other place of the run or Offset is not an entry of it.
bool ExchangeOrderEntry(UINTN Index, const OrderRun& Run, UINTN Offset, UINT16 Value, UINT8* Out);

// The same over the Size bytes of an order at Data (LegacyDevOrder when
// Legacy), which may come from outside: every length is checked.
bool OrderRunIn(const UINT8* Data, UINTN Size, bool Legacy, UINTN Offset, OrderRun* Run);
bool ExchangeInRun(const UINT8* Data, UINTN Size, const OrderRun& Run, UINTN Offset, UINT16 Value, UINT8* Out);
