// The setup data image and the run-time parser describe a form set the same
// way: for the board's forms and for OVMF's, the tables built from an image
// made at build time equal, field by field, the tables built by parsing the
// same IFR (the image's form set parsed instead because its package length
// no longer matches). Where they differ on purpose is left out: the
// checkbox's control type, the access bits, the main title and the page
// flags.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/hii/FormScanFixture.h"
#include "tools/formc/FormCompiler.h"
#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace formtest {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PageCopy {
  PageRecord header;
  // Each record includes its trailing default bytes, with its Ifr and Condition rewritten as
  // package offsets.
  std::vector<std::vector<uint8_t>> controls;  // whole records
};

class Parity : public FormScanFixture {
 protected:
  // The tables of one build, apart from the root page.
  std::vector<PageCopy> Snapshot() {
    // Page 0 is skipped. Only pages from index 1 up are copied, so entry p holds page p + 1.
    std::vector<PageCopy> pages;
    for (UINTN p = 1; p < FormPageCount(); ++p) {
      PageCopy copy{.header = *FormPage(p)};
      for (UINTN i = 0; i < copy.header.ControlCount; ++i) {
        const ControlRecord* c = ControlOf(FormPage(p), i);
        const auto* bytes = reinterpret_cast<const UINT8*>(c);
        // The copy length comes from ControlRecordSize, so the defaults after the header are
        // compared too.
        copy.controls.emplace_back(bytes, bytes + ControlRecordSize(c->Width, c->DefaultCount));
        // Pointers into the package copy of this build become package offsets.
        ControlRecord header;
        std::memcpy(&header, bytes, sizeof header);
        const HiiFormSetEntry* set = FormSetOfHandle(reinterpret_cast<EFI_HII_HANDLE>(UINTN(c->Handle)));
        // Each build makes its own package copy, so raw addresses differ between builds.
        // Subtracting the package base makes both builds comparable; a zero field means none and
        // is left at zero.
        UINT64 base = set != nullptr ? UINT64(UINTN(set->Package)) : 0;
        if (header.Ifr != 0) header.Ifr -= base;
        if (header.Condition != 0) header.Condition -= base;
        std::memcpy(copy.controls.back().data(), &header, sizeof header);
      }
      pages.push_back(copy);
    }
    return pages;
  }

