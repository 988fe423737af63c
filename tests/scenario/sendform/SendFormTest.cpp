// Another driver's forms shown through the driver's own form browser
// protocol on the host platform: the driver loaded by its entry, a small
// form set owner with a real config access protocol, SendForm called as a
// boot manager application calls it, driven by keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/ui/GlyphWidth.h"
#include "platform/host/Keyboard.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/Memory.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/hii/IfrBuilder.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

using formtest::Ifr;
using formtest::PackageList;
using formtest::Strings;

const EFI_GUID kMainSet = {0x51a7e001, 0x1111, 0x4a00, {0x80, 1, 2, 3, 4, 5, 6, 7}};
const EFI_GUID kLinkedSet = {0x51a7e002, 0x2222, 0x4a00, {0x80, 1, 2, 3, 4, 5, 6, 8}};
const EFI_GUID kStore = {0x51a7e003, 0x3333, 0x4a00, {0x80, 1, 2, 3, 4, 5, 6, 9}};
const EFI_GUID kVendor = {0x51a7e004, 0x4444, 0x4a00, {0x80, 1, 2, 3, 4, 5, 6, 10}};

constexpr EFI_QUESTION_ID kLevel = 0x10;
constexpr EFI_QUESTION_ID kMore = 0x11;
constexpr EFI_QUESTION_ID kOther = 0x20;

struct Call {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  bool operator==(const Call&) const = default;
};

// The form sets' owner: one 4-byte buffer store answered through the
// platform's routing, a Callback that records what it is told and answers
// as the test says.
struct Owner {
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, Callback};
  std::vector<uint8_t> path;
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> buffer{0, 0, 0, 0};
  std::vector<std::u16string> routed;
  std::vector<Call> calls;
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, EFI_BROWSER_ACTION_REQUEST*)> onCall;
  static Owner* current;

  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* request, EFI_STRING* progress,
                                   EFI_STRING* results) {
    *progress = const_cast<EFI_STRING>(request);
    EFI_STRING p = nullptr;
    return Driver.HiiConfigRouting->BlockToConfig(Driver.HiiConfigRouting, request, current->buffer.data(),
                                                  current->buffer.size(), results, &p);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* config, EFI_STRING* progress) {
    current->routed.push_back(config);
    UINTN size = current->buffer.size();
    return Driver.HiiConfigRouting->ConfigToBlock(Driver.HiiConfigRouting, config, current->buffer.data(), &size,
                                                  progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION action,
                                    EFI_QUESTION_ID question, UINT8, EFI_IFR_TYPE_VALUE*,
                                    EFI_BROWSER_ACTION_REQUEST* request) {
    current->calls.push_back({action, question});
    return current->onCall ? current->onCall(action, question, request) : EFI_SUCCESS;
  }
};
Owner* Owner::current = nullptr;

// The main form set: an interactive one-byte numeric (a change needs a
// reset to take effect) and a link into the
// other form set, which the caller does not hand to SendForm; that one has
// a checkbox on the same store.
std::vector<uint8_t> MainForms() {
  Ifr ifr;
  ifr.FormSet(kMainSet, 1).VarStore(kStore, 1, 4, "Cfg").Form(1, 2);
  ifr.Numeric({.id = kLevel,
               .varStore = 1,
               .offset = 0,
               .prompt = 3,
               .flags = EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED},
              EFI_IFR_NUMERIC_SIZE_1, 0, 9)
      .End();
  std::vector<uint8_t> link = {0x10, 0, 0, 0};  // form 0x10, no question
  link.insert(link.end(), reinterpret_cast<const uint8_t*>(&kLinkedSet),
              reinterpret_cast<const uint8_t*>(&kLinkedSet) + 16);
  ifr.Q(EFI_IFR_REF_OP, {.id = kMore, .prompt = 4}, link, false);
  ifr.End().End();
  return ifr.Package();
}

