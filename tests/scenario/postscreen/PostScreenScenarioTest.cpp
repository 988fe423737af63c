// The whole driver with the demo board's boot images and services: quiet boot
// shows the logo and the badge as soon as the consoles are there and hands
// them to the OS as a BGRT; POST lines wait behind the logo; leaving the logo
// brings up the text POST screen with the banner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/board/services/BadgingService.h"
#include "platform/board/services/ConsoleControlService.h"
#include "platform/host/Events.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/postscreen/PostScreenFixture.h"
#include "tools/ffspack/FfsBuilder.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Boot services that fail the nth call of one kind (0 = none fails), and
// count the calls.
struct ServiceFaults {
  enum Kind { kAllocation, kCreateEvent, kSetTimer, kRegisterNotify, kInstall, kKinds };
  static inline const char* const kNames[kKinds] = {"allocation", "CreateEvent", "SetTimer", "RegisterProtocolNotify",
                                                    "protocol install"};
  static inline EFI_BOOT_SERVICES real{};
  static inline Kind failing = kKinds;
  static inline UINTN failAt = 0;
  static inline UINTN calls[kKinds] = {};

  static bool Fails(Kind kind) { return ++calls[kind] == failAt && failing == kind; }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                       EFI_EVENT* event) {
    return Fails(kCreateEvent) ? EFI_OUT_OF_RESOURCES : real.CreateEvent(type, tpl, notify, context, event);
  }
  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time) {
    return Fails(kSetTimer) ? EFI_DEVICE_ERROR : real.SetTimer(event, type, time);
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
    return Fails(kRegisterNotify) ? EFI_OUT_OF_RESOURCES : real.RegisterProtocolNotify(protocol, event, registration);
  }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE type, VOID* interface) {
    return Fails(kInstall) ? EFI_OUT_OF_RESOURCES : real.InstallProtocolInterface(handle, protocol, type, interface);
  }

  // From now on the nth call of Kind fails.
  static void Arm(host::HostPlatform& platform, Kind kind, UINTN nth) {
    EFI_BOOT_SERVICES* bs = platform.BootServices();
    real = *bs;
    bs->CreateEvent = CreateEvent;
    bs->SetTimer = SetTimer;
    bs->RegisterProtocolNotify = RegisterProtocolNotify;
    bs->InstallProtocolInterface = InstallProtocolInterface;
    failing = kind;
    failAt = nth;
    for (UINTN& count : calls) count = 0;
    if (kind == kAllocation && nth != 0) platform.Pool().FailAllocation(nth);
  }
};

host::PlatformOptions Options() {
  host::PlatformOptions options = coretest::DriverHarness::DefaultOptions();
  options.graphicsModes = {{800, 600}, {1024, 768}};
  options.initialGraphicsMode = 1;
  return options;
}

// The driver on a board with its logo, banner and badge files, an ACPI table
// service and the board's badging service.
struct BoardMachine {
  BoardMachine() {
    d.platformHii = true;  // the real font: text is measured and drawn
    d.packageList = kDriverStringPackage;
    for (const char* name : {"logo", "banner", "badge"}) {
      images[name] = ReadFile(std::string(SB_BOARD_IMAGES) + "/" + name + ".bmp");
      EXPECT_FALSE(images[name].empty()) << name;
    }
    std::vector<ffspack::Bytes> files;
    for (auto [name, guid] : {std::pair{"logo", kLogoFileGuid}, std::pair{"banner", kBannerFileGuid},
                              std::pair{"badge", board::kBadgeFileGuid}}) {
      ffspack::FileOptions options;
      options.name = guid;
      files.push_back(ffspack::MakeFile(options, {ffspack::MakeSection(EFI_SECTION_RAW, images[name])}));
    }
    volume = ffspack::MakeVolume({}, files);
    EXPECT_EQ(fv.Init(d.platform.BootServices(), volume.data(), volume.size()), EFI_SUCCESS);
    EFI_BOOT_SERVICES* bs = d.platform.BootServices();
    EFI_HANDLE handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &fv.protocol);
    handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &acpi.protocol);
    handle = nullptr;
    EXPECT_EQ(board::InstallBadging(d.platform.SystemTable(), &handle), EFI_SUCCESS);
  }

  void QuietBoot(bool on) {
    std::vector<uint8_t> setup(129, 0);
    setup[128] = on ? 1 : 0;
    d.platform.Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, setup);
  }

  void InstallConsoleControl() {
    EFI_HANDLE control = nullptr;
    EXPECT_EQ(board::InstallConsoleControl(d.platform.SystemTable(), &control), EFI_SUCCESS);
  }

  coretest::DriverHarness d{Options()};
  postscreentest::FakeAcpiTables acpi;
  std::map<std::string, std::vector<uint8_t>> images;
  std::vector<uint8_t> volume;
  FirmwareVolume2Buffer fv{};
};

