// Reading the default images ("StdDefaults", "MfgDefaults"): outside data
// kept in a variable, so every length is checked before it is used.
#include "dxe/setup/SetupRun.h"
#include "support/ByteReader.h"

bool NextDefaultImageEntry(Span<const UINT8> Image, UINTN* Offset, DefaultImageEntry* Entry) {
  *Entry = DefaultImageEntry{};
  if (*Offset >= Image.size()) return false;
  ByteReader reader(Image.data() + *Offset, Image.size() - *Offset);
  // The name ends at the first UTF-16 NUL; an image that ends inside it
  // has no more records.
  UINTN nameBytes = 0;
  for (;;) {
    UINT16 ch = reader.U16();
    if (!reader.Ok()) return false;
    nameBytes += 2;
    if (ch == 0) break;
  }
  EFI_GUID guid = reader.Guid();
  UINT64 size = reader.U64();
  if (!reader.Ok() || size > reader.Remaining()) return false;
  Span<const UINT8> data = reader.Take(UINTN(size));
  if (!reader.Ok()) return false;
  Entry->Name = reinterpret_cast<const CHAR16*>(Image.data() + *Offset);
  Entry->NameBytes = nameBytes;
  Entry->Guid = guid;
  Entry->Data = data;
  *Offset += reader.Offset();
  return true;
}

bool DefaultImageEntryIs(const DefaultImageEntry& Entry, const CHAR16* Name, const EFI_GUID& Guid) {
  if (__builtin_memcmp(&Entry.Guid, &Guid, sizeof Guid) != 0) return false;
  const auto* stored = reinterpret_cast<const UINT8*>(Entry.Name);
  UINTN i = 0;
  for (;; ++i) {
    if (2 * i + 1 >= Entry.NameBytes) return false;
    UINT16 ch = UINT16(stored[2 * i] | stored[2 * i + 1] << 8);
    if (ch != Name[i]) return false;
    if (ch == 0) return true;
  }
}
