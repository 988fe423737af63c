// pe2te: converts a PE32 image (a PEI module) into a Terse Executable.
#include <cstdio>
#include <string>

#include "tools/pe2te/TeConverter.h"

namespace {

const char kUsage[] =
    "usage: pe2te [--xip] IN.efi OUT.te\n"
    "Converts a PE32 or PE32+ image into a Terse Executable (TE): the DOS and PE\n"
    "headers become the 40-byte TE header, the section table and data are kept.\n"
    "  --xip   refuse images that cannot execute in place: every section's address\n"
    "          must equal its file offset (link with /align:N /filealign:N), and no\n"
    "          section may need zero-filled memory past its file data\n"
    "Images with directories a TE header cannot describe (imports, exports,\n"
    "resources, ...) are refused.\n";

}  // namespace

// Options and the two paths may come in any order: the first non-option argument is the input and
// the second is the output.
int main(int argc, char** argv) {
  pe::TeOptions options;
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--xip") {
      options.executeInPlace = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" also counts as an unknown option, so it cannot be used as a path.
      std::fprintf(stderr, "pe2te: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      std::fprintf(stderr, "pe2te: too many arguments\n%s", kUsage);
      return 2;
    }
  }
  // An empty output covers both cases where a path is missing, so ReadFile is never called with an
  // empty input.
  if (out.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::vector<uint8_t> pe, te;
  std::string error;
  // Read errors and conversion errors are both reported against the input path.
  if (!pe::ReadFile(in, pe, error) || !pe::ConvertPeToTe(pe, options, te, error)) {
    std::fprintf(stderr, "pe2te: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  if (!pe::WriteFile(out, te, error)) {
    std::fprintf(stderr, "pe2te: %s\n", error.c_str());
    // Deletes whatever the failed write left behind, so no truncated TE image remains at the
    // output path.
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
