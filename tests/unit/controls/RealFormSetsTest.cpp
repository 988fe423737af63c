// Every control of real form sets — the demo board's (through its setup data
// image) and OVMF's exported ones (parsed at run time) — is made, drawn,
// focused and driven with keys: nothing fails, nothing is drawn outside the
// control's rows, and nothing is left in pool memory.
#include <fstream>
#include <map>
#include <sstream>

#include "dxe/bootopts/BootOptions.h"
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

// Reads the whole file in binary mode, so no line-ending translation changes the bytes; a file
// that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// These popup hooks answer every request with EFI_ABORTED and never write the out parameter, so
// each control driven below sees any list, reorder or text popup cancelled and none waits for
// input.
EFI_STATUS Abort(const CHAR16*, const CHAR16* const*, UINT32, UINT32, UINT32*) {
  return EFI_ABORTED;
}
EFI_STATUS AbortReorder(const CHAR16*, const CHAR16* const*, UINT32, UINT32, ListMoveFunction, VOID*, UINT32*) {
  return EFI_ABORTED;
}
EFI_STATUS AbortRead(const CHAR16*, UINT16, BOOLEAN, const CHAR16*, CHAR16**) {
  return EFI_ABORTED;
}
// Range warnings and notices are swallowed so driving hundreds of controls draws no popups.
void Quiet() {}
void QuietNotice(const CHAR16*) {}

