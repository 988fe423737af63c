// The driver's entry on the host platform: the start-up sequence, its failure
// paths, the console watches and the choice of the graphics output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/DriverEntry.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/core/SubsystemServices.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tools/ffspack/FfsBuilder.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

using coretest::DriverHarness;

// A subtype GUID other than the setup-data section's, used for foreign freeform sections and as a
// second protocol on a foreign handle.
const EFI_GUID kOtherSubtype = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

std::vector<EFI_HANDLE> HandlesWith(DriverHarness& d, const EFI_GUID& guid) {
  return d.platform.Protocols().HandlesWith(guid);
}

TEST(DriverEntry, StartsAndInstallsBothProtocolsOnOneHandle) {
  DriverHarness d;
  // The Setup bytes count up from 0 and wrap at 256, so an entry copied from the wrong offset or
  // cut short fails the byte-wise compare below.
  std::vector<uint8_t> setup(469);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = uint8_t(i);
  // Attributes 7 are non-volatile, boot service and runtime access.
  d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, setup);
  // 129 bytes of 0x5A for ORBLUMSetup; the test expects them as cache entry 5.
  d.platform.Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, std::vector<uint8_t>(129, 0x5A));
  // A form browser of another driver, installed before the entry.
  EFI_FORM_BROWSER2_PROTOCOL foreign{};
  EFI_HANDLE foreignHandle = nullptr;
  d.platform.BootServices()->InstallProtocolInterface(&foreignHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, &foreign);

  ASSERT_EQ(d.Start(), EFI_SUCCESS);

  auto post = HandlesWith(d, kPostScreenProtocolGuid);
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0], Driver.PostScreenHandle);
  // One browser handle, the post screen handle with FormBrowser2 as its interface: the foreign
  // instance installed above must no longer be found.
  auto browsers = HandlesWith(d, EFI_FORM_BROWSER2_PROTOCOL_GUID);
  ASSERT_EQ(browsers.size(), 1u) << "only the driver's own form browser remains";
  EXPECT_EQ(browsers[0], Driver.PostScreenHandle);
  EXPECT_EQ(d.platform.Protocols().Get(browsers[0], EFI_FORM_BROWSER2_PROTOCOL_GUID), &FormBrowser2);

  auto* protocol = static_cast<POST_SCREEN_PROTOCOL*>(d.platform.Protocols().Get(post[0], kPostScreenProtocolGuid));
  // A freshly started driver reports boot phase 0 through its protocol.
  EXPECT_EQ(protocol->GetBootPhase(), 0u);
  EXPECT_EQ(d.hii.registrations, 1) << "the driver's own package list is registered";
  EXPECT_NE(Driver.OwnHiiHandle, nullptr);

  // Screen images: the working one cleared with attribute 7, the shadow zeroed.
  ASSERT_NE(Screen.Buffer, nullptr);
  ASSERT_NE(Screen.Shadow, nullptr);
  EXPECT_EQ(Screen.Buffer->Signature, kScreenBufferSignature);
  // Single cells stand for the whole buffers: an attribute of 7, a space as the first character
  // and a zero in the shadow.
  EXPECT_EQ(Screen.Buffer->Attributes[3099], 7);
  EXPECT_EQ(Screen.Buffer->Characters[0], u' ');
  EXPECT_EQ(Screen.Shadow->Characters[1234], 0);
  EXPECT_EQ(Screen.Post.BottomRow, 24) << "DriverInitHook ran";

  // Every variable of the image was read into the cache.
  ASSERT_EQ(ValueCacheCount(), 27u);  // the 26 fixed stores and the board forms' ExitActions
  // Entry 0 is the Setup store read whole: its size and every byte match the variable put above.
  ASSERT_EQ(CachedValue(0).size(), 469u);
  EXPECT_EQ(std::memcmp(CachedValue(0).data(), setup.data(), 469), 0);
  EXPECT_EQ(CachedValue(5).size(), 129u);
  // No variable backs entry 7 in this setup; it is still present with size 0, so the count above
  // includes it.
  EXPECT_EQ(CachedValue(7).size(), 0u) << "a missing store gives an empty entry";

  ASSERT_NE(PostScreen.ProgressBar, nullptr);
  EXPECT_FALSE(PostScreen.ProgressBar->Active);
  // The test expects the loaded setup image's screen record to hold 4 for the title token and 5
  // for the version token.
  EXPECT_EQ(SetupImage.Tables.ScreenRecord[kScreenTitleToken], 4);
  EXPECT_EQ(SetupImage.Tables.ScreenRecord[kScreenVersionToken], 5);
}

