// Form sets that arrive, change or leave while the tables exist, told by the
// host platform's real HII database.
#include <gtest/gtest.h>

#include <vector>

#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/ValueCache.h"
#include "tests/unit/hii/FormScanFixture.h"

namespace formtest {
namespace {

const EFI_GUID kSetA = {0x2a2b3c4d, 0x1111, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
const EFI_GUID kSetB = {0x2a2b3c4d, 0x2222, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 8}};
const EFI_GUID kStore = {0x5e7a0002, 0x3333, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 9}};
const EFI_GUID kDynamicPageCountGuid = {0xb63bf800, 0xf267, 0x4f55, {0x92, 0x17, 0xe9, 0x7f, 0xb3, 0xb6, 0x98, 0x46}};

// Form set A: form 1 with a numeric and a REF to form 2, form 2 with a text;
// Prompt is the numeric's prompt.
Ifr FormSetA(UINT16 prompt) {
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).VarStore(kStore, 1, 8, "Cfg").Form(1, 0x20);
  ifr.Numeric({.id = 1, .varStore = 1, .offset = 0, .prompt = prompt}, EFI_IFR_NUMERIC_SIZE_1, 0, 9)
      .Default(0x0000, EFI_IFR_TYPE_NUM_SIZE_8, 3)
      .End();
  ifr.Ref({.id = 2, .prompt = 0x21}, 2);
  ifr.End();
  ifr.Form(2, 0x22).Text(0x23).End();
  ifr.End();
  return ifr;
}

Ifr FormSetB() {
  Ifr ifr;
  ifr.FormSet(kSetB, 0x10).Form(1, 0x30).Text(0x31).End().End();
  return ifr;
}

class FormSetChangesTest : public FormScanFixture {
 protected:
  uint8_t DynamicPageCount() {
    auto count = platform.Variables().Get(u"DynamicPageCount", kDynamicPageCountGuid);
    return count.has_value() && !count->empty() ? count->at(0) : 0xEE;
  }
  void Update(EFI_HII_HANDLE handle, const Ifr& ifr) {
    std::vector<uint8_t> list = PackageList({ifr.Package()}, 9);
    ASSERT_EQ(Driver.HiiDatabase->UpdatePackageList(Driver.HiiDatabase, handle,
                                                    reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
              EFI_SUCCESS);
  }
  void Remove(EFI_HII_HANDLE handle) {
    ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, handle), EFI_SUCCESS);
  }
  // Page IDs of the pages of Handle, in list order.
  std::vector<UINT16> PagesOf(EFI_HII_HANDLE handle) {
    std::vector<UINT16> ids;
    for (UINTN i = 0; i < FormPageCount(); ++i)
      if (FormPage(i)->Handle == H(handle)) ids.push_back(FormPage(i)->PageId);
    return ids;
  }
  // Root-page links (REF controls with a handle), as destination pages.
  std::vector<UINT16> RootLinks() {
    std::vector<UINT16> links;
    const PageRecord* root = FormPage(0);
    for (UINTN i = 0; i < root->ControlCount; ++i) {
      const ControlRecord* c = ControlOf(root, i);
      if (c != nullptr && c->ControlType == kControlRef && c->Handle != 0) links.push_back(c->DestPageId);
    }
    return links;
  }
};

