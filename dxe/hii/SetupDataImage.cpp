/*
 * Checks a setup data image held in caller memory and turns the seven table offsets in its header
 * into pointers in a SetupDataTables. ParseSetupDataImage validates the header offsets, each
 * offset list, the page headers with their control lists, the variable records and the identity
 * records. Every range goes through Fits. Tables is filled only after every check passes and stays
 * cleared on any failure. The Image* accessors repeat the per-record checks on every call with the
 * same helpers, so callers get null rather than a pointer outside the image.
 */
#include "dxe/hii/SetupDataImage.h"

#include "dxe/strings/DriverStrings.h"
#include "support/ByteReader.h"

namespace {

// Writes the low byte first, one byte at a time, so p needs no 2-byte alignment.
void WriteU16(UINT8* p, UINT16 value) {
  p[0] = UINT8(value);
  p[1] = UINT8(value >> 8);
}

// True when Length bytes at Offset lie inside an area of AreaSize bytes.
bool Fits(UINTN AreaSize, UINT64 Offset, UINT64 Length) {
  // Offset + Length is never computed, so it cannot wrap. For example, with AreaSize 0x100, Offset
  // 0xF0 and Length 0x20, 0x20 exceeds the 0x10 left, so the result is false.
  return Offset <= AreaSize && Length <= AreaSize - Offset;
}

// An offset list: u32 count, then count u32 offsets. Returns false when the
// list itself does not fit.
bool CheckOffsetList(UINTN Size, UINT32 ListOffset, const UINT8* Image, UINT32* Count) {
  if (ListOffset % 4 != 0 || !ByteReader(Image, Size).PeekU32(ListOffset, Count)) return false;
  // The entries follow the u32 count. Count * 4 is computed in 64 bits, so a count near 2^32
  // cannot wrap. For example, a list at 0x100 with count 3 needs bytes 0x104 to 0x10F inside Size.
  return Fits(Size, UINT64(ListOffset) + 4, UINT64(*Count) * 4);
}

// Page list entries are image offsets, unlike the variable and identity lists, whose entries count
// from the list start. Each page's ControlCount u32 entries must also fit right after its header.
bool CheckPages(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  const ByteReader image(Image, Size);
  for (UINT32 i = 0; i < Count; ++i) {
    UINT32 page = 0;
    if (!image.PeekU32(ListOffset + 4 + 4 * UINTN(i), &page)) return false;
    if (page % 4 != 0 || !Fits(Size, page, kPageHeaderSize + 4)) return false;
    UINT32 controls = 0;
    image.PeekU32(page + kPageControlCount, &controls);  // inside the page header just checked
    if (!Fits(Size, UINT64(page) + kPageHeaderSize, UINT64(controls) * 4)) return false;
  }
  return true;
}

// A variable record at Record that lies inside the image, is aligned and
// has a terminated name.
bool VariableFits(const UINT8* Image, UINTN Size, UINT64 Record) {
  // The image start is 8-byte aligned (checked by ParseSetupDataImage), so an 8-aligned offset
  // gives an aligned VariableRecord in memory. Requiring a NUL among the name characters keeps a
  // name scan inside the record.
  if (Record % 8 != 0 || !Fits(Size, Record, sizeof(VariableRecord))) return false;
  auto* variable = reinterpret_cast<const VariableRecord*>(Image + Record);
  for (UINTN c = 0; c < kVariableNameChars; ++c)
    if (variable->Name[c] == 0) return true;
  return false;
}

// Every record of a list whose offsets count from the list's start passes
// RecordFits(offset of the record in the image).
template <typename Check>
bool CheckListedRecords(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count, Check RecordFits) {
  const ByteReader image(Image, Size);
  for (UINT32 i = 0; i < Count; ++i) {
    UINT32 offset = 0;
    // The sum is taken in 64 bits because a 32-bit list offset plus a 32-bit entry can exceed 32
    // bits. Fits then rejects it.
    if (!image.PeekU32(ListOffset + 4 + 4 * UINTN(i), &offset) || !RecordFits(UINT64(ListOffset) + offset))
      return false;
  }
  return true;
}

bool CheckVariables(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  return CheckListedRecords(Image, Size, ListOffset, Count,
                            [&](UINT64 record) { return VariableFits(Image, Size, record); });
}

bool CheckIdentities(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  return CheckListedRecords(Image, Size, ListOffset, Count,
                            [&](UINT64 record) { return Fits(Size, record, kFormSetIdentitySize); });
}

}  // namespace