// The driver's own package list, published on its image handle as the image
// loader does, registered with the platform's HII and read back per language.
TEST(DriverEntry, RegistersItsOwnStringPackage) {
  DriverHarness d;
  d.platformHii = true;
  d.packageList = kDriverStringPackage;
  // PlatformLang is a NUL-terminated ASCII tag; de-DE makes German the current language used when
  // the language argument below is null.
  d.platform.Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, {'d', 'e', '-', 'D', 'E', 0});
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  ASSERT_NE(Driver.OwnHiiHandle, nullptr);
  // Copies the string before freeing it, and turns a null result into <null> so a failed lookup
  // shows in the expectation's message.
  auto text = [](const CHAR8* language) {
    CHAR16* title = GetHiiString(kOwnHiiHandle, STR_SETUP_TITLE, language);
    std::u16string copy = title != nullptr ? title : u"<null>";
    FreeAndClear(&title);
    return copy;
  };
  EXPECT_EQ(text("en-US"), u"Quenby Setup Utility");
  EXPECT_EQ(text("fr-FR"), u"Utilitaire de configuration Quenby");
  EXPECT_EQ(text("ja-JP"), u"Quenby セットアップ ユーティリティ");
  EXPECT_EQ(text(nullptr), u"Quenby Setup-Dienstprogramm") << "the current language";
  EXPECT_EQ(text("xx-XX"), u"Quenby Setup Utility") << "English for a language the package lacks";
  // A bare primary tag, as some platforms keep in "PlatformLang", takes the
  // package's language with that primary tag.
  EXPECT_EQ(text("en"), u"Quenby Setup Utility");
  EXPECT_EQ(text("fr"), u"Utilitaire de configuration Quenby");
}

// The image started a second time while the first copy runs (a platform
// that loads it itself and also lets its dispatcher find the file): the
// second copy stops at once and the first keeps its protocols and texts.
TEST(DriverEntry, ASecondCopyDoesNotStartBesideTheRunningOne) {
  DriverHarness d;
  d.platformHii = true;
  d.packageList = kDriverStringPackage;
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  // The handles are kept to prove the second entry touched neither.
  EFI_HANDLE postHandle = Driver.PostScreenHandle;
  EFI_HII_HANDLE own = Driver.OwnHiiHandle;
  // The address of a local int gives the second copy an image handle distinct from the first.
  int second = 0;
  // The second entry must return EFI_ALREADY_STARTED while the protocol lists, the HII handle and
  // the registered strings stay as the first copy left them.
  EXPECT_EQ(DriverEntry(&second, d.platform.SystemTable()), EFI_ALREADY_STARTED);
  EXPECT_EQ(HandlesWith(d, kPostScreenProtocolGuid), std::vector<EFI_HANDLE>{postHandle});
  EXPECT_EQ(HandlesWith(d, EFI_FORM_BROWSER2_PROTOCOL_GUID), std::vector<EFI_HANDLE>{postHandle});
  EXPECT_EQ(Driver.OwnHiiHandle, own);
  CHAR16* title = GetHiiString(kOwnHiiHandle, STR_SETUP_TITLE, "en-US");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::u16string(title), u"Quenby Setup Utility");
  FreeAndClear(&title);
}

