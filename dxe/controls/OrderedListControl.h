// Ordered lists (IFR ORDERED_LIST): the items in stored order, one per row;
// Enter picks the current item from a list popup and +/- move it up or down;
// every change commits the whole array. A list over BootOrder, DriverOrder or
// a LegacyDevOrder group edits the entries the boot option model keeps
// there: every entry is an item (0 is an option number, not the end), and
// items the question has no option for are named by their option or device.
#pragma once

#include "dxe/controls/PopupSelControl.h"

inline constexpr UINT16 kMaxOrderedItems = 64;

struct OrderedListControl : PopupSelControl {
  UINT64 Items[kMaxOrderedItems];      // the values in the order shown
  UINT16 ItemCount;                    // items up to the first 0 (end of list)
  UINT16 Containers;                   // MaxContainers
  UINT8 ItemWidth;                     // bytes of one item
  UINT16 Current;                      // the item +/- move
  UINT8 Packed[kMaxOrderedItems * 8];  // the array as committed
  UINT8 OrderVariable;                 // the store is one of the order variables
  UINT32 RunOffset;                    // where the committed items start
};

// Re-reads the stored array.
[[nodiscard]] EFI_STATUS ReadOrderedItems(OrderedListControl* Self);

extern constinit ControlClass OrderedListControlClass;
