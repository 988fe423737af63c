/*
 * These tests build the driver's form tables from HII form packages registered in the host
 * database, with an optional setup data image, and read the resulting pages, controls and
 * variables back. Each test registers package lists through the fixture, calls Build, and inspects
 * results with FormPage, ControlOf, SetupVariable and the question helpers. The groups cover
 * run-time parsing of questions, page parents and the root page, matching image pages to
 * registered form sets, refusal of malformed packages, rebuilds, limits and allocation failure.
 * Loops that build more than once call ReleaseFormTables and remove their package list before the
 * next round, so each round sees only its own form sets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/RootMenu.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"
#include "tests/unit/hii/FormScanFixture.h"

namespace formtest {
namespace {

// Set A and set B differ only in the last byte, and kStore is the storage GUID that the var stores
// use.
const EFI_GUID kSetA = {0x1a2b3c4d, 0x1111, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
const EFI_GUID kSetB = {0x1a2b3c4d, 0x2222, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 8}};
const EFI_GUID kStore = {0x5e7a0001, 0x3333, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 9}};
// GUID under which a build writes the DynamicPageCount variable that the tests read back.
const EFI_GUID kDynamicPageCountGuid = {0xb63bf800, 0xf267, 0x4f55, {0x92, 0x17, 0xe9, 0x7f, 0xb3, 0xb6, 0x98, 0x46}};

using FormScan = FormScanFixture;

// ---- Run-time parsing of questions.

TEST_F(FormScan, Parse_EveryQuestionBecomesAControlWithWidthDefaultsAndFlags) {
  // One form set with varstore 1, a 64-byte buffer named "Cfg", and a single form 1. Each question
  // below yields one row of the expectation table, in order.
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10, 0x11).VarStore(kStore, 1, 64, "Cfg").Form(1, 0x20);
  // The one-of's option flags supply the standard default 0x0102 and the manufacturing default
  // 0x0304 at width 2.
  ifr.OneOf({.id = 1, .varStore = 1, .offset = 0, .prompt = 0x30}, EFI_IFR_NUMERIC_SIZE_2)
      .Option(0x31, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102)
      .Option(0x32, EFI_IFR_OPTION_DEFAULT_MFG, EFI_IFR_TYPE_NUM_SIZE_16, 0x0304)
      .End();
  // The checkbox row expects a one-of control of width 1 whose standard default is 1, with the
  // reset-required flag carried over.
  ifr.Checkbox({.id = 2, .varStore = 1, .offset = 2, .flags = EFI_IFR_FLAG_RESET_REQUIRED}, EFI_IFR_CHECKBOX_DEFAULT);
  // The two DEFAULT opcodes give DefaultCount 2. The callback flag becomes the interactive flag,
  // and for REFRESH 60 the row expects 255 in the refresh field. The INCONSISTENT_IF becomes a
  // control of its own that keeps question id 3.
  ifr.Numeric({.id = 3, .varStore = 1, .offset = 4, .flags = EFI_IFR_FLAG_CALLBACK}, EFI_IFR_NUMERIC_SIZE_4, 0, 100)
      .Default(0x0000, EFI_IFR_TYPE_NUM_SIZE_32, 7)
      .Default(0x0020, EFI_IFR_TYPE_NUM_SIZE_32, 9)
      .Op(EFI_IFR_REFRESH_OP, {60})
      .Op(EFI_IFR_INCONSISTENT_IF_OP, {0x40, 0}, true)
      .True()
      .End()
      .End();
  // Password and string widths in the rows are 16 and 20, twice the maximum lengths 8 and 10 given
  // here.
  ifr.Q(EFI_IFR_PASSWORD_OP, {.id = 4, .varStore = 1, .offset = 8}, {1, 0, 8, 0}, false);
  ifr.Q(EFI_IFR_STRING_OP, {.id = 5, .varStore = 1, .offset = 24, .flags = EFI_IFR_FLAG_READ_ONLY}, {0, 10, 0}, false);
  // The rows expect width 4 for the date and width 3 with a refresh of 5 for the time question.
  ifr.Q(EFI_IFR_DATE_OP, {.id = 6}, {0}, false);
  ifr.Q(EFI_IFR_TIME_OP, {.id = 7}, {QF_TIME_STORAGE_TIME}, false);
  // An ordered list of 3 entries with 16-bit options gets width 6 (3 × 2) and item width 2.
  ifr.Q(EFI_IFR_ORDERED_LIST_OP, {.id = 8, .varStore = 1, .offset = 44}, {3, 0}, true)
      .Option(0x50, 0, EFI_IFR_TYPE_NUM_SIZE_16, 1)
      .Option(0x51, 0, EFI_IFR_TYPE_NUM_SIZE_16, 2)
      .End();
  ifr.Q(EFI_IFR_ACTION_OP, {.id = 9}, {0, 0}, false);
  ifr.Subtitle(0x60).Text(0x61);
  // With no matching store, the row expects width 1 and the read-only flag.
  ifr.Q(EFI_IFR_NUMERIC_OP, {.id = 10, .varStore = 7}, {0, 0, 0, 0}, false);  // store 7 never declared
  ifr.End().End();
  EFI_HII_HANDLE handle = AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  // Two pages: the root page 0 and form 1.
  ASSERT_EQ(FormPageCount(), 2u);
  const PageRecord* page = FormPage(1);
  EXPECT_EQ(UINT64{page->Handle}, H(handle));
  // Expected fields of one control. A width of 0 means no default bytes are compared.
  struct Row {
    UINT16 type, questionId, width;
    UINT64 std, mfg;
    UINT8 defaults;
    UINT32 flags;  // expected exactly, usable bit included
  };
  const UINT32 u = kControlFlagUsable;
  const std::vector<Row> rows = {
      {kControlOneOf, 1, 2, 0x0102, 0x0304, 0, u},
      {kControlOneOf, 2, 1, 1, 0, 0, u | kControlFlagResetRequired},
      {kControlNumeric, 3, 4, 7, 9, 2, u | kControlFlagInteractive | (255u << kControlFlagRefreshShift)},
      {kControlInconsistentIf, 3, 0, 0, 0, 0, u},
      {kControlPassword, 4, 16, 0, 0, 0, u},
      {kControlString, 5, 20, 0, 0, 0, u | kControlFlagReadOnly},
      {kControlDate, 6, 4, 0, 0, 0, u},
      {kControlTime, 7, 3, 0, 0, 0, u | (5u << kControlFlagRefreshShift)},
      {kControlOrderedList, 8, 6, 0, 0, 0, u},
      {kControlAction, 9, 0, 0, 0, 0, u},
      {kControlSubtitle, 0, 0, 0, 0, 0, u},
      {kControlText, 0, 0, 0, 0, 0, u},
      {kControlNumeric, 10, 1, 0, 0, 0, u | kControlFlagReadOnly},
  };
  ASSERT_EQ(page->ControlCount, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const ControlRecord* c = ControlOf(page, i);
    const Row& r = rows[i];
    EXPECT_EQ(c->ControlType, r.type);
    EXPECT_EQ(c->QuestionId, r.questionId);
    EXPECT_EQ(c->Width, r.width);
    EXPECT_EQ(c->Width2, r.width);
    EXPECT_EQ(c->DefaultCount, r.defaults);
    EXPECT_EQ(c->Flags, r.flags);
    EXPECT_EQ(c->PageId, 1);
    EXPECT_EQ(UINT64{c->Handle}, H(handle));
    UINT64 std = 0, mfg = 0;
    const auto* bytes = reinterpret_cast<const UINT8*>(c);
    // The manufacturing default sits at a fixed offset, while the standard one sits at an offset
    // that depends on width. At most 8 bytes are copied into a zeroed value, so narrower defaults
    // compare as whole numbers.
    std::memcpy(&mfg, bytes + ControlMfgDefaultOffset(), r.width < 8 ? r.width : 8);
    std::memcpy(&std, bytes + ControlStdDefaultOffset(r.width), r.width < 8 ? r.width : 8);
    EXPECT_EQ(std, r.std);
    EXPECT_EQ(mfg, r.mfg);
  }
  // The numeric question's default-store entries: id 0 then id 0x20.
  const auto* numeric = reinterpret_cast<const UINT8*>(ControlOf(page, 2));
  UINT16 id0, id1;
  std::memcpy(&id0, numeric + ControlDefaultEntryOffset(4, 0), 2);
  std::memcpy(&id1, numeric + ControlDefaultEntryOffset(4, 1), 2);
  EXPECT_EQ(id0, 0x0000);
  EXPECT_EQ(id1, 0x0020);
  // The question's storage: "Cfg" under the store GUID, with this handle.
  const ControlRecord* oneOf = ControlOf(page, 0);
  // A control's Variable field is an index that SetupVariable turns into the variable record.
  const VariableRecord* store = SetupVariable(oneOf->Variable);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(std::u16string(store->Name), u"Cfg");
  EXPECT_EQ(store->Size, 64);
  EXPECT_EQ(store->HiiHandle, H(handle));
  EXPECT_EQ(QuestionVarOffset(ControlOf(page, 1)), 2);
  EXPECT_EQ(QuestionPrompt(oneOf), 0x30);
  EXPECT_EQ(OrderedListItemWidth(ControlOf(page, 8)), 2u);
  UINT64 minimum, maximum;
  // The limits come from the NUMERIC opcode's minimum 0 and maximum 100.
  ASSERT_TRUE(QuestionLimits(ControlOf(page, 2), &minimum, &maximum));
  EXPECT_EQ(maximum, 100u);
}

TEST_F(FormScan, Parse_CheckboxOffersDisabledAndEnabled_OneOfHidesSuppressedOptions) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).VarStore(kStore, 1, 8, "Cfg").Form(1, 0x20);
  // A checkbox without the default flag.
  ifr.Checkbox({.id = 1, .varStore = 1}, 0);
  ifr.OneOf({.id = 2, .varStore = 1, .offset = 1}, EFI_IFR_NUMERIC_SIZE_1)
      .Option(0x31, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .SuppressIf()
      .True()
      .Option(0x32, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
      .End()
      .Option(0x33, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
      .End();
  ifr.End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  const PageRecord* page = FormPage(1);

  // Room for four options. Count reports how many were filled.
  QuestionOption options[4];
  UINTN count;
  ASSERT_EQ(QuestionOptions(ControlOf(page, 0), options, 4, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // The checkbox has no option opcodes, so QuestionOptions supplies Disabled = 0 and Enabled = 1
  // from the driver's own strings, which OwnString marks.
  EXPECT_EQ(options[0].Prompt, STR_OPTION_DISABLED);
  EXPECT_EQ(options[0].Value, 0u);
  EXPECT_EQ(options[1].Prompt, STR_OPTION_ENABLED);
  EXPECT_EQ(options[1].Value, 1u);
  EXPECT_TRUE(options[1].OwnString);

  // The expression evaluator hides the option under SUPPRESS_IF TRUE;
  // without an evaluator nothing is hidden.
  ASSERT_EQ(QuestionOptions(ControlOf(page, 1), options, 4, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(options[0].Value, 1u);
  EXPECT_EQ(options[1].Value, 3u);
  // With the evaluator removed, all three options come back, including the suppressed value 2.
  EvaluateIfrCondition = nullptr;
  ASSERT_EQ(QuestionOptions(ControlOf(page, 1), options, 4, &count), EFI_SUCCESS);
  // The global evaluator is restored before the count is checked.
  EvaluateIfrCondition = ConditionHolds;
  EXPECT_EQ(count, 3u);
}

TEST_F(FormScan, Parse_ControlsPointAtTheirOutermostCondition) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).Form(1, 1);
  // Last() records each condition opcode's offset in the package, so it can be compared with the
  // Condition fields.
  ifr.Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true);
  size_t grayout = ifr.Last();
  ifr.True();
  // Text 1 sits inside both the gray-out and the suppress scope, and Text 2 sits only inside the
  // gray-out scope, which the final End closes.
  ifr.SuppressIf().True().Text(1).End().Text(2).End();
  // Text 3 is outside every condition, so its Condition is 0.
  ifr.Text(3);
  ifr.SuppressIf();
  size_t switchCondition = ifr.Last();
  ifr.EqIdVal(7, 11).Q(EFI_IFR_ACTION_OP, {.id = 9}, {0, 0}, false).End();
  ifr.End();
  ifr.SuppressIf();
  size_t outside = ifr.Last();
  // Form 2 is nested whole inside a SUPPRESS_IF.
  ifr.True().Form(2, 2).Text(4).End().End();
  ifr.End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  const HiiFormSetEntry* set = FormSetOfHandle(reinterpret_cast<EFI_HII_HANDLE>(UINTN(FormPage(1)->Handle)));
  ASSERT_NE(set, nullptr);
  // Condition fields hold addresses inside the form set's own package copy, so offsets are rebased
  // onto set->Package.
  auto at = [&](size_t offset) { return UINT64(UINTN(set->Package + offset)); };
  const PageRecord* page = FormPage(1);
  ASSERT_EQ(page->ControlCount, 4u);
  EXPECT_EQ(ControlOf(page, 0)->Condition, at(grayout));  // the outermost, not the nearer SUPPRESS_IF
  EXPECT_EQ(ControlOf(page, 1)->Condition, at(grayout));
  EXPECT_EQ(ControlOf(page, 2)->Condition, 0u);
  EXPECT_EQ(ControlOf(page, 3)->Condition, at(switchCondition));
  EXPECT_EQ(ControlRefreshTicks(ControlOf(page, 3)->Flags), 1u);  // ACTION under the "= 11" condition
  EXPECT_EQ(ControlOf(FormPage(2), 0)->Condition, at(outside));   // a condition around the whole form
}

TEST_F(FormScan, Parse_NameValueStoreKeepsEachNameAsAVariable) {
  Ifr ifr;
  // In a name/value store, a question's offset field is the string id of its name: 0x40 is "Speed"
  // and 0x41 is "Count".
  ifr.FormSet(kSetA, 0x10).VarStoreNameValue(kStore, 3).Form(1, 0x20);
  ifr.Numeric({.id = 1, .varStore = 3, .offset = 0x40}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, false);
  ifr.Numeric({.id = 2, .varStore = 3, .offset = 0x41}, EFI_IFR_NUMERIC_SIZE_4, 0, 9, false);
  ifr.Numeric({.id = 3, .varStore = 3, .offset = 0x40}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, false);
  ifr.End().End();
  EFI_HII_HANDLE handle = AddForms(ifr, 1, {{0x10, u"Set"}, {0x40, u"Speed"}, {0x41, u"Count"}});
  ASSERT_EQ(Build(), EFI_SUCCESS);
  const PageRecord* page = FormPage(1);
  ASSERT_EQ(page->ControlCount, 3u);
  const VariableRecord* speed = SetupVariable(ControlOf(page, 0)->Variable);
  const VariableRecord* count = SetupVariable(ControlOf(page, 1)->Variable);
  ASSERT_TRUE(speed && count);
  EXPECT_EQ(std::u16string(speed->Name), u"Speed");
  // Each name's size is its question's width: 2 for Speed and 4 for Count.
  EXPECT_EQ(speed->Size, 2);
  EXPECT_EQ(speed->Flags, kVariableNameValueStore);
  EXPECT_EQ(speed->HiiHandle, H(handle));
  EXPECT_EQ(std::u16string(count->Name), u"Count");
  EXPECT_EQ(count->Size, 4);
  EXPECT_EQ(ControlOf(page, 2)->Variable, ControlOf(page, 0)->Variable);  // one name, one variable
  // Each name is a variable of its own, so the offset within it is 0.
  EXPECT_EQ(QuestionVarOffset(ControlOf(page, 1)), 0);
}

TEST_F(FormScan, Merge_ValueCacheGrowsToTheNewVariablesReadFromStorage) {
  TestImage image;
  VariableRecord setup{.Guid = kStore, .Attributes = 7, .Flags = kVariableEfiStore, .Size = 2};
  // 10 bytes copy the four UTF-16 characters plus the terminator.
  std::memcpy(setup.Name, u"Main", 10);
  image.variables = {setup};
  UseImage(image);
  platform.Variables().Put(u"Main", kStore, 7, {1, 2});
  platform.Variables().Put(u"Extra", kStore, 7, {9, 8, 7});
  // The cache starts with only the image's variable "Main".
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  ASSERT_EQ(ValueCacheCount(), 1u);
  Ifr ifr;
  // The form set adds the EFI store "Extra", whose 3 stored bytes must be read into the cache.
  ifr.FormSet(kSetA, 0x10).VarStoreEfi(kStore, 1, 7, 3, "Extra").Form(1, 1).End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(ValueCacheCount(), 3u);  // "Main", the form set's "Setup", "Extra"
  EXPECT_EQ(CachedValue(0).size(), 2u);
  ASSERT_EQ(CachedValue(2).size(), 3u);
  EXPECT_EQ(CachedValue(2)[0], 9);
  EXPECT_EQ(CachedValue(2, CacheArray::Snapshot).size(), 3u) << "every array grows";
  // The value cache is released here because TearDown's leak check releases only the form tables.
  ReleaseValueCache();
}

// ---- Pages, parents and the root page.

struct MapCase {
  const char* name;
  // Each case builds its own forms.
  std::function<void(Ifr&)> forms;  // forms 1, 2, 3 (1 is the first)
  std::vector<UINT16> parents;      // of pages 1, 2, 3
  int refDest;                      // page of the first REF on page 1, -1 when none
};

TEST_F(FormScan, PageMap_ParentsFollowFirstReferenceAndCycleIsCutAtFirstForm) {
  // Case fields: a name, the forms, the parents of pages 1 to 3, and the target page of page 1's
  // first REF. In the "two referrers" case, page 3 is referred to by forms 1 and 2 and keeps page
  // 1. In the cycle case, form 1 has no REF, so refDest is -1.
  const std::vector<MapCase> cases = {
      {"chain",
       [](Ifr& f) { f.Form(1, 1).Ref({.id = 1}, 2).End().Form(2, 2).Ref({.id = 2}, 3).End().Form(3, 3).End(); },
       {0, 1, 2},
       2},
      {"two referrers keep the first",
       [](Ifr& f) { f.Form(1, 1).Ref({.id = 1}, 3).End().Form(2, 2).Ref({.id = 2}, 3).End().Form(3, 3).End(); },
       {0, 0, 1},
       3},
      {"cycle cut at the first form",
       [](Ifr& f) { f.Form(1, 1).End().Form(2, 2).Ref({.id = 1}, 3).End().Form(3, 3).Ref({.id = 2}, 2).End(); },
       {0, 1, 2},
       -1},
      {"reference to the first form gives it no parent",
       [](Ifr& f) { f.Form(1, 1).Ref({.id = 1}, 2).End().Form(2, 2).Ref({.id = 2}, 1).End().Form(3, 3).End(); },
       {0, 1, 0},
       2},
  };
  // Each case registers its own list, then releases the tables and removes the list, so the next
  // case scans only its own form set.
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ifr ifr;
    ifr.FormSet(kSetA, 0x10);
    c.forms(ifr);
    ifr.End();
    EFI_HII_HANDLE handle = AddForms(ifr, 1);
    ASSERT_EQ(Build(), EFI_SUCCESS);
    // Four pages: the root and forms 1 to 3.
    ASSERT_EQ(FormPageCount(), 4u);
    for (UINT16 p = 1; p <= 3; ++p) {
      EXPECT_EQ(FormPage(p)->PageId, p);
      EXPECT_EQ(FormPage(p)->ParentPageId, c.parents[p - 1]) << "page " << p;
    }
    if (c.refDest >= 0) EXPECT_EQ(ControlOf(FormPage(1), 0)->DestPageId, c.refDest);
    ReleaseFormTables();
    ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, handle), EFI_SUCCESS);
  }
}

TEST_F(FormScan, RootPage_LinksEveryParsedFormSetAfterAnEmptyEntry) {
  std::vector<EFI_HII_HANDLE> handles;
  // Seven form sets that differ in the last GUID byte, each with two forms and the title 0x100 +
  // i.
  for (uint8_t i = 0; i < 7; ++i) {
    Ifr ifr;
    EFI_GUID guid = kSetA;
    guid.Data4[7] = i;
    ifr.FormSet(guid, UINT16(0x100 + i), 0x200).Form(1, 1).Text(5).End().Form(2, 2).End().End();
    handles.push_back(AddForms(ifr, i));
  }
  ASSERT_EQ(Build(), EFI_SUCCESS);
  // 15 pages: the root and 7 × 2 forms.
  ASSERT_EQ(FormPageCount(), 15u);
  const PageRecord* root = FormPage(0);
  EXPECT_EQ(UINT64{root->Handle}, H(Driver.OwnHiiHandle));
  // 0, link, 0, link ... and the seventh link gets two empty entries.
  ASSERT_EQ(root->ControlCount, 15u);
  std::vector<UINT16> dest;
  for (UINTN i = 0; i < root->ControlCount; ++i) {
    UINT32 offset = FormPageControlOffset(root, i);
    // Links sit at odd indexes 1 to 11 and at index 14. Indexes 12 and 13 are both empty.
    bool link = (i % 2 == 1 && i < 12) || i == 14;
    ASSERT_EQ(offset != 0, link) << i;
    if (link) dest.push_back(FormControl(offset)->DestPageId);
  }
  // Each set takes two consecutive pages, so each link leads to its set's first page: 1, 3, ...
  // 13.
  EXPECT_EQ(dest, (std::vector<UINT16>{1, 3, 5, 7, 9, 11, 13}));
  const ControlRecord* first = FormControl(FormPageControlOffset(root, 1));
  EXPECT_EQ(first->ControlType, kControlRef);
  EXPECT_EQ(UINT64{first->Handle}, H(handles[0]));
  EXPECT_EQ(first->Prompt, 0x100);
  // Every page of a parsed form set stays off the root menu's tabs.
  EXPECT_EQ(FormPage(1)->Flags, kPageNotTopLevel | kPageDeviceConfig);
  // The form set's first page takes the form set's title.
  EXPECT_EQ(FormPage(1)->Title, 0x100);
  // The second page keeps its form's own title 2.
  EXPECT_EQ(FormPage(2)->Title, 2);
  // Each form set declared its default store "Setup".
  EXPECT_EQ(SetupVariableCount(), 7u);
  auto count = platform.Variables().Get(u"DynamicPageCount", kDynamicPageCountGuid);
  ASSERT_TRUE(count.has_value());
  // The variable holds the number of parsed form sets, 7, in the first of its eight bytes.
  EXPECT_EQ(*count, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FormScan, FormMap_TitleOnlyFromTheStandardMethod) {
  const EFI_GUID other = {0x11112222, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).Form(1, 0x21).End();
  // Form 2 is a FORM_MAP with a non-standard method and the standard one. Form 3 has only the
  // non-standard method.
  ifr.FormMap(2, {{0x22, other}, {0x23, EFI_HII_STANDARD_FORM_GUID}}).End();
  ifr.FormMap(3, {{0x24, other}}).End();
  ifr.End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(FormPageCount(), 4u);
  EXPECT_EQ(FormPage(2)->Title, 0x23);
  EXPECT_TRUE(FormPage(2)->Flags & kPageStandardFormMap);
  // Without the standard method, the page gets no title and no flag.
  EXPECT_EQ(FormPage(3)->Title, 0);
  EXPECT_FALSE(FormPage(3)->Flags & kPageStandardFormMap);
}

TEST_F(FormScan, SendForm_ClearsTheTabFlagOnlyForTheRequestedFormSet) {
  for (uint8_t i = 0; i < 2; ++i) {
    Ifr ifr;
    ifr.FormSet(i == 0 ? kSetA : kSetB, 0x10).Form(1, 1).End().End();
    AddForms(ifr, i);
  }
  // Only the pages of the requested set B lose kPageNotTopLevel. Set A's page keeps it, and no
  // other flag is set on either.
  ASSERT_EQ(Build({.Mode = FormEntryMode::SendFormWithGuid, .FormSetGuid = &kSetB}), EFI_SUCCESS);
  EXPECT_EQ(FormPage(1)->Flags, kPageNotTopLevel);
  EXPECT_EQ(FormPage(2)->Flags, 0u);
  // The previous tables are not released first, since a build frees them itself, as the rebuild
  // test checks.
  ASSERT_EQ(Build({.Mode = FormEntryMode::SendFormAll}), EFI_SUCCESS);
  EXPECT_EQ(FormPage(1)->Flags, 0u);
}

// ---- The setup data image.

// An image with the root page and pages for form set A (forms 1 and 2),
// form set B (form 1) and an absent form set.
struct ImageCase {
  TestImage image;
  Ifr a, b;
};

ImageCase BoardLike() {
  ImageCase c;
  // The class and subclass set here, 1 and 2, are the ones identity 0 of the image lists.
  c.a.FormSet(kSetA, 0x10, 0x11).ClassOp(3, 1).ClassOp(4, 2).VarStore(kStore, 1, 4, "Cfg").Form(1, 0x21);
  c.a.OneOf({.id = 1, .varStore = 1}, 0);
  // The recorded IFR offsets of the one-of and the checkbox become the image controls' ifr fields.
  size_t oneOf = c.a.Last();
  c.a.Option(1, 0, 0, 1).End();
  c.a.Checkbox({.id = 2, .varStore = 1, .offset = 1}, 0, true);
  size_t checkbox = c.a.Last();
  c.a.Op(EFI_IFR_GUID_OP,
         {0xf0, 0x1b, 0xde, 0x7f, 0x36, 0xd9, 0x50, 0x4e, 0xae, 0xf6, 0x56, 0xa1, 0x6d, 0x46, 0x1c, 0xb6})
      .End();
  c.a.End().Form(2, 0x22).End().End();
  c.b.FormSet(kSetB, 0x30).Form(1, 0x31).End().End();

  VariableRecord cfg{.Guid = kStore, .Size = 4};
  std::memcpy(cfg.Name, u"Cfg", 8);
  c.image.variables = {cfg};
  // The third identity matches no registered form set.
  c.image.identities = {{kSetA, 1, 2}, {kSetB, 0, 0}, {kSetA, 9, 9}};
  // Package lengths the image was built for. Each must equal the registered package's length for
  // the image's pages to be used.
  c.image.lengths = {uint32_t(c.a.Package().size()), uint32_t(c.b.Package().size()), 100};
  c.image.controls.push_back({.type = kControlOneOf, .variable = 0, .ifr = oneOf, .width = 1});
  // Type 0 on the checkbox. The tests expect this record to come out as kControlSwitch.
  c.image.controls.push_back({.type = 0, .variable = 0, .ifr = checkbox, .width = 1});
  c.image.controls.push_back({.type = kControlRef, .dest = 2});  // leads to image page 2
  c.image.pages.push_back({.identity = 0, .formId = 1, .title = 0x21, .controls = {1, 2, 3}});
  c.image.pages.push_back({.identity = 0, .formId = 2, .title = 0x22, .parent = 1});
  // Its page is kept with no handle.
  c.image.pages.push_back({.identity = 2, .formId = 1, .title = 0x77});  // no such form set
  c.image.pages.push_back({.identity = 1, .formId = 1, .title = 0x31});
  return c;
}

TEST_F(FormScan, Image_PagesMatchedByIdentityAndFormId) {
  ImageCase c = BoardLike();
  UseImage(c.image);
  EFI_HII_HANDLE a = AddForms(c.a, 1);
  EFI_HII_HANDLE b = AddForms(c.b, 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  ASSERT_EQ(FormPageCount(), 5u);
  EXPECT_EQ(UINT64{FormPage(1)->Handle}, H(a));
  EXPECT_EQ(UINT64{FormPage(2)->Handle}, H(a));
  EXPECT_EQ(FormPage(2)->ParentPageId, 1);
  // The absent form set's page keeps its slot and its title.
  EXPECT_EQ(UINT64{FormPage(3)->Handle}, 0u);  // absent: stays, never shown
  EXPECT_EQ(FormPage(3)->Title, 0x77);
  EXPECT_EQ(UINT64{FormPage(4)->Handle}, H(b));
  // Controls point into the form set's own copy of its package.
  const ControlRecord* oneOf = ControlOf(FormPage(1), 0);
  EXPECT_EQ(UINT64{oneOf->Handle}, H(a));
  EXPECT_EQ(QuestionIdOf(oneOf), 1);
  EXPECT_EQ(ControlOf(FormPage(1), 1)->ControlType, kControlSwitch);
  EXPECT_EQ(ControlOf(FormPage(1), 2)->DestPageId, 2);
  // The image variable takes the handle of the first page that uses it.
  EXPECT_EQ(SetupVariable(0)->HiiHandle, H(a));
  // Nothing was parsed.
  EXPECT_EQ(platform.Variables().Get(u"DynamicPageCount", kDynamicPageCountGuid)->at(0), 0);
}

TEST_F(FormScan, Image_ControlRecordsThatDoNotFitTheImageAreLeftOut) {
  ImageCase c = BoardLike();
  // Two extra text records, so page 1 lists five controls.
  c.image.controls.push_back({.type = kControlText, .ifr = 0xFFFFFF});  // an IFR offset past the package
  c.image.controls.push_back({.type = kControlText});
  c.image.pages[1].controls = {1, 2, 3, 4, 5};
  UseImage(c.image);
  // Damage the image's page 1 in place: control 1 misaligned, control 2
  // past the image's end, control 5 with defaults running past the end.
  UINT8* page = ImagePage(SetupImage.Tables, 1);
  ASSERT_NE(page, nullptr);
  // Address of the i-th 4-byte control offset that follows the page header in the image.
  auto entry = [&](UINTN i) { return page + kPageRecordHeaderSize + 4 * i; };
  UINT32 offset;
  std::memcpy(&offset, entry(0), 4);
  // Offset 4 bytes into the first record, so the record is no longer aligned.
  offset += 4;
  std::memcpy(entry(0), &offset, 4);
  offset = 0xFFFFFF00u;
  std::memcpy(entry(1), &offset, 4);
  std::memcpy(&offset, entry(4), 4);
  // Entry 4, control 5, keeps its offset, and its record is widened in place.
  auto* wide = reinterpret_cast<ControlRecord*>(SetupImage.Tables.ControlArea + offset);
  wide->Width = 0xFFFF;
  wide->DefaultCount = 200;
  AddForms(c.a, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  const PageRecord* first = FormPage(1);
  // Controls 1, 2 and 5 are dropped. The REF (3) stays, and the text (4) stays with its IFR
  // pointer cleared.
  ASSERT_EQ(first->ControlCount, 2u);  // the REF and the text
  EXPECT_EQ(ControlOf(first, 0)->ControlType, kControlRef);
  EXPECT_EQ(ControlOf(first, 0)->DestPageId, 2);
  EXPECT_EQ(ControlOf(first, 1)->ControlType, kControlText);
  EXPECT_EQ(ControlOf(first, 1)->Ifr, 0u);  // not a pointer past the package
  EXPECT_EQ(FormPageCount(), 5u);
}

TEST_F(FormScan, Image_RecordsListedOnManyPagesAreCopiedForEachEvenPastTheAreaReserved) {
  ImageCase c = BoardLike();
  // Form 2 lists form 1's records forty times over: more than the room
  // reserved for the image's control area, so the table's area has to move
  // while pages are copied.
  for (int i = 0; i < 40; ++i) c.image.pages[2].controls.insert(c.image.pages[2].controls.end(), {1, 2, 3});
  UseImage(c.image);
  EFI_HII_HANDLE a = AddForms(c.a, 1);
  AddForms(c.b, 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  for (UINTN p : {1u, 2u}) {
    const PageRecord* page = FormPage(p);
    // Page 2 lists three records forty times: 120 controls.
    ASSERT_EQ(page->ControlCount, p == 1 ? 3u : 120u);
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      SCOPED_TRACE(testing::Message() << "page " << p << " control " << i);
      const ControlRecord* control = ControlOf(page, i);
      EXPECT_EQ(UINT64{control->Handle}, H(a));
      EXPECT_EQ(control->PageId, p);
      switch (i % 3) {
        case 0:
          EXPECT_EQ(control->ControlType, kControlOneOf);
          EXPECT_EQ(QuestionIdOf(control), 1);
          EXPECT_EQ(control->Width, 1);
          break;
        case 1:
          EXPECT_EQ(control->ControlType, kControlSwitch);
          EXPECT_EQ(QuestionIdOf(control), 2);
          break;
        default:
          EXPECT_EQ(control->ControlType, kControlRef);
          EXPECT_EQ(control->DestPageId, 2);
          // The image's REF records carry no IFR offset, so their Ifr stays 0.
          EXPECT_EQ(control->Ifr, 0u);
      }
    }
  }
  // Each listing is a record of its own.
  EXPECT_NE(FormPageControlOffset(FormPage(2), 0), FormPageControlOffset(FormPage(2), 3));
}

TEST_F(FormScan, Image_PagesFindTheirFormInAnyOrderInTheFirstFormSetHoldingIt) {
  // Two lists with form sets of one GUID, class and subclass: the second
  // has a form 4 the first lacks, so the image knows them by two
  // identities (their package lengths differ).
  Ifr first, second;
  first.FormSet(kSetA, 0x10).Form(1, 0x21).End().Form(2, 0x22).End().Form(3, 0x23).End().End();
  second.FormSet(kSetA, 0x10).Form(1, 0x21).End().Form(4, 0x24).End().End();
  TestImage image;
  image.identities = {{kSetA, 0, 0}, {kSetA, 0, 0}};
  image.lengths = {uint32_t(first.Package().size()), uint32_t(second.Package().size())};
  // Identity 0 lists forms 2, 3 and 1, in that order, and identity 1 lists forms 4 and 1.
  for (auto [identity, form] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 2}, {0, 3}, {0, 1}, {1, 4}, {1, 1}})
    image.pages.push_back({.identity = identity, .formId = form});
  UseImage(image);
  EFI_HII_HANDLE h1 = AddForms(first, 1);
  EFI_HII_HANDLE h2 = AddForms(second, 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  ASSERT_EQ(FormPageCount(), 6u);
  // Form 4 exists only in the second list. Identity 1's form 1 resolves to the first list, which
  // also holds a form 1.
  const std::vector<std::pair<EFI_HII_HANDLE, UINT16>> expected{{h1, 2}, {h1, 3}, {h1, 1}, {h2, 4}, {h1, 1}};
  for (UINTN p = 1; p < 6; ++p) {
    EXPECT_EQ(UINT64{FormPage(p)->Handle}, H(expected[p - 1].first)) << "page " << p;
    EXPECT_EQ(FormPage(p)->FormId, expected[p - 1].second) << "page " << p;
  }
}

TEST_F(FormScan, Image_TwoFormSetsWithOneGuidAreMatchedByClassAndSubclass) {
  Ifr first, second;
  first.FormSet(kSetA, 0x10).ClassOp(3, 1).ClassOp(4, 1).Form(1, 0x21).End().End();
  second.FormSet(kSetA, 0x10).ClassOp(3, 2).ClassOp(4, 5).Form(1, 0x22).Text(1).End().End();
  TestImage image;
  // The identities are listed in the reverse of registration order, so only class and subclass can
  // tell the two lists apart.
  image.identities = {{kSetA, 2, 5}, {kSetA, 1, 1}};
  image.lengths = {uint32_t(second.Package().size()), uint32_t(first.Package().size())};
  image.pages.push_back({.identity = 0, .formId = 1});
  image.pages.push_back({.identity = 1, .formId = 1});
  UseImage(image);
  EFI_HII_HANDLE h1 = AddForms(first, 1);
  EFI_HII_HANDLE h2 = AddForms(second, 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(FormPageCount(), 3u);
  EXPECT_EQ(UINT64{FormPage(1)->Handle}, H(h2));
  EXPECT_EQ(UINT64{FormPage(2)->Handle}, H(h1));
}

TEST_F(FormScan, Image_ChangedPackageLengthParsesTheFormSetInItsPagesPlace) {
  ImageCase c = BoardLike();
  // One byte more than the registered package, so set A no longer matches its identity.
  c.image.lengths[0] += 1;  // the package differs from the one the image was built for
  UseImage(c.image);
  EFI_HII_HANDLE a = AddForms(c.a, 1);
  EFI_HII_HANDLE b = AddForms(c.b, 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  ASSERT_EQ(FormPageCount(), 5u);
  // Pages 1 and 2 are now the parsed forms 1 and 2 of set A.
  EXPECT_EQ(UINT64{FormPage(1)->Handle}, H(a));
  EXPECT_EQ(FormPage(1)->FormId, 1);
  // When parsed rather than taken from the image, the checkbox becomes a one-of, as in the first
  // parsing test.
  EXPECT_EQ(Types(FormPage(1)), (std::vector<UINT16>{kControlOneOf, kControlOneOf}));  // a parsed checkbox
  EXPECT_EQ(FormPage(1)->MainTitle, 0);
  EXPECT_EQ(FormPage(2)->FormId, 2);
  EXPECT_EQ(UINT64{FormPage(3)->Handle}, 0u);
  EXPECT_EQ(UINT64{FormPage(4)->Handle}, H(b));
  EXPECT_EQ(FormPage(4)->PageId, 4);
  // One form set was parsed.
  EXPECT_EQ(platform.Variables().Get(u"DynamicPageCount", kDynamicPageCountGuid)->at(0), 1);
  // The root page links the parsed form set.
  const PageRecord* root = FormPage(0);
  // An empty entry, then the link to parsed page 1.
  ASSERT_EQ(root->ControlCount, 2u);
  EXPECT_EQ(FormControl(FormPageControlOffset(root, 1))->DestPageId, 1);
}

TEST_F(FormScan, Image_AnchorFormsOfTheBoardFormSetAreLinkedFromTheRootPage) {
  Ifr board;
  board.FormSet(kBoardFormSetGuid, 0x10, 0x11);
  // Forms 0x401 to 0x405 each use their own id as the title, and form 0x41F follows them.
  for (UINT16 id = 0x401; id <= 0x405; ++id) board.Form(id, id).End();
  board.Form(0x41F, 1).End().End();
  TestImage image;
  image.identities = {{kBoardFormSetGuid, 0, 0}};
  image.lengths = {uint32_t(board.Package().size())};
  for (UINT16 id = 0x401; id <= 0x405; ++id) image.pages.push_back({.identity = 0, .formId = id, .title = id});
  image.pages.push_back({.identity = 0, .formId = 0x41F, .title = 1});
  // The root page's own control stands for the REF of image page 1.
  image.controls.push_back({.type = kControlRef, .ifr = kRootMenuHeaderSize + kRootMenuRefSize * 1});
  image.pages[0].controls = {1};
  UseImage(image);
  EFI_HII_HANDLE handle = AddForms(board, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);

  const PageRecord* root = FormPage(0);
  // The root's own control, then an empty entry and a link for each of the five anchor forms.
  ASSERT_EQ(root->ControlCount, 1u + 2 * 5);
  const ControlRecord* own = ControlOf(root, 0);
  EXPECT_EQ(UINT64{own->Handle}, H(handle));
  // The own control is present but not usable.
  EXPECT_EQ(own->Flags & kControlFlagUsable, 0u);
  for (UINTN i = 0; i < 5; ++i) {
    EXPECT_EQ(FormPageControlOffset(root, 1 + 2 * i), 0u);
    const ControlRecord* link = ControlOf(root, 2 + 2 * i);
    EXPECT_EQ(link->DestPageId, 1 + i);
    EXPECT_EQ(link->Prompt, 0x401 + i);
    ASSERT_NE(link->Ifr, 0u);
    // A link's Ifr is the address of a REF opcode. Its first byte is the opcode and its second
    // byte is the opcode length.
    const auto* op = reinterpret_cast<const UINT8*>(UINTN(link->Ifr));
    EXPECT_EQ(op[0], EFI_IFR_REF_OP);
    EXPECT_EQ(op[1], kRootMenuRefSize);
  }
}

// ---- Outside data that must be refused.

struct MalformedCase {
  const char* name;
  std::function<std::vector<uint8_t>()> package;
  EFI_STATUS status;
};

std::vector<uint8_t> Raw(std::vector<uint8_t> body) {
  std::vector<uint8_t> out;
  // Packs the package length, including this 4-byte header, in the low 24 bits and the forms
  // package type in the top byte.
  Put32(out, uint32_t(body.size() + 4) | uint32_t(EFI_HII_PACKAGE_FORMS) << 24);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_F(FormScan, Malformed_FormSetIsRefusedAndTheOthersStillScan) {
  auto formSetThen = [](std::function<void(Ifr&)> rest) {
    return [rest] {
      Ifr ifr;
      ifr.FormSet(kSetB, 1).Form(1, 1);
      rest(ifr);
      return ifr.Package();
    };
  };
  // A form set opcode with the package header stripped, so each case can append raw bytes behind
  // it.
  std::vector<uint8_t> formSetHeader = Ifr().FormSet(kSetB, 1).Package();
  formSetHeader.erase(formSetHeader.begin(), formSetHeader.begin() + 4);
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> body = formSetHeader;
    body.insert(body.end(), tail.begin(), tail.end());
    return Raw(body);
  };
  const std::vector<MalformedCase> cases = {
      {"zero-length opcode",
       [&] {
         // A FORM opcode whose length byte is 0.
         return with({EFI_IFR_FORM_OP, 0x00, 0, 0});
       },
       EFI_VOLUME_CORRUPTED},
      {"opcode past the package",
       [&] {
         // The length byte has the scope bit set and a length of 6, but the package ends after
         // five bytes.
         return with({EFI_IFR_FORM_OP, 0x86, 1, 0, 1});
       },
       EFI_VOLUME_CORRUPTED},
      {"missing END", formSetThen([](Ifr& f) { f.End(); }), EFI_VOLUME_CORRUPTED},
      {"extra END", formSetThen([](Ifr& f) { f.End().End().End(); }), EFI_VOLUME_CORRUPTED},
      {"scope bit on an END opens nothing",
       [&] {
         // An END opcode with the scope bit set and length 2.
         return with({EFI_IFR_END_OP, 0x82, EFI_IFR_END_OP, 0x02});
       },
       EFI_VOLUME_CORRUPTED},
      {"nesting too deep", formSetThen([](Ifr& f) {
         // 120 nested scopes, balanced by as many Ends, go deeper than the scanner accepts.
         for (int i = 0; i < 120; ++i) f.SuppressIf();
         for (int i = 0; i < 120; ++i) f.End();
         f.End().End();
       }),
       EFI_VOLUME_CORRUPTED},
      {"FORM_MAP under 22 bytes",
       [] {
         // A FORM_MAP with a 4-byte body. This case expects EFI_INVALID_PARAMETER instead of the
         // corruption status.
         return Ifr().FormSet(kSetB, 1).Op(EFI_IFR_FORM_MAP_OP, {1, 0, 5, 0}, true).End().End().Package();
       },
       EFI_INVALID_PARAMETER},
      {"REF shorter than its form",
       formSetThen([](Ifr& f) { f.Op(EFI_IFR_REF_OP, std::vector<uint8_t>(11)).End().End(); }), EFI_VOLUME_CORRUPTED},
      {"form inside a form", formSetThen([](Ifr& f) { f.Form(2, 2).End().End().End(); }), EFI_VOLUME_CORRUPTED},
      {"package length not the list's",
       [] {
         auto p = Ifr().FormSet(kSetB, 1).End().Package();
         // The length's low byte grows by 2, and two zero bytes are appended to match it.
         p[0] += 2;
         p.push_back(0);
         p.push_back(0);
         return p;
       },
       EFI_VOLUME_CORRUPTED},
  };
  Ifr good;
  good.FormSet(kSetA, 1).Form(1, 1).Text(2).End().End();
  // A well-formed set registered once for all cases. It must still scan each time.
  AddForms(good, 1);
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_HII_HANDLE bad = AddForms(Ifr(), 2);  // replaced below by the raw package list
    ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, bad), EFI_SUCCESS);
    bad = Add(PackageList({c.package()}, 2));
    ASSERT_NE(bad, nullptr);
    ASSERT_EQ(Build(), EFI_SUCCESS);
    // The build succeeds, and exactly one refused entry records the bad list's handle and its
    // status.
    ASSERT_EQ(ActiveFormTables->RefusedCount, 1u);
    EXPECT_EQ(ActiveFormTables->Refused[0].Handle, bad);
    EXPECT_EQ(ActiveFormTables->Refused[0].Status, c.status);
    EXPECT_EQ(FormPageCount(), 2u);  // the root and the good form set's page
    ReleaseFormTables();
    ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, bad), EFI_SUCCESS);
  }
}

// ---- Lifecycle and limits.

TEST_F(FormScan, Rebuild_FreesThePreviousTablesAndTheirNotifications) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).Form(1, 1).Text(2).End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  // Building again without a release replaces the first tables. TearDown's leak check covers what
  // the first build allocated.
  ASSERT_EQ(Build(), EFI_SUCCESS);
  EXPECT_EQ(FormPageCount(), 2u);
  // A form package change is heard once per notification kind registered.
  Ifr other;
  other.FormSet(kSetB, 0x10).Form(1, 1).End().End();
  AddForms(other, 2);
  // A package list added after a build is recorded once, as a new-package change.
  ASSERT_EQ(FormChanges.Count, 1u);
  EXPECT_EQ(FormChanges.Head->Type, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  ReleaseFormTables();
  // Releasing the tables drops the recorded changes, and later additions are not recorded.
  EXPECT_EQ(FormChanges.Count, 0u);
  EXPECT_EQ(FormPageCount(), 0u);
  // Without tables the variable list is the image's again.
  EXPECT_EQ(SetupVariableCount(), 0u);
  AddForms(other, 3);
  EXPECT_EQ(FormChanges.Count, 0u);
}

TEST_F(FormScan, Limits_ReachingThreeHundredVariablesIsReportedAndParsingGoesOn) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10);
  // 305 buffer stores, named V1 to V305, each of size 1.
  for (UINT16 i = 1; i <= 305; ++i) ifr.VarStore(kStore, i, 1, "V" + std::to_string(i));
  ifr.Form(1, 1).Text(2).End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  // All of them are kept although the limit message is printed.
  EXPECT_EQ(SetupVariableCount(), 306u);  // "Setup" and the 305 stores
  EXPECT_TRUE(platform.Console().Contains("Reached LUM Maximum supported variables"));
  EXPECT_EQ(FormPage(1)->ControlCount, 1u);
}

TEST_F(FormScan, Limits_APageEndsAtTheMaximumControlCount) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).Form(1, 1);
  // Ten text controls more than a page can hold.
  for (UINT32 i = 0; i < kMaxPageControls + 10; ++i) ifr.Text(2);
  ifr.End().Form(2, 2).Text(3).End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  EXPECT_EQ(FormPage(1)->ControlCount, kMaxPageControls);
  EXPECT_TRUE(platform.Console().Contains("Reached LUM Maximum supported Controls"));
  EXPECT_EQ(FormPage(2)->ControlCount, 1u);  // parsing went on
}

TEST_F(FormScan, PoolExhaustion_FailsTheBuildWithoutLeaks) {
  ImageCase c = BoardLike();
  // The length mismatch makes set A parsed, so both the image path and the parsing path allocate.
  c.image.lengths[0] += 1;
  UseImage(c.image);
  AddForms(c.a, 1);
  AddForms(c.b, 2);
  // For n = 1, 2, ..., a failure is injected with n, the build runs, and the injection is reset
  // with a huge first argument and 0. Every round releases the tables and checks for leaks. The
  // loop ends on the first successful build, and the 500 bound stops it if no build succeeds.
  for (int n = 1;; ++n) {
    platform.Pool().FailAllocation(n, 1);
    EFI_STATUS status = Build();
    platform.Pool().FailAllocation(~uint64_t(0) / 2, 0);
    ReleaseFormTables();
    ASSERT_EQ(platform.Pool().LeakReport(mark), "") << "failing allocation " << n;
    if (status == EFI_SUCCESS) break;
    ASSERT_TRUE(EFI_ERROR(status));
    ASSERT_LT(n, 500);
  }
}

}  // namespace
}  // namespace formtest
