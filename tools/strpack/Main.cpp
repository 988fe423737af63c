// strpack: compiles the driver's string source into an HII package list and a
// header of string ids.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/strpack/StringSource.h"

namespace {

constexpr const char* kUsage = R"(usage: strpack --in SOURCE.str --package OUT.bin --header OUT.h
Compiles a string source into an HII package list (one string package per language of the
"languages" line, in that order, then the end package) and a C++ header with one
"inline constexpr EFI_STRING_ID STR_<NAME> = <token>;" per string.

Source format (UTF-8), one statement a line; '#' starts a comment:
  languages en-US fr-FR ...
  language-name-token 1
  package-guid 3e1b4d65-0000-4a7c-9c2e-5a0b9f1d7e11
  string 0x0004 SETUP_TITLE
    en-US "Setup Utility"
    fr-FR "Utilitaire de configuration"
    * "text for every language the block does not give"
Tokens are decimal or 0x-hex, 1..0xFFFF, unique; names are unique C identifiers. Escapes in
texts: \" \\ \n \r \t \uXXXX. Every string needs a text for every language.
Exit status: 0 success, 1 errors in the source (all reported as FILE:LINE: error: ...), 2 usage.
)";

// Writes only when the contents differ, so that an unchanged header does not rebuild its users.
void WriteIfChanged(const std::string& path, const std::string& contents) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == contents) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(contents.data(), std::streamsize(contents.size())) || !out.flush())
    throw std::runtime_error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, package, header;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::string* target = a == "--in" ? &in : a == "--package" ? &package : a == "--header" ? &header : nullptr;
    if (!target || i + 1 >= argc) {
      std::cerr << "strpack: " << (target ? a + " needs a value" : "unknown argument " + a) << "\n" << kUsage;
      return 2;
    }
    *target = argv[++i];
  }
  if (in.empty() || package.empty() || header.empty()) {
    std::cerr << "strpack: --in, --package and --header are required\n" << kUsage;
    return 2;
  }

  std::ifstream source(in, std::ios::binary);
  if (!source) {
    std::cerr << in << ": error: cannot open\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());

  strpack::StringSource parsed;
  std::vector<std::string> errors;
  bool ok = strpack::ParseStringSource(text, in, &parsed, &errors);
  try {
    if (ok) {
      std::vector<uint8_t> list = strpack::BuildPackageList(parsed);
      WriteIfChanged(package, std::string(list.begin(), list.end()));
      WriteIfChanged(header, strpack::BuildHeader(parsed, std::filesystem::path(in).filename().string()));
      return 0;
    }
  } catch (const std::exception& e) {
    errors.push_back(in + ": error: " + e.what());
  }
  for (const std::string& e : errors) std::cerr << e << "\n";
  std::cerr << "strpack: " << errors.size() << (errors.size() == 1 ? " error" : " errors") << ", nothing written\n";
  // No stale outputs from an earlier run may survive a failed one.
  std::error_code ignored;
  std::filesystem::remove(package, ignored);
  std::filesystem::remove(header, ignored);
  return 1;
}
