// Form sets that lead into each other: a REF may name a form of another
// form set (by its GUID), which a SendForm caller need not list among its
// handles (a front page leading to the form sets of its sub-pages).
#pragma once

#include "uefi/hii/Packages.h"

// Handles (Count of them, as given) followed by every package list
// of the HII database whose form set one of them links to, and those its own
// links name, each once. *Out is pool memory for the caller.
[[nodiscard]] EFI_STATUS AddLinkedFormSets(const EFI_HII_HANDLE* Handles, UINTN Count, EFI_HII_HANDLE** Out,
                                           UINTN* OutCount);

// For the tables of a SendForm (nothing for setup's own): the root menu page
// is not shown, only the pages of
// the form sets it was given (of the one it named, when it named one) stay
// top-level pages; the REFs that lead into another form set point at that
// form's page, and the first page of a form set reached only through such a
// link gets the linking page as its parent, so that leaving it goes back
// there. Run after the build and after form sets changed.
void ResolveFormSetLinks();
