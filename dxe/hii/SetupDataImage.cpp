#include "dxe/hii/SetupDataImage.h"

#include "dxe/strings/DriverStrings.h"

namespace {

UINT32 ReadU32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}

void WriteU16(UINT8* p, UINT16 value) {
  p[0] = UINT8(value);
  p[1] = UINT8(value >> 8);
}

// True when Length bytes at Offset lie inside an area of AreaSize bytes.
bool Fits(UINTN AreaSize, UINT64 Offset, UINT64 Length) {
  return Offset <= AreaSize && Length <= AreaSize - Offset;
}

// An offset list: u32 count, then count u32 offsets. Returns false when the
// list itself does not fit.
bool CheckOffsetList(UINTN Size, UINT32 ListOffset, const UINT8* Image, UINT32* Count) {
  if (!Fits(Size, ListOffset, 4) || ListOffset % 4 != 0) return false;
  *Count = ReadU32(Image + ListOffset);
  return Fits(Size, UINT64(ListOffset) + 4, UINT64(*Count) * 4);
}

bool CheckPages(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    UINT32 page = ReadU32(Image + ListOffset + 4 + 4 * i);
    if (page % 4 != 0 || !Fits(Size, page, kPageHeaderSize + 4)) return false;
    UINT32 controls = ReadU32(Image + page + kPageControlCount);
    if (!Fits(Size, UINT64(page) + kPageHeaderSize, UINT64(controls) * 4)) return false;
  }
  return true;
}

// A variable record at Record that lies inside the image, is aligned and
// has a terminated name.
bool VariableFits(const UINT8* Image, UINTN Size, UINT64 Record) {
  if (Record % 8 != 0 || !Fits(Size, Record, sizeof(VariableRecord))) return false;
  auto* variable = reinterpret_cast<const VariableRecord*>(Image + Record);
  for (UINTN c = 0; c < kVariableNameChars; ++c)
    if (variable->Name[c] == 0) return true;
  return false;
}

bool CheckVariables(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i)
    if (!VariableFits(Image, Size, UINT64(ListOffset) + ReadU32(Image + ListOffset + 4 + 4 * i))) return false;
  return true;
}

bool CheckIdentities(const UINT8* Image, UINTN Size, UINT32 ListOffset, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    UINT64 record = UINT64(ListOffset) + ReadU32(Image + ListOffset + 4 + 4 * i);
    if (!Fits(Size, record, kFormSetIdentitySize)) return false;
  }
  return true;
}

}  // namespace

EFI_STATUS ParseSetupDataImage(UINT8* Image, UINTN Size, SetupDataTables* Tables) {
  *Tables = SetupDataTables{};
  if (Image == nullptr || UINTN(Image) % 8 != 0) return EFI_INVALID_PARAMETER;
  if (Size < kImageHeaderSize) return EFI_VOLUME_CORRUPTED;

  UINT32 offsets[7];
  for (UINTN i = 0; i < 7; ++i) {
    offsets[i] = ReadU32(Image + kImageScreenRecord + 4 * i);
    if (offsets[i] > Size || offsets[i] % 4 != 0) return EFI_VOLUME_CORRUPTED;
  }
  UINT32 screen = offsets[0], pages = offsets[1], controls = offsets[2], variables = offsets[3];
  UINT32 lengths = offsets[4], special = offsets[5], identities = offsets[6];

  if (!Fits(Size, screen, kScreenRecordMinSize)) return EFI_VOLUME_CORRUPTED;
  // The tokens are written before the tables are checked: tables may overlap
  // the screen record, and the checks must see the bytes the driver uses.
  WriteU16(Image + screen + kScreenTitleToken, STR_SETUP_TITLE);
  WriteU16(Image + screen + kScreenVersionToken, STR_SETUP_VERSION_LINE);
  if (special < lengths || (special - lengths) % 4 != 0) return EFI_VOLUME_CORRUPTED;

  UINT32 pageCount, variableCount, identityCount;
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
  UINT64 record = UINT64(Tables.VariableList - Tables.Image) + ReadU32(Tables.VariableList + 4 + 4 * Index);
  if (!VariableFits(Tables.Image, Tables.ImageSize, record)) return nullptr;
  return reinterpret_cast<VariableRecord*>(Tables.Image + record);
}

UINT8* ImagePage(const SetupDataTables& Tables, UINTN Index) {
  if (Tables.PageList == nullptr || Index >= Tables.PageCount) return nullptr;
  UINT32 page = ReadU32(Tables.PageList + 4 + 4 * Index);
  if (page % 4 != 0 || !Fits(Tables.ImageSize, page, kPageHeaderSize + 4)) return nullptr;
  UINT32 controls = ReadU32(Tables.Image + page + kPageControlCount);
  if (!Fits(Tables.ImageSize, UINT64(page) + kPageHeaderSize, UINT64(controls) * 4)) return nullptr;
  return Tables.Image + page;
}

const FormSetIdentity* ImageFormSetIdentity(const SetupDataTables& Tables, UINTN Index) {
  if (Tables.FormSetIdentities == nullptr || Index >= Tables.FormSetIdentityCount) return nullptr;
  UINT64 record = UINT64(Tables.FormSetIdentities - Tables.Image) + ReadU32(Tables.FormSetIdentities + 4 + 4 * Index);
  if (!Fits(Tables.ImageSize, record, kFormSetIdentitySize)) return nullptr;
  return reinterpret_cast<const FormSetIdentity*>(Tables.Image + record);
}

const ControlRecord* ImageControl(const SetupDataTables& Tables, UINT64 Offset, UINTN* Size) {
  *Size = 0;
  if (Tables.ControlArea == nullptr) return nullptr;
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
  if (Tables.PackageLengths == nullptr || Index >= Tables.PackageLengthsSize / 4) return false;
  *Length = ReadU32(reinterpret_cast<const UINT8*>(Tables.PackageLengths) + 4 * Index);
  return true;
}