TEST(DriverEntry, TakesTheFirstMatchingFreeformSectionAtAnyInstance) {
  const auto image = coretest::BoardSetupData();
  auto second = image;
  second[0x14] ^= 0xFF;  // another root GUID tells the two images apart
  // match is the wanted section, later a valid setup-data section with a different root GUID, and
  // other a foreign subtype with three bytes.
  const auto match = coretest::FreeformSection(kSetupDataSectionGuid, image);
  const auto later = coretest::FreeformSection(kSetupDataSectionGuid, second);
  const auto other = coretest::FreeformSection(kOtherSubtype, {1, 2, 3});
  // Each layout puts match as the first setup-data section after zero, one or two foreign ones,
  // with later behind it; match must win every time.
  const std::vector<std::vector<std::vector<uint8_t>>> layouts = {
      {match, later},
      {other, match, later},
      {other, other, match, other, later},
  };
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(i);
    DriverHarness d;
    // resize(2) drops the harness's default setup-data section at index 2, so only the layout's
    // sections follow the first two.
    d.sections.resize(2);
    d.sections.insert(d.sections.end(), layouts[i].begin(), layouts[i].end());
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    // The 16 bytes at offset 0x14 differ between the two images, so this compare tells match from
    // later.
    EXPECT_EQ(std::memcmp(SetupImage.Tables.Image + 0x14, image.data() + 0x14, 16), 0);
    // The foreign sections read on the way were freed.
    for (const auto& block : d.platform.Pool().Live(d.mark)) EXPECT_NE(block.size, 16u + 3u);
  }
}

// One failure of the entry: a trace label, the status the entry must return, and a hook that sets
// the harness up to fail before Start.
struct FailureCase {
  const char* what;
  EFI_STATUS expected;
  std::function<void(DriverHarness&)> arrange;
};

// The runtime GetVariable, failing for "Setup".
EFI_STATUS(EFIAPI* realGetVariable)(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, VOID*);
// Fails every read of a variable named Setup, whatever its GUID, and forwards all others to the
// saved real service; realGetVariable must be saved before this is swapped in.
EFI_STATUS EFIAPI FailingGetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                     VOID* data) {
  if (std::u16string(name) == u"Setup") return EFI_DEVICE_ERROR;
  return realGetVariable(name, guid, attributes, size, data);
}

// RegisterProtocolNotify, failing for the graphics-output watch of
// ChooseActiveGop (the second registration for that protocol).
EFI_STATUS(EFIAPI* realRegister)(const EFI_GUID*, EFI_EVENT, VOID**);
// Counts graphics output registrations; its case resets it to 0 so that only the second one in
// that entry fails.
int graphicsRegistrations;
EFI_STATUS EFIAPI FailingRegister(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  // Registrations for other protocols, and the first graphics one, pass through to the saved real
  // service.
  if (*protocol == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID && ++graphicsRegistrations == 2) return EFI_OUT_OF_RESOURCES;
  return realRegister(protocol, event, registration);
}

