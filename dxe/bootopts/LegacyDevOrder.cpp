/*
 * Decodes one LegacyDevOrder group header, read little-endian, and works out where its entries and
 * the next group start.
 */
#include "dxe/bootopts/LegacyDevOrder.h"

bool ReadLegacyGroup(const UINT8* Data, UINTN Size, UINTN Offset, LegacyGroupView* Group) {
  if (Data == nullptr || Offset > Size || Size - Offset < kLegacyGroupHeaderSize) return false;
  const UINT8* p = Data + Offset;
  UINT16 length = UINT16(p[4] | (p[5] << 8));
  if (length < 2 || length >= Size || length > Size - Offset - 4) return false;
  Group->Offset = Offset;
  Group->DeviceType = UINT32(p[0]) | (UINT32(p[1]) << 8) | (UINT32(p[2]) << 16) | (UINT32(p[3]) << 24);
  Group->Length = length;
  // An odd Length drops its last byte: Length 7 gives 2 entries and NextOffset Offset + 11.
  Group->EntryCount = (length - 2) / 2;
  Group->EntriesOffset = Offset + kLegacyGroupHeaderSize;
  Group->NextOffset = Offset + 4 + length;
  return true;
}