std::vector<uint8_t> LinkedForms() {
  Ifr ifr;
  ifr.FormSet(kLinkedSet, 7).VarStore(kStore, 1, 4, "Cfg").Form(0x10, 5);
  ifr.Checkbox({.id = kOther, .varStore = 1, .offset = 1, .prompt = 6}, 0);
  ifr.End().End();
  return ifr.Package();
}

// One line per row: the attributes as runs ("70x51" = 51 cells of 0x70),
// then the text with trailing blanks removed.
std::string Picture(const host::TextConsole& c) {
  std::string out;
  char run[16];
  for (int r = 0; r < c.Rows(); ++r) {
    std::string text = c.Row(r);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string attrs;
    int start = 0;
    for (int x = 1; x <= c.Columns(); ++x) {
      if (x == c.Columns() || c.AttributeAt(x, r) != c.AttributeAt(start, r)) {
        snprintf(run, sizeof run, "%s%02xx%d", attrs.empty() ? "" : " ", c.AttributeAt(start, r), x - start);
        attrs += run;
        start = x;
      }
    }
    out += attrs + " |" + text + "\n";
  }
  return out;
}

// clang-format off
const char* kFrontPage80x25 = R"(1fx80 |  Quenby Setup Utility
70x2 77x1 70x12 77x65 |    Front Page
10x1 70x52 10x27 | ╒══════════════════════════════════════════════════╕
10x1 70x2 7fx49 70x1 10x27 | │ Select Language         ►Standard English        │
10x1 70x2 77x49 70x1 10x27 | │                                                  │
10x1 70x52 10x27 | │ Device Manager                                   │
10x1 70x52 10x27 | │ Boot Manager                                     │
10x1 70x52 10x27 | │ Boot Maintenance Manager                         │
10x1 70x2 77x49 70x1 10x27 | │                                                  │
10x1 70x52 10x27 | │ Continue                                         │
10x1 70x52 10x27 | │ Reset                                            │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x3 07x21 10x3 | │                                                  │   →←: Select Screen
10x1 70x52 10x3 07x21 10x3 | │                                                  │   ↑↓: Select Item
10x1 70x52 10x3 07x21 10x3 | │                                                  │   Enter: Select
10x1 70x52 10x3 07x21 10x3 | │                                                  │   +/-: Change Value
10x1 70x52 10x3 07x21 10x3 | │                                                  │   F1: General Help
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | └──────────────────────────────────────────────────┘
70x2 77x76 70x2 |  Version 1.00.0000. Copyright (C) 2018 Talmora. All rights reserved.
7fx80 |
)";
const char* kDeviceManager80x25 = R"(1fx80 |  Quenby Setup Utility
70x2 77x1 70x6 5fx63 77x8 |    Front╒══════════════════════ Device Manager ═══════════════════════╕
10x1 70x8 5fx63 10x8 | ╒═══════│                                                             │
10x1 70x8 5fx63 10x8 | │ Select│ Devices List                                                │
10x1 70x2 77x6 5fx63 10x8 | │       │►Secure Boot Configuration                                   │
10x1 70x1 7fx7 5fx63 10x8 | │ Device│ Driver Health Manager                                       │
10x1 70x8 5fx63 10x8 | │ Boot M│ RAM Disk Configuration                                      │
10x1 70x8 5fx63 10x8 | │ Boot M│ Tls Auth Configuration                                      │
10x1 70x2 77x6 5fx63 10x8 | │       │ OVMF Platform Configuration                                 │
10x1 70x8 5fx63 10x8 | │ Contin│ iSCSI Configuration                                         │
10x1 70x8 5fx63 10x8 | │ Reset │ Setup                                                       │
10x1 70x8 5fx63 10x8 | │       │─────────────────────────────────────────────────────────────│
10x1 70x8 5fx63 10x8 | │       │─────────────────────────────────────────────────────────────│
10x1 70x8 5fx63 07x5 10x3 | │       │ Press ESC to exit.                                          │n
10x1 70x8 5fx63 07x5 10x3 | │       └──────────────────────────────────── F10=Accept, ESC=Cancel ─┘
10x1 70x52 10x3 07x21 10x3 | │                                                  │   Enter: Select
10x1 70x52 10x3 07x21 10x3 | │                                                  │   +/-: Change Value
10x1 70x52 10x3 07x21 10x3 | │                                                  │   F1: General Help
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | │                                                  │
10x1 70x52 10x27 | └──────────────────────────────────────────────────┘
70x2 77x76 70x2 |  Version 1.00.0000. Copyright (C) 2018 Talmora. All rights reserved.
7fx80 |
)";
// clang-format on

