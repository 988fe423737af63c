/*
 * Exercises the host HII database through its protocol function table, checking EFI status codes
 * and exact bytes. Covered areas are package-list validation, lookups by handle, listing by type
 * and GUID, package notifications and their re-entry limits, export and import round trips,
 * protocol installation and keyboard layouts. Most tests register lists through the fixture's
 * Register and then call the database directly. Notification callbacks have no context argument,
 * so they report through the globals gEvents, gDb and gInside; each test resets these before
 * registering callbacks.
 */
#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/TempFolder.h"
#include "tests/unit/hosthii/HiiTestSupport.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiString.h"

namespace hosthii::test {
namespace {

// A valid list holding an en-US string package with ids 1 and 2 and a forms package with a
// variable store. Several malformed cases start from it and corrupt a single field, so only that
// field can explain the refusal.
Bytes GoodList() {
  return PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"Exit", u"Save"})),
                                 FormsWithVarStore(kListGuid, kOtherListGuid, 4, "Setup")});
}

// Writes a 24-bit little-endian package length into the three bytes at at and leaves the fourth
// byte (the package type) alone. For example, 0x10000 is written as 00 00 01.
void SetLength(Bytes& b, size_t at, UINT32 len) {
  b[at] = UINT8(len);
  b[at + 1] = UINT8(len >> 8);
  b[at + 2] = UINT8(len >> 16);
}

