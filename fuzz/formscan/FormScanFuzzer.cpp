// The form set scan over whole package lists as other drivers publish them:
// the lists go into the HII database, the tables are built (every form set
// validated, then parsed), every control is read back through the question
// accessors, and the tables are freed. The pool must be balanced afterwards.
#include <cstdint>
#include <cstdlib>

#include "dxe/core/DriverState.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/QuestionAccess.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"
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
