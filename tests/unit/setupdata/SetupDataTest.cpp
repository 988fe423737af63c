// The setup data image built from the board's forms, read back through the
// driver's own image reader: pages with their parents, controls with their
// types, storage, widths, defaults and conditions, variables, identities and
// special controls. And IFR the image cannot carry is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "dxe/hii/SetupDataImage.h"
#include "tools/formc/IfrDump.h"
#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"
#include "uefi/hii/Ifr.h"

namespace {

// A missing file yields an empty string, which the parse expectations then report.
std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the board's image in steps: parse the variable list, compile the forms against it, turn
// the variables into an image source, add the compiled form set, build the bytes, and parse them
// back through the driver's reader. Failures are EXPECTs, so construction carries on and the tests
// report what follows.
struct BoardImage {
  BoardImage() {
    std::vector<std::string> errors;
    EXPECT_TRUE(formc::ParseVariableList(ReadText(SB_BOARD_VARIABLES), "Variables.txt", &list, &errors));
    EXPECT_TRUE(formc::CompileFormSource(ReadText(SB_BOARD_FORMS), "BoardSetup.form", &list, &forms, &errors))
        << (errors.empty() ? "" : errors[0]);
    std::string error;
    EXPECT_TRUE(setupdata::SourceFromVariableList(list, &source, &error));
    // An all-zero control record takes the first control slot before the form set's controls are
    // appended.
    source.controls.push_back(std::vector<uint8_t>(sizeof(ControlRecord), 0));
    EXPECT_TRUE(setupdata::AddFormSet(forms.formPackage, &source, &error)) << error;
    bytes = setupdata::BuildImage(source, &error);
    // The bytes are copied into 64-bit words so the reader gets an 8-byte-aligned buffer. Size / 8
    // + 1 words always covers the rounded-down remainder, so 20 bytes take 3 words.
    words.resize(bytes.size() / 8 + 1);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    EXPECT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(words.data()), bytes.size(), &tables), EFI_SUCCESS);
  }
  const PageRecord* Page(UINTN i) { return reinterpret_cast<const PageRecord*>(ImagePage(tables, i)); }
  // The page header is followed by 4-byte control offsets relative to ControlArea. They are read
  // with memcpy because they need not be aligned, so i = 2 reads header bytes 8 to 11.
  const ControlRecord* Control(const PageRecord* page, UINTN i) {
    UINT32 offset;
    std::memcpy(&offset, reinterpret_cast<const UINT8*>(page) + kPageRecordHeaderSize + 4 * i, 4);
    return reinterpret_cast<const ControlRecord*>(tables.ControlArea + offset);
  }
  // The value bytes after the header: mfg default, std default, entries.
  std::vector<uint8_t> Tail(const ControlRecord* c) {
    const UINT8* p = reinterpret_cast<const UINT8*>(c) + kControlRecordHeaderSize;
    // The tail length is the full record size for this width and default count, minus the fixed
    // header.
    return std::vector<uint8_t>(p, p + ControlRecordSize(c->Width, c->DefaultCount) - kControlRecordHeaderSize);
  }
  // Ifr fields are byte offsets into the form package, and at() throws if one is out of range.
  uint8_t IfrOp(uint64_t offset) { return forms.formPackage.at(offset); }

  formc::VariableList list;
  formc::CompiledFormSet forms;
  setupdata::ImageSource source;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> words;
  SetupDataTables tables{};
};

TEST(SetupDataImage, BoardPagesFollowTheFormsAndTheirLinks) {
  BoardImage image;
  // The count includes page 0, which the loop skips.
  ASSERT_EQ(image.tables.PageCount, 8u);
  const uint16_t forms[] = {0, 0x401, 0x402, 0x403, 0x404, 0x405, 0x41F, 0x429};
  // Parents are page ids: form 0x41F sits under page 4 and form 0x429 under page 1. Only pages
  // with a parent carry kPageNotTopLevel.
  const uint16_t parents[] = {0, 0, 0, 0, 0, 0, 4, 1};
  for (UINTN i = 1; i < 8; ++i) {
    const PageRecord* page = image.Page(i);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->FormId, forms[i]);
    EXPECT_EQ(page->PageId, i);
    EXPECT_EQ(page->ParentPageId, parents[i]) << i;
    EXPECT_EQ(page->Flags, parents[i] ? kPageNotTopLevel : 0u) << i;
    EXPECT_EQ(page->Identity, 0);
    EXPECT_NE(page->Title, 0);
    EXPECT_EQ(page->Handle, 0u);
  }
  ASSERT_EQ(image.tables.FormSetIdentityCount, 1u);
  // The identity record is read 8 bytes into the identities table.
  auto* identity = reinterpret_cast<const FormSetIdentity*>(image.tables.FormSetIdentities + 8);
  EXPECT_TRUE(identity->Guid == image.forms.guid);
  EXPECT_EQ(image.tables.PackageLengths[0], image.forms.formPackage.size());
  EXPECT_EQ(image.tables.PackageLengthsSize, 8u);  // one length, padded to the next table
}

