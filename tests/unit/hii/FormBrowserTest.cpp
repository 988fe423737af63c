// The form browser protocol and the driver callbacks, with a fake form-set
// owner whose EFI_HII_CONFIG_ACCESS_PROTOCOL is a real protocol table on a
// driver handle of the host platform.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/ValueCache.h"
#include "tests/unit/hii/FormScanFixture.h"
#include "uefi/DevicePath.h"

namespace formtest {
namespace {

// kSet names the form set and kStore its buffer store; kGroup is the refresh event group and
// kVendor the vendor node of the owner's device path.
const EFI_GUID kSet = {0x3a2b3c4d, 0x1111, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
const EFI_GUID kStore = {0x5e7a0003, 0x3333, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 9}};
const EFI_GUID kGroup = {0x6e7a0004, 0x4444, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 1}};
const EFI_GUID kVendor = {0x7e7a0005, 0x5555, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 2}};

// One call to the owner's Callback, with its value reduced as Callback does below so that cases
// can compare calls exactly.
struct Call {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  UINT8 type;
  UINT64 value;
  bool operator==(const Call&) const = default;
};

// The owner of the form set: a 4-byte buffer store answered through the
// platform's routing, and a Callback that records what it is told.
struct OwnerDriver {
  // The initialiser order fills the protocol's ExtractConfig, RouteConfig and Callback members.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, Callback};
  std::vector<uint8_t> path;
  EFI_HANDLE handle = nullptr;
  // The owner's copy of the store; it starts as 1 2 3 4 unless a test replaces it before Enter.
  std::vector<uint8_t> buffer{1, 2, 3, 4};
  // Each configuration string Route accepted, recorded before it is written into buffer.
  std::vector<std::u16string> routed;
  std::vector<Call> calls;
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_BROWSER_ACTION_REQUEST*)> onCall;
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, UINT8, EFI_IFR_TYPE_VALUE*)> onValue;
  // The EFIAPI entry points get only the protocol pointer, so they find the test's owner through
  // this static, which SetUp sets.
  static OwnerDriver* current;

  // When set, the owner keeps the store under this name instead of the
  // one its forms declare, and refuses requests naming another.
  std::u16string ownName;

  // Two lowercase digits per byte in memory order, for example {0x7f, 0xff} becomes 7fff.
  static std::u16string Hex(const uint8_t* bytes, size_t size) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (size_t i = 0; i < size; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
  }
  // Each name character goes out as its high byte then its low byte, so "Own" becomes
  // 004f0077006e, and the GUID bytes are printed in memory order.
  std::u16string OwnHeader() const {
    std::u16string name;
    for (char16_t c : ownName) {
      uint8_t be[2] = {uint8_t(c >> 8), uint8_t(c)};
      name += Hex(be, 2);
    }
    return u"GUID=" + Hex(reinterpret_cast<const uint8_t*>(&kStore), 16) + u"&NAME=" + name + u"&PATH=" +
           Hex(path.data(), path.size());
  }
  // A text that does not start with OwnHeader is refused, and so is a null text, but only when
  // ownName is set; rfind(..., 0) == 0 is a prefix test.
  bool Refuses(const CHAR16* text) const {
    return !ownName.empty() && (text == nullptr || std::u16string(text).rfind(OwnHeader(), 0) != 0);
  }

  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* request, EFI_STRING* progress,
                                   EFI_STRING* results) {
    std::u16string everything;
    // With its own name set, a null request means the whole store, so a request for all 4 bytes
    // under the owner's header is built; the local string lives until BlockToConfig returns.
    if (request == nullptr && !current->ownName.empty()) {
      everything = current->OwnHeader() + u"&OFFSET=0&WIDTH=4";
      request = everything.c_str();
    } else if (current->Refuses(request)) {
      return EFI_NOT_FOUND;
    }
    *progress = const_cast<EFI_STRING>(request);
    EFI_STRING p = nullptr;
    return Driver.HiiConfigRouting->BlockToConfig(Driver.HiiConfigRouting, request, current->buffer.data(),
                                                  current->buffer.size(), results, &p);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* config, EFI_STRING* progress) {
    // A refused string never reaches routed or the buffer.
    if (current->Refuses(config)) return EFI_NOT_FOUND;
    current->routed.push_back(config);
    // The buffer size is passed in as the capacity ConfigToBlock may write.
    UINTN size = current->buffer.size();
    return Driver.HiiConfigRouting->ConfigToBlock(Driver.HiiConfigRouting, config, current->buffer.data(), &size,
                                                  progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION action,
                                    EFI_QUESTION_ID question, UINT8 type, EFI_IFR_TYPE_VALUE* value,
                                    EFI_BROWSER_ACTION_REQUEST* request) {
    // The whole 64-bit union is read; the two lines below clear what a narrower type does not
    // carry: nothing at all for UNDEFINED, and only the low byte for NUM_SIZE_8.
    current->calls.push_back({action, question, type, value != nullptr ? value->u64 : 0});
    if (type == EFI_IFR_TYPE_UNDEFINED) current->calls.back().value = 0;
    if (type == EFI_IFR_TYPE_NUM_SIZE_8) current->calls.back().value &= 0xFF;
    // onValue, when set, takes precedence over onCall and sees the value; onCall sees the action
    // request instead.
    if (current->onValue) return current->onValue(action, type, value);
    return current->onCall ? current->onCall(action, request) : EFI_SUCCESS;
  }
};
OwnerDriver* OwnerDriver::current = nullptr;

