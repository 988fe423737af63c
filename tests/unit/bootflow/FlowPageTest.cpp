// A flow code that opens a setup page finds it through the page's form-set
// identity in the setup data image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Platform.h"
#include "platform/host/Variables.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace {

constexpr UINT32 kOpenPageCode = 0x42;
// The table holds one record, for code 0x42, that opens a page by class 0x21, subclass 0x22 and
// form 5. It ends with the kFlowTableEnd record.
constexpr BootFlowRecord kTable[] = {
    {.Code = kOpenPageCode,
     .PageClass = 0x21,
     .PageSubclass = 0x22,
     .PageFormId = 5,
     .OpenPage = 1,
     .ProceedOnSuccess = 1},
    {.Code = kFlowTableEnd},
};

TEST(FlowPage, PageIsChosenByItsFormSetIdentity) {
  host::HostPlatform platform;
  ResetDriverState();
  Driver.SystemTable = platform.SystemTable();
  Driver.BootServices = platform.BootServices();
  Driver.RuntimeServices = platform.RuntimeServices();

  setupdata::ImageSource source;
  // Both pages use form id 5, so the form id alone cannot tell them apart. Only page 1's identity,
  // class 0x21 with subclass 0x22, matches the table record.
  source.pages = {{.identity = 0, .formId = 5}, {.identity = 1, .formId = 5}};
  source.identities = {{.guid = {.data1 = 1}, .classId = 0x11, .subclass = 0x12},
                       {.guid = {.data1 = 2}, .classId = 0x21, .subclass = 0x22}};
  std::string error;
  auto bytes = setupdata::BuildImage(source, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  // The copy into 64-bit words gives the parser an 8-byte-aligned buffer. (size + 7) / 8 rounds
  // up, so 13 bytes take 2 words.
  std::vector<uint64_t> words((bytes.size() + 7) / 8);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  ASSERT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(words.data()), bytes.size(), &SetupImage.Tables), EFI_SUCCESS);

  Flow.Table = kTable;
  UINT32 code = kOpenPageCode;
  // The BootFlow variable holds the 4-byte code in host byte order. It is the code the table
  // record is expected to match.
  platform.Variables().Put(u"BootFlow", kBootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                           std::vector<UINT8>(reinterpret_cast<UINT8*>(&code), reinterpret_cast<UINT8*>(&code) + 4));
  EXPECT_EQ(RunBootFlow(), EFI_SUCCESS);
  EXPECT_TRUE(Flow.SetupRequested);
  EXPECT_TRUE(Flow.FirstPageChosen);
  EXPECT_EQ(Flow.FirstPageClass, 0x21);
  EXPECT_EQ(Flow.FirstPageFormId, 5);
  // The driver state is reset again so the globals set here do not carry into later tests.
  ResetDriverState();
}

}  // namespace
