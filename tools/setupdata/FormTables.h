// Pages, controls, stores and the identity of a compiled form set, made into
// setup data image records at build time by the rules the driver follows
// when it parses a form set at run time (so that both give the same
// records), with the differences the image has on purpose: CHECKBOX
// controls are of type 10 (31 with the switch GUID), and pages reached
// through a REF are marked as not being top-level tabs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/setupdata/SetupDataLayout.h"

namespace setupdata {

// The first form package of an HII package list (header included); false
// with an error text when the list is malformed or has none.
bool FirstFormPackage(const std::vector<uint8_t>& packageList, std::vector<uint8_t>* formPackage, std::string* error);

// Appends one page per form of the form package, its controls, the stores it
// declares that the source does not hold yet (stores of the board's variable
// list keep their fixed index and take the varstore ID), and its identity
// with the package's length. Returns false with an error text for IFR that
// is malformed or that the image cannot carry.
bool AddFormSet(const std::vector<uint8_t>& formPackage, ImageSource* source, std::string* error);

}  // namespace setupdata
