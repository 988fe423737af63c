// formc: compiles a form description into an HII package list (form package
// and string packages), and dumps package lists and form packages as text.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/formc/FormCompiler.h"
#include "tools/formc/IfrDump.h"

namespace {

// Printed on --help, followed by the form source format, and after every usage error, which exits
// with status 2.
constexpr const char* kUsage = R"(usage: formc SOURCE --out LIST.hii [--variables LIST.txt] [--str OUT.str]
                   [--forms OUT.bin] [--cpp OUT.cpp --symbol NAME]
       formc --dump FILE
Compiles one form set description into an HII package list: the list header (GUID = the form
set's), the form package (IFR), one string package per language, and the end package.
  --variables  the board's variable list: fixed indices, GUIDs, sizes and attributes of the
               stores the varstores name
  --str        also write the texts as a strpack string source
  --forms      also write the bare form package
  --cpp        also write the package list as a C++ array <NAME> and <NAME>Size
--dump prints a package list (or a bare form package) as text: every IFR opcode with its
length and fields, indented by scope, and the strings of each string package.
Exit status: 0 success, 1 errors (reported as FILE:LINE: error: ...), 2 usage.

)";

// Reads the whole file in binary mode, byte for byte; returns false only when the file cannot be
// opened.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Truncates any existing file; returns false when opening, writing or flushing fails.
bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out && out.write(contents.data(), std::streamsize(contents.size())) && out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, out, variables, str, forms, cpp, symbol, dump;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << formc::kFormSourceHelp;
      return 0;
    }
    std::string* target = a == "--out"         ? &out
                          : a == "--variables" ? &variables
                          : a == "--str"       ? &str
                          : a == "--forms"     ? &forms
                          : a == "--cpp"       ? &cpp
                          : a == "--symbol"    ? &symbol
                          : a == "--dump"      ? &dump
                                               : nullptr;
    // The first argument that is neither an option nor starts with '-' becomes the source. A
    // second such argument, or an empty one, is reported as unknown.
    if (target == nullptr && !a.empty() && a[0] != '-' && source.empty()) {
      source = a;
      continue;
    }
    // Every option takes the next argument as its value, even one starting with '-', and a
    // repeated option keeps its last value.
    if (target == nullptr || i + 1 >= argc) {
      std::cerr << "formc: " << (target ? a + " needs a value" : "unknown argument " + a) << "\n" << kUsage;
      return 2;
    }
    *target = argv[++i];
  }
  // --dump takes precedence: the other options are parsed but unused, and nothing is compiled.
  if (!dump.empty()) {
    std::string bytes;
    if (!ReadFile(dump, &bytes)) {
      std::cerr << dump << ": error: cannot open\n";
      return 1;
    }
    std::string text;
    bool ok = formc::DumpPackages(std::vector<uint8_t>(bytes.begin(), bytes.end()), &text);
    std::cout << text;
    return ok ? 0 : 1;
  }
  // --cpp and --symbol must be given together, because CppArray needs the symbol name.
  if (source.empty() || out.empty() || cpp.empty() != symbol.empty()) {
    std::cerr << "formc: SOURCE and --out are required (and --cpp goes with --symbol)\n" << kUsage;
    return 2;
  }
  std::vector<std::string> errors;
  formc::VariableList list;
  // This buffer holds the variable list first and is then overwritten by the source. The parsed
  // list keeps its names in its own std::string fields.
  std::string text;
  if (!variables.empty()) {
    if (!ReadFile(variables, &text)) {
      std::cerr << variables << ": error: cannot open\n";
      return 1;
    }
    if (!formc::ParseVariableList(text, variables, &list, &errors)) {
      for (const std::string& e : errors) std::cerr << e << "\n";
      return 1;
    }
  }
  if (!ReadFile(source, &text)) {
    std::cerr << source << ": error: cannot open\n";
    return 1;
  }
  formc::CompiledFormSet compiled;
  // The list is passed only when --variables was given; otherwise the compiler gets null.
  if (!formc::CompileFormSource(text, source, variables.empty() ? nullptr : &list, &compiled, &errors)) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    std::cerr << "formc: " << errors.size() << (errors.size() == 1 ? " error" : " errors") << ", nothing written\n";
    std::error_code ignored;
    // Outputs from an earlier run are removed, so a failed compile leaves none behind. The
    // error_code overload keeps a missing or unremovable file from throwing.
    for (const std::string* path : {&out, &str, &forms, &cpp})
      if (!path->empty()) std::filesystem::remove(*path, ignored);
    return 1;
  }
  // Outputs are written in order, and the first failure skips the rest; files already written are
  // kept.
  bool ok = WriteFile(out, std::string(compiled.packageList.begin(), compiled.packageList.end()));
  if (ok && !str.empty()) ok = WriteFile(str, compiled.stringSource);
  if (ok && !forms.empty())
    ok = WriteFile(forms, std::string(compiled.formPackage.begin(), compiled.formPackage.end()));
  // The C++ array records only the source's file name, not its directory.
  if (ok && !cpp.empty())
    ok = WriteFile(cpp,
                   formc::CppArray(compiled.packageList, symbol, std::filesystem::path(source).filename().string()));
  if (!ok) {
    std::cerr << "formc: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
