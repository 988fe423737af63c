// Ordered lists (IFR ORDERED_LIST): the items in stored order, one per row;
// Enter picks the current item from a list popup and +/- move it up or down;
// every change commits the whole array.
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
};

// Re-reads the stored array.
[[nodiscard]] EFI_STATUS ReadOrderedItems(OrderedListControl* Self);

extern constinit ControlClass OrderedListControlClass;
