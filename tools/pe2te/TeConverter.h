// Converts a PE32/PE32+ image into a Terse Executable: the DOS stub, PE
// signature, file header and optional header are replaced by the 40-byte TE
// header; the section table and section data are kept byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pecheck/PeParser.h"

namespace pe {

struct TeOptions {
  // Require that the image can run from where it lies (execute in place): every
  // section's RVA equals its file offset in the original image, so that in the
  // TE image RVA = TE file offset + StrippedSize - 40 for all of them, and no
  // section relies on being zero-filled past its raw data.
  bool executeInPlace = false;
};

// On success fills `out` with the TE image. Refuses images whose TE form would
// load differently from the original (directories a TE header cannot carry,
// section data inside the stripped headers, headers too large to describe).
bool ConvertPeToTe(Bytes pe, const TeOptions& options, std::vector<uint8_t>& out, std::string& error);

}  // namespace pe
