// The setup data image: pages, controls, variables and form-set identities
// prepared at build time and stored in the driver's own firmware file. This
// reader checks the header and the tables the driver relies on before any
// pointer into the image is used; the image is outside data.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "support/ByteReader.h"
#include "uefi/Base.h"

// Subtype GUID of the freeform section that carries the image.
inline constexpr EFI_GUID kSetupDataSectionGuid = {
    0xfe612b72, 0x203c, 0x47b1, {0x85, 0x60, 0xa6, 0x6d, 0x94, 0x6e, 0xb3, 0x71}};

// Header layout (byte offsets from the image start).
inline constexpr UINTN kImageRootGuid = 0x14;
inline constexpr UINTN kImageScreenRecord = 0x28;
inline constexpr UINTN kImagePageList = 0x2C;
inline constexpr UINTN kImageControlArea = 0x30;
inline constexpr UINTN kImageVariableList = 0x34;
inline constexpr UINTN kImagePackageLengths = 0x38;
inline constexpr UINTN kImageSpecialControls = 0x3C;
inline constexpr UINTN kImageFormSetIdentities = 0x40;
inline constexpr UINTN kImageHeaderSize = 0x44;

// Screen properties record: string tokens of the default setup title and
// version line, and the third token the driver sets at entry.
inline constexpr UINTN kScreenTitleToken = 8;
inline constexpr UINTN kScreenVersionToken = 10;
inline constexpr UINTN kScreenThirdToken = 12;
inline constexpr UINTN kScreenRecordMinSize = 14;

inline constexpr UINTN kPageHeaderSize = kPageRecordHeaderSize;
inline constexpr UINTN kPageControlCount = offsetof(PageRecord, ControlCount);
inline constexpr UINTN kFormSetIdentitySize = sizeof(FormSetIdentity);

// The seven tables of the header, turned into pointers into the image.
struct SetupDataTables {
  UINT8* Image;
  UINTN ImageSize;
  UINT8* ScreenRecord;
  UINT8* PageList;
  UINT8* ControlArea;
  UINT8* VariableList;
  UINT32* PackageLengths;
  UINTN PackageLengthsSize;  // bytes, the distance to the next table
  UINT8* SpecialControls;
  UINT8* FormSetIdentities;
  UINT32 PageCount;
  UINT32 VariableCount;
  UINT32 FormSetIdentityCount;
};

// Writes the setup title and version-line tokens the driver always uses (4
// and 5) into the screen record, then checks the header and every table the driver reads (offset lists, page
// headers and their control lists, variable records, identity records)
// against Size and fills Tables. EFI_VOLUME_CORRUPTED for a malformed image,
// EFI_INVALID_PARAMETER for an image not 8-byte aligned in memory; Tables is
// then left cleared.
[[nodiscard]] EFI_STATUS ParseSetupDataImage(UINT8* Image, UINTN Size, SetupDataTables* Tables);

// The setup data image the driver read from its own firmware file
// (LoadSetupDataImage, declared for the core in dxe/core/SubsystemServices.h).
struct SetupDataState {
  VOID* Section;  // the section buffer, kept for the driver's life
  UINT8* Image;   // the image proper: after the section's 16-byte subtype GUID
  SetupDataTables Tables;
};
extern SetupDataState SetupImage;

// Variable record Index of a parsed image, or null when out of range or no
// longer inside the image (checked at every access).
VariableRecord* ImageVariable(const SetupDataTables& Tables, UINTN Index);

// Page record Index of a parsed image (header and control list inside the
// image), or null.
UINT8* ImagePage(const SetupDataTables& Tables, UINTN Index);

// Form-set identity Index of a parsed image, or null.
const FormSetIdentity* ImageFormSetIdentity(const SetupDataTables& Tables, UINTN Index);

// Control record at Offset of the image's control area when the whole record
// (header and defaults) lies inside the image; its size in *Size. Null when
// not.
const ControlRecord* ImageControl(const SetupDataTables& Tables, UINT64 Offset, UINTN* Size);

// Expected form package length of identity Index; false when the image has
// none for it.
bool ImagePackageLength(const SetupDataTables& Tables, UINTN Index, UINT32* Length);