  void Check(const std::vector<uint8_t>& packageList, const std::vector<uint8_t>& formPackage) {
    formc::VariableList list;
    std::vector<std::string> errors;
    std::ifstream in(SB_BOARD_VARIABLES);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(formc::ParseVariableList(text.str(), "Variables.txt", &list, &errors));
    setupdata::ImageSource source;
    std::string error;
    ASSERT_TRUE(setupdata::SourceFromVariableList(list, &source, &error)) << error;
    // The source's first control is an all-zero record, placed before AddFormSet adds the form
    // set's controls.
    source.controls.push_back(std::vector<uint8_t>(sizeof(ControlRecord), 0));
    ASSERT_TRUE(setupdata::AddFormSet(formPackage, &source, &error)) << error;

    // One database registration serves both passes and is removed only after both snapshots are
    // taken.
    EFI_HII_HANDLE handle = Add(packageList);
    std::vector<PageCopy> fromImage, parsed;
    for (int pass = 0; pass < 2; ++pass) {
      // Pass 0 uses the image as built, and Build parses no form set. Pass 1 adds 1 to the
      // recorded package length, so the image no longer fits, Build parses that form set, and
      // ParsedFormSets becomes 1.
      if (pass == 1) source.identities.back().packageLength += 1;  // the image no longer fits the package
      std::vector<uint8_t> bytes = setupdata::BuildImage(source, &error);
      ASSERT_FALSE(bytes.empty()) << error;
      // The bytes are copied into 64-bit words, with one spare zero-filled word, so the parser
      // gets an 8-byte-aligned buffer.
      imageWords.assign(bytes.size() / 8 + 1, 0);
      std::memcpy(imageWords.data(), bytes.data(), bytes.size());
      ASSERT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(imageWords.data()), bytes.size(), &SetupImage.Tables),
                EFI_SUCCESS);
      ASSERT_EQ(Build(), EFI_SUCCESS);
      EXPECT_EQ(ActiveFormTables->ParsedFormSets, UINT32(pass));
      (pass == 0 ? fromImage : parsed) = Snapshot();
      // Released between passes so the second Build does not start from the first pass's tables.
      ReleaseFormTables();
    }
    ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, handle), EFI_SUCCESS);

    ASSERT_EQ(fromImage.size(), parsed.size());
    for (size_t p = 0; p < parsed.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const PageRecord& a = fromImage[p].header;
      const PageRecord& b = parsed[p].header;
      EXPECT_EQ(UINT64{a.Handle}, UINT64{b.Handle});
      EXPECT_EQ(a.FormId, b.FormId);
      EXPECT_EQ(a.Title, b.Title);
      EXPECT_EQ(a.PageId, b.PageId);
      EXPECT_EQ(a.ParentPageId, b.ParentPageId);
      EXPECT_EQ(a.Identity, b.Identity);
      ASSERT_EQ(a.ControlCount, b.ControlCount);
      for (size_t i = 0; i < a.ControlCount; ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        ControlRecord x, y;
        std::memcpy(&x, fromImage[p].controls[i].data(), sizeof x);
        std::memcpy(&y, parsed[p].controls[i].data(), sizeof y);
        // The image's checkbox and switch types are expected to come out as one-of controls in the
        // parsed tables.
        bool checkbox = x.ControlType == kControlCheckbox || x.ControlType == kControlSwitch;
        EXPECT_EQ(checkbox ? kControlOneOf : x.ControlType, y.ControlType);
        EXPECT_EQ(x.Handle, y.Handle);
        EXPECT_EQ(x.Variable, y.Variable);
        EXPECT_EQ(x.QuestionId, y.QuestionId);
        EXPECT_EQ(x.DevicePathToken, y.DevicePathToken);
        EXPECT_EQ(x.RefQuestionId, y.RefQuestionId);
        EXPECT_EQ(x.PageId, y.PageId);
        EXPECT_EQ(x.DestPageId, y.DestPageId);
        // Access bits are cleared on the image side only; the parser's flags are expected to carry
        // none.
        EXPECT_EQ(x.Flags & ~kControlFlagAccessMask, y.Flags);
        EXPECT_EQ(x.Help, y.Help);
        EXPECT_EQ(x.Prompt, y.Prompt);
        EXPECT_EQ(x.Ifr, y.Ifr);
        EXPECT_EQ(x.Condition, y.Condition);
        EXPECT_EQ(x.Width, y.Width);
        EXPECT_EQ(x.DefaultCount, y.DefaultCount);
        // The bytes after the fixed header are the control's defaults, compared byte for byte.
        EXPECT_EQ(
            std::vector<uint8_t>(fromImage[p].controls[i].begin() + kControlRecordHeaderSize,
                                 fromImage[p].controls[i].end()),
            std::vector<uint8_t>(parsed[p].controls[i].begin() + kControlRecordHeaderSize, parsed[p].controls[i].end()))
            << "defaults";
      }
    }
  }
};

TEST_F(Parity, BoardForms) {
  formc::VariableList list;
  std::vector<std::string> errors;
  std::ifstream variables(SB_BOARD_VARIABLES), forms(SB_BOARD_FORMS);
  std::stringstream v, f;
  v << variables.rdbuf();
  f << forms.rdbuf();
  ASSERT_TRUE(formc::ParseVariableList(v.str(), "Variables.txt", &list, &errors));
  formc::CompiledFormSet compiled;
  // The board's form source is compiled against the same variable list that Check reads again to
  // build the image source.
  ASSERT_TRUE(formc::CompileFormSource(f.str(), "BoardSetup.form", &list, &compiled, &errors))
      << (errors.empty() ? "" : errors[0]);
  Check(compiled.packageList, compiled.formPackage);
}

TEST_F(Parity, OvmfForms) {
  for (const char* file :
       {"file-explorer.hpk", "iscsi-configuration.hpk", "ovmf-platform-configuration.hpk", "ram-disk-configuration.hpk",
        "secure-boot-configuration.hpk", "tls-auth-configuration.hpk", "driver-health-manager.hpk", "front-page.hpk",
        "device-manager.hpk", "boot-manager.hpk", "boot-maintenance-manager.hpk"}) {
    SCOPED_TRACE(file);
    // Each fixture is a whole package list. Its first form package goes to the image builder, and
    // the whole list is registered with the database.
    std::vector<uint8_t> list = ReadFile(std::string(SB_OVMF_HII_FIXTURES) + "/" + file);
    std::vector<uint8_t> form;
    std::string error;
    ASSERT_TRUE(setupdata::FirstFormPackage(list, &form, &error)) << error;
    Check(list, form);
  }
}

}  // namespace
}  // namespace formtest
