// The form set scan over whole package lists as other drivers publish them:
// the lists go into the HII database, the tables are built against the
// setup data image of the board's forms (form sets it describes are taken
// from it, or parsed in its pages' place when their package changed; every
// other form set is validated, then parsed), every control is read back
// through the question accessors, and the tables are freed. The pool must be
// balanced afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"
#include "tools/formc/FormCompiler.h"
#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"
#include "uefi/RuntimeServices.h"

namespace {

EFI_STATUS EFIAPI NoVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, VOID*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI IgnoreWrite(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const VOID*) {
  return EFI_SUCCESS;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The board's setup data image, made once as the build makes it.
const std::vector<uint8_t>& BoardImage() {
  static const std::vector<uint8_t> image = [] {
    formc::VariableList list;
    formc::CompiledFormSet forms;
    std::vector<std::string> errors;
    setupdata::ImageSource source;
    std::string error;
    Check(formc::ParseVariableList(ReadText(SB_BOARD_VARIABLES), "Variables.txt", &list, &errors));
    Check(formc::CompileFormSource(ReadText(SB_BOARD_FORMS), "BoardSetup.form", &list, &forms, &errors));
    Check(setupdata::SourceFromVariableList(list, &source, &error));
    source.controls.push_back(std::vector<uint8_t>(sizeof(ControlRecord), 0));
    Check(setupdata::AddFormSet(forms.formPackage, &source, &error));
    return setupdata::BuildImage(source, &error);
  }();
  return image;
}

UINTN ReadBack() {
  UINTN sum = 0;
  for (UINTN p = 0; p < FormPageCount(); ++p) {
    const PageRecord* page = FormPage(p);
    Check(page != nullptr && page->PageId == p);
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      const ControlRecord* control = FormControl(FormPageControlOffset(page, i));
      Check(control != nullptr);
      sum += QuestionPrompt(control) + QuestionHelp(control) + QuestionIdOf(control) + QuestionVarOffset(control);
      UINT64 minimum, maximum;
      if (QuestionLimits(control, &minimum, &maximum)) sum += UINTN(minimum + maximum);
      QuestionOption options[8];
      UINTN count = 0;
      if (QuestionOptions(control, options, 8, &count) == EFI_SUCCESS)
        for (UINTN o = 0; o < count; ++o) sum += options[o].Prompt + UINTN(options[o].Value);
      sum += OrderedListItemWidth(control);
      Check(control->DestPageId == kNoDestPage || control->DestPageId < FormPageCount());
    }
  }
  for (UINTN v = 0; v < SetupVariableCount(); ++v) Check(SetupVariable(v) != nullptr);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hosthii::testing::MiniBootServices bs;
  EFI_RUNTIME_SERVICES runtime{};
  runtime.GetVariable = NoVariable;
  runtime.SetVariable = IgnoreWrite;
  {
    hosthii::HostHii hii(bs.Table());
    EFI_HANDLE hiiHandle = nullptr;
    Check(hii.InstallOn(bs.Table(), &hiiHandle) == EFI_SUCCESS);
    ResetDriverState();
    Driver.BootServices = bs.Table();
    Driver.RuntimeServices = &runtime;
    Driver.HiiDatabase = hii.Database();
    Driver.HiiString = hii.String();
    Driver.HiiFont = hii.Font();
    Driver.HiiConfigRouting = hii.ConfigRouting();
    Driver.ConfigRoutingLocated = TRUE;
    // The driver reads (and writes tokens into) an 8-byte aligned image.
    const std::vector<uint8_t>& bytes = BoardImage();
    std::vector<uint64_t> image(bytes.size() / 8 + 1);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    Check(ParseSetupDataImage(reinterpret_cast<UINT8*>(image.data()), bytes.size(), &SetupImage.Tables) == EFI_SUCCESS);

    (void)hii.ImportPackageLists(data, size, nullptr, nullptr);  // what was accepted is scanned
    size_t before = bs.OutstandingAllocations();
    if (BuildFormTables(nullptr) == EFI_SUCCESS) {
      volatile UINTN sink = ReadBack();
      (void)sink;
    }
    ReleaseFormTables();
    Check(bs.OutstandingAllocations() == before);
    ResetDriverState();
  }
  return 0;
}