TEST(SetupDataImage, BoardControlsCarryStorageWidthsAndDefaults) {
  BoardImage image;
  // Advanced: quiet boot (the browser's own store, byte 128), POST wait, network boot,
  // then the devices' subtitle, serial port address, boot mode and machine label.
  const PageRecord* advanced = image.Page(2);
  ASSERT_EQ(advanced->ControlCount, 8u);
  // Position 0 is the subtitle, which leads to no page.
  const ControlRecord* subtitle = image.Control(advanced, 0);
  EXPECT_EQ(subtitle->ControlType, kControlSubtitle);
  EXPECT_EQ(subtitle->DestPageId, kNoDestPage);
  EXPECT_EQ(image.IfrOp(subtitle->Ifr), EFI_IFR_SUBTITLE_OP);

  const ControlRecord* quiet = image.Control(advanced, 1);
  EXPECT_EQ(quiet->ControlType, kControlCheckbox);
  EXPECT_EQ(quiet->Variable, kOrblumSetupVariable);
  EXPECT_EQ(quiet->QuestionId, 0x2001);
  EXPECT_EQ(quiet->Width, 1);
  EXPECT_EQ(quiet->Width2, 1);
  EXPECT_EQ(quiet->Flags, kControlFlagUsable);
  EXPECT_EQ(image.IfrOp(quiet->Ifr), EFI_IFR_CHECKBOX_OP);
  EXPECT_EQ(image.forms.formPackage.at(quiet->Ifr + 10), 128);  // VarOffset
  // Width 1 with both defaults 0 and no default entries gives two zero bytes.
  EXPECT_EQ(image.Tail(quiet), (std::vector<uint8_t>{0, 0}));

  const ControlRecord* wait = image.Control(advanced, 2);
  EXPECT_EQ(wait->ControlType, kControlNumeric);
  EXPECT_EQ(wait->Variable, kMainSetupVariable);
  // Manufacturing 0 (no DEFAULT with its ID), standard 3, one entry {id 0, 3}.
  EXPECT_EQ(image.Tail(wait), (std::vector<uint8_t>{0, 3, 0, 0, 3}));

  const ControlRecord* network = image.Control(advanced, 3);
  EXPECT_EQ(network->ControlType, kControlOneOf);
  // The one-of has both defaults 1 and no default entries.
  EXPECT_EQ(image.Tail(network), (std::vector<uint8_t>{1, 1}));

  // Security: the two passwords in the browser's store, Secure Boot needs a reset.
  const PageRecord* security = image.Page(3);
  ASSERT_EQ(security->ControlCount, 5u);
  // Positions 1 and 2 are the two passwords, each 64 bytes wide.
  for (UINTN i : {1, 2}) {
    EXPECT_EQ(image.Control(security, i)->ControlType, kControlPassword);
    EXPECT_EQ(image.Control(security, i)->Variable, kOrblumSetupVariable);
    EXPECT_EQ(image.Control(security, i)->Width, 64);
  }
  // Position 4 carries reset-required in addition to usable.
  EXPECT_EQ(image.Control(security, 4)->Flags, kControlFlagUsable | kControlFlagResetRequired);

  // Boot: the link to the boot options page, and legacy boot greyed by a condition.
  const PageRecord* boot = image.Page(4);
  ASSERT_EQ(boot->ControlCount, 2u);
  EXPECT_EQ(image.Control(boot, 0)->ControlType, kControlRef);
  EXPECT_EQ(image.Control(boot, 0)->DestPageId, 6);
  // Condition 0 means no enclosing condition. Otherwise it is the offset of the condition opcode
  // in the form package.
  EXPECT_EQ(image.Control(boot, 0)->Condition, 0u);
  EXPECT_EQ(image.IfrOp(image.Control(boot, 1)->Condition), EFI_IFR_GRAY_OUT_IF_OP);

  // Main: date and time of the real-time clock refresh every second.
  const PageRecord* main = image.Page(1);
  const ControlRecord* date = image.Control(main, 6);
  EXPECT_EQ(date->ControlType, kControlDate);
  EXPECT_EQ(date->Width, 4);
  // The refresh interval is packed into Flags, and ControlRefreshTicks extracts it.
  EXPECT_EQ(ControlRefreshTicks(date->Flags), 5u);
  // Date has no setup variable behind it.
  EXPECT_EQ(date->Variable, 0u);
}