// The event only has to signal kGroup; its own notify function does nothing.
VOID EFIAPI Nothing(EFI_EVENT, VOID*) {}

// Form 1: an interactive numeric (byte 0), a REF to form 2; form 2: a
// checkbox (byte 1) refreshed by an event group, a REF back to form 1.
Ifr OwnerForms() {
  Ifr ifr;
  // Questions refer to the store as 1, four bytes wide; BrowserCallback below finds it as kStore
  // named Cfg.
  ifr.FormSet(kSet, 0x10).VarStore(kStore, 1, 4, "Cfg").Form(1, 0x20);
  // The callback flag makes changes to the numeric reach the owner's Callback.
  ifr.Numeric({.id = 0x10, .varStore = 1, .offset = 0, .flags = EFI_IFR_FLAG_CALLBACK}, EFI_IFR_NUMERIC_SIZE_1, 0, 9)
      .End();
  ifr.Ref({.id = 0x12, .prompt = 0x21}, 2);
  ifr.Q(EFI_IFR_STRING_OP, {.id = 0x14, .varStore = 1, .offset = 2}, {0, 1, 0}, false);  // one character
  ifr.Q(EFI_IFR_ACTION_OP, {.id = 0x15}, {0x77, 0}, false);                              // QuestionConfig 0x77
  ifr.End();
  ifr.Form(2, 0x22);
  // The checkbox keeps byte 1 of the store and also carries the callback flag.
  ifr.Checkbox({.id = 0x11, .varStore = 1, .offset = 1, .flags = EFI_IFR_FLAG_CALLBACK}, 0, true);
  std::vector<uint8_t> group(16);
  std::memcpy(group.data(), &kGroup, 16);
  // The refresh-id opcode with kGroup makes a signal of that group reread the checkbox while form
  // 2 is current.
  ifr.Op(EFI_IFR_REFRESH_ID_OP, group).End();
  ifr.Ref({.id = 0x13, .prompt = 0x23}, 1);
  ifr.End();
  ifr.End();
  return ifr;
}