class SendFormScenario : public ::testing::Test {
 protected:
  SendFormScenario() {
    d.platformHii = true;
    d.packageList = kDriverStringPackage;
    Owner::current = &owner;
  }
  ~SendFormScenario() override { session.reset(); }
  host::HostPlatform& P() { return d.platform; }

  void SetUp() override {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    owner.path = {1, 4, 20, 0};
    owner.path.insert(owner.path.end(), reinterpret_cast<const uint8_t*>(&kVendor),
                      reinterpret_cast<const uint8_t*>(&kVendor) + 16);
    owner.path.insert(owner.path.end(), {0x7f, 0xff, 4, 0});
    EFI_BOOT_SERVICES* bs = P().SystemTable()->BootServices;
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&owner.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, owner.path.data(),
                                                    &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &owner.access, nullptr),
              EFI_SUCCESS);
    const std::vector<std::pair<uint16_t, std::u16string>> texts = {
        {1, u"Widgets"},       {2, u"Widget Setup"}, {3, u"Widget Level"}, {4, u"More Widgets"},
        {5, u"Other Widgets"}, {6, u"Other Switch"}, {7, u"Gadgets"}};
    main = Publish(PackageList({MainForms(), Strings(texts)}, 1));
    linked = Publish(PackageList({LinkedForms(), Strings(texts)}, 2));
    ASSERT_EQ(bs->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&browser)),
              EFI_SUCCESS);
    // The text widths the driver measures once and keeps are measured
    // first, so that only what a run leaves behind shows in the count.
    (void)IsWideGlyph(u'A');
    liveBytes = P().Pool().LiveBytes();
  }

  EFI_HII_HANDLE Publish(const std::vector<uint8_t>& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(Driver.HiiDatabase->NewPackageList(Driver.HiiDatabase,
                                                 reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                                 owner.handle, &handle),
              EFI_SUCCESS);
    return handle;
  }

  // SendForm for the main form set on a session thread, as a boot manager
  // application calls it.
  void Send(const EFI_SCREEN_DESCRIPTOR* screen = nullptr) {
    session = std::make_unique<host::Session>(P());
    session->Start([this, screen] { return browser->SendForm(browser, &main, 1, nullptr, 0, screen, &request); },
                   host::Sec(5));
  }
  void Press(UINT16 scan, CHAR16 ch = 0) {
    P().Keys().Press(scan, ch);
    session->Continue(host::Sec(5));
  }
  bool Shows(const char* text) { return P().Console().Contains(text); }
  // The console mode a boot manager application sets before SendForm.
  void UseConsole(UINTN wantColumns, UINTN wantRows) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = P().SystemTable()->ConOut;
    for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
      UINTN columns = 0, rows = 0;
      if (!EFI_ERROR(out->QueryMode(out, UINTN(mode), &columns, &rows)) && columns == wantColumns && rows == wantRows) {
        ASSERT_EQ(out->SetMode(out, UINTN(mode)), EFI_SUCCESS);
        return;
      }
    }
    FAIL() << "no " << wantColumns << "x" << wantRows << " mode";
  }
  size_t CountOf(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question) {
    return size_t(std::count(owner.calls.begin(), owner.calls.end(), Call{action, question}));
  }

  coretest::DriverHarness d;
  Owner owner;
  EFI_HII_HANDLE main = nullptr;
  EFI_HII_HANDLE linked = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL* browser = nullptr;
  EFI_BROWSER_ACTION_REQUEST request = 0xFF;
  size_t liveBytes = 0;  // pool in use before SendForm
  std::unique_ptr<host::Session> session;
};

