// The root menu: page 0 of the tables, its form set (a buffer the driver
// makes, holding a REF per top-level image page) and the links the root page
// gets to the board's main forms and to every form set parsed at run time.
#pragma once

#include "dxe/hii/FormTables.h"

// The board's own setup form set, whose five main forms are the root
// menu's anchors.
inline constexpr EFI_GUID kBoardFormSetGuid = {
    0x7b59104a, 0xc00d, 0x4158, {0x87, 0xff, 0xf0, 0x4d, 0x63, 0x96, 0xa9, 0x15}};

// Bytes of the root menu form set before its REF slots, and of one slot.
inline constexpr UINTN kRootMenuHeaderSize = 27;
inline constexpr UINTN kRootMenuRefSize = 15;
// Synthesized REF opcodes of anchor links that one buffer holds.
inline constexpr UINTN kMaxAnchorRefs = 6;

// Builds the root menu form set for the image's pages and appends its entry
// (last) to Tables->FormSets.
[[nodiscard]] EFI_STATUS BuildRootMenu(FormTables* Tables);

// Writes the REF of image page PageIndex (form FormId, prompt and help of
// the form set in Package) into its slot of the root menu form set.
void FillRootMenuRef(FormTables* Tables, UINTN PageIndex, Span<const UINT8> Package, UINT16 FormId);

// True for a page of the board's form set with one of the anchor form IDs.
bool IsAnchorPage(const FormSetIdentity& Identity, UINT16 FormId);

// Appends a link to the root page: a 0 entry (two before the seventh link),
// then a REF control to DestPageId. Ifr may be null.
[[nodiscard]] EFI_STATUS AddRootLink(FormTables* Tables, UINT64 Handle, UINT16 DestPageId, const UINT8* Ifr,
                                     UINT16 Prompt, UINT16 Help);
// The same for an anchor page, with a synthesized REF opcode (prompt = the
// page's title). Nothing when the REF buffer is full.
[[nodiscard]] EFI_STATUS AddAnchorLink(FormTables* Tables, UINT64 Handle, UINT16 DestPageId, UINT16 Title,
                                       UINT16 FormId);

// HII handle of the root menu's page.
UINT64 RootMenuHandle();
