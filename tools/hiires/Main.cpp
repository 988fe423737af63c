// hiires: wraps an HII package list into a .res file for lld-link, so that the
// image gets a resource of type "HII" that the firmware's image loader
// publishes as the image's EFI_HII_PACKAGE_LIST_PROTOCOL.
#include <cstdio>
#include <string>

#include "tools/hiires/ResWriter.h"

namespace {

const char kUsage[] =
    "usage: hiires PACKAGELIST.bin OUT.res\n"
    "       hiires --placeholder-package OUT.bin\n"
    "The first form writes a Windows resource file with one resource of the named\n"
    "type \"HII\" (name #1, neutral language) holding the HII package list; link it\n"
    "into an image with lld-link to get the .rsrc section a firmware image loader\n"
    "reads. The package list must start with its header (GUID, total length) and\n"
    "end with the end package.\n"
    "The second form writes a minimal package list (one en-US string package).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--placeholder-package") {
    if (!pe::WriteFile(argv[2], pe::PlaceholderPackageList(), error)) {
      std::fprintf(stderr, "hiires: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 3 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<uint8_t> list, res;
  if (!pe::ReadFile(argv[1], list, error) || !pe::BuildHiiRes(list, res, error)) {
    std::fprintf(stderr, "hiires: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!pe::WriteFile(argv[2], res, error)) {
    std::fprintf(stderr, "hiires: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