TEST(DriverEntry, FailuresEndTheEntryWithTheirStatusAndLeaveNothingInstalled) {
  const FailureCase cases[] = {
      {"no HII font", EFI_NOT_FOUND, [](DriverHarness& d) { d.missingHii = &EFI_HII_FONT_PROTOCOL_GUID; }},
      {"no HII string", EFI_NOT_FOUND, [](DriverHarness& d) { d.missingHii = &EFI_HII_STRING_PROTOCOL_GUID; }},
      {"no config routing", EFI_NOT_FOUND,
       [](DriverHarness& d) { d.missingHii = &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID; }},
      {"no setup-data section", EFI_NOT_FOUND, [](DriverHarness& d) { d.sections.resize(2); }},
      {"only foreign freeform sections", EFI_NOT_FOUND,
       [](DriverHarness& d) { d.sections[2] = coretest::FreeformSection(kOtherSubtype, coretest::BoardSetupData()); }},
      {"damaged setup data", EFI_VOLUME_CORRUPTED,
       [](DriverHarness& d) {
         // Setup data cut to 0x30 bytes makes the entry report EFI_VOLUME_CORRUPTED.
         auto image = coretest::BoardSetupData();
         image.resize(0x30);
         d.sections[2] = coretest::FreeformSection(kSetupDataSectionGuid, image);
       }},
      {"variable read failure", EFI_DEVICE_ERROR,
       [](DriverHarness& d) {
         realGetVariable = d.platform.RuntimeServices()->GetVariable;
         d.platform.RuntimeServices()->GetVariable = FailingGetVariable;
         // Setup is put so the read would otherwise succeed; only the swapped GetVariable makes it
         // fail.
         d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, std::vector<uint8_t>(469));
       }},
      {"graphics watch cannot be armed", EFI_OUT_OF_RESOURCES,
       [](DriverHarness& d) {
         graphicsRegistrations = 0;
         realRegister = d.platform.BootServices()->RegisterProtocolNotify;
         d.platform.BootServices()->RegisterProtocolNotify = FailingRegister;
       }},
  };
  // Each case gets a fresh harness, so the services swapped by one case do not reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverHarness d;
    // Another driver's form browser (on a handle with another protocol of
    // that driver): the failed driver leaves it installed or puts it back.
    EFI_FORM_BROWSER2_PROTOCOL foreign{};
    UINT64 other = 0;
    EFI_HANDLE foreignHandle = nullptr;
    // The foreign handle also carries a kOtherSubtype protocol, so the handle itself must survive
    // whatever the failed entry does with its form browser.
    d.platform.BootServices()->InstallMultipleProtocolInterfaces(&foreignHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID,
                                                                 &foreign, &kOtherSubtype, &other, nullptr);
    c.arrange(d);
    EXPECT_EQ(d.Start(), c.expected);
    // After any failure: no post screen protocol, the foreign browser the only one and still
    // holding its own interface, no pool block left since the mark, and as many package list
    // removals as registrations.
    EXPECT_TRUE(HandlesWith(d, kPostScreenProtocolGuid).empty());
    EXPECT_EQ(HandlesWith(d, EFI_FORM_BROWSER2_PROTOCOL_GUID), std::vector<EFI_HANDLE>{foreignHandle});
    EXPECT_EQ(d.platform.Protocols().Get(foreignHandle, EFI_FORM_BROWSER2_PROTOCOL_GUID), &foreign);
    EXPECT_EQ(d.platform.Pool().LeakReport(d.mark), "");
    EXPECT_EQ(d.hii.removals, d.hii.registrations) << "the own package list is withdrawn";
    // A console arriving later must not call into the failed driver.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
    EFI_HANDLE handle = nullptr;
    // Installing a text output after the failed entry must leave ConsoleReadyMask unchanged,
    // showing that no watch of the driver still runs.
    UINT32 mask = Driver.ConsoleReadyMask;
    d.platform.BootServices()->InstallProtocolInterface(&handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, &out);
    EXPECT_EQ(Driver.ConsoleReadyMask, mask);
  }
}

class ConsoleWatches : public ::testing::Test {
 protected:
  // The device path bytes are kept in paths for the fixture's life, since the installed protocol
  // refers to them; withPath false installs the graphics output alone.
  void InstallGop(coretest::FakeGop& gop, uint8_t device, bool withPath = true) {
    paths.push_back(coretest::PciPath(device));
    EFI_HANDLE handle = nullptr;
    if (withPath)
      d.platform.BootServices()->InstallMultipleProtocolInterfaces(&handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                                   &gop.protocol, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                                   paths.back().data(), nullptr);
    else
      d.platform.BootServices()->InstallProtocolInterface(&handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                          EFI_NATIVE_INTERFACE, &gop.protocol);
  }
  EFI_HANDLE InstallTextInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input) {
    EFI_HANDLE handle = nullptr;
    d.platform.BootServices()->InstallProtocolInterface(&handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, input);
    return handle;
  }

  DriverHarness d;
  std::vector<std::vector<uint8_t>> paths;
};