// Works on the driver's global state (Driver, Screen, SetupImage, the popup hooks): SetUp installs
// an image protocol and swaps hooks, TearDown undoes both, and each test builds and releases its
// own form tables between them.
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
    // The originals are captured before any hook is replaced, so TearDown restores them and not
    // the aborting ones; ControlKindsTest relies on this too, since it replaces the hooks again
    // after this SetUp.
    saved = {ChooseFromList, ReorderInList, ReadTextInPopup, ShowRangeWarning, ShowNotice};
    ChooseFromList = Abort;
    ReorderInList = AbortReorder;
    ReadTextInPopup = AbortRead;
    ShowRangeWarning = Quiet;
    ShowNotice = QuietNotice;
  }
  // The same interface pointer is removed, and the handle is cleared so the next SetUp's install,
  // given a null handle, makes a fresh one.
  void TearDown() override {
    EXPECT_EQ(Driver.BootServices->UninstallProtocolInterface(Driver.ImageHandle, &kImageMarkGuid, &imageMark),
              EFI_SUCCESS);
    Driver.ImageHandle = nullptr;
    ChooseFromList = saved.choose;
    ReorderInList = saved.reorder;
    ReadTextInPopup = saved.read;
    ShowRangeWarning = saved.warning;
    ShowNotice = saved.notice;
  }

  // The forms of Source compiled with the board's variable list into a
  // setup data image, which the driver takes as its own, and published in
  // the HII database; the tables are not built yet.
  void LoadBoardImage(const std::string& source) {
    // The variable list is parsed first because both the form compiler and the image source are
    // built from it.
    formc::VariableList list;
    std::vector<std::string> errors;
    ASSERT_TRUE(formc::ParseVariableList(ReadText(SB_BOARD_VARIABLES), "Variables.txt", &list, &errors));
    formc::CompiledFormSet compiled;
    ASSERT_TRUE(formc::CompileFormSource(source, "BoardSetup.form", &list, &compiled, &errors))
        << (errors.empty() ? "" : errors[0]);
    setupdata::ImageSource image;
    std::string error;
    ASSERT_TRUE(setupdata::SourceFromVariableList(list, &image, &error)) << error;
    // A zero-filled control record is placed in the image's control list before the form set's own
    // controls are added.
    image.controls.push_back(std::vector<uint8_t>(sizeof(ControlRecord), 0));
    ASSERT_TRUE(setupdata::AddFormSet(compiled.formPackage, &image, &error)) << error;
    std::vector<uint8_t> bytes = setupdata::BuildImage(image, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    // The bytes go into 64-bit words, giving an 8-byte-aligned buffer one word longer than needed:
    // 20 bytes give 3 words, 24 bytes. It is a member so the buffer handed to SetupImage.Tables
    // lives until the test ends.
    imageWords.assign(bytes.size() / 8 + 1, 0);
    std::memcpy(imageWords.data(), bytes.data(), bytes.size());
    // The parser gets the true byte count, not the padded size.
    ASSERT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(imageWords.data()), bytes.size(), &SetupImage.Tables),
              EFI_SUCCESS);
    // The compiled package list is published in the HII database; the handle is not kept.
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(Driver.HiiDatabase->NewPackageList(
                  Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(compiled.packageList.data()),
                  nullptr, &handle),
              EFI_SUCCESS);
  }

  // Makes, draws and drives every control of every page; returns the kinds
  // made (kind -> count).
  std::map<UINT16, int> DriveEveryControl() {
    // Counts per control kind, so callers can require that real forms reached each kind at least
    // once.
    std::map<UINT16, int> made;
    // The value cache is loaded before any control is made and released after the last one is
    // destroyed.
    EXPECT_EQ(LoadValueCache(), EFI_SUCCESS);
    for (UINTN p = 0; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      for (UINTN i = 0; i < page->ControlCount; ++i) {
        const ControlRecord* record = FormControl(FormPageControlOffset(page, i));
        // Null records and records whose control cannot be created are passed over without
        // failing, so only created controls are counted.
        if (record == nullptr) continue;
        Control* control = nullptr;
        if (EFI_ERROR(CreateControlForRecord(record, nullptr, &control))) continue;
        // Masking with kControlTypeMask drops flag bits, so a flagged and an unflagged control of
        // one kind count together.
        ++made[record->ControlType & kControlTypeMask];
        SCOPED_TRACE("page " + std::to_string(p) + " control " + std::to_string(i));
        (void)control->SetPosition(kLeft, kRow);
        (void)control->SetDimensions(kWidth, 1);
        // Stays 1 if GetHeight does not write it.
        UINT16 rows = 1;
        (void)control->GetHeight(nullptr, &rows);
        // Every cell is filled with '#' after clearing, so any cell the control writes outside its
        // own rows shows up below.
        ClearBuffer(0x07);
        for (UINTN c = 0; c < kScreenCells; ++c) Screen.Buffer->Characters[c] = u'#';
        EFI_STATUS drawn = control->Draw();
        // A control may decline to draw or report itself greyed; any other status fails.
        EXPECT_TRUE(drawn == EFI_SUCCESS || drawn == EFI_UNSUPPORTED || drawn == kConditionGreyed) << drawn;
        (void)control->SetFocus(TRUE);
        // One Right, plus, minus, digit, Enter, Left, backspace, Tab and Escape each; with popups
        // aborting, Enter returns at once. Their results are ignored: only drawing stays in bounds
        // and memory is returned.
        const std::pair<UINT16, CHAR16> keys[] = {{SCAN_RIGHT, 0}, {0, u'+'}, {0, u'-'},  {0, u'5'},    {0, u'\r'},
                                                  {SCAN_LEFT, 0},  {0, 0x08}, {0, u'\t'}, {SCAN_ESC, 0}};
        for (auto [scan, ch] : keys) {
          KeyAction key(scan, ch);
          (void)control->HandleAction(&key);
        }
        (void)control->Draw();
        // Rows kRow to kRow + rows - 1 are the control's own and skipped; a control two rows tall
        // skips kRow and kRow + 1, and every other row must still be all '#'.
        for (UINTN r = 0; r < Screen.ScreenRows; ++r) {
          if (r >= kRow && r < UINTN(kRow) + rows) continue;
          EXPECT_EQ(std::u16string(&Screen.Buffer->Characters[r * Screen.ScreenColumns], Screen.ScreenColumns),
                    std::u16string(Screen.ScreenColumns, u'#'))
              << "row " << r;
        }
        // Destroyed before the next control is made, so each one's memory is returned before the
        // caller's leak check.
        DestroyObject(&control);
      }
    }
    ReleaseValueCache();
    return made;
  }

  // Marks the driver's image handle; only its identity matters, matching between install and
  // uninstall.
  static constexpr EFI_GUID kImageMarkGuid = {
      0x3c5e27a1, 0x9d40, 0x4f6b, {0x8a, 0x13, 0x52, 0x7e, 0x0c, 0x61, 0xd4, 0x98}};
  // Its address is the installed interface.
  UINT8 imageMark = 0;
  screentest::ScreenHarness screen;
  // The hooks as they were before SetUp, restored in TearDown.
  struct {
    ChooseFromListFunction choose;
    ReorderInListFunction reorder;
    ReadTextFunction read;
    void (*warning)();
    ShowNoticeFunction notice;
  } saved = {};
  std::vector<uint64_t> imageWords;
};