[[nodiscard]] EFI_STATUS ParseSetupDataImage(UINT8* Image, UINTN Size, SetupDataTables* Tables) {
  *Tables = SetupDataTables{};
  // This alignment is what lets the offset-based alignment checks on records mean real memory
  // alignment.
  if (Image == nullptr || UINTN(Image) % 8 != 0) return EFI_INVALID_PARAMETER;
  if (Size < kImageHeaderSize) return EFI_VOLUME_CORRUPTED;

  const ByteReader image(Image, Size);
  UINT32 offsets[7];
  // The seven u32 offsets occupy 0x28 to 0x43, which ends exactly at kImageHeaderSize, so the size
  // check above already covers these reads. An offset equal to Size passes here; the table checks
  // below decide whether anything fits there.
  for (UINTN i = 0; i < 7; ++i) {
    if (!image.PeekU32(kImageScreenRecord + 4 * i, &offsets[i]) || offsets[i] > Size || offsets[i] % 4 != 0)
      return EFI_VOLUME_CORRUPTED;
  }
  UINT32 screen = offsets[0], pages = offsets[1], controls = offsets[2], variables = offsets[3];
  UINT32 lengths = offsets[4], special = offsets[5], identities = offsets[6];

  if (!Fits(Size, screen, kScreenRecordMinSize)) return EFI_VOLUME_CORRUPTED;
  // The tokens are written before the tables are checked: tables may overlap
  // the screen record, and the checks must see the bytes the driver uses.
  WriteU16(Image + screen + kScreenTitleToken, STR_SETUP_TITLE);
  WriteU16(Image + screen + kScreenVersionToken, STR_SETUP_VERSION_LINE);
  // Package lengths run from lengths up to special, so the gap must be whole u32 entries. For
  // example, lengths 0x200 and special 0x20C give three lengths.
  if (special < lengths || (special - lengths) % 4 != 0) return EFI_VOLUME_CORRUPTED;

  UINT32 pageCount, variableCount, identityCount;
  // The control area is not walked here; ImageControl checks each control record when it is asked
  // for.
  if (!CheckOffsetList(Size, pages, Image, &pageCount) || !CheckPages(Image, Size, pages, pageCount))
    return EFI_VOLUME_CORRUPTED;
  if (!CheckOffsetList(Size, variables, Image, &variableCount) ||
      !CheckVariables(Image, Size, variables, variableCount))
    return EFI_VOLUME_CORRUPTED;
  if (!CheckOffsetList(Size, identities, Image, &identityCount) ||
      !CheckIdentities(Image, Size, identities, identityCount))
    return EFI_VOLUME_CORRUPTED;

  Tables->Image = Image;
  Tables->ImageSize = Size;
  Tables->ScreenRecord = Image + screen;
  Tables->PageList = Image + pages;
  Tables->ControlArea = Image + controls;
  Tables->VariableList = Image + variables;
  // lengths is 4-aligned and the image is 8-aligned, so this UINT32 pointer is aligned.
  Tables->PackageLengths = reinterpret_cast<UINT32*>(Image + lengths);
  Tables->PackageLengthsSize = special - lengths;
  Tables->SpecialControls = Image + special;
  Tables->FormSetIdentities = Image + identities;
  Tables->PageCount = pageCount;
  Tables->VariableCount = variableCount;
  Tables->FormSetIdentityCount = identityCount;
  return EFI_SUCCESS;
}

