// Text dump of HII package lists and IFR form packages: one line per opcode
// with its length and fields, indented by scope, and the strings of every
// string package. Reads outside data: every length is checked, and a
// malformed package ends the dump with an "error:" line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formc {

// Dumps a package list (or, when `bytes` starts with a form package header,
// a bare form package). Returns false when the input is malformed; `out`
// then ends with the line that says where.
bool DumpPackages(const std::vector<uint8_t>& bytes, std::string* out);

// Dumps only the IFR opcodes of a form package's body.
bool DumpIfr(const uint8_t* ifr, size_t size, std::string* out);

}  // namespace formc
