// HII package lists as the build tools read them: the IFR dump of formc and
// the setup data image writer's conversion of a form set into records.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formc/IfrDump.h"
#include "tools/setupdata/FormTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> list(data, data + size);
  std::string text;
  (void)formc::DumpPackages(list, &text);

  std::vector<uint8_t> forms;
  std::string error;
  if (!setupdata::FirstFormPackage(list, &forms, &error)) return 0;
  setupdata::ImageSource source;
  source.pages.emplace_back();
  if (setupdata::AddFormSet(forms, &source, &error)) (void)setupdata::BuildImage(source, &error);
  return 0;
}