class FormBrowserTest : public FormScanFixture {
 protected:
  void SetUp() override {
    FormScanFixture::SetUp();
    // current must be set before the package list is added or anything else can reach the owner's
    // entry points.
    OwnerDriver::current = &owner;
    Driver.ImageHandle = platform.FirmwareImageHandle();
    // Vendor hardware node + end node.
    owner.path = {1, 4, 20, 0};
    owner.path.insert(owner.path.end(), reinterpret_cast<const uint8_t*>(&kVendor),
                      reinterpret_cast<const uint8_t*>(&kVendor) + 16);
    owner.path.insert(owner.path.end(), {0x7f, 0xff, 4, 0});
    // Both protocols share the handle, so a browser holding the package list's driver handle finds
    // the config access table there, and the path supplies the PATH= part of the owner's header.
    ASSERT_EQ(platform.BootServices()->InstallMultipleProtocolInterfaces(
                  &owner.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, owner.path.data(),
                  &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &owner.access, nullptr),
              EFI_SUCCESS);
    // owner.handle is given as the driver handle so that the form set is tied to the owner.
    std::vector<uint8_t> list = PackageList({OwnerForms().Package(), Strings({{1, u"x"}})}, 1);
    ASSERT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), owner.handle, &hii),
        EFI_SUCCESS);
    // The image's fixed variables come first, so the form set's stores are
    // configuration stores.
    TestImage image;
    image.variables.resize(kFixedVariableCount);
    // The fixed variables are named 'a', 'b' and so on.
    for (size_t i = 0; i < image.variables.size(); ++i) image.variables[i].Name[0] = CHAR16(u'a' + i);
    UseImage(image);
    mark = platform.Pool().Mark();
  }
  void TearDown() override {
    CloseRefreshEvents(0);
    ReleaseValueCache();
    FormScanFixture::TearDown();
  }
  // LoadValueCache reads the store through the owner's Extract, so changes to owner.buffer or
  // ownName must come before Enter.
  void Enter() {
    ASSERT_EQ(Build(), EFI_SUCCESS);
    ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  }
  // On page 1 index 0 is the numeric 0x10, index 2 the string 0x14 and index 3 the action 0x15.
  const ControlRecord* Control(UINTN page, UINTN index) { return ControlOf(FormPage(page), index); }
  // All questions use store 1, so the numeric's variable index serves for every question.
  UINT32 StoreIndex() { return Control(1, 0)->Variable; }

  OwnerDriver owner;
  EFI_HII_HANDLE hii = nullptr;
};

TEST_F(FormBrowserTest, Changing_OwnerSeesChangingThenChangedWithTheCacheValue) {
  Enter();
  const UINT8 five = 5;
  ASSERT_EQ(SetValue(StoreIndex(), 0, 1, &five), EFI_SUCCESS);
  ASSERT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 0)), EFI_SUCCESS);
  EXPECT_EQ(owner.calls, (std::vector<Call>{{EFI_BROWSER_ACTION_CHANGING, 0x10, EFI_IFR_TYPE_NUM_SIZE_8, 5},
                                            {EFI_BROWSER_ACTION_CHANGED, 0x10, EFI_IFR_TYPE_NUM_SIZE_8, 5}}));

  // A CHANGING the owner refuses is not followed by CHANGED; FORM_DISCARD
  // neither. One it does not handle (EFI_UNSUPPORTED) refuses nothing.
  struct Case {
    EFI_STATUS status;
    EFI_BROWSER_ACTION_REQUEST request;
    size_t calls;
  };
  // ACCESS_DENIED yields one call and is returned; UNSUPPORTED still yields CHANGED; a
  // FORM_DISCARD request stops CHANGED although the status is success.
  for (const Case& c : {Case{EFI_ACCESS_DENIED, 0, 1}, Case{EFI_UNSUPPORTED, 0, 2},
                        Case{EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, 1},
                        Case{EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE, 2}}) {
    owner.calls.clear();
    // The lambda captures c by reference; it is only called within the iteration that owns c.
    owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_BROWSER_ACTION_REQUEST* r) {
      if (action == EFI_BROWSER_ACTION_CHANGING) *r = c.request;
      return action == EFI_BROWSER_ACTION_CHANGING ? c.status : EFI_SUCCESS;
    };
    EXPECT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 0)), c.status);
    EXPECT_EQ(owner.calls.size(), c.calls);
  }
}

TEST_F(FormBrowserTest, StringQuestion_OwnerSeesTheTextAsATemporaryStringAndItsAnswerEntersTheCache) {
  Enter();
  const CHAR16 typed = u'Q';
  // The typed character fills bytes 2 and 3 of the store as one CHAR16.
  ASSERT_EQ(SetValue(StoreIndex(), 2, 2, &typed), EFI_SUCCESS);
  EFI_STRING_ID passed = 0;
  std::u16string seen;
  // The owner reads the text it was given and answers with its own.
  owner.onValue = [&](EFI_BROWSER_ACTION action, UINT8 type, EFI_IFR_TYPE_VALUE* value) {
    if (action != EFI_BROWSER_ACTION_CHANGING || type != EFI_IFR_TYPE_STRING) return EFI_SUCCESS;
    passed = value->string;
    CHAR16* text = GetHiiString(hii, value->string, nullptr);
    seen = text != nullptr ? text : u"<none>";
    FreeAndClear(&text);
    EFI_STRING_ID answer = 0;
    EFI_STATUS status = Driver.HiiString->NewString(Driver.HiiString, hii, &answer, "en-US", nullptr, u"Z", nullptr);
    value->string = answer;
    return status;
  };
  ASSERT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 2)), EFI_SUCCESS);
  EXPECT_EQ(seen, u"Q");
  // The owner's "Z" lands as 'Z' in byte 2 and 0 in byte 3.
  EXPECT_EQ(CachedValue(StoreIndex())[2], 'Z');
  EXPECT_EQ(CachedValue(StoreIndex())[3], 0);
  // The temporary string is emptied afterwards.
  CHAR16* left = GetHiiString(hii, passed, "en-US");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(std::u16string(left), u"");
  FreeAndClear(&left);
}

