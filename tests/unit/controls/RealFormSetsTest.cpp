// Every control of real form sets — the demo board's (through its setup data
// image) and OVMF's exported ones (parsed at run time) — is made, drawn,
// focused and driven with keys: nothing fails, nothing is drawn outside the
// control's rows, and nothing is left in pool memory.
#include <fstream>
#include <map>
#include <sstream>

#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/controls/ControlFixture.h"
#include "tools/formc/FormCompiler.h"
#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace controltest {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

EFI_STATUS Abort(const CHAR16*, const CHAR16* const*, UINT32, UINT32, UINT32*) {
  return EFI_ABORTED;
}
EFI_STATUS AbortRead(const CHAR16*, UINT16, BOOLEAN, const CHAR16*, CHAR16**) {
  return EFI_ABORTED;
}
void Quiet() {}
void QuietNotice(const CHAR16*) {}

class RealFormSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    // The driver opens other drivers' protocols as its image (the stores'
    // device paths), so it needs an image handle of its own.
    ASSERT_EQ(Driver.BootServices->InstallProtocolInterface(&Driver.ImageHandle, &kImageMarkGuid, EFI_NATIVE_INTERFACE,
                                                            &imageMark),
              EFI_SUCCESS);
    InstallTextModeEntries();
    saved = {ChooseFromList, ReadTextInPopup, ShowRangeWarning, ShowNotice};
    ChooseFromList = Abort;
    ReadTextInPopup = AbortRead;
    ShowRangeWarning = Quiet;
    ShowNotice = QuietNotice;
  }
  void TearDown() override {
    EXPECT_EQ(Driver.BootServices->UninstallProtocolInterface(Driver.ImageHandle, &kImageMarkGuid, &imageMark),
              EFI_SUCCESS);
    Driver.ImageHandle = nullptr;
    ChooseFromList = saved.choose;
    ReadTextInPopup = saved.read;
    ShowRangeWarning = saved.warning;
    ShowNotice = saved.notice;
  }

  // Makes, draws and drives every control of every page; returns the kinds
  // made (kind -> count).
  std::map<UINT16, int> DriveEveryControl() {
    std::map<UINT16, int> made;
    EXPECT_EQ(LoadValueCache(), EFI_SUCCESS);
    for (UINTN p = 0; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      for (UINTN i = 0; i < page->ControlCount; ++i) {
        const ControlRecord* record = FormControl(FormPageControlOffset(page, i));
        if (record == nullptr) continue;
        Control* control = nullptr;
        if (EFI_ERROR(CreateControlForRecord(record, nullptr, &control))) continue;
        ++made[record->ControlType & kControlTypeMask];
        SCOPED_TRACE("page " + std::to_string(p) + " control " + std::to_string(i));
        (void)control->SetPosition(kLeft, kRow);
        (void)control->SetDimensions(kWidth, 1);
        UINT16 rows = 1;
        (void)control->GetHeight(nullptr, &rows);
        ClearBuffer(0x07);
        for (UINTN c = 0; c < kScreenCells; ++c) Screen.Buffer->Characters[c] = u'#';
        EFI_STATUS drawn = control->Draw();
        EXPECT_TRUE(drawn == EFI_SUCCESS || drawn == EFI_UNSUPPORTED || drawn == kConditionGreyed) << drawn;
        (void)control->SetFocus(TRUE);
        const std::pair<UINT16, CHAR16> keys[] = {{SCAN_RIGHT, 0}, {0, u'+'}, {0, u'-'},  {0, u'5'},    {0, u'\r'},
                                                  {SCAN_LEFT, 0},  {0, 0x08}, {0, u'\t'}, {SCAN_ESC, 0}};
        for (auto [scan, ch] : keys) {
          KeyAction key(scan, ch);
          (void)control->HandleAction(&key);
        }
        (void)control->Draw();
        for (UINTN r = 0; r < Screen.ScreenRows; ++r) {
          if (r >= kRow && r < UINTN(kRow) + rows) continue;
          EXPECT_EQ(std::u16string(&Screen.Buffer->Characters[r * Screen.ScreenColumns], Screen.ScreenColumns),
                    std::u16string(Screen.ScreenColumns, u'#'))
              << "row " << r;
        }
        DestroyObject(&control);
      }
    }
    ReleaseValueCache();
    return made;
  }

  static constexpr EFI_GUID kImageMarkGuid = {
      0x3c5e27a1, 0x9d40, 0x4f6b, {0x8a, 0x13, 0x52, 0x7e, 0x0c, 0x61, 0xd4, 0x98}};
  UINT8 imageMark = 0;
  screentest::ScreenHarness screen;
  struct {
    ChooseFromListFunction choose;
    ReadTextFunction read;
    void (*warning)();
    ShowNoticeFunction notice;
  } saved = {};
  std::vector<uint64_t> imageWords;
};