TEST_F(FormSetChangesTest, NewFormSet_IsQueuedUntilProcessedThenAppendedWithItsLinkAndCount) {
  EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  EXPECT_EQ(DynamicPageCount(), 1);
  EXPECT_EQ(FormPageCount(), 3u);

  EFI_HII_HANDLE b = AddForms(FormSetB(), 2);
  // Nothing changes inside the database's notification.
  EXPECT_EQ(FormPageCount(), 3u);
  EXPECT_EQ(FormChanges.Count, 1u);
  EXPECT_TRUE(TakeFormsChanged());

  ASSERT_EQ(ProcessFormChanges(), EFI_SUCCESS);
  EXPECT_EQ(FormChanges.Count, 0u);
  EXPECT_EQ(PagesOf(a), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(PagesOf(b), (std::vector<UINT16>{3}));
  EXPECT_EQ(RootLinks(), (std::vector<UINT16>{1, 3}));
  EXPECT_NE(FormSetOfHandle(b), nullptr);
  EXPECT_EQ(DynamicPageCount(), 2);
  // B's default store got a cache entry.
  EXPECT_EQ(ValueCacheCount(), SetupVariableCount());
  // An empty queue says so.
  EXPECT_EQ(ProcessFormChanges(), EFI_NOT_FOUND);
  ReleaseValueCache();
}

TEST_F(FormSetChangesTest, UpdatedFormSet_KeepsItsPageIdsAndReusesItsControlSlots) {
  EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
  EFI_HII_HANDLE b = AddForms(FormSetB(), 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(PagesOf(a), (std::vector<UINT16>{1, 2}));
  const PageRecord* first = FormPage(1);
  const UINT32 controls = first->ControlCount;
  UINTN controlArea = ActiveFormTables->ControlArea.Used;

  // The driver replaces its form package (REMOVE_PACK then ADD_PACK).
  Update(a, FormSetA(0x41));
  ASSERT_EQ(ProcessFormChanges(), EFI_SUCCESS);

  EXPECT_EQ(FormPageCount(), 4u);
  EXPECT_EQ(PagesOf(a), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(PagesOf(b), (std::vector<UINT16>{3}));
  const PageRecord* page = FormPage(1);
  EXPECT_EQ(page->PageId, 1);
  ASSERT_EQ(page->ControlCount, controls);
  for (UINTN i = 0; i < controls; ++i) {
    SCOPED_TRACE(i);
    const ControlRecord* c = ControlOf(page, i);
    EXPECT_EQ(c->Handle, H(a));
    EXPECT_EQ(c->PageId, 1);
  }
  EXPECT_EQ(ControlOf(page, 0)->Prompt, 0x41);   // the new package's question
  EXPECT_EQ(ControlOf(page, 1)->DestPageId, 2);  // the REF follows the kept IDs
  EXPECT_EQ(FormPage(2)->ParentPageId, 1);
  // Every control (the root link too) went back into a freed slot of its
  // size: the control area did not grow.
  EXPECT_EQ(ActiveFormTables->ControlArea.Used, controlArea);
  EXPECT_EQ(RootLinks(), (std::vector<UINT16>{3, 1}));
  EXPECT_EQ(DynamicPageCount(), 2);
}

TEST_F(FormSetChangesTest, RemovedFormSet_ShownPageLosesItsControlsThenBecomesAbsent) {
  EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
  EFI_HII_HANDLE b = AddForms(FormSetB(), 2);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  EXPECT_EQ(DynamicPageCount(), 2);

  Remove(a);
  ASSERT_EQ(ProcessFormChanges(), EFI_SUCCESS);
  EXPECT_EQ(FormSetOfHandle(a), nullptr);
  // The pages stay in the list, marked removed, with no control left to show.
  ASSERT_EQ(FormPageCount(), 4u);
  for (UINTN id : {1u, 2u}) {
    const PageRecord* page = FormPage(id);
    EXPECT_EQ(UINT64{page->Handle}, kPageHandleRemoved);
    EXPECT_EQ(page->PageId, id);
    for (UINTN i = 0; i < page->ControlCount; ++i) EXPECT_EQ(ControlOf(page, i)->Handle, 0u);
  }
  EXPECT_EQ(PagesOf(b), (std::vector<UINT16>{3}));
  EXPECT_EQ(RootLinks(), (std::vector<UINT16>{3}));
  EXPECT_EQ(DynamicPageCount(), 1);

  // The next change finishes the removal: the pages are absent.
  Remove(b);
  ASSERT_EQ(ProcessFormChanges(), EFI_SUCCESS);
  EXPECT_EQ(UINT64{FormPage(1)->Handle}, 0u);
  EXPECT_EQ(UINT64{FormPage(2)->Handle}, 0u);
  EXPECT_EQ(UINT64{FormPage(3)->Handle}, kPageHandleRemoved);
  EXPECT_EQ(DynamicPageCount(), 0);
  FinishPendingRemoval();
  EXPECT_EQ(UINT64{FormPage(3)->Handle}, 0u);
  EXPECT_TRUE(RootLinks().empty());
}

TEST_F(FormSetChangesTest, DynamicPageCount_NeverGoesBelowZero) {
  EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ActiveFormTables->ParsedFormSets = 0;  // as for a form set the image described
  Remove(a);
  ASSERT_EQ(ProcessFormChanges(), EFI_SUCCESS);
  EXPECT_EQ(DynamicPageCount(), 0);
}

// Queues as the database's notifications would arrive.
TEST_F(FormSetChangesTest, Pairing_QueuedSequencesAndWhatTheyLeave) {
  struct Step {
    EFI_HII_DATABASE_NOTIFY_TYPE type;
    bool listed;  // for A's handle (listed) or an unknown handle
  };
  constexpr auto kNew = EFI_HII_DATABASE_NOTIFY_NEW_PACK;
  constexpr auto kRemove = EFI_HII_DATABASE_NOTIFY_REMOVE_PACK;
  constexpr auto kAdd = EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    UINT64 pageOneHandle;  // 0 = A's handle expected, else this value
    UINTN pageCount;
    uint8_t dynamicCount;
    UINT16 prompt;  // of page 1's numeric: 0x40 kept, 0x41 the queued package's
  };
  const std::vector<Case> cases = {
      {"remove then new of a listed handle: the form set stays", {{kRemove, true}, {kNew, true}}, 0, 3, 1, 0x40},
      {"remove, new, remove: the last removal counts",
       {{kRemove, true}, {kNew, true}, {kRemove, true}},
       kPageHandleRemoved,
       3,
       0,
       0},
      {"remove then add: updated in place", {{kRemove, true}, {kAdd, true}, {kAdd, true}}, 0, 3, 1, 0x41},
      {"two removals count once", {{kRemove, true}, {kRemove, true}}, kPageHandleRemoved, 3, 0, 0},
      {"add without removal: a second form package is not used", {{kAdd, true}}, 0, 3, 1, 0x40},
      {"new of a listed handle: ignored", {{kNew, true}}, 0, 3, 1, 0x40},
      {"remove and add of an unknown handle: dropped", {{kRemove, false}, {kAdd, false}}, 0, 3, 1, 0x40},
      {"new then remove of an unknown handle: its pages are removed", {{kNew, false}, {kRemove, false}}, 0, 5, 1, 0x40},
  };
  std::vector<uint8_t> package = FormSetA(0x41).Package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
    ASSERT_EQ(Build(), EFI_SUCCESS);
    const EFI_HII_HANDLE unknown = reinterpret_cast<EFI_HII_HANDLE>(UINTN(0x7777));
    for (const Step& s : c.steps)
      QueueFormPackageChange(reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(package.data()), s.listed ? a : unknown,
                             s.type);
    EXPECT_EQ(ProcessFormChanges(), EFI_SUCCESS);
    EXPECT_EQ(FormChanges.Count, 0u);
    EXPECT_EQ(FormPageCount(), c.pageCount);
    EXPECT_EQ(UINT64{FormPage(1)->Handle}, c.pageOneHandle == 0 ? H(a) : c.pageOneHandle);
    EXPECT_EQ(FormPage(1)->PageId, 1);
    EXPECT_EQ(FormPage(2)->PageId, 2);
    EXPECT_EQ(DynamicPageCount(), c.dynamicCount);
    if (c.prompt != 0) EXPECT_EQ(ControlOf(FormPage(1), 0)->Prompt, c.prompt);
    ReleaseFormTables();
    Remove(a);
  }
}

// Every allocation of carrying out an update and an addition fails in turn:
// the tables stay usable and everything is freed with them.
TEST_F(FormSetChangesTest, PoolExhaustion_LeavesTablesThatReleaseWithoutLeaks) {
  EFI_HII_HANDLE a = AddForms(FormSetA(0x40), 1);
  uint64_t start = platform.Pool().Mark();
  for (int n = 1;; ++n) {
    ASSERT_EQ(Build(), EFI_SUCCESS);
    Update(a, FormSetA(0x41));
    EFI_HII_HANDLE b = AddForms(FormSetB(), 2);
    uint64_t failedBefore = platform.Pool().FailedAllocations();
    platform.Pool().FailAllocation(n, 1);
    EFI_STATUS status = ProcessFormChanges();
    bool failed = platform.Pool().FailedAllocations() != failedBefore;
    platform.Pool().FailAllocation(~uint64_t(0) / 2, 0);
    for (UINTN p = 0; p < FormPageCount(); ++p) ASSERT_NE(FormPage(p), nullptr);
    ReleaseFormTables();
    Remove(b);
    ASSERT_EQ(platform.Pool().LeakReport(start), "") << "failing allocation " << n;
    if (!failed) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
    ASSERT_LT(n, 300);
  }
}

TEST_F(FormSetChangesTest, QueueIsDroppedWithTheTablesAndNothingLeaks) {
  AddForms(FormSetA(0x40), 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  EFI_HII_HANDLE b = AddForms(FormSetB(), 2);
  Update(b, FormSetB());
  EXPECT_EQ(FormChanges.Count, 3u);  // NEW, REMOVE, ADD
  ReleaseFormTables();
  EXPECT_EQ(FormChanges.Count, 0u);
  EXPECT_EQ(FormChanges.Head, nullptr);
}

}  // namespace
}  // namespace formtest
