// The form description compiler: one text file per form set, compiled into an
// IFR form package and the string source of its texts (for strpack), and from
// both into an HII package list (host only). The format is described in
// kFormSourceHelp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Base.h"

namespace formc {

extern const char* const kFormSourceHelp;

// One entry of a board's variable list (the fixed image indices 0-25 and the
// stores' names, GUIDs, sizes and attributes): the one place they are written.
struct BoardVariable {
  uint32_t index = 0;
  std::string name;
  EFI_GUID guid{};
  uint16_t size = 0;
  uint32_t attributes = 0;
  uint32_t flags = 0;
};

// A special control of the setup data image: questions stored in `variable`
// whose conditions compare them make the controls they enclose run a browser
// action (flags and kind as the image's special-control records hold them).
struct SpecialEntry {
  std::string variable;
  uint8_t flags = 0;
  uint32_t kind = 0;
  std::string text;
  int line = 0;
};

struct VariableList {
  EFI_GUID rootGuid{};
  std::vector<BoardVariable> variables;  // in index order
  std::vector<SpecialEntry> specials;
};

// Parses the board variable list ("root-guid <guid>", "variable <index> <name>
// <guid> <size> <attributes> [flags]", "special <variable> <flags> <kind>
// ["text"]"). Errors as "FILE:LINE: error: ...".
bool ParseVariableList(std::string_view text, const std::string& fileName, VariableList* out,
                       std::vector<std::string>* errors);

// A varstore of the compiled form set, with the fixed image index it
// declares (or takes from the variable list); -1 when it has none.
struct CompiledStore {
  std::string name;
  uint16_t id = 0;
  int index = -1;
};

struct CompiledFormSet {
  EFI_GUID guid{};
  std::vector<uint8_t> formPackage;  // EFI_HII_PACKAGE_HEADER + IFR
  std::string stringSource;          // strpack input
  std::vector<uint8_t> packageList;  // header, form package, string packages, end
  std::vector<CompiledStore> stores;
};

// Compiles a form source. `variables` (may be null) supplies what a varstore
// leaves out and is checked against what it gives. On failure returns false
// and appends "FILE:LINE: error: ..." messages.
bool CompileFormSource(std::string_view text, const std::string& fileName, const VariableList* variables,
                       CompiledFormSet* out, std::vector<std::string>* errors);

// A C++ source defining `const UINT8 <symbol>[]` and `const UINTN <symbol>Size`.
std::string CppArray(const std::vector<uint8_t>& bytes, const std::string& symbol, const std::string& sourceName);

}  // namespace formc