// Every case must come back EFI_INVALID_PARAMETER, and none may leave a list registered behind it.
TEST_F(HiiTest, NewPackageList_RejectsMalformedLists) {
  // The first package header starts right after the list header: a 16-byte GUID plus a 4-byte
  // length.
  const size_t firstPackage = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  } cases[] = {
      {"list shorter than its header",
       [] {
         Bytes b = GoodList();
         // A list length of 12 cannot even cover the 20-byte list header.
         EFI_HII_PACKAGE_LIST_HEADER h{kListGuid, 12};
         std::memcpy(b.data(), &h, sizeof h);
         return b;
       }},
      {"no END package",
       [] {
         Bytes b = PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"a"}))});
         // Cuts off the trailing 4-byte END package, then rewrites PackageLength at offset 16,
         // just past the GUID, so the missing END is the only fault.
         b.resize(b.size() - 4);
         UINT32 len = UINT32(b.size());
         std::memcpy(b.data() + 16, &len, 4);
         return b;
       }},
      {"package runs past the list",
       [&] {
         Bytes b = GoodList();
         // The first package now claims 0x10000 bytes, more than the whole list holds.
         SetLength(b, firstPackage, 0x10000);
         return b;
       }},
      {"zero package length",
       [&] {
         Bytes b = GoodList();
         // A length of 0 cannot cover the package's own 4-byte header.
         SetLength(b, firstPackage, 0);
         return b;
       }},
      {"bytes after END",
       [] {
         Bytes b = GoodList();
         // One stray byte follows END, and the list length is raised to include it, so the lengths
         // stay consistent.
         b.push_back(0);
         UINT32 len = UINT32(b.size());
         std::memcpy(b.data() + 16, &len, 4);
         return b;
       }},
      {"reserved package type",
       [] {
         // 0x0B is outside the package types the database accepts.
         return PackageList(kListGuid, {Package(0x0B, {1, 2})});
       }},
      {"string header size past the package",
       [&] {
         Bytes b = GoodList();
         // The byte just past the string package's 4-byte header is the low byte of its
         // header-size field; 0xFF there claims a header longer than the package.
         b[firstPackage + 4] = 0xFF;
         return b;
       }},
      {"string block type unknown", [] { return PackageList(kListGuid, {StringPackage("en-US", Bytes{0x55})}); }},
      {"UCS-2 string without terminator",
       [] {
         // A UCS-2 block holding 'a' and then only the low byte of 'b', so no 16-bit NUL ends the
         // text.
         Bytes s = StringPackage("en-US", Bytes{EFI_HII_SIBT_STRING_UCS2, 'a', 0, 'b'});
         s.pop_back();  // drop END so the text runs to the package end
         // Corrects the package length after the byte was dropped.
         SetLength(s, 0, UINT32(s.size()));
         return PackageList(kListGuid, {s});
       }},
      {"duplicate of a later id",
       [] {
         // DUPLICATE points to string id 5 (little-endian 5, 0), which no earlier block has
         // defined.
         return PackageList(kListGuid, {StringPackage("en-US", Bytes{EFI_HII_SIBT_DUPLICATE, 5, 0})});
       }},
      {"extended block longer than the package",
       [] {
         // In an EXT2 block, 0x7E is the second type byte and 0xFF 0x00 is a 255-byte length, far
         // beyond the four bytes present.
         return PackageList(kListGuid, {StringPackage("en-US", Bytes{EFI_HII_SIBT_EXT2, 0x7E, 0xFF, 0x00})});
       }},
      {"ids past 0xFFFF",
       [] {
         // SKIP2 of 0xFFFF moves the next id from 1 to 65536, which does not fit a 16-bit string
         // id.
         return PackageList(
             kListGuid,
             {StringPackage("en-US", Bytes{EFI_HII_SIBT_SKIP2, 0xFF, 0xFF, EFI_HII_SIBT_STRING_UCS2, 'a', 0, 0, 0})});
       }},
      {"simple font shorter than its glyph counts",
       [] {
         // The header announces 2 narrow and 0 wide glyphs, but no glyph data follows.
         return PackageList(kListGuid, {Package(EFI_HII_PACKAGE_SIMPLE_FONTS, Bytes{2, 0, 0, 0})});
       }},
      {"device path without end node",
       [] {
         Bytes dp = DevicePath(1);
         // Removes the 4-byte end node that DevicePath appends.
         dp.resize(dp.size() - 4);
         return PackageList(kListGuid, {Package(EFI_HII_PACKAGE_DEVICE_PATH, dp)});
       }},
      {"two device path packages",
       [] {
         return PackageList(kListGuid, {Package(EFI_HII_PACKAGE_DEVICE_PATH, DevicePath(1)),
                                        Package(EFI_HII_PACKAGE_DEVICE_PATH, DevicePath(2))});
       }},
  };
  for (const Case& c : cases) {
    Bytes list = c.make();
    // An empty vector would make data() unusable as a list header.
    ASSERT_FALSE(list.empty()) << c.what;
    EFI_HII_HANDLE h = nullptr;
    EXPECT_EQ(hii.Database()->NewPackageList(
                  hii.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &h),
              EFI_INVALID_PARAMETER)
        << c.what;
  }
  // None of the rejected lists left anything registered.
  EXPECT_EQ(hii.PackageListCount(), 0u);
  Bytes good = GoodList();
  EFI_HII_HANDLE h = nullptr;
  // A null list and a null handle pointer are each refused before any parsing.
  EXPECT_EQ(hii.Database()->NewPackageList(hii.Database(), nullptr, nullptr, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii.Database()->NewPackageList(
                hii.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(good.data()), nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // Register succeeds, so the refusal that follows can only come from the duplicate check.
  Register(good);
  // The same list from the same driver is registered once.
  EXPECT_EQ(hii.Database()->NewPackageList(
                hii.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(good.data()), nullptr, &h),
            EFI_INVALID_PARAMETER);
}

// Every handle-taking call refuses a handle it never issued. GetPackageListHandle reports
// EFI_INVALID_PARAMETER here rather than EFI_NOT_FOUND.
TEST_F(HiiTest, UnknownHandlesAreRefused) {
  Register(GoodList());
  auto* db = hii.Database();
  EFI_HII_HANDLE bogus = reinterpret_cast<EFI_HII_HANDLE>(0xDEAD0);
  Bytes list = GoodList();
  UINTN size = 0;
  EFI_HANDLE driver;
  EXPECT_EQ(db->RemovePackageList(db, bogus), EFI_NOT_FOUND);
  EXPECT_EQ(db->UpdatePackageList(db, bogus, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
            EFI_NOT_FOUND);
  EXPECT_EQ(db->ExportPackageLists(db, bogus, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db->GetPackageListHandle(db, bogus, &driver), EFI_INVALID_PARAMETER);
  // UnregisterPackageNotify looks among notify handles, so a package-list-shaped value is just as
  // unknown there.
  EXPECT_EQ(db->UnregisterPackageNotify(db, bogus), EFI_NOT_FOUND);
  // The failed calls must not have disturbed the list registered at the start.
  EXPECT_EQ(hii.PackageListCount(), 1u);
}

TEST_F(HiiTest, ListPackageLists_ByTypeAndGuidWithSizeRules) {
  const EFI_GUID vendor = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  // A GUID package body is the 16-byte vendor GUID followed by its data; here that data is one
  // byte.
  Bytes guidBody(16);
  std::memcpy(guidBody.data(), &vendor, 16);
  guidBody.push_back(0xAB);
  // strings holds only a string package; both holds a string package and the GUID package.
  EFI_HII_HANDLE strings = Register(PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"a"}))}));
  EFI_HII_HANDLE both = Register(PackageList(
      kOtherListGuid, {StringPackage("en-US", Ucs2Blocks({u"b"})), Package(EFI_HII_PACKAGE_TYPE_GUID, guidBody)}));
  auto* db = hii.Database();

  // With room for one handle, the call fails and raises size to the 2 handles needed; the retry
  // then reuses that size.
  UINTN size = sizeof(EFI_HII_HANDLE);  // room for one of two
  EFI_HII_HANDLE handles[4] = {};
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_STRINGS, nullptr, &size, handles), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_STRINGS, nullptr, &size, handles), EFI_SUCCESS);
  // Handles come back in registration order.
  EXPECT_EQ(handles[0], strings);
  EXPECT_EQ(handles[1], both);

  size = sizeof handles;
  // The GUID filter matches the package's vendor GUID, and size shrinks to the one handle written.
  ASSERT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_GUID, &vendor, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(handles[0], both);
  size = sizeof handles;
  // kListGuid is a list GUID, not a GUID package's GUID, so it matches nothing.
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_GUID, &kListGuid, &size, handles), EFI_NOT_FOUND);
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &size, handles), EFI_NOT_FOUND);
  // The GUID type needs a GUID, other types must not carry one, and size may not be null.
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &size, handles), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_STRINGS, &vendor, &size, handles), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_STRINGS, nullptr, nullptr, handles), EFI_INVALID_PARAMETER);
  size = sizeof handles;
  ASSERT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));
}