TEST(SetupDataImage, VariablesKeepTheFixedIndicesAndTakeTheVarstoreIds) {
  BoardImage image;
  // The fixed indices stay as they are, and index 26 is the last of the 27.
  EXPECT_EQ(image.tables.VariableCount, 27u);
  EXPECT_EQ(ImageVariable(image.tables, kMainSetupVariable)->VarStoreId, 1u);
  EXPECT_EQ(ImageVariable(image.tables, kMainSetupVariable)->Size, 469);
  EXPECT_EQ(ImageVariable(image.tables, kOrblumSetupVariable)->VarStoreId, 2u);
  EXPECT_EQ(ImageVariable(image.tables, kOrblumSetupVariable)->Size, 129);
  const VariableRecord* exit = ImageVariable(image.tables, 26);
  EXPECT_EQ(std::u16string(exit->Name), u"ExitActions");
  EXPECT_EQ(exit->VarStoreId, 3u);
  // The special controls, in list order: exit actions by the key the
  // condition compares, the boot override list (kind 1) over the boot-now
  // counter, the language list (kind 5) over the platform's language codes.
  const struct {
    UINT32 variable;
    UINT8 kind;
  } specials[] = {{26, 2}, {11, 1}, {14, 5}};
  UINT32 count;
  // The table starts with a 32-bit count followed by that many 32-bit offsets from the table
  // start, so entry 1's offset sits at bytes 8 to 11.
  std::memcpy(&count, image.tables.SpecialControls, 4);
  ASSERT_EQ(count, std::size(specials));
  for (UINT32 i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    UINT32 offset;
    std::memcpy(&offset, image.tables.SpecialControls + 4 + 4 * i, 4);
    const UINT8* special = image.tables.SpecialControls + offset;
    // Each special record starts with its variable's 16-byte GUID. Byte 96 must be 0x01, and byte
    // 100 holds the kind.
    EXPECT_EQ(std::memcmp(special, &ImageVariable(image.tables, specials[i].variable)->Guid, 16), 0);
    EXPECT_EQ(special[96], 0x01);
    EXPECT_EQ(special[100], specials[i].kind);
  }
}