// The whole round: the given form set is shown and its owner told the form
// opened; a change reaches the owner as CHANGING then CHANGED; the link
// leads into the other form set and Escape back; F10 saves through the
// owner's RouteConfig and SendForm returns, asking its caller for the reset
// the change needs, with everything freed.
TEST_F(SendFormScenario, ShowsTheFormsFollowsTheLinkAndSavesThroughTheOwner) {
  Send();
  ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  EXPECT_TRUE(Shows("Widget Level")) << P().Console().Text();
  EXPECT_TRUE(Shows("More Widgets"));
  EXPECT_FALSE(Shows("Other Switch")) << "the linked form set is not a page of its own";
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_FORM_OPEN, kLevel), 1u);

  Press(SCAN_NULL, u'+');
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_CHANGING, kLevel), 1u);
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_CHANGED, kLevel), 1u);
  EXPECT_TRUE(owner.routed.empty()) << "nothing is stored before the save";

  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(Shows("Other Switch")) << P().Console().Text();
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_FORM_CLOSE, kLevel), 1u);
  Press(SCAN_ESC);
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_FORM_OPEN, kLevel), 2u) << "back on the first form";

  Press(SCAN_F10);
  EXPECT_TRUE(Shows("Are you sure you want to")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
  // The saved change needs a reset: the caller is told and makes it.
  EXPECT_FALSE(session->WasReset()) << "a SendForm caller decides about resets";
  EXPECT_EQ(session->Result(), EFI_SUCCESS);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);
  ASSERT_FALSE(owner.routed.empty());
  EXPECT_EQ(owner.buffer[0], 1);
  EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_FORM_CLOSE, kLevel), 2u);
  EXPECT_EQ(ActiveFormTables, nullptr);
  EXPECT_EQ(P().Pool().LiveBytes(), liveBytes) << "the run's tables, cache and pages are freed";
}

// What an owner asks for while its callback runs: a reset goes back to the
// caller (after the question), a nested SendForm is refused with its box,
// and FORM_SUBMIT_EXIT stores the form and leaves it.
TEST_F(SendFormScenario, OwnerRequestsReachTheCallerAndNestedSendFormIsRefused) {
  EFI_STATUS nested = EFI_NOT_STARTED;
  owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, EFI_BROWSER_ACTION_REQUEST* r) {
    if (action == EFI_BROWSER_ACTION_CHANGING) nested = browser->SendForm(browser, &main, 1, nullptr, 0, nullptr, r);
    if (action == EFI_BROWSER_ACTION_CHANGED) *r = EFI_BROWSER_ACTION_REQUEST_RESET;
    return EFI_SUCCESS;
  };
  Send();
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_NULL, u'+');
  EXPECT_TRUE(Shows("SendForm Unsupported")) << P().Console().Text();
  EXPECT_TRUE(Shows("SendForm Not suppored Nestedly or from Valid Setup"));
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK
  EXPECT_EQ(nested, EFI_UNSUPPORTED);
  EXPECT_TRUE(Shows("Ignore Changes and Exit")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
  EXPECT_FALSE(session->WasReset());
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_EQ(P().Pool().LiveBytes(), liveBytes);

  // FORM_SUBMIT_EXIT: the form's values go to the owner once and the form
  // is left, which on the first form ends SendForm.
  owner.calls.clear();
  owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, EFI_BROWSER_ACTION_REQUEST* r) {
    if (action == EFI_BROWSER_ACTION_CHANGED) *r = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    return EFI_SUCCESS;
  };
  Send();
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_NULL, u'+');
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
  EXPECT_EQ(owner.routed.size(), 1u);
  EXPECT_EQ(owner.buffer[0], 1);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET) << "the written change needs a reset";
}