// The pool mark is taken after the image and HII load, so only what BuildFormTables through
// ReleaseFormTables allocates must be returned. All 11 listed kinds must occur on the board's
// forms.
TEST_F(RealFormSetsTest, BoardFormsFromTheSetupDataImage) {
  ASSERT_NO_FATAL_FAILURE(LoadBoardImage(ReadText(SB_BOARD_FORMS)));
  uint64_t mark = screen.platform.Pool().Mark();
  FormScanRequest request{.Mode = FormEntryMode::Setup};
  ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
  std::map<UINT16, int> made = DriveEveryControl();
  ReleaseFormTables();
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  for (UINT16 kind : {kControlRef, kControlText, kControlDate, kControlTime, kControlOneOf, kControlSubtitle,
                      kControlCheckbox, kControlNumeric, kControlPassword, kControlString, kControlOrderedList}) {
    EXPECT_GT(made[kind], 0) << kind;
  }
  // SetupImage is global and its tables refer to this fixture's buffer, so they are cleared before
  // the fixture goes away.
  SetupImage.Tables = {};
}

// Each of the seven package files is imported, scanned, driven and removed on its own, with a leak
// check per file; kind counts are summed over all of them.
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
    // Set before the scan and reset to 0 after, so each file's scan starts from the same count.
    SetupImage.Tables.VariableCount = kFixedVariableCount;
    uint64_t mark = screen.platform.Pool().Mark();
    FormScanRequest request{.Mode = FormEntryMode::Setup};
    ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
    // Adds this file's counts to the running totals.
    for (auto [kind, count] : DriveEveryControl()) made[kind] += count;
    ReleaseFormTables();
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
    // Removing the handles leaves the database holding only the next file's packages.
    for (EFI_HII_HANDLE h : handles)
      ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, h), EFI_SUCCESS);
    SetupImage.Tables.VariableCount = 0;
  }
  for (UINT16 kind : {kControlRef, kControlText, kControlDate, kControlTime, kControlOneOf, kControlSubtitle,
                      kControlNumeric, kControlString, kControlAction})
    EXPECT_GT(made[kind], 0) << kind;
}

// ---- Each kind of control on real forms, driven with keys: the bytes of its
// store in the value cache before and after, and what its rows show.

std::vector<std::u16string> popupTexts;  // what read popups answer, in turn
UINT32 listChoice = 0;                   // what list popups answer
int notices = 0;