// Records every notification delivered.
struct Event {
  UINT8 type;
  EFI_HII_DATABASE_NOTIFY_TYPE kind;
  EFI_HII_HANDLE handle;
  // The package's own Length field, which tells apart packages of the same type.
  UINT32 length;
  bool operator==(const Event&) const = default;
};
std::vector<Event> gEvents;

// Records the type, notify kind, list handle and package length; the GUID argument is ignored.
EFI_STATUS EFIAPI RecordEvent(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER* package, EFI_HII_HANDLE handle,
                              EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  gEvents.push_back({type, kind, handle, package->Length()});
  return EFI_SUCCESS;
}

TEST_F(HiiTest, PackageNotifications_NewAddRemoveOfTheRegisteredType) {
  gEvents.clear();
  auto* db = hii.Database();
  EFI_HANDLE onNew, onAdd, onRemove, onStrings;
  // FORMS gets one registration per notify kind, while STRINGS gets NEW_PACK only. This decides
  // which events each later step produces.
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordEvent, EFI_HII_DATABASE_NOTIFY_NEW_PACK,
                                      &onNew),
            EFI_SUCCESS);
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordEvent, EFI_HII_DATABASE_NOTIFY_ADD_PACK,
                                      &onAdd),
            EFI_SUCCESS);
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordEvent,
                                      EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &onRemove),
            EFI_SUCCESS);
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_STRINGS, nullptr, RecordEvent,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &onStrings),
            EFI_SUCCESS);
  Bytes forms1 = FormsWithVarStore(kListGuid, kOtherListGuid, 4, "Setup");
  Bytes forms2 = FormsWithVarStore(kListGuid, kOtherListGuid, 8, "SetupData");
  Bytes strings = StringPackage("en-US", Ucs2Blocks({u"a"}));
  // Registering a new list fires NEW_PACK once per matching package, in list order; no ADD_PACK is
  // fired for a new list.
  EFI_HII_HANDLE h = Register(PackageList(kListGuid, {strings, forms1}));
  EXPECT_EQ(gEvents,
            (std::vector<Event>{{EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK, h, UINT32(strings.size())},
                                {EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_NEW_PACK, h, UINT32(forms1.size())}}));

  // An update replaces the forms: the old package leaves, the new one is added.
  gEvents.clear();
  Bytes update = PackageList(kListGuid, {forms2});
  ASSERT_EQ(db->UpdatePackageList(db, h, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(update.data())), EFI_SUCCESS);
  EXPECT_EQ(gEvents,
            (std::vector<Event>{{EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, h, UINT32(forms1.size())},
                                {EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_ADD_PACK, h, UINT32(forms2.size())}}));
  std::u16string text;
  EXPECT_EQ(Get(h, "en-US", 1, &text), EFI_SUCCESS) << "the strings were not part of the update";

  gEvents.clear();
  // With onNew gone, removing the list fires only REMOVE_PACK for the forms; strings were
  // registered for NEW_PACK alone.
  ASSERT_EQ(db->UnregisterPackageNotify(db, onNew), EFI_SUCCESS);
  ASSERT_EQ(db->RemovePackageList(db, h), EFI_SUCCESS);
  EXPECT_EQ(
      gEvents,
      (std::vector<Event>{{EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, h, UINT32(forms2.size())}}));
  gEvents.clear();
  // The list has no string package, the only forms NEW_PACK callback is gone, and ADD_PACK does
  // not fire on a new list, so no event is recorded.
  Register(PackageList(kOtherListGuid, {forms1}));
  EXPECT_TRUE(gEvents.empty()) << "an unregistered notification stays silent";

  EFI_HANDLE bad;
  // A notify kind of 0 and the out-of-range 0x10 are refused, as is a GUID-type registration
  // without a GUID.
  EXPECT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordEvent, 0, &bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordEvent, 0x10, &bad),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, RecordEvent,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &bad),
            EFI_INVALID_PARAMETER);
}