class PostScreenScenario : public ::testing::Test {
 protected:
  void QuietBoot(bool on) { board_.QuietBoot(on); }

  // The console-control service arrives last: with it the POST screen is drawn.
  void StartWithConsoles() {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    board_.InstallConsoleControl();
  }

  POST_SCREEN_PROTOCOL* Post() {
    auto handles = d.platform.Protocols().HandlesWith(kPostScreenProtocolGuid);
    return handles.empty()
               ? nullptr
               : static_cast<POST_SCREEN_PROTOCOL*>(d.platform.Protocols().Get(handles[0], kPostScreenProtocolGuid));
  }

  BoardMachine board_;
  coretest::DriverHarness& d = board_.d;
  postscreentest::FakeAcpiTables& acpi_ = board_.acpi;
};

// Screens for a person to look at: saved only when SB_TEST_SCREENSHOTS names
// a folder, so that a test run writes nothing outside its build tree.
template <typename Graphics>
void SaveShot(Graphics& gop, const char* name) {
  const char* folder = std::getenv("SB_TEST_SCREENSHOTS");
  if (folder != nullptr && *folder != 0) gop.SavePng(std::string(folder) + "/" + name);
}

TEST_F(PostScreenScenario, QuietBootShowsTheBoardLogoAndBadgeAndPublishesABgrt) {
  QuietBoot(true);
  StartWithConsoles();
  auto& gop = d.platform.Graphics();
  SaveShot(gop, "postscreen-quiet-boot.png");

  EXPECT_EQ(Driver.BootPhase, 2u);
  EXPECT_TRUE(PostScreen.QuietBootShown);
  // The 360 x 140 logo at 38.2 % of the height: its white letters are there.
  bool letters = false;
  for (UINT32 y = 223; y < 223 + 140 && !letters; ++y)
    for (UINT32 x = 332; x < 332 + 360 && !letters; ++x) letters = gop.Pixel(x, y).Red == 250;
  EXPECT_TRUE(letters);
  // The badge, 96 x 44, 24 pixels from the bottom-right corner (green).
  EXPECT_GT(gop.Pixel(1024 - 24 - 90, 768 - 24 - 40).Green, 100);
  EXPECT_EQ(gop.Pixel(1024 - 10, 768 - 10).Green, 0);

  ASSERT_EQ(acpi_.tables.size(), 1u);
  const auto& table = acpi_.tables.begin()->second;
  EXPECT_EQ(std::memcmp(table.data(), "BGRT", 4), 0);
  EXPECT_EQ(uint8_t(std::accumulate(table.begin(), table.end(), 0u)), 0);
  EXPECT_EQ(table[38], 1);

  // POST lines printed behind the logo do not reach the console.
  POST_SCREEN_PROTOCOL* post = Post();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->ShowPostLine(u"Memory test passed"), EFI_SUCCESS);
  EXPECT_FALSE(d.platform.Console().Contains("Memory test passed"));
  EXPECT_EQ(post->StartProgressBar(312, 700, 400, 8, 4), EFI_SUCCESS);
  EXPECT_EQ(post->AdvanceProgressBar(), EFI_SUCCESS);

  // Leaving the logo: the text POST screen with the banner, the BGRT says the
  // logo is gone.
  ASSERT_EQ(post->LeaveLogoScreen(), EFI_SUCCESS);
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_EQ(acpi_.tables.begin()->second[38], 0);
  EXPECT_EQ(Screen.Post.TopRow, 2) << "the 38-pixel banner covers two text rows";
  EXPECT_EQ(post->ShowPostLine(u"Keyboard detected"), EFI_SUCCESS);
  EXPECT_EQ(d.platform.Console().Find("Keyboard detected"), std::make_pair(0, 2));
  SaveShot(gop, "postscreen-left-logo.png");
}

// Size of the handle list of every package list in the HII database.
UINTN PackageListsSize(host::HostPlatform& platform) {
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  platform.BootServices()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr,
                                          reinterpret_cast<VOID**>(&database));
  UINTN size = 0;
  database->ListPackageLists(database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr);
  return size;
}