// Both list hooks answer listChoice whatever the list holds, so a case picks an index in advance.
EFI_STATUS ChooseListed(const CHAR16*, const CHAR16* const*, UINT32, UINT32, UINT32* chosen) {
  *chosen = listChoice;
  return EFI_SUCCESS;
}
EFI_STATUS ReorderListed(const CHAR16*, const CHAR16* const*, UINT32, UINT32, ListMoveFunction, VOID*, UINT32* chosen) {
  *chosen = listChoice;
  return EFI_SUCCESS;
}
// Answers read popups from the queue in order; once it is empty, a further read is cancelled. Each
// answer is copied, terminator included, into zeroed pool memory handed to the caller.
EFI_STATUS ReadQueued(const CHAR16*, UINT16, BOOLEAN, const CHAR16*, CHAR16** text) {
  if (popupTexts.empty()) return EFI_ABORTED;
  std::u16string next = popupTexts.front();
  popupTexts.erase(popupTexts.begin());
  *text = static_cast<CHAR16*>(AllocZeroPool((next.size() + 1) * sizeof(CHAR16)));
  std::memcpy(*text, next.c_str(), (next.size() + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}
// Counts notices shown while a case runs.
void CountNotice(const CHAR16*) {
  ++notices;
}

// One key-driven case: bytes preset in a question's store, keys and popup answers, and the bytes
// and text expected afterwards.
struct KindCase {
  const char* name;
  UINT16 questionId;
  // The whole store buffer put into the cache; bytes not named in before are zero.
  UINTN storeSize;                                           // of the question's store in the cache
  std::vector<std::pair<UINTN, std::vector<UINT8>>> before;  // offset -> bytes
  std::u16string keys;                                       // '<' '>' Left and Right, others as typed
  std::vector<std::u16string> answers;                       // read popups
  UINT32 choice;                                             // list popups
  // Only these bytes are compared; the rest of the store is not checked.
  std::pair<UINTN, std::vector<UINT8>> after;                // bytes at an offset after the keys
  // Searched for as a substring of the rows, so an empty string always matches and such a case
  // checks bytes only.
  std::string shown;                                         // on the control's rows ('|' between rows)
};

// Popups here answer from the queued texts and listChoice, and the driver's own strings supply
// Disabled, Enabled and the date format for the controls under test.
class ControlKindsTest : public RealFormSetsTest {
 protected:
  void SetUp() override {
    RealFormSetsTest::SetUp();
    ChooseFromList = ChooseListed;
    ReorderInList = ReorderListed;
    ReadTextInPopup = ReadQueued;
    ShowNotice = CountNotice;
    Driver.OwnHiiHandle = Add(formtest::PackageList(
        {formtest::Strings(
            {{STR_OPTION_DISABLED, u"Disabled"}, {STR_OPTION_ENABLED, u"Enabled"}, {STR_DATE_FORMAT, u"mm/dd/yyyy"}})},
        0xEE));
  }
  // Cache, tables and boot-option state are released before the base TearDown restores the hooks.
  void TearDown() override {
    ReleaseValueCache();
    ReleaseFormTables();
    ResetBootOptionState();
    SetupImage.Tables = {};
    RealFormSetsTest::TearDown();
  }
  // Returns the new handle, or null after a failed expectation.
  EFI_HII_HANDLE Add(const std::vector<uint8_t>& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
        EFI_SUCCESS);
    return handle;
  }
  // Tables are built before the value cache is loaded; the fatal assertions here reach the test
  // through ASSERT_NO_FATAL_FAILURE.
  void BuildTables() {
    FormScanRequest request{.Mode = FormEntryMode::Setup};
    ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
    ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  }
  // The boot options of the boot order: 0, 1 and 3 (option 0 is an option
  // like any other).
  void UseBootOptions() {
    const CHAR16* names[] = {u"Demo OS A", u"Demo OS B", u"EFI Shell"};
    const UINT16 numbers[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
      records[i] = {};
      records[i].Number = numbers[i];
      records[i].Attributes = LOAD_OPTION_ACTIVE;
      records[i].Description = const_cast<CHAR16*>(names[i]);
    }
    BootOpts.BootOptions = {.Records = records, .Count = 3, .Capacity = 3};
    BootOpts.DisabledBootMarker = 0xFFFF;
  }
  BootOptionRecord records[3] = {};

  // Ref records are passed over, so the first other record carrying the question id is returned;
  // null when none has it.
  static const ControlRecord* RecordOfQuestion(UINT16 id) {
    for (UINTN p = 0; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      for (UINTN i = 0; i < page->ControlCount; ++i) {
        const ControlRecord* record = FormControl(FormPageControlOffset(page, i));
        if (record != nullptr && record->QuestionId == id && (record->ControlType & kControlTypeMask) != kControlRef)
          return record;
      }
    }
    return nullptr;
  }
  // kWidth cells from column kLeft on each of count rows starting at kRow, joined by '|'.
  static std::string Rows(UINT16 count) {
    std::string text;
    for (UINT16 r = 0; r < count; ++r) {
      text += (r != 0 ? "|" : "") + screentest::Utf8(std::u16string_view(
                                        &Screen.Buffer->Characters[(kRow + r) * Screen.ScreenColumns + kLeft], kWidth));
    }
    return text;
  }

  // Presets the store, queues popup answers, makes a focused control at kRow, draws it, feeds the
  // keys, then clears and redraws before comparing bytes and searching the shown text.
  void Run(const KindCase& c) {
    SCOPED_TRACE(c.name);
    const ControlRecord* record = RecordOfQuestion(c.questionId);
    ASSERT_NE(record, nullptr);
    auto* store = static_cast<UINT8*>(AllocZeroPool(c.storeSize));
    for (const auto& [offset, bytes] : c.before) std::memcpy(store + offset, bytes.data(), bytes.size());
    // Replacing the whole cached store gives each case a known starting value whatever earlier
    // cases stored.
    ASSERT_EQ(ReplaceCachedValue(record->Variable, store, c.storeSize), EFI_SUCCESS);
    popupTexts = c.answers;
    listChoice = c.choice;
    notices = 0;
    Control* control = nullptr;
    ASSERT_EQ(CreateControlForRecord(record, nullptr, &control), EFI_SUCCESS);
    (void)control->SetPosition(kLeft, kRow);
    (void)control->SetDimensions(kWidth, 1);
    (void)control->SetFocus(TRUE);
    ClearBuffer(0x07);
    (void)control->Draw();
    for (CHAR16 ch : c.keys) {
      // '<' and '>' become Left and Right scan codes with no character; every other character is
      // sent as typed with no scan code.
      KeyAction key(ch == u'<' ? SCAN_LEFT : ch == u'>' ? SCAN_RIGHT : 0, ch == u'<' || ch == u'>' ? 0 : ch);
      (void)control->HandleAction(&key);
    }
    UINT16 rows = 1;
    (void)control->GetHeight(nullptr, &rows);
    // Clearing before the second draw means the shown text can match only what the control draws
    // after the keys.
    ClearBuffer(0x07);
    (void)control->Draw();
    Span<const UINT8> cached = CachedValue(record->Variable);
    const auto& [offset, expected] = c.after;
    // Guards the comparison against reading past the cached store.
    ASSERT_LE(offset + expected.size(), cached.size());
    EXPECT_EQ(std::vector<UINT8>(cached.data() + offset, cached.data() + offset + expected.size()), expected);
    EXPECT_NE(Rows(rows).find(c.shown), std::string::npos) << Rows(rows);
    DestroyObject(&control);
  }
};

// Writes up to chars UTF-16 little-endian units and pads the rest with zeros: u"ab" with 3 gives
// 61 00 62 00 00 00.
std::vector<UINT8> Utf16(std::u16string_view text, UINTN chars) {
  std::vector<UINT8> bytes(2 * chars, 0);
  for (UINTN i = 0; i < text.size() && i < chars; ++i) {
    bytes[2 * i] = UINT8(text[i]);
    bytes[2 * i + 1] = UINT8(text[i] >> 8);
  }
  return bytes;
}

// Board forms from the setup data image, driven kind by kind, then a date control checked against
// the clock.
TEST_F(ControlKindsTest, BoardSetupPages) {
  ASSERT_NO_FATAL_FAILURE(LoadBoardImage(ReadText(SB_BOARD_FORMS)));
  ASSERT_NO_FATAL_FAILURE(BuildTables());
  UseBootOptions();
  // Byte sizes of the two stores these questions use.
  constexpr UINTN kSetup = 469, kOwn = 129;
  // Exactly 16 characters: 32 bytes at 0x110 reach 0x12F, so the 0x5A preset at 0x130 must survive
  // the commit.
  const std::u16string label = u"sixteen-chars-ok";
  // The hexadecimal case starts at 0x3F8; typing 2f8 stores F8 02, while plus leaves 3F8 in place.
  // The boot order case picks index 2 from the popup, turning the order 0, 3, 1 into 0, 1, 3.
  const KindCase cases[] = {
      {"a number typed beyond its maximum is refused",
       0x2002,
       kSetup,
       {{0x33, {3}}},
       u"45\r",
       {},
       0,
       {0x33, {3}},
       "POST Wait Time"},
      {"a number typed within its limits is taken", 0x2002, kSetup, {{0x33, {3}}}, u"12\r", {}, 0, {0x33, {12}}, "[12"},
      {"a hexadecimal number shows and takes hexadecimal digits",
       0x2004,
       kSetup,
       {{0x100, {0xF8, 0x03}}},
       u"2f8\r",
       {},
       0,
       {0x100, {0xF8, 0x02}},
       "[2f8"},
      {"a hexadecimal step stays within its limits",
       0x2004,
       kSetup,
       {{0x100, {0xF8, 0x03}}},
       u"+",
       {},
       0,
       {0x100, {0xF8, 0x03}},
       "[3f8"},
      {"the suppressed option is passed over",
       0x2005,
       kSetup,
       {{0x01, {1}}, {0x102, {1}}},
       u"+",
       {},
       0,
       {0x102, {0}},
       "\u25BAUEFI Only"},
      {"the option shows while its condition is false",
       0x2005,
       kSetup,
       {{0x01, {0}}, {0x102, {1}}},
       u"+",
       {},
       0,
       {0x102, {2}},
       "\u25BALegacy Only"},
      {"a checkbox toggles", 0x2001, kOwn, {{128, {0}}}, u" ", {}, 0, {128, {1}}, "\u25BAEnabled"},
      {"a string of MaxSize characters fills its 32 bytes and no more",
       0x2006,
       kSetup,
       {{0x130, {0x5A}}},
       u"\r",
       {label},
       0,
       {0x110,
        [&] {
          std::vector<UINT8> bytes = Utf16(label, 16);
          bytes.push_back(0x5A);
          return bytes;
        }()},
       "[sixteen-chars"},
      {"a password whose confirmation differs is not stored",
       0x3001,
       kOwn,
       {},
       u"\r",
       {u"abc1", u"abc2"},
       0,
       {64, std::vector<UINT8>(64, 0)},
       "Setup Password"},
      {"the boot order list moves the chosen option up and commits every entry",
       0x4002,
       6,
       {{0, {0, 0, 3, 0, 1, 0}}},
       u"\r+",
       {},
       2,
       {0, {0, 0, 1, 0, 3, 0}},
       "\u25BADemo OS B"},
  };
  // Every case runs against the same tables and cache; Run replaces the store first.
  for (const KindCase& c : cases) Run(c);
  // The date goes to the real-time clock at once: from 31 January of a leap
  // year the next month is 29 February.
  EFI_TIME time = {2024, 1, 31, 10, 0, 0, 0, 0x07FF, 0, 0, 0};
  // The date control is made after the clock is set and not drawn before its key, so the plus
  // works from 31 January.
  ASSERT_EQ(Driver.RuntimeServices->SetTime(&time), EFI_SUCCESS);
  Control* date = nullptr;
  ASSERT_EQ(CreateControlForRecord(RecordOfQuestion(0x1001), nullptr, &date), EFI_SUCCESS);
  (void)date->SetPosition(kLeft, kRow);
  (void)date->SetDimensions(kWidth, 1);
  (void)date->SetFocus(TRUE);
  KeyAction plus(0, u'+');
  (void)date->HandleAction(&plus);
  // The new date is read back from the clock itself.
  ASSERT_EQ(Driver.RuntimeServices->GetTime(&time, nullptr), EFI_SUCCESS);
  EXPECT_EQ((std::vector<unsigned>{time.Year, time.Month, time.Day}), (std::vector<unsigned>{2024, 2, 29}));
  ClearBuffer(0x07);
  (void)date->Draw();
  // Shown month first, per the date format string added in SetUp.
  EXPECT_NE(Rows(1).find("02/29/2024"), std::string::npos) << Rows(1);
  DestroyObject(&date);
}

// A selector of one place in BootOrder exchanges options: the option it
// takes leaves its old place to the one it replaces.
TEST_F(ControlKindsTest, BootOrderPlaceSelectorsExchangeOptions) {
  // The selector's value is the 16-bit BootOrder entry at byte 2, the second place; the option
  // valued 7 matches none of the boot options set up below.
  ASSERT_NO_FATAL_FAILURE(LoadBoardImage(R"(formset 7b59104a-c00d-4158-87ff-f04d6396a915 title "Setup"
  efivarstore BootOrder id 4 size 64
  form 0x401 title "Boot"
    oneof id 0x4003 var BootOrder[2] prompt "Second Boot Option" size 2
      option "Demo OS A" value 0
      option "Demo OS B" value 1
      option "Not present" value 7
      option "EFI Shell" value 3
    endoneof
  endform
endformset
)"));
  ASSERT_NO_FATAL_FAILURE(BuildTables());
  UseBootOptions();
  // With the order 0, 1, 3, Enter choosing index 0 puts option 0 in the second place and option 1
  // in the first, giving 1, 0, 3; index 2 is the option valued 7, which the order lacks, so
  // nothing changes.
  const KindCase cases[] = {
      {"right takes the next option from its place",
       0x4003,
       6,
       {{0, {0, 0, 1, 0, 3, 0}}},
       u">",
       {},
       0,
       {0, {0, 0, 3, 0, 1, 0}},
       "\u25BAEFI Shell"},
      {"left passes over an option not in the order",
       0x4003,
       6,
       {{0, {0, 0, 3, 0, 1, 0}}},
       u"<",
       {},
       0,
       {0, {0, 0, 1, 0, 3, 0}},
       "\u25BADemo OS B"},
      {"the list popup exchanges the same way",
       0x4003,
       6,
       {{0, {0, 0, 1, 0, 3, 0}}},
       u"\r",
       {},
       0,
       {0, {1, 0, 0, 0, 3, 0}},
       "\u25BADemo OS A"},
      {"an option the order lacks changes nothing",
       0x4003,
       6,
       {{0, {0, 0, 1, 0, 3, 0}}},
       u"\r",
       {},
       2,
       {0, {0, 0, 1, 0, 3, 0}},
       "\u25BADemo OS B"},
  };
  // Each case starts again from its own preset order.
  for (const KindCase& c : cases) Run(c);
}

// OVMF's iSCSI attempt form, parsed at run time: a number of retries beyond
// its maximum, a checkbox, an option list and a string at its MaxSize.
TEST_F(ControlKindsTest, OvmfIscsiForm) {
  // Imported handles are not removed; TearDown clears the tables instead.
  std::vector<EFI_HII_HANDLE> handles;
  ASSERT_EQ(screen.platform.Hii()->ImportPackageListsFile(
                std::string(SB_OVMF_HII_FIXTURES) + "/iscsi-configuration.hpk", nullptr, &handles),
            EFI_SUCCESS);
  // Set as in the run-time scan above; TearDown's reset of SetupImage.Tables clears it.
  SetupImage.Tables.VariableCount = kFixedVariableCount;
  ASSERT_NO_FATAL_FAILURE(BuildTables());
  // Byte size of the store these iSCSI questions use.
  constexpr UINTN kStore = 17724;
  // Exactly 20 characters: 40 bytes at 1536 end at 1575, so the 0x5A at 1576 must stay.
  const std::u16string name = u"iqn.2026-12.example:";
  // The retry count takes 16 and refuses 17, keeping 4. The checkbox at 479 is live only while
  // byte 478 is set. Left from option 0 wraps to 2. The read-only string keeps its 24 zero bytes
  // although an answer is queued.
  const KindCase cases[] = {
      {"retries beyond the maximum are refused", 0x3, kStore, {{474, {4}}}, u"17\r", {}, 0, {474, {4}}, "[4 "},
      {"retries within the limits are taken", 0x3, kStore, {{474, {4}}}, u"16\r", {}, 0, {474, {16}}, "[16"},
      // Shown only while the checkbox before it (0x102, byte 478) is set.
      {"a checkbox toggles", 0x5, kStore, {{478, {1}}, {479, {1}}}, u" ", {}, 0, {479, {0}}, "\u25BADisabled"},
      {"a suppressed checkbox takes no keys", 0x5, kStore, {{478, {0}}, {479, {1}}}, u" ", {}, 0, {479, {1}}, ""},
      {"an option list steps with wrap", 0x2, kStore, {{472, {0}}}, u"<", {}, 0, {472, {2}}, ""},
      {"a string at MaxSize fills exactly its bytes",
       0x10d,
       kStore,
       {{1576, {0x5A}}},
       u"\r",
       {name},
       0,
       {1536,
        [&] {
          std::vector<UINT8> bytes = Utf16(name, 20);
          bytes.push_back(0x5A);  // the byte after it is untouched
          return bytes;
        }()},
       "[iqn.2026-12.example"},
      {"a read-only string takes no keys", 0x1, kStore, {}, u"\r", {u"new"}, 0, {448, std::vector<UINT8>(24, 0)}, ""},
  };
  // Cases share one scan of the form set; each replaces the whole store.
  for (const KindCase& c : cases) Run(c);
}

}  // namespace
}  // namespace controltest