// A notification may read the database but not change it: firmware holds the
// database lock around notifications (its release build lets a nested change
// through and leaves the TPL raised behind it).
EFI_HII_DATABASE_PROTOCOL* gDb = nullptr;
// Statuses of the four calls made from inside the callback, in call order.
std::vector<EFI_STATUS> gInside;
// Makes one read and then three changes from inside a notification; the test expects the read to
// answer normally and each change to be refused.
EFI_STATUS EFIAPI ChangeOnNotify(UINT8, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE handle,
                                 EFI_HII_DATABASE_NOTIFY_TYPE) {
  UINTN length = 0;
  // A null buffer with length 0 gets the normal BUFFER_TOO_SMALL answer, which shows reads still
  // work.
  gInside.push_back(gDb->ListPackageLists(gDb, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, nullptr));
  gInside.push_back(gDb->RemovePackageList(gDb, handle));
  Bytes list = PackageList(kOtherListGuid, {});
  EFI_HII_HANDLE other = nullptr;
  gInside.push_back(
      gDb->NewPackageList(gDb, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &other));
  gInside.push_back(gDb->UpdatePackageList(gDb, handle, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())));
  return EFI_SUCCESS;
}

// The violation handler records each breach and returns the status unchanged, so the callback sees
// the denial itself.
TEST_F(HiiTest, PackageNotifications_CalleeMayReadButNotChangeTheDatabase) {
  gDb = hii.Database();
  gInside.clear();
  std::vector<std::string> breaches;
  hii.SetViolationHandler([&](EFI_STATUS status, const std::string& what) {
    breaches.push_back(what);
    return status;
  });
  EFI_HANDLE n;
  ASSERT_EQ(gDb->RegisterPackageNotify(gDb, EFI_HII_PACKAGE_STRINGS, nullptr, ChangeOnNotify,
                                       EFI_HII_DATABASE_NOTIFY_NEW_PACK, &n),
            EFI_SUCCESS);
  Register(PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"a"}))}));
  EXPECT_EQ(gInside,
            (std::vector<EFI_STATUS>{EFI_BUFFER_TOO_SMALL, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED}));
  // Three breaches, one per attempted change; the read is not reported.
  EXPECT_EQ(breaches.size(), 3u);
  // Only the outer list exists: the nested add failed and the triggering list was not removed.
  EXPECT_EQ(hii.PackageListCount(), 1u);
}

