// Cost of entering setup with a form set of N questions: the whole driver
// loaded by its entry on the host platform, the form set published in the
// HII database, and setup entered as the boot flow enters it, until the
// first page is on the console and setup waits for a key:
//
//   bench_setupentry parse 5000      # pages parsed from the IFR at run time
//   bench_setupentry image 5000      # pages from the driver's setup data image
//   bench_setupentry image 5000 one  # all questions on one page
//
// Under callgrind (count.sh) only the entry itself is collected; run alone
// it prints the wall-clock time of the entry (indicative only) and, with
// --screen, the first page as the console shows it.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/hii/IfrBuilder.h"
#include "tools/setupdata/SetupDataLayout.h"

using namespace formtest;

namespace {

const EFI_GUID kSet = {0x6b1c2d3e, 0x4f50, 0x4a61, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
constexpr UINT16 kSetupSize = 469;
constexpr UINT16 kTitle = 1, kHelp = 2, kPrompt = 3, kQuestionHelp = 4, kOptionOff = 5, kOptionOn = 6;
constexpr UINT16 kFormTitles = 10;

// A form set over the board's Setup store: forms of PerForm questions
// (one-of lists with two options, numerics with a default, checkboxes,
// strings), each form's questions inside a GRAYOUT_IF that does not hold, as
// vendor forms group their questions, and each form linked to the next by a
// REF. Returns the package list with an English string package.
std::vector<uint8_t> MakeFormSet(int questions, int perForm) {
  Ifr ifr;
  ifr.FormSet(kSet, kTitle, kHelp).VarStore(coretest::kSetupVariableGuid, 1, kSetupSize, "Setup");
  int forms = (questions + perForm - 1) / perForm;
  std::vector<std::pair<uint16_t, std::u16string>> texts = {
      {kTitle, u"Big Setup"},    {kHelp, u"A large form set"},
      {kPrompt, u"Question"},    {kQuestionHelp, u"Help for the question"},
      {kOptionOff, u"Disabled"}, {kOptionOn, u"Enabled"}};
  int q = 0;
  for (int f = 0; f < forms; ++f) {
    UINT16 title = UINT16(kFormTitles + f);
    texts.emplace_back(title, u"Form " + std::u16string(1, char16_t(u'A' + f % 26)));
    ifr.Form(UINT16(f + 1), title);
    ifr.Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true).Op(EFI_IFR_FALSE_OP, {});
    for (int i = 0; i < perForm && q < questions; ++i, ++q) {
      Question question{
          .id = UINT16(q + 1), .varStore = 1, .offset = UINT16(q % 400), .prompt = kPrompt, .help = kQuestionHelp};
      switch (q % 4) {
        case 0:
          ifr.OneOf(question, EFI_IFR_NUMERIC_SIZE_1);
          ifr.Option(kOptionOff, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
              .Option(kOptionOn, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
              .End();
          break;
        case 1:
          ifr.Numeric(question, EFI_IFR_NUMERIC_SIZE_2, 0, 1000);
          ifr.Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 10).End();
          break;
        case 2:
          ifr.Checkbox(question, EFI_IFR_CHECKBOX_DEFAULT);
          break;
        default:
          ifr.Q(EFI_IFR_STRING_OP, question, {0, 8, 0}, false);
          break;
      }
    }
    ifr.End();  // GRAYOUT_IF
    if (f + 1 < forms) ifr.Ref({.id = UINT16(0x8000 + f), .prompt = UINT16(title + 1)}, UINT16(f + 2));
    ifr.End();
  }
  ifr.End();
  return PackageList({ifr.Package(), Strings(texts)}, 1);
}

struct Result {
  bool waiting;
  double microseconds;
};

Result Enter(const std::vector<uint8_t>& list, bool image, bool screen) {
  coretest::DriverHarness d;
  d.platformHii = true;
  d.packageList = kDriverStringPackage;
  d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, std::vector<uint8_t>(kSetupSize, 0));
  // Without the forms in the driver's file its setup data image holds the
  // variable list only, and the pages are parsed at entry.
  if (image) d.sections.back() = coretest::FreeformSection(kSetupDataSectionGuid, coretest::BoardSetupData(list));
  if (d.Start() != EFI_SUCCESS) std::abort();
  EFI_HII_HANDLE handle;
  if (Driver.HiiDatabase->NewPackageList(Driver.HiiDatabase,
                                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr,
                                         &handle) != EFI_SUCCESS)
    std::abort();
  Result result{};
  {
    host::Session session(d.platform);
    auto start = std::chrono::steady_clock::now();
    // Collection is per thread: it starts on the session's thread with the
    // entry, and count.sh ends it where setup first waits (Session::Idle).
    session.Start(
        [] {
          CALLGRIND_TOGGLE_COLLECT;
          return EnterSetup();
        },
        host::Sec(5));
    result.microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    result.waiting = session.Waiting();
    if (screen) std::printf("%s\n", d.platform.Console().Text().c_str());
  }
  ResetBootFlowState();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_setupentry parse|image QUESTIONS [one] [--screen]\n");
    return 2;
  }
  bool image = std::string(argv[1]) == "image";
  int questions = std::atoi(argv[2]);
  bool onePage = false, screen = false;
  for (int i = 3; i < argc; ++i) {
    onePage |= std::string(argv[i]) == "one";
    screen |= std::string(argv[i]) == "--screen";
  }
  Result result = Enter(MakeFormSet(questions, onePage ? questions : 50), image, screen);
  std::printf("%s %d questions%s: %s, %.0f us\n", argv[1], questions, onePage ? " on one page" : "",
              result.waiting ? "setup waits for a key" : "setup did not start", result.microseconds);
  return result.waiting ? 0 : 1;
}
