// The pages the setup data image prepared at build time, matched with the
// form sets found in the HII database.
#pragma once

#include "dxe/hii/FormTables.h"

// Seeds Tables with the image's first control record (control offset 0),
// its variables and form-set identities, the root page's own controls and
// the page-list slot of the root page.
[[nodiscard]] EFI_STATUS SeedTablesFromImage(FormTables* Tables);

// Copies every image page after the root into Tables, in image order. A
// page whose form set is absent keeps handle 0; a form set whose form
// package length differs from the one the image was built for is parsed at
// run time instead, its pages placed where its first image page was. Page
// references of the copied pages and controls follow the new page order.
[[nodiscard]] EFI_STATUS BuildPagesFromImage(FormTables* Tables);

// Writes the root page (its image header, its controls and the links) into
// page-list slot 0.
[[nodiscard]] EFI_STATUS FinishRootPage(FormTables* Tables);

// Control type of an image CHECKBOX by what its scope holds.
UINT16 ImageCheckboxType(Span<const UINT8> Package, UINTN Offset);