TEST_F(HiiTest, ExportImport_RoundTripIsByteExact) {
  Bytes dp = DevicePath(7);
  // A driver handle carrying a device path, which export must append to the driver's list as a
  // package.
  EFI_HANDLE driver = bs.NewHandle(EFI_DEVICE_PATH_PROTOCOL_GUID, dp.data());
  EFI_HII_HANDLE a = Register(GoodList(), driver);
  EFI_HII_HANDLE b = Register(PackageList(kOtherListGuid, {StringPackage("fr-FR", Ucs2Blocks({u"Oui"}))}));
  EFI_STRING_ID id = 0;
  // A string added after registration, so the export has to include runtime changes and not only
  // the registered bytes.
  ASSERT_EQ(hii.String()->NewString(hii.String(), b, &id, "fr-FR", nullptr, u"Non", nullptr), EFI_SUCCESS);

  // The first call of a caller that does not know the size.
  UINTN size = 10;
  Bytes small(10);
  // A 10-byte buffer is too small, and size is raised to the full export size checked below.
  EXPECT_EQ(hii.Database()->ExportPackageLists(hii.Database(), nullptr, &size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(small.data())),
            EFI_BUFFER_TOO_SMALL);
  Bytes all = Export(nullptr);
  EXPECT_EQ(size, all.size());
  // Exporting all lists gives the per-handle exports laid end to end.
  EXPECT_EQ(all.size(), Export(a).size() + Export(b).size());

  // The driver's device path joined its list as a package; the list ends with END.
  Bytes first = Export(a);
  Bytes expected = PackageList(
      kListGuid, {StringPackage("en-US", Ucs2Blocks({u"Exit", u"Save"})),
                  FormsWithVarStore(kListGuid, kOtherListGuid, 4, "Setup"), Package(EFI_HII_PACKAGE_DEVICE_PATH, dp)});
  EXPECT_EQ(first, expected);

  testsupport::TempFolder folder("hosthii");
  std::string path = (folder.Path() / "export.bin").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
  }
  // A second database on the same boot services starts empty, so it holds only what the file
  // brings.
  HostHii other(bs.Table());
  std::vector<EFI_HII_HANDLE> handles;
  // Handles follow file order, so handles[1] is list b and still resolves the runtime string id.
  ASSERT_EQ(other.ImportPackageListsFile(path, nullptr, &handles), EFI_SUCCESS);
  ASSERT_EQ(handles.size(), 2u);
  CHAR16 buf[8];
  UINTN bufSize = sizeof buf;
  ASSERT_EQ(other.String()->GetString(other.String(), "fr-FR", handles[1], id, buf, &bufSize, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"Non");
  UINTN againSize = 0;
  EXPECT_EQ(other.Database()->ExportPackageLists(other.Database(), nullptr, &againSize, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes again(againSize);
  ASSERT_EQ(other.Database()->ExportPackageLists(other.Database(), nullptr, &againSize,
                                                 reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(again.data())),
            EFI_SUCCESS);
  // Re-exporting the imported lists reproduces the original bytes exactly.
  EXPECT_EQ(again, all);

  // A truncated file registers what is whole and reports the rest.
  std::vector<EFI_HII_HANDLE> partial;
  HostHii third(bs.Table());
  // One byte short: the first list is whole and registers, the second is refused.
  EXPECT_EQ(third.ImportPackageLists(all.data(), all.size() - 1, nullptr, &partial), EFI_INVALID_PARAMETER);
  EXPECT_EQ(partial.size(), 1u);
  EXPECT_EQ(other.ImportPackageListsFile("/nonexistent/hii.bin", nullptr, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiTest, GetPackageListHandle_ReturnsTheDriverHandle) {
  int token;
  // The driver handle carries an arbitrary protocol; only its identity is compared.
  EFI_HANDLE driver = bs.NewHandle(kOtherListGuid, &token);
  EFI_HII_HANDLE h = Register(GoodList(), driver);
  EFI_HANDLE got = nullptr;
  ASSERT_EQ(hii.Database()->GetPackageListHandle(hii.Database(), h, &got), EFI_SUCCESS);
  EXPECT_EQ(got, driver);
  EXPECT_EQ(hii.Database()->GetPackageListHandle(hii.Database(), h, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, InstallOn_PublishesTheFiveProtocolsOnOneHandle) {
  EFI_HANDLE handle = nullptr;
  // A null handle asks for a new handle to be created.
  ASSERT_EQ(hii.InstallOn(bs.Table(), &handle), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  struct {
    const EFI_GUID* guid;
    void* expected;
  } protocols[] = {{&EFI_HII_DATABASE_PROTOCOL_GUID, hii.Database()},
                   {&EFI_HII_STRING_PROTOCOL_GUID, hii.String()},
                   {&EFI_HII_FONT_PROTOCOL_GUID, hii.Font()},
                   {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, hii.ConfigRouting()},
                   {&EFI_HII_IMAGE_PROTOCOL_GUID, hii.Image()}};
  for (const auto& p : protocols) {
    void* found = nullptr;
    // Each GUID must resolve to this instance's own interface pointer.
    EXPECT_EQ(bs.Table()->HandleProtocol(handle, p.guid, &found), EFI_SUCCESS);
    EXPECT_EQ(found, p.expected);
  }
  EXPECT_NE(hii.InstallOn(bs.Table(), &handle), EFI_SUCCESS) << "a second copy on the same handle is refused";
  void* found = nullptr;
  EXPECT_EQ(bs.Table()->HandleProtocol(handle, &EFI_HII_DATABASE_PROTOCOL_GUID, &found), EFI_SUCCESS)
      << "a failed install leaves the first one in place";
  ASSERT_EQ(hii.UninstallFrom(bs.Table(), handle), EFI_SUCCESS);
  // After uninstalling, none of the five protocols can be found on the handle.
  for (const auto& p : protocols) EXPECT_NE(bs.Table()->HandleProtocol(handle, p.guid, &found), EFI_SUCCESS);
}

TEST_F(HiiTest, KeyboardLayouts_FindGetSet) {
  const EFI_GUID layoutGuid = {0x0a1b2c3d, 0x4e5f, 0x6071, {8, 9, 10, 11, 12, 13, 14, 15}};
  Bytes layout;
  // LayoutLength 27: a 2-byte length, 16-byte GUID, 4-byte descriptor offset and 1-byte descriptor
  // count make 23, plus 4 descriptor bytes.
  Put16(layout, 23 + 4);
  Bytes g(16);
  std::memcpy(g.data(), &layoutGuid, 16);
  Append(layout, g);
  // The descriptor string offset 23 points just past those header fields.
  Put32(layout, 23);
  Put8(layout, 0);
  Append(layout, Bytes{1, 2, 3, 4});
  Bytes body;
  // The package body starts with a 16-bit layout count of 1.
  Put16(body, 1);
  Append(body, layout);
  Register(PackageList(kListGuid, {Package(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, body)}));
  auto* db = hii.Database();
  UINT16 len = 0;
  // With no buffer, the length needed comes back as one GUID's size.
  EXPECT_EQ(db->FindKeyboardLayouts(db, &len, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, sizeof(EFI_GUID));
  EFI_GUID found;
  ASSERT_EQ(db->FindKeyboardLayouts(db, &len, &found), EFI_SUCCESS);
  EXPECT_TRUE(found == layoutGuid);
  UINT16 layoutLen = 0;
  // Until SetKeyboardLayout is called, there is no current layout to fetch.
  EXPECT_EQ(db->GetKeyboardLayout(db, nullptr, &layoutLen, nullptr), EFI_NOT_FOUND) << "no current layout yet";
  ASSERT_EQ(db->SetKeyboardLayout(db, &layoutGuid), EFI_SUCCESS);
  EXPECT_EQ(db->GetKeyboardLayout(db, nullptr, &layoutLen, nullptr), EFI_BUFFER_TOO_SMALL);
  // The reported length is the layout's whole 27 bytes.
  EXPECT_EQ(layoutLen, layout.size());
  Bytes out(layoutLen);
  ASSERT_EQ(db->GetKeyboardLayout(db, &layoutGuid, &layoutLen, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT*>(out.data())),
            EFI_SUCCESS);
  EXPECT_EQ(out, layout);
  // kListGuid belongs to no keyboard layout.
  EXPECT_EQ(db->SetKeyboardLayout(db, &kListGuid), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace hosthii::test
