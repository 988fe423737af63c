// Pages, controls, stores and the identity of a compiled form set, made into
// setup data image records at build time by the driver's own run-time parser
// (dxe/hii/RuntimeParse), so that both give the same records. The parser's
// build-time mode keeps what the image has on purpose: CHECKBOX controls are
// of type 10 (31 with the switch GUID), pages keep their forms' titles, and
// only pages reached through a REF are marked as not being top-level tabs.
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
// list keep their fixed index and take the varstore ID their questions use),
// and its identity with the package's length. Returns false with an error
// text for IFR that is malformed or that the image cannot carry (name/value
// stores), and for a store whose size differs from the variable list's.
bool AddFormSet(const std::vector<uint8_t>& formPackage, ImageSource* source, std::string* error);

}  // namespace setupdata
