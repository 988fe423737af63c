// Cost of building the page, control and variable tables for a form set of
// N questions, by run-time parsing and from a setup data image prepared for
// the same IFR. One build per run, so that callgrind counts exactly it:
//
//   bench_formscan parse 5000        # or: image 5000
//   valgrind --tool=callgrind --toggle-collect='BuildFormTables*' bench_formscan parse 5000
//
// Without arguments it builds each size and path a few times and prints
// wall-clock figures (only indicative; the instruction counts are the
// figures to compare).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Platform.h"
#include "tests/unit/hii/IfrBuilder.h"

using namespace formtest;

namespace {

const EFI_GUID kSet = {0x6b1c2d3e, 0x4f50, 0x4a61, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
const EFI_GUID kStore = {0x6b1c2d3e, 0x4f50, 0x4a61, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xfa}};
constexpr int kQuestionsPerForm = 50;

struct Workload {
  std::vector<uint8_t> list;
  TestImage image;
};

// Forms of 50 questions each (one-of lists with two options, numerics with
// a default, checkboxes, strings), each form linked to the next by a REF.
Workload Make(int questions) {
  Workload w;
  Ifr ifr;
  ifr.FormSet(kSet, 1, 2).VarStore(kStore, 1, 0xFFFF, "Big");
  int forms = (questions + kQuestionsPerForm - 1) / kQuestionsPerForm;
  w.image.identities = {{kSet, 0, 0}};
  int q = 0;
  for (int f = 0; f < forms; ++f) {
    ifr.Form(UINT16(f + 1), UINT16(10 + f));
    TestPage page{.identity = 0, .formId = UINT16(f + 1), .title = UINT16(10 + f), .parent = UINT16(f == 0 ? 0 : f)};
    for (int i = 0; i < kQuestionsPerForm && q < questions; ++i, ++q) {
      Question question{.id = UINT16(q + 1), .varStore = 1, .offset = UINT16(q % 8000), .prompt = 3, .help = 4};
      TestControl control{.variable = 0, .width = 1};
      switch (q % 4) {
        case 0:
          ifr.OneOf(question, EFI_IFR_NUMERIC_SIZE_1);
          control.ifr = ifr.Last();
          ifr.Option(5, EFI_IFR_OPTION_DEFAULT, 0, 0).Option(6, 0, 0, 1).End();
          control.type = kControlOneOf;
          break;
        case 1:
          ifr.Numeric(question, EFI_IFR_NUMERIC_SIZE_2, 0, 1000);
          control.ifr = ifr.Last();
          ifr.Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 10).End();
          control.type = kControlNumeric;
          control.width = 2;
          break;
        case 2:
          ifr.Checkbox(question, EFI_IFR_CHECKBOX_DEFAULT);
          control.ifr = ifr.Last();
          control.type = kControlCheckbox;
          break;
        default:
          ifr.Q(EFI_IFR_STRING_OP, question, {0, 8, 0}, false);
          control.ifr = ifr.Last();
          control.type = kControlString;
          control.width = 16;
          break;
      }
      page.controls.push_back(w.image.controls.size());
      w.image.controls.push_back(control);
    }
    if (f + 1 < forms) {
      ifr.Ref({.id = UINT16(0x8000 + f)}, UINT16(f + 2));
      page.controls.push_back(w.image.controls.size());
      w.image.controls.push_back({.type = kControlRef, .ifr = ifr.Last(), .dest = UINT16(f + 2)});
    }
    ifr.End();
    w.image.pages.push_back(page);
  }
  ifr.End();
  std::vector<uint8_t> package = ifr.Package();
  w.image.lengths = {uint32_t(package.size())};
  VariableRecord big{.Guid = kStore, .Size = 0xFFFF};
  std::memcpy(big.Name, u"Big", 8);
  w.image.variables = {big};
  w.list = PackageList({package}, 1);
  return w;
}

class Bench {
 public:
  Bench(int questions, bool image) : work_(Make(questions)) {
    ResetDriverState();
    Driver.SystemTable = platform_.SystemTable();
    Driver.BootServices = platform_.BootServices();
    Driver.RuntimeServices = platform_.RuntimeServices();
    if (EFI_ERROR(LocateHiiProtocols())) std::abort();
    EFI_HII_HANDLE handle;
    if (Driver.HiiDatabase->NewPackageList(Driver.HiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(work_.list.data()),
                                           nullptr, &handle) != EFI_SUCCESS)
      std::abort();
    if (image) {
      std::vector<uint8_t> bytes = work_.image.Build();
      words_.assign(bytes.size() / 8 + 1, 0);
      std::memcpy(words_.data(), bytes.data(), bytes.size());
      if (ParseSetupDataImage(reinterpret_cast<UINT8*>(words_.data()), bytes.size(), &SetupImage.Tables) != EFI_SUCCESS)
        std::abort();
    }
  }
  ~Bench() {
    ReleaseFormTables();
    ResetDriverState();
  }
  // Pages and controls of the last build.
  size_t Build() {
    FormScanRequest request{.Mode = FormEntryMode::Setup};
    if (BuildFormTables(&request) != EFI_SUCCESS) std::abort();
    size_t controls = 0;
    for (UINTN p = 0; p < FormPageCount(); ++p) controls += FormPage(p)->ControlCount;
    return controls;
  }

 private:
  host::HostPlatform platform_;
  Workload work_;
  std::vector<uint64_t> words_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    bool image = std::string(argv[1]) == "image";
    Bench bench(std::atoi(argv[2]), image);
    size_t controls = bench.Build();
    std::printf("%s %s questions: %zu pages, %zu controls\n", argv[1], argv[2], FormPageCount(), controls);
    return 0;
  }
  std::printf("questions   parse (us)   image (us)\n");
  for (int n : {100, 1000, 5000}) {
    double us[2];
    for (int path = 0; path < 2; ++path) {
      Bench bench(n, path == 1);
      bench.Build();
      auto start = std::chrono::steady_clock::now();
      constexpr int kRounds = 5;
      for (int r = 0; r < kRounds; ++r) bench.Build();
      us[path] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
    }
    std::printf("%9d %12.0f %12.0f\n", n, us[0], us[1]);
  }
  return 0;
}
