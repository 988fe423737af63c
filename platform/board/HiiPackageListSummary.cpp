/*
 * Validates an HII package list while summarizing it. The list header's length must equal the
 * buffer size, each package's 24-bit length must cover its header and stay inside the list, and
 * the walk must end exactly on an END package. Form packages go to ScanForms, which steps opcode
 * by opcode and records each FORM_SET's GUID and title. Counts keep rising past the fixed arrays,
 * which then hold only the first entries.
 */
#include "platform/board/HiiPackageListSummary.h"

#include "support/ByteReader.h"
#include "uefi/hii/Ifr.h"

namespace board {

namespace {

// The FORM_SET opcodes of one form package (its bytes after the package
// header). Opcodes are 2 bytes of header at least: a shorter one would never
// move the walk on.
bool ScanForms(ByteReader ifr, HiiPackageListSummary* summary) {
  while (!ifr.AtEnd()) {
    UINTN start = ifr.Offset();
    UINT8 opcode = ifr.U8();
    // The top bit of the second header byte is the scope flag; the low seven bits are the opcode's
    // length, header included.
    UINT8 length = ifr.U8() & 0x7F;
    if (!ifr.Ok() || length < 2) return false;
    ByteReader op = ifr.At(start, length);
    if (!op.Ok() || !ifr.Seek(start + length)) return false;
    if (opcode != EFI_IFR_FORM_SET_OP) continue;
    // Skips the opcode header so that the GUID and the title string ID are read next.
    op.Skip(2);
    EFI_GUID guid = op.Guid();
    UINT16 title = op.U16();
    if (!op.Ok()) return false;  // a FORM_SET too short for its GUID and title
    if (summary->formSetCount < HiiPackageListSummary::kMaxFormSets)
      summary->formSets[summary->formSetCount] = {guid, title};
    ++summary->formSetCount;
  }
  return true;
}

}  // namespace

EFI_STATUS SummarizePackageList(const void* data, UINTN size, HiiPackageListSummary* summary) {
  *summary = {};
  ByteReader list(data, size);
  summary->listGuid = list.Guid();
  summary->length = list.U32();
  if (!list.Ok() || summary->length != size) return EFI_VOLUME_CORRUPTED;
  while (!list.AtEnd()) {
    UINTN start = list.Offset();
    UINT32 word = list.U32();
    // A package header word packs the length into the low 24 bits and the type into the top byte:
    // 0x02000034 is type 2, 52 bytes long.
    UINT32 length = word & 0xFFFFFF;
    UINT8 type = UINT8(word >> 24);
    if (!list.Ok() || length < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_VOLUME_CORRUPTED;
    ByteReader body = list.At(start + sizeof(EFI_HII_PACKAGE_HEADER), length - sizeof(EFI_HII_PACKAGE_HEADER));
    if (!body.Ok() || !list.Seek(start + length)) return EFI_VOLUME_CORRUPTED;
    if (summary->packageCount < HiiPackageListSummary::kMaxPackages) summary->types[summary->packageCount] = type;
    ++summary->packageCount;
    // END must also be the list's last byte; any data after it fails the list.
    if (type == EFI_HII_PACKAGE_END) return list.AtEnd() ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
    if (type == EFI_HII_PACKAGE_FORMS) {
      ++summary->formPackageCount;
      if (!ScanForms(body, summary)) return EFI_VOLUME_CORRUPTED;
    }
  }
  return EFI_VOLUME_CORRUPTED;  // no END package
}

const char* PackageTypeName(UINT8 type) {
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_GUID:
      return "GUID";
    case EFI_HII_PACKAGE_FORMS:
      return "FORMS";
    case EFI_HII_PACKAGE_STRINGS:
      return "STRINGS";
    case EFI_HII_PACKAGE_FONTS:
      return "FONTS";
    case EFI_HII_PACKAGE_IMAGES:
      return "IMAGES";
    case EFI_HII_PACKAGE_SIMPLE_FONTS:
      return "SIMPLE_FONTS";
    case EFI_HII_PACKAGE_DEVICE_PATH:
      return "DEVICE_PATH";
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
      return "KEYBOARD_LAYOUT";
    case EFI_HII_PACKAGE_ANIMATIONS:
      return "ANIMATIONS";
    case EFI_HII_PACKAGE_END:
      return "END";
    default:
      return nullptr;
  }
}

}  // namespace board
