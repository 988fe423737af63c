/*
 * Builds the root menu's form set: a forms package made of a FORM_SET header and one 15-byte REF
 * slot per image page, registered as a form set under the driver's own HII handle. FillRootMenuRef
 * writes those slots once each page's form set is known. AddRootLink appends empty padding entries
 * and a REF control record to the root page. AddAnchorLink first writes a REF into the anchor
 * buffer, which is kept with the tables so the control's Ifr pointer stays valid.
 */
#include "dxe/hii/RootMenu.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/SetupDataImage.h"
#include "support/Guid.h"
#include "uefi/hii/Ifr.h"

namespace {

constexpr UINT16 kAnchorFormIds[] = {0x401, 0x402, 0x403, 0x404, 0x405};
constexpr UINTN kSeventhLink = 6;

// Little-endian, as IFR fields are stored.
void PutU16(UINT8* p, UINT16 v) {
  p[0] = UINT8(v);
  p[1] = UINT8(v >> 8);
}

void WriteRef(UINT8* at, UINT16 prompt, UINT16 help, UINT16 formId) {
  // Zeroing leaves every field between help (+4) and the form ID (+13) at 0. The length byte
  // carries no scope bit.
  __builtin_memset(at, 0, kRootMenuRefSize);
  at[0] = EFI_IFR_REF_OP;
  at[1] = IfrOpLengthAndScope(UINT8(kRootMenuRefSize), false);
  PutU16(at + 2, prompt);
  PutU16(at + 4, help);
  PutU16(at + 13, formId);
}

}  // namespace

UINT64 RootMenuHandle() {
  return UINT64(UINTN(Driver.OwnHiiHandle));
}

EFI_STATUS BuildRootMenu(FormTables* tables) {
  UINTN pages = SetupImage.Tables.PageCount;
  // For example, 4 pages give 27 + 15 × 4 = 87 bytes.
  UINTN size = kRootMenuHeaderSize + kRootMenuRefSize * pages;
  tables->RootMenu = static_cast<UINT8*>(AllocZeroPool(size));
  tables->AnchorRefs = static_cast<UINT8*>(AllocZeroPool(kMaxAnchorRefs * kRootMenuRefSize));
  if (tables->RootMenu == nullptr || tables->AnchorRefs == nullptr) return EFI_OUT_OF_RESOURCES;
  tables->RootMenuSize = size;
  UINT8* p = tables->RootMenu;
  // The package header is a 24-bit little-endian length followed by the type byte. The FORM_SET
  // opcode starts at 4, and its 23 bytes end at 27, the header size.
  p[0] = UINT8(size);
  p[1] = UINT8(size >> 8);
  p[2] = UINT8(size >> 16);
  p[3] = EFI_HII_PACKAGE_FORMS;
  p[4] = EFI_IFR_FORM_SET_OP;
  p[5] = IfrOpLengthAndScope(23, false);
  if (SetupImage.Tables.Image != nullptr) __builtin_memcpy(p + 6, SetupImage.Tables.Image + kImageRootGuid, 16);

  HiiFormSetEntry& root = tables->FormSets[tables->FormSetCount++];
  root = HiiFormSetEntry{.Package = tables->RootMenu, .Handle = RootMenuHandle(), .Handled = 1};
  return EFI_SUCCESS;
}

void FillRootMenuRef(FormTables* tables, UINTN pageIndex, Span<const UINT8> package, UINT16 formId) {
  // A page index without a slot is ignored.
  if (pageIndex >= SetupImage.Tables.PageCount) return;
  WriteRef(tables->RootMenu + kRootMenuHeaderSize + kRootMenuRefSize * pageIndex, FormSetTitleOf(package),
           FormSetHelpOf(package), formId);
}

bool IsAnchorPage(const FormSetIdentity& identity, UINT16 formId) {
  // Only pages of the board's form set can be anchors.
  if (!CompareGuid(&identity.Guid, &kBoardFormSetGuid)) return false;
  for (UINT16 id : kAnchorFormIds)
    if (id == formId) return true;
  return false;
}

// The opcode of a link to a form set parsed at run time (a device
// configuration entry): the link's prompt, help and destination are in its
// record; a control is made only of a record with an opcode.
constexpr UINT8 kFormSetLinkRef[kRootMenuRefSize] = {EFI_IFR_REF_OP, UINT8(kRootMenuRefSize)};

EFI_STATUS AddRootLink(FormTables* tables, UINT64 handle, UINT16 destPageId, const UINT8* ifr, UINT16 prompt,
                       UINT16 help) {
  // A shared opcode holding only the REF code and length, so the control still has an opcode.
  if (ifr == nullptr) ifr = kFormSetLinkRef;
  // Each link is preceded by an empty entry (control offset 0); the seventh
  // by two.
  EFI_STATUS status = AppendRootControl(tables, 0);
  // RootLinkCount counts the links already added. At 6, this link is the seventh, so it gets a
  // second empty entry; links 1 to 6 get one each.
  if (!EFI_ERROR(status) && tables->RootLinkCount == kSeventhLink) status = AppendRootControl(tables, 0);
  if (EFI_ERROR(status)) return status;
  UINT32 offset;
  status = AppendControl(tables, kControlRecordHeaderSize, &offset);
  if (EFI_ERROR(status)) return status;
  *ControlAt(tables, offset) = ControlRecord{.Handle = handle,
                                             .ControlType = kControlRef,
                                             .PageId = 0,
                                             .DestPageId = destPageId,
                                             .Flags = kControlFlagUsable,
                                             .Help = help,
                                             .Ifr = UINT64(UINTN(ifr)),
                                             .Prompt = prompt};
  ++tables->RootLinkCount;
  return AppendRootControl(tables, offset);
}

EFI_STATUS AddAnchorLink(FormTables* tables, UINT64 handle, UINT16 destPageId, UINT16 title, UINT16 formId) {
  // A full buffer is not an error: the link is simply not added.
  if (tables->AnchorRefCount >= kMaxAnchorRefs) return EFI_SUCCESS;
  UINT8* ref = tables->AnchorRefs + kRootMenuRefSize * tables->AnchorRefCount++;
  WriteRef(ref, title, 0, formId);
  // The REF written into the anchor buffer becomes the control's opcode.
  return AddRootLink(tables, handle, destPageId, ref, title, 0);
}