TEST_F(FormBrowserTest, Action_OwnerGetsTheQuestionConfigToken) {
  Enter();
  ASSERT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 3)), EFI_SUCCESS);
  // The action question passes its QuestionConfig string id, 0x77, as the value.
  EXPECT_EQ(owner.calls, (std::vector<Call>{{EFI_BROWSER_ACTION_CHANGING, 0x15, EFI_IFR_TYPE_ACTION, 0x77},
                                            {EFI_BROWSER_ACTION_CHANGED, 0x15, EFI_IFR_TYPE_ACTION, 0x77}}));
}

TEST_F(FormBrowserTest, FormOpenRetrieveAndClose_InOrderWithTheirTypes) {
  Enter();
  NotifyFormOpen(2);
  RetrievePass();
  NotifyFormClose(2);
  // Opening and closing form 2 report its checkbox 0x11 with no value. Retrieve covers both
  // callback questions: the numeric with byte 0, that is 1, and the checkbox as boolean 1,
  // although its store byte 1 holds 2.
  EXPECT_EQ(owner.calls, (std::vector<Call>{{EFI_BROWSER_ACTION_FORM_OPEN, 0x11, EFI_IFR_TYPE_UNDEFINED, 0},
                                            {EFI_BROWSER_ACTION_RETRIEVE, 0x10, EFI_IFR_TYPE_NUM_SIZE_8, 1},
                                            {EFI_BROWSER_ACTION_RETRIEVE, 0x11, EFI_IFR_TYPE_BOOLEAN, 1},
                                            {EFI_BROWSER_ACTION_FORM_CLOSE, 0x11, EFI_IFR_TYPE_UNDEFINED, 0}}));
}

TEST_F(FormBrowserTest, BrowserCallback_OnlyInsideACallbackReadsAndWritesTheCachedStore) {
  Enter();
  UINTN size = 0;
  // Outside a driver callback BrowserCallback refuses any request.
  EXPECT_EQ(FormBrowser2.BrowserCallback(&FormBrowser2, &size, nullptr, TRUE, nullptr, nullptr), EFI_UNSUPPORTED);

  std::u16string seen;
  EFI_STATUS retrieveStatus = EFI_NOT_STARTED, setStatus = EFI_NOT_STARTED, smallStatus = EFI_NOT_STARTED;
  UINTN needed = 0;
  owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_BROWSER_ACTION_REQUEST*) {
    if (action != EFI_BROWSER_ACTION_CHANGING) return EFI_SUCCESS;
    CHAR16 tiny[2];
    needed = sizeof tiny;
    smallStatus = FormBrowser2.BrowserCallback(&FormBrowser2, &needed, tiny, TRUE, nullptr, nullptr);
    std::vector<CHAR16> text(256);
    UINTN bytes = text.size() * 2;
    retrieveStatus = FormBrowser2.BrowserCallback(&FormBrowser2, &bytes, text.data(), TRUE, &kStore, u"Cfg");
    seen = text.data();
    CHAR16 update[] = u"OFFSET=0&WIDTH=4&VALUE=0a0b0c0d";
    bytes = sizeof update;
    // A null GUID and name address the store of the question in the callback; VALUE=0a0b0c0d is
    // written lowest byte first, giving 0d 0c 0b 0a in the cache.
    setStatus = FormBrowser2.BrowserCallback(&FormBrowser2, &bytes, update, FALSE, nullptr, nullptr);
    return EFI_SUCCESS;
  };
  ASSERT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 0)), EFI_SUCCESS);
  EXPECT_EQ(smallStatus, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, (seen.size() + 1) * 2);
  EXPECT_EQ(retrieveStatus, EFI_SUCCESS);
  // The cached bytes 1 2 3 4 come back highest byte first.
  EXPECT_EQ(seen, u"OFFSET=0&WIDTH=4&VALUE=04030201");
  EXPECT_EQ(setStatus, EFI_SUCCESS);
  Span<const UINT8> now = CachedValue(StoreIndex());
  EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.end()), (std::vector<uint8_t>{0x0d, 0x0c, 0x0b, 0x0a}));
  // An unknown store.
  owner.onCall = [&](EFI_BROWSER_ACTION, EFI_BROWSER_ACTION_REQUEST*) {
    CHAR16 text[64];
    UINTN bytes = sizeof text;
    // kGroup names no store of this form set.
    retrieveStatus = FormBrowser2.BrowserCallback(&FormBrowser2, &bytes, text, TRUE, &kGroup, u"Cfg");
    return EFI_SUCCESS;
  };
  ASSERT_EQ(CallDriverCallback(BrowserAction::Retrieve, Control(1, 0)), EFI_SUCCESS);
  EXPECT_EQ(retrieveStatus, EFI_NOT_FOUND);
}