// The accessors check again: records written later (attributes, handles)
// may overlap another table of a hostile image.
VariableRecord* ImageVariable(const SetupDataTables& Tables, UINTN Index) {
  if (Tables.VariableList == nullptr || Index >= Tables.VariableCount) return nullptr;
  // The list position is recovered from the stored pointer, so the bounds are rechecked against
  // ImageSize on every call.
  const UINTN list = UINTN(Tables.VariableList - Tables.Image);
  UINT32 offset = 0;
  if (!ByteReader(Tables.Image, Tables.ImageSize).PeekU32(list + 4 + 4 * Index, &offset)) return nullptr;
  UINT64 record = UINT64(list) + offset;
  if (!VariableFits(Tables.Image, Tables.ImageSize, record)) return nullptr;
  return reinterpret_cast<VariableRecord*>(Tables.Image + record);
}

UINT8* ImagePage(const SetupDataTables& Tables, UINTN Index) {
  if (Tables.PageList == nullptr || Index >= Tables.PageCount) return nullptr;
  const ByteReader image(Tables.Image, Tables.ImageSize);
  UINT32 page = 0;
  if (!image.PeekU32(UINTN(Tables.PageList - Tables.Image) + 4 + 4 * Index, &page)) return nullptr;
  if (page % 4 != 0 || !Fits(Tables.ImageSize, page, kPageHeaderSize + 4)) return nullptr;
  UINT32 controls = 0;
  image.PeekU32(page + kPageControlCount, &controls);  // inside the page header just checked
  if (!Fits(Tables.ImageSize, UINT64(page) + kPageHeaderSize, UINT64(controls) * 4)) return nullptr;
  return Tables.Image + page;
}

const FormSetIdentity* ImageFormSetIdentity(const SetupDataTables& Tables, UINTN Index) {
  if (Tables.FormSetIdentities == nullptr || Index >= Tables.FormSetIdentityCount) return nullptr;
  const UINTN list = UINTN(Tables.FormSetIdentities - Tables.Image);
  UINT32 offset = 0;
  if (!ByteReader(Tables.Image, Tables.ImageSize).PeekU32(list + 4 + 4 * Index, &offset)) return nullptr;
  // Offsets count from the start of the list, as the other lists' do.
  UINT64 record = UINT64(list) + offset;
  if (!Fits(Tables.ImageSize, record, kFormSetIdentitySize)) return nullptr;
  return reinterpret_cast<const FormSetIdentity*>(Tables.Image + record);
}

const ControlRecord* ImageControl(const SetupDataTables& Tables, UINT64 Offset, UINTN* Size) {
  *Size = 0;
  if (Tables.ControlArea == nullptr) return nullptr;
  // Offset counts from the control area. The header must fit before Width and DefaultCount are
  // read, and only then is the full record size known and checked.
  UINT64 record = UINT64(Tables.ControlArea - Tables.Image) + Offset;
  if (record % kControlRecordAlignment != 0 || !Fits(Tables.ImageSize, record, kControlRecordHeaderSize))
    return nullptr;
  auto* control = reinterpret_cast<const ControlRecord*>(Tables.Image + record);
  UINT64 size = ControlRecordSize(control->Width, control->DefaultCount);
  if (!Fits(Tables.ImageSize, record, size)) return nullptr;
  *Size = UINTN(size);
  return control;
}

bool ImagePackageLength(const SetupDataTables& Tables, UINTN Index, UINT32* Length) {
  *Length = 0;
  if (Tables.PackageLengths == nullptr) return false;
  // The table holds PackageLengthsSize / 4 entries. For example, with 12 bytes, indices 0 to 2
  // succeed and index 3 returns false with *Length left at 0.
  return ByteReader(Tables.PackageLengths, Tables.PackageLengthsSize).PeekU32(4 * Index, Length);
}