TEST_F(ConsoleWatches, SeeProtocolsInstalledBeforeAndAfterTheEntry) {
  coretest::FakeGop before, noPath;
  InstallGop(before, 2);
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  EXPECT_EQ(Driver.ConsoleReadyMask & kGraphicsReadyBit, kGraphicsReadyBit) << "installed before the entry";
  EXPECT_EQ(Driver.ConsoleReadyMask & kTextOutputReadyBit, kTextOutputReadyBit) << "the platform's console";
  // A graphics output installed before the entry is found by the watch: watch 0 holds it, and it
  // becomes the active output.
  EXPECT_EQ(Driver.ConsoleWatches[0].Interface, &before.protocol);
  EXPECT_EQ(Driver.ActiveGop, &before.protocol);

  // Console control is not yet present, so its bit stays clear until the install below triggers
  // watch 1.
  EXPECT_EQ(Driver.ConsoleReadyMask & kConsoleControlReadyBit, 0u);
  EFI_CONSOLE_CONTROL_PROTOCOL consoleControl{};  // draws the POST screen: a real (empty) table
  EFI_HANDLE controlHandle = nullptr;
  d.platform.BootServices()->InstallProtocolInterface(&controlHandle, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, &consoleControl);
  EXPECT_EQ(Driver.ConsoleReadyMask & kConsoleControlReadyBit, kConsoleControlReadyBit) << "installed after";
  EXPECT_EQ(Driver.ConsoleControl, &consoleControl) << "published";
  EXPECT_EQ(Driver.ConsoleWatches[1].Handle, controlHandle);

  UINT64 platformConsole = 0;
  EFI_HANDLE platformHandle = nullptr;
  d.platform.BootServices()->InstallProtocolInterface(&platformHandle, &kPlatformConsoleProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &platformConsole);
  EXPECT_EQ(Driver.ConsoleReadyMask & kPlatformConsoleReadyBit, kPlatformConsoleReadyBit);
}

TEST_F(ConsoleWatches, GraphicsOutputCountsOnlyWithADevicePath) {
  coretest::FakeGop gop;
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  // A graphics output without a device path leaves the graphics bit clear; the next one, with a
  // path, sets it and takes watch 0.
  InstallGop(gop, 3, false);
  EXPECT_EQ(Driver.ConsoleReadyMask & kGraphicsReadyBit, 0u);
  coretest::FakeGop withPath;
  InstallGop(withPath, 4);
  EXPECT_EQ(Driver.ConsoleReadyMask & kGraphicsReadyBit, kGraphicsReadyBit);
  EXPECT_EQ(Driver.ConsoleWatches[0].Interface, &withPath.protocol);
}

TEST_F(ConsoleWatches, TextInputCountsOnlyOnceTheSystemTableHasConIn) {
  EFI_SYSTEM_TABLE* st = d.platform.SystemTable();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = st->ConIn;
  EFI_HANDLE conInHandle = st->ConsoleInHandle;
  // ConIn is cleared before the entry and restored later, so the same install is tried both
  // without ConIn and with it.
  st->ConIn = nullptr;
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  EXPECT_EQ(Driver.ConsoleReadyMask & kTextInputReadyBit, 0u) << "the platform's keyboard, before ConIn";

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL early{};
  InstallTextInput(&early);
  EXPECT_EQ(Driver.ConsoleReadyMask & kTextInputReadyBit, 0u);
  // An input ignored before ConIn also leaves ConsoleInHandle as it was.
  EXPECT_EQ(st->ConsoleInHandle, conInHandle);

  st->ConIn = conIn;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL late{};
  EFI_HANDLE lateHandle = InstallTextInput(&late);
  EXPECT_EQ(Driver.ConsoleReadyMask & kTextInputReadyBit, kTextInputReadyBit);
  // With ConIn back, the new input is counted and its handle becomes the system table's
  // ConsoleInHandle.
  EXPECT_EQ(st->ConsoleInHandle, lateHandle);
  UINT32 stored = st->Hdr.CRC32, crc = 0;
  // The header's CRC32 is computed with the field itself zeroed, so it is cleared before
  // recomputing and the result compared with the stored value.
  st->Hdr.CRC32 = 0;
  d.platform.BootServices()->CalculateCrc32(st, st->Hdr.HeaderSize, &crc);
  EXPECT_EQ(stored, crc) << "the system table's checksum follows the change";
}