// An owner that keeps its store under a name of its own (not the one its
// forms declare) is read and written under the header it answers with.
TEST_F(FormBrowserTest, OwnStoreName_ReadAndWrittenUnderTheOwnersHeader) {
  // Set before Enter so the first load already meets an owner that refuses requests naming "Cfg".
  owner.ownName = u"Own";
  owner.buffer = {9, 8, 7, 6};
  Enter();
  Span<const UINT8> read = CachedValue(StoreIndex());
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), (std::vector<uint8_t>{9, 8, 7, 6}));
  const UINT8 block[4] = {1, 2, 3, 4};
  ASSERT_EQ(WriteStore(StoreIndex(), block, 4), EFI_SUCCESS);
  EXPECT_EQ(owner.buffer, (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(owner.routed.size(), 1u);
  // The single write went out under the owner's own header, not the declared store name.
  EXPECT_EQ(owner.routed[0].rfind(owner.OwnHeader(), 0), 0u);
}

TEST_F(FormBrowserTest, BrowserResults_MalformedBlocksAreRefused) {
  struct Case {
    std::u16string text;
    UINTN maxChars;  // 0 = the text and its terminator
    EFI_STATUS status;
    std::vector<uint8_t> block;
  };
  // A maxChars of 0 stands for the text plus its terminator. A block is WIDTH bytes with the VALUE
  // bytes in reverse digit order and zeros after, so WIDTH=3 with 0201 gives 1 2 0. WIDTH=0 is
  // refused, and so is 10000, hex for 65536, as is a limit of 10 characters that ends before the
  // terminator.
  const std::vector<Case> cases = {
      {u"OFFSET=0&WIDTH=3&VALUE=0201", 0, EFI_SUCCESS, {1, 2, 0}},
      {u"&WIDTH=2&VALUE=", 0, EFI_SUCCESS, {0, 0}},
      {u"&WIDTH=1&VALUE=0201", 0, EFI_INVALID_PARAMETER, {}},  // wider than its width
      {u"&VALUE=01", 0, EFI_INVALID_PARAMETER, {}},
      {u"&WIDTH=0&VALUE=", 0, EFI_INVALID_PARAMETER, {}},
      {u"&WIDTH=10000&VALUE=01", 0, EFI_INVALID_PARAMETER, {}},  // bigger than any store
      {u"&WIDTH=1&VALUE=01", 10, EFI_INVALID_PARAMETER, {}},     // not terminated in time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    UINT8* block = nullptr;
    UINTN size = 0;
    EXPECT_EQ(ParseBrowserResults(c.text.c_str(), c.maxChars != 0 ? c.maxChars : c.text.size() + 1, &block, &size),
              c.status);
    // On failure block stays null and size 0, which compares equal to an empty block.
    EXPECT_EQ(std::vector<uint8_t>(block, block + size), c.block);
    FreeAndClear(&block);
  }
}

TEST_F(FormBrowserTest, SendForm_RefusedInsideACallbackAndBuildsTablesFromItsHandlesOnly) {
  Enter();
  EFI_STATUS nested = EFI_NOT_STARTED;
  owner.onCall = [&](EFI_BROWSER_ACTION, EFI_BROWSER_ACTION_REQUEST*) {
    nested = FormBrowser2.SendForm(&FormBrowser2, &hii, 1, nullptr, 0, nullptr, nullptr);
    return EFI_SUCCESS;
  };
  ASSERT_EQ(CallDriverCallback(BrowserAction::Retrieve, Control(1, 0)), EFI_SUCCESS);
  EXPECT_EQ(nested, EFI_UNSUPPORTED);
  // Tables and cache from Enter are dropped so SendForm below starts from nothing built.
  ReleaseValueCache();
  ReleaseFormTables();
  // The POST wait and the boot menu own the console.
  for (UINT64 phase : {3, 6}) {
    Driver.BootPhase = phase;
    EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, &hii, 1, nullptr, 0, nullptr, nullptr), EFI_UNSUPPORTED) << phase;
  }
  // Driver is shared by every test, so the boot phase goes back to 0 before the calls that expect
  // SendForm to proceed.
  Driver.BootPhase = 0;

  EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, &hii, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_HII_HANDLE noForms = Add(PackageList({Strings({{1, u"x"}})}, 3));
  EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, &noForms, 1, nullptr, 0, nullptr, nullptr), EFI_NOT_FOUND);
  // A form set none of the handles holds, or a form it does not have:
  // nothing is shown and everything SendForm built is released again.
  EFI_BROWSER_ACTION_REQUEST request = 99;
  EFI_GUID other = kStore;
  EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, &hii, 1, &other, 0, nullptr, &request), EFI_NOT_FOUND);
  EXPECT_EQ(FormBrowser2.SendForm(&FormBrowser2, &hii, 1, nullptr, 0x77, nullptr, &request), EFI_NOT_FOUND);
  // SendForm sets a given action request to NONE even when it shows nothing.
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(ActiveFormTables, nullptr);
  EXPECT_FALSE(ValueCacheLoaded());
  EXPECT_FALSE(BrowserRun.SetupRunning);
}