TEST_F(RealFormSetsTest, BoardFormsFromTheSetupDataImage) {
  formc::VariableList list;
  std::vector<std::string> errors;
  ASSERT_TRUE(formc::ParseVariableList(ReadText(SB_BOARD_VARIABLES), "Variables.txt", &list, &errors));
  formc::CompiledFormSet compiled;
  ASSERT_TRUE(formc::CompileFormSource(ReadText(SB_BOARD_FORMS), "BoardSetup.form", &list, &compiled, &errors))
      << (errors.empty() ? "" : errors[0]);
  setupdata::ImageSource source;
  std::string error;
  ASSERT_TRUE(setupdata::SourceFromVariableList(list, &source, &error)) << error;
  source.controls.push_back(std::vector<uint8_t>(sizeof(ControlRecord), 0));
  ASSERT_TRUE(setupdata::AddFormSet(compiled.formPackage, &source, &error)) << error;
  std::vector<uint8_t> bytes = setupdata::BuildImage(source, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  imageWords.assign(bytes.size() / 8 + 1, 0);
  std::memcpy(imageWords.data(), bytes.data(), bytes.size());
  ASSERT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(imageWords.data()), bytes.size(), &SetupImage.Tables),
            EFI_SUCCESS);
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(Driver.HiiDatabase->NewPackageList(
                Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(compiled.packageList.data()),
                nullptr, &handle),
            EFI_SUCCESS);
  uint64_t mark = screen.platform.Pool().Mark();
  FormScanRequest request{.Mode = FormEntryMode::Setup};
  ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
  std::map<UINT16, int> made = DriveEveryControl();
  ReleaseFormTables();
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  for (UINT16 kind : {kControlRef, kControlText, kControlDate, kControlTime, kControlOneOf, kControlSubtitle,
                      kControlCheckbox, kControlNumeric, kControlPassword}) {
    EXPECT_GT(made[kind], 0) << kind;
  }
  SetupImage.Tables = {};
}

TEST_F(RealFormSetsTest, OvmfFormSetsParsedAtRunTime) {
  std::map<UINT16, int> made;
  for (const char* file :
       {"file-explorer.hpk", "iscsi-configuration.hpk", "ovmf-platform-configuration.hpk", "ram-disk-configuration.hpk",
        "secure-boot-configuration.hpk", "tls-auth-configuration.hpk", "driver-health-manager.hpk"}) {
    SCOPED_TRACE(file);
    std::vector<EFI_HII_HANDLE> handles;
    ASSERT_EQ(screen.platform.Hii()->ImportPackageListsFile(std::string(SB_OVMF_HII_FIXTURES) + "/" + file, nullptr,
                                                            &handles),
              EFI_SUCCESS);
    SetupImage.Tables.VariableCount = kFixedVariableCount;
    uint64_t mark = screen.platform.Pool().Mark();
    FormScanRequest request{.Mode = FormEntryMode::Setup};
    ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
    for (auto [kind, count] : DriveEveryControl()) made[kind] += count;
    ReleaseFormTables();
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
    for (EFI_HII_HANDLE h : handles)
      ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, h), EFI_SUCCESS);
    SetupImage.Tables.VariableCount = 0;
  }
  for (UINT16 kind : {kControlRef, kControlText, kControlDate, kControlTime, kControlOneOf, kControlSubtitle,
                      kControlNumeric, kControlString, kControlAction})
    EXPECT_GT(made[kind], 0) << kind;
}

}  // namespace
}  // namespace controltest