// Given both form sets, SendForm shows the one it names, starting on the
// form asked for; the other is not offered beside it.
TEST_F(SendFormScenario, TheNamedFormSetAndFormAreShown) {
  EFI_HII_HANDLE both[2] = {main, linked};
  EFI_GUID named = kLinkedSet;
  session = std::make_unique<host::Session>(P());
  session->Start([&] { return browser->SendForm(browser, both, 2, &named, 0x10, nullptr, &request); }, host::Sec(5));
  ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  EXPECT_TRUE(Shows("Other Switch")) << P().Console().Text();
  EXPECT_FALSE(Shows("Widget Level"));
  EXPECT_FALSE(Shows(" Widgets ")) << "no tab for the other form set\n" << P().Console().Text();
  Press(SCAN_ESC);
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
  EXPECT_EQ(session->Result(), EFI_SUCCESS);
}

// A caller that gives the browser only a part of the console keeps the
// rest: the pages are drawn inside the part, and a part too small for them
// or off the console is refused.
TEST_F(SendFormScenario, ScreenDimensionsKeepTheCallersPartOfTheConsole) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = P().SystemTable()->ConOut;
  for (EFI_SCREEN_DESCRIPTOR refused : {EFI_SCREEN_DESCRIPTOR{0, 40, 0, 20}, EFI_SCREEN_DESCRIPTOR{10, 500, 2, 27}}) {
    EXPECT_EQ(browser->SendForm(browser, &main, 1, nullptr, 0, &refused, &request), EFI_INVALID_PARAMETER);
  }
  // The caller's console is the large one (100 x 31).
  for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
    UINTN columns = 0, rows = 0;
    if (!EFI_ERROR(out->QueryMode(out, UINTN(mode), &columns, &rows)) && columns == 100) {
      ASSERT_EQ(out->SetMode(out, UINTN(mode)), EFI_SUCCESS);
    }
  }
  ASSERT_EQ(out->SetCursorPosition(out, 0, 0), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, const_cast<CHAR16*>(u"CALLER AREA")), EFI_SUCCESS);
  const EFI_SCREEN_DESCRIPTOR part = {10, 90, 3, 28};
  Send(&part);
  ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  EXPECT_EQ(P().Console().Row(0).rfind("CALLER AREA", 0), 0u) << P().Console().Text();
  auto level = P().Console().Find("Widget Level");
  ASSERT_TRUE(level.has_value()) << P().Console().Text();
  EXPECT_GE(level->first, 10);
  EXPECT_GE(level->second, 3);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(P().Console().Row(row).find("Widget"), std::string::npos);
  Press(SCAN_ESC);
  ASSERT_TRUE(session->Finished());
  EXPECT_EQ(session->Result(), EFI_SUCCESS);
  EXPECT_EQ(P().Console().Row(0).rfind("CALLER AREA", 0), 0u);
}

// OVMF's front page and Device Manager at the 80 x 25 screen its boot
// manager application gives the browser: the page box ends before the key
// legend, the Device Manager's box lies whole over every other frame, and
// leaving it brings the front page back as it was.
TEST_F(SendFormScenario, OvmfFrontPageAndDeviceManagerAt80x25) {
  ASSERT_NO_FATAL_FAILURE(UseConsole(80, 25));
  std::vector<EFI_HII_HANDLE> handles;
  for (const char* file : {"front-page.hpk", "device-manager.hpk"}) {
    ASSERT_EQ(P().Hii()->ImportPackageListsFile(std::string(SB_OVMF_HII_FIXTURES) + "/" + file, owner.handle, &handles),
              EFI_SUCCESS);
  }
  EFI_HII_HANDLE front = handles.at(0);
  session = std::make_unique<host::Session>(P());
  session->Start([&] { return browser->SendForm(browser, &front, 1, nullptr, 0, nullptr, &request); }, host::Sec(5));
  ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  EXPECT_EQ(Picture(P().Console()), kFrontPage80x25);

  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(Picture(P().Console()), kDeviceManager80x25);

  Press(SCAN_ESC);
  Press(SCAN_UP);
  EXPECT_EQ(Picture(P().Console()), kFrontPage80x25);
  Press(SCAN_ESC);
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
}

