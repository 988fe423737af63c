// Writes Windows resource (.res) files, the input format lld-link turns into
// an image's .rsrc section, and builds the small HII package list used while
// the driver's real string package is not available.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pecheck/PeParser.h"

namespace pe {

// A .res file holding one resource of the named type "HII", name #1, language
// neutral, whose data is `packageList`. Fails when the package list is not a
// well-formed EFI_HII_PACKAGE_LIST_HEADER with packages ending in an end
// package and a length equal to the data.
bool BuildHiiRes(Bytes packageList, std::vector<uint8_t>& out, std::string& error);

// A package list with one en-US string package (string 1 "English",
// string 2 "setup-browser") and the end package.
std::vector<uint8_t> PlaceholderPackageList();

}  // namespace pe