TEST_F(ConsoleWatches, ArrivalsAreIgnoredOnceTheHandshakeHasBegun) {
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  // Boot phase 4 is set by hand; an arrival after it must leave both the ready bit and watch 0's
  // handle unset.
  Driver.BootPhase = 4;
  coretest::FakeGop gop;
  InstallGop(gop, 5);
  EXPECT_EQ(Driver.ConsoleReadyMask & kGraphicsReadyBit, 0u);
  EXPECT_EQ(Driver.ConsoleWatches[0].Handle, nullptr);
}

TEST_F(ConsoleWatches, ChooseActiveGopFollowsKvGopOutputDp) {
  coretest::FakeGop first, second, third;
  // Three outputs on PCI devices 2, 3 and 4, each with a device path, all installed before the
  // entry.
  InstallGop(first, 2);
  InstallGop(second, 3);
  InstallGop(third, 4);

  // Without the variable: the first graphics output LocateProtocol returns.
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  // With no KvGopOutputDp, the active output must equal what LocateProtocol returns for the
  // graphics GUID.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* located = nullptr;
  d.platform.BootServices()->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                            reinterpret_cast<VOID**>(&located));
  EXPECT_EQ(Driver.ActiveGop, located);
  EXPECT_TRUE(Driver.GopChosen);

  // With the variable naming the second output's path, a fresh choice takes it.
  d.platform.Variables().Put(u"KvGopOutputDp", EFI_GLOBAL_VARIABLE, 6, coretest::PciPath(3));
  // GopChosen is cleared and ChooseActiveGop called directly, with no event or context, to force a
  // new choice.
  Driver.GopChosen = FALSE;
  ChooseActiveGop(nullptr, nullptr);
  EXPECT_EQ(Driver.ActiveGop, &second.protocol);

  // A variable that matches no output falls back to LocateProtocol.
  d.platform.Variables().Put(u"KvGopOutputDp", EFI_GLOBAL_VARIABLE, 6, coretest::PciPath(9));
  Driver.GopChosen = FALSE;
  ChooseActiveGop(nullptr, nullptr);
  EXPECT_EQ(Driver.ActiveGop, located);

  // Once chosen, a later arrival does not change the choice.
  coretest::FakeGop late;
  // GopChosen stays set after the last choice, so this arrival leaves the active output as it was.
  InstallGop(late, 6);
  EXPECT_EQ(Driver.ActiveGop, located);
}

TEST(ReleaseUiState, FreesTheCacheAndResetsTheConsole) {
  DriverHarness d;
  d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, std::vector<uint8_t>(469, 1));
  ASSERT_EQ(d.Start(), EFI_SUCCESS);
  ASSERT_TRUE(ValueCacheLoaded());
  auto before = d.platform.Pool().LiveBytes();
  auto& console = d.platform.Console();
  // The cursor is hidden and the counters reset first, so the checks below see only what
  // ReleaseUiState does.
  console.EnableCursor(false);
  console.ResetCounters();
  // ReleaseUiState returns the status it is given.
  EXPECT_EQ(ReleaseUiState(EFI_ABORTED), EFI_ABORTED);
  EXPECT_EQ(console.CallCount(host::TextConsole::kReset), 1u);
  EXPECT_EQ(console.CallCount(host::TextConsole::kClearScreen), 1u);
  EXPECT_TRUE(console.CursorVisible());
  EXPECT_FALSE(ValueCacheLoaded());
  EXPECT_EQ(ValueCacheCount(), 0u);
  // Live pool must drop by more than 469 bytes, the size of the cached Setup entry, so the cache's
  // memory was freed along with its entries.
  EXPECT_LT(d.platform.Pool().LiveBytes(), before - 469);
}

}  // namespace