// A boot manager's "Continue" entry: an action whose owner answers CHANGED
// with a request to leave. The browser is left at once, without a question
// (the owner decided), and SendForm returns to its caller; the same for a
// request to submit and leave.
TEST_F(SendFormScenario, OwnerExitRequestsFromAnActionLeaveTheBrowser) {
  constexpr EFI_QUESTION_ID kContinue = 0x30;
  Ifr ifr;
  ifr.FormSet(kMainSet, 1).Form(1, 2);
  ifr.Q(EFI_IFR_ACTION_OP, {.id = 0x31, .prompt = 4, .flags = EFI_IFR_FLAG_CALLBACK}, {0, 0}, false);
  ifr.Q(EFI_IFR_ACTION_OP, {.id = kContinue, .prompt = 3, .flags = EFI_IFR_FLAG_CALLBACK}, {0, 0}, false);
  ifr.End().End();
  EFI_HII_HANDLE front = Publish(
      PackageList({ifr.Package(), Strings({{1, u"Front"}, {2, u"Front Page"}, {3, u"Go On"}, {4, u"Stay"}})}, 3));
  for (EFI_BROWSER_ACTION_REQUEST asked : {EFI_BROWSER_ACTION_REQUEST_EXIT, EFI_BROWSER_ACTION_REQUEST_SUBMIT}) {
    SCOPED_TRACE(asked);
    owner.calls.clear();
    // CHANGING is not handled: the owner acts on CHANGED alone.
    owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, EFI_BROWSER_ACTION_REQUEST* r) {
      if (action == EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
      if (action == EFI_BROWSER_ACTION_CHANGED && question == kContinue) *r = asked;
      return EFI_SUCCESS;
    };
    session = std::make_unique<host::Session>(P());
    session->Start([&] { return browser->SendForm(browser, &front, 1, nullptr, 0, nullptr, &request); }, host::Sec(5));
    ASSERT_TRUE(session->Waiting()) << P().Console().Text();
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_TRUE(session->Waiting()) << "an entry without a request keeps the page";
    Press(SCAN_DOWN);
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    EXPECT_EQ(CountOf(EFI_BROWSER_ACTION_CHANGED, kContinue), 1u) << P().Console().Text();
    ASSERT_TRUE(session->Finished()) << P().Console().Text();
    EXPECT_EQ(session->Result(), EFI_SUCCESS);
    EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  }
}

// Entries that are not links, on a sub-page box drawn in one colour pair,
// show their focus by the marker before them, and the marker follows the
// focus.
TEST_F(SendFormScenario, FocusedEntryOnASubPageShowsItsMarker) {
  Ifr ifr;
  ifr.FormSet(kMainSet, 1).Form(1, 2).Ref({.id = 0, .prompt = 4}, 2).End();
  ifr.Form(2, 5);
  ifr.Q(EFI_IFR_ACTION_OP, {.id = 0x30, .prompt = 3}, {0, 0}, false);
  ifr.Q(EFI_IFR_ACTION_OP, {.id = 0x31, .prompt = 6}, {0, 0}, false);
  ifr.End().End();
  EFI_HII_HANDLE own = Publish(PackageList({ifr.Package(), Strings({{1, u"Widgets"},
                                                                    {2, u"Widget Setup"},
                                                                    {3, u"Widget Level"},
                                                                    {4, u"More Widgets"},
                                                                    {5, u"Other Widgets"},
                                                                    {6, u"Other Switch"}})},
                                           3));
  session = std::make_unique<host::Session>(P());
  session->Start([&] { return browser->SendForm(browser, &own, 1, nullptr, 0, nullptr, &request); }, host::Sec(5));
  ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(Shows("\u25BAWidget Level")) << P().Console().Text();
  EXPECT_TRUE(Shows(" Other Switch"));
  Press(SCAN_DOWN);
  EXPECT_TRUE(Shows(" Widget Level")) << P().Console().Text();
  EXPECT_TRUE(Shows("\u25BAOther Switch"));
  EXPECT_FALSE(Shows("\u25BAWidget Level"));
}

}  // namespace