TEST_F(FormBrowserTest, FormSubmitExit_WritesEachStoreOnceThroughACycleOfPages) {
  Enter();
  const UINT8 values[2] = {7, 1};
  ASSERT_EQ(SetValue(StoreIndex(), 0, 2, values), EFI_SUCCESS);
  BrowserRun.CurrentPage = 1;
  owner.onCall = [&](EFI_BROWSER_ACTION action, EFI_BROWSER_ACTION_REQUEST* r) {
    // The request on CHANGED has the browser submit the cache and leave the form.
    if (action == EFI_BROWSER_ACTION_CHANGED) *r = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    return EFI_SUCCESS;
  };
  ASSERT_EQ(CallDriverCallback(BrowserAction::Changing, Control(1, 0)), EFI_SUCCESS);
  // The forms reach each other through REFs, forming a cycle, yet the store was routed only once,
  // writing 7 1 over the first two bytes.
  ASSERT_EQ(owner.routed.size(), 1u);
  EXPECT_EQ(owner.buffer, (std::vector<uint8_t>{7, 1, 3, 4}));
  EXPECT_TRUE(BrowserRun.FormExitRequested);

  // FORM_DISCARD puts the stored values back into the cache.
  const UINT8 edited = 9;
  ASSERT_EQ(SetValue(StoreIndex(), 0, 1, &edited), EFI_SUCCESS);
  ExecuteActionRequest(EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD);
  // Discarding reloads the cache from the owner's buffer, so the edited 9 becomes 7 again.
  EXPECT_EQ(CachedValue(StoreIndex())[0], 7);
}

TEST_F(FormBrowserTest, RefreshGroup_SignalRereadsTheValueAndAsksTheOwner) {
  Enter();
  // Form 2 holds the checkbox with the refresh group, so arming there covers kGroup.
  BrowserRun.CurrentPage = 2;
  ArmRefreshEvents();
  // The store changes behind the cache, so only a reread can bring 0 into byte 1.
  owner.buffer[1] = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(platform.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &kGroup, &event),
            EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices()->SignalEvent(event), EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices()->CloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(CachedValue(StoreIndex())[1], 0);
  EXPECT_EQ(owner.calls, (std::vector<Call>{{EFI_BROWSER_ACTION_RETRIEVE, 0x11, EFI_IFR_TYPE_BOOLEAN, 0}}));
  EXPECT_TRUE(BrowserRun.RedrawRequested);
}

}  // namespace
}  // namespace formtest