// The consoles are there before the driver starts, so its entry draws the
// POST screen (the logo with its BGRT, or the text screen), loads the hot
// keys and starts the key-poll timer before it arms its last watch.
// Whichever step fails (each allocation, each event, timer, notification or
// protocol install in turn), a failed entry leaves nothing of the driver
// behind: no event (a timer left running would call the unloaded image), no
// protocol, no BGRT, no package list, no pool memory.
TEST(PostScreenScenarioEntry, AFailedEntryUndoesEverythingItDid) {
  for (bool quiet : {true, false}) {
    UINTN needed[ServiceFaults::kKinds] = {};
    {
      BoardMachine machine;
      machine.QuietBoot(quiet);
      machine.InstallConsoleControl();
      ServiceFaults::Arm(machine.d.platform, ServiceFaults::kKinds, 0);
      const uint64_t before = machine.d.platform.Pool().AllocationCount();
      ASSERT_EQ(machine.d.Start(), EFI_SUCCESS);
      ASSERT_NE(Flow.PostKeyPollTimer, nullptr) << "the entry got as far as the key poll";
      ASSERT_EQ(machine.acpi.tables.size(), quiet ? 1u : 0u) << "and the BGRT";
      std::copy(std::begin(ServiceFaults::calls), std::end(ServiceFaults::calls), needed);
      needed[ServiceFaults::kAllocation] = UINTN(machine.d.platform.Pool().AllocationCount() - before);
    }
    int failures = 0;
    for (int kind = 0; kind < ServiceFaults::kKinds; ++kind) {
      for (UINTN nth = 1; nth <= needed[kind] + 1; ++nth) {
        SCOPED_TRACE(std::string(quiet ? "quiet boot, " : "text screen, ") + ServiceFaults::kNames[kind] + " " +
                     std::to_string(nth));
        BoardMachine machine;
        machine.QuietBoot(quiet);
        machine.InstallConsoleControl();
        host::HostPlatform& platform = machine.d.platform;
        const size_t events = platform.Events().OpenEventCount();
        const UINTN packageLists = PackageListsSize(platform);
        ServiceFaults::Arm(platform, ServiceFaults::Kind(kind), nth);
        if (!EFI_ERROR(machine.d.Start())) continue;
        ++failures;
        EXPECT_EQ(platform.Events().OpenEventCount(), events) << platform.Events().OpenEventReport();
        EXPECT_TRUE(machine.acpi.tables.empty()) << "no BGRT is left";
        EXPECT_TRUE(platform.Protocols().HandlesWith(kPostScreenProtocolGuid).empty());
        EXPECT_TRUE(platform.Protocols().HandlesWith(EFI_FORM_BROWSER2_PROTOCOL_GUID).empty());
        EXPECT_EQ(PackageListsSize(platform), packageLists);
        EXPECT_EQ(platform.Pool().LeakReport(machine.d.mark), "");
      }
    }
    EXPECT_GT(failures, 0);
  }
}

TEST_F(PostScreenScenario, WithoutQuietBootTheTextScreenShowsBannerAndPostLines) {
  QuietBoot(false);
  StartWithConsoles();
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_FALSE(PostScreen.QuietBootShown);
  EXPECT_TRUE(acpi_.tables.empty()) << "no logo, no BGRT";
  POST_SCREEN_PROTOCOL* post = Post();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->ShowPostLine(u"Quenby BIOS 1.02"), EFI_SUCCESS);
  EXPECT_EQ(post->ShowPostText(u"CPU: ", 1), EFI_SUCCESS);
  EXPECT_EQ(post->ShowPostText(u"2 cores", 1), EFI_SUCCESS);
  // The console is 80 x 25 here (no 100 x 31 mode): the banner sits at the
  // text area's top-left corner, 192 pixels in and 146 down on 1024 x 768.
  auto& gop = d.platform.Graphics();
  EXPECT_GT(gop.Pixel(192 + 2, 146 + 2).Blue, 100);
  EXPECT_EQ(gop.Pixel(190, 146).Blue, 0);
  EXPECT_EQ(d.platform.Console().Find("Quenby BIOS 1.02"), std::make_pair(0, 2));
  EXPECT_EQ(d.platform.Console().Find("CPU: 2 cores"), std::make_pair(0, 3));
  EXPECT_EQ(post->LeaveLogoScreen(), EFI_UNSUPPORTED);
  EXPECT_EQ(post->DrawLogoText(u"x", 0, 0, 0, {}, {}), EFI_UNSUPPORTED);
}

}  // namespace
