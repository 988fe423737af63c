// Which page each form of a form set becomes, and which page leads to it.
#pragma once

#include "dxe/hii/FormRecords.h"

struct FormPageMap {
  FormPageMapEntry* Entries;  // distinct form IDs of forms and REF targets, in order met
  UINT16 Count;
  UINT16 FirstPageId;  // page of the form set's first form
  UINT16 PageCount;    // forms (FORM and FORM_MAP) that become pages
  UINT16* Index;       // form ID -> entry index + 1, for lookups in constant time
};

// Builds the map of a validated form package whose pages start at
// FirstPageId: each form gets the next page ID; each REF makes the referring
// form's page the parent of its target unless the target is the first form
// or already has one; a parent chain that comes back to where it started is
// cut by making that page a child of the first form's page. REFs into other
// form sets are left out. EFI_OUT_OF_RESOURCES also when the pages would not
// fit the 16-bit page IDs.
[[nodiscard]] EFI_STATUS BuildFormPageMap(Span<const UINT8> Package, UINT16 FirstPageId, FormPageMap* Map);
void FreeFormPageMap(FormPageMap* Map);

// The entry of FormId, or null (constant time).
const FormPageMapEntry* FindFormPage(const FormPageMap& Map, UINT16 FormId);

// The target form ID of a REF inside form CurrentForm, false when the REF
// leads into another form set (or is too short to name a form).
bool RefTargetForm(const struct IfrOp& Ref, const EFI_GUID& FormSetGuid, UINT16 CurrentForm, UINT16* FormId);
