// setupdata: builds the setup data image of a board from its variable list
// and its compiled form sets.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace {

constexpr const char* kUsage = R"(usage: setupdata --variables LIST.txt [--forms PACKAGELIST.hii]... --out IMAGE
       setupdata LIST.txt IMAGE
Builds the setup data image that the driver's firmware file carries: the header, the screen
record, the root page and one page per form of each form set (in the order given), their
controls with defaults, the variable list (the board's fixed indices first, then the other
stores the forms declare), the special controls, and one identity per form set with the length
of its form package. Form sets come as HII package lists compiled by formc.
)";

bool Read(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string variables, out;
  std::vector<std::string> forms;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((a == "--variables" || a == "--forms" || a == "--out") && i + 1 < argc) {
      std::string value = argv[++i];
      if (a == "--variables") variables = value;
      if (a == "--forms") forms.push_back(value);
      if (a == "--out") out = value;
    } else if (!a.empty() && a[0] != '-') {
      positional.push_back(a);
    } else {
      std::cerr << "setupdata: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (positional.size() == 2 && variables.empty() && out.empty()) {
    variables = positional[0];
    out = positional[1];
  } else if (!positional.empty() || variables.empty() || out.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::string text;
  if (!Read(variables, &text)) {
    std::cerr << variables << ": error: cannot open\n";
    return 1;
  }
  formc::VariableList list;
  std::vector<std::string> errors;
  if (!formc::ParseVariableList(text, variables, &list, &errors)) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    return 1;
  }
  setupdata::ImageSource source;
  std::string error;
  if (!setupdata::SourceFromVariableList(list, &source, &error)) {
    std::cerr << variables << ": error: " << error << "\n";
    return 1;
  }
  // Record 0 of the control area is what the root page's spacer entries show.
  ControlRecord spacer{};
  spacer.DestPageId = kNoDestPage;
  source.controls.emplace_back(reinterpret_cast<const uint8_t*>(&spacer),
                               reinterpret_cast<const uint8_t*>(&spacer) + sizeof spacer);
  for (const std::string& path : forms) {
    std::string bytes;
    if (!Read(path, &bytes)) {
      std::cerr << path << ": error: cannot open\n";
      return 1;
    }
    std::vector<uint8_t> package;
    if (!setupdata::FirstFormPackage(std::vector<uint8_t>(bytes.begin(), bytes.end()), &package, &error) ||
        !setupdata::AddFormSet(package, &source, &error)) {
      std::cerr << path << ": error: " << error << "\n";
      return 1;
    }
  }
  std::vector<uint8_t> image = setupdata::BuildImage(source, &error);
  if (image.empty()) {
    std::cerr << "setupdata: " << error << "\n";
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size())) || !file.flush()) {
    std::cerr << "setupdata: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
