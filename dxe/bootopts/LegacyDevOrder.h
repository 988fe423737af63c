// The LegacyDevOrder variable: one group of BBS table indices per legacy
// boot option, with no gap between groups.
//
//   offset 0  UINT32 BBS device type of the group
//   offset 4  UINT16 Length = 2 + 2 * entries (from this field to the group's end)
//   offset 6  UINT16 entries: low byte BBS index; any bit of 0xFF00 set = disabled
//
// The variable is outside data: a walk ends at a group whose Length is below
// 2, not below the variable's size, or reaching past its end.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID kLegacyDevOrderGuid = {
    0xa56074db, 0x65fe, 0x45f7, {0xbd, 0x21, 0x2d, 0x2b, 0xdd, 0x8e, 0x96, 0x52}};

inline constexpr UINTN kLegacyGroupHeaderSize = 6;
inline constexpr UINT16 kLegacyEntryDisabled = 0xFF00;

struct LegacyGroupView {
  UINTN Offset;  // of the group's type field
  UINT32 DeviceType;
  UINT16 Length;
  UINTN EntryCount;
  UINTN EntriesOffset;  // of the first entry
  UINTN NextOffset;     // of the next group
};

// The group at Offset of the Size bytes at Data; false when the walk ends
// there.
bool ReadLegacyGroup(const UINT8* Data, UINTN Size, UINTN Offset, LegacyGroupView* Group);

inline UINT16 LegacyGroupEntry(const UINT8* Data, const LegacyGroupView& Group, UINTN Index) {
  const UINT8* p = Data + Group.EntriesOffset + 2 * Index;
  return UINT16(p[0] | (p[1] << 8));
}
inline void SetLegacyGroupEntry(UINT8* Data, const LegacyGroupView& Group, UINTN Index, UINT16 Value) {
  UINT8* p = Data + Group.EntriesOffset + 2 * Index;
  p[0] = UINT8(Value);
  p[1] = UINT8(Value >> 8);
}