TEST(SetupDataImage, RefusesIfrTheImageCannotCarry) {
  // Prefixes a package header of a 24-bit length and a type byte. Only the low length byte is set,
  // which is enough for these short cases.
  auto package = [](std::vector<uint8_t> ifr) {
    std::vector<uint8_t> p = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
    p.insert(p.end(), ifr.begin(), ifr.end());
    p[0] = uint8_t(p.size());
    return p;
  };
  // FORM_SET is 23 bytes with the scope bit set (0x97). Its package header takes 4 bytes, so a
  // body added by with() starts at offset 27. In the END case, the END at 27 closes the form set
  // and the one at 29 has no scope left to close.
  std::vector<uint8_t> formSet = {0x0e, 0x97, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 0};
  auto with = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> ifr = formSet;
    ifr.insert(ifr.end(), body.begin(), body.end());
    return package(ifr);
  };
  struct Case {
    std::vector<uint8_t> package;
    const char* error;
  } cases[] = {
      {package({0x01, 0x86, 1, 0, 2, 0, 0x29, 0x02}), "the form package does not start with FORM_SET"},
      {with({0x29, 0x02, 0x29, 0x02}), "END without a scope at offset 29"},
      {with({}), "a scope of the form package is not closed"},
      {package({0x0e, 0x97, 1, 2}), "opcode at offset 4 has length 23"},
      {with({0x29, 0x82, 0x29, 0x02}), "END without a scope at offset 29"},  // a scope bit on END opens nothing
      {with({0x01, 0x00}), "opcode at offset 27 has length 0"},
      {with({0x01, 0x86, 1, 0, 2, 0, 0x06, 0x8e, 3,    0,    4,    0,    5,
             0,    9,    0, 0, 0, 0, 0,    0x29, 0x02, 0x29, 0x02, 0x29, 0x02}),
       "question 5 names varstore 9, which the form set does not declare"},
      {with({0x25, 0x14, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x29, 0x02}),
       "name/value stores cannot be carried by the image (parsed at run time instead)"},
  };
  // Each case must fail with exactly its own message, not just any message.
  for (const Case& c : cases) {
    setupdata::ImageSource source;
    std::string error;
    EXPECT_FALSE(setupdata::AddFormSet(c.package, &source, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

namespace {

// A missing file gives an empty vector, which the test asserts against.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// OVMF's own form sets (IFR nobody here wrote) go through the dump and the
// conversion; every record points at an opcode of its own kind.
TEST(SetupDataImage, OvmfFormSetsConvertWithRecordsPointingAtTheirOpcodes) {
  // Gives the pages and controls that converting each package list must produce.
  struct Case {
    const char* file;
    size_t pages, controls;
  } cases[] = {
      {"driver-health-manager.hpk", 1, 1},   {"file-explorer.hpk", 3, 8},
      {"iscsi-configuration.hpk", 5, 216},   {"ovmf-platform-configuration.hpk", 1, 4},
      {"ram-disk-configuration.hpk", 2, 13}, {"secure-boot-configuration.hpk", 17, 100},
      {"tls-auth-configuration.hpk", 5, 19},
  };
  // The control type that a record pointing at each opcode must carry.
  const std::map<uint8_t, uint16_t> kTypes = {{EFI_IFR_SUBTITLE_OP, kControlSubtitle},
                                              {EFI_IFR_TEXT_OP, kControlText},
                                              {EFI_IFR_ONE_OF_OP, kControlOneOf},
                                              {EFI_IFR_CHECKBOX_OP, kControlCheckbox},
                                              {EFI_IFR_NUMERIC_OP, kControlNumeric},
                                              {EFI_IFR_PASSWORD_OP, kControlPassword},
                                              {EFI_IFR_ACTION_OP, kControlAction},
                                              {EFI_IFR_RESET_BUTTON_OP, kControlResetButton},
                                              {EFI_IFR_REF_OP, kControlRef},
                                              {EFI_IFR_DATE_OP, kControlDate},
                                              {EFI_IFR_TIME_OP, kControlTime},
                                              {EFI_IFR_STRING_OP, kControlString},
                                              {EFI_IFR_ORDERED_LIST_OP, kControlOrderedList}};
  for (const Case& c : cases) {
    std::vector<uint8_t> list = ReadBytes(std::string(SB_OVMF_HII_FIXTURES) + "/" + c.file);
    ASSERT_FALSE(list.empty()) << c.file;
    std::string dump;
    EXPECT_TRUE(formc::DumpPackages(list, &dump)) << c.file << "\n" << dump;

    std::vector<uint8_t> forms;
    std::string error;
    ASSERT_TRUE(setupdata::FirstFormPackage(list, &forms, &error)) << c.file;
    setupdata::ImageSource source;
    // A placeholder page at index 0, so size() - 1 counts only the pages the form set added.
    source.pages.emplace_back();
    ASSERT_TRUE(setupdata::AddFormSet(forms, &source, &error)) << c.file << ": " << error;
    EXPECT_EQ(source.pages.size() - 1, c.pages) << c.file;
    EXPECT_EQ(source.controls.size(), c.controls) << c.file;
    for (const auto& bytes : source.controls) {
      ControlRecord r;
      std::memcpy(&r, bytes.data(), sizeof r);
      // Each record's byte length must equal ControlRecordSize for its own width and default
      // count.
      EXPECT_EQ(bytes.size(), ControlRecordSize(r.Width, r.DefaultCount));
      // Inconsistent-if and no-submit-if records are left out of the opcode check.
      if (r.ControlType == kControlInconsistentIf || r.ControlType == kControlNoSubmitIf) continue;
      ASSERT_LT(r.Ifr, forms.size()) << c.file;
      auto type = kTypes.find(forms[r.Ifr]);
      ASSERT_NE(type, kTypes.end()) << c.file << " opcode " << int(forms[r.Ifr]);
      // A switch record points at a checkbox opcode, so it is compared as a checkbox.
      EXPECT_EQ(r.ControlType == kControlSwitch ? kControlCheckbox : r.ControlType, type->second) << c.file;
      // A nonzero Condition must point at a suppress-if, grey-out-if or disable-if opcode.
      if (r.Condition != 0) {
        uint8_t op = forms.at(r.Condition);
        EXPECT_TRUE(op == EFI_IFR_SUPPRESS_IF_OP || op == EFI_IFR_GRAY_OUT_IF_OP || op == EFI_IFR_DISABLE_IF_OP)
            << c.file;
      }
    }
  }
}

}  // namespace
