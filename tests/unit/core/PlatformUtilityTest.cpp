// The utilities and the simple POST screen operations on the host platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/LegacyBios.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Variable.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"

namespace {

const EFI_GUID kVendor = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};

// Points the driver's services at a fresh host platform and takes a pool mark before the test
// body. At teardown the leak report from that mark must be empty, so every test must free each
// block it allocates.
class CoreUtilities : public ::testing::Test {
 protected:
  CoreUtilities() { coretest::CaptureServices(platform); }
  ~CoreUtilities() override { EXPECT_EQ(platform.Pool().LeakReport(mark), ""); }

  // Copies a pool string and frees it, so results can be compared as strings; null becomes
  // "<null>".
  std::u16string Take(CHAR16* text) {
    if (text == nullptr) return u"<null>";
    std::u16string copy(text);
    FreeAndClear(&text);
    return copy;
  }

  host::HostPlatform platform;
  // Members are built in declaration order, so the mark is taken after the platform exists.
  uint64_t mark = platform.Pool().Mark();
};

TEST_F(CoreUtilities, ReadVariableGivesNullForMissingAndEmptyVariables) {
  // The third argument is the attribute value, which ReadVariable hands back, as 3 below shows.
  platform.Variables().Put(u"Empty", kVendor, 7, {});
  platform.Variables().Put(u"Three", kVendor, 3, {1, 2, 3});
  // Seeded with 99 to show that a missing variable resets the size to 0.
  UINTN size = 99;
  EXPECT_EQ(ReadVariable(u"Missing", &kVendor, nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // A variable that exists with zero bytes also gives null.
  EXPECT_EQ(ReadVariable(u"Empty", &kVendor, nullptr, &size), nullptr);

  UINT32 attributes = 0;
  auto* data = static_cast<UINT8*>(ReadVariable(u"Three", &kVendor, &attributes, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(attributes, 3u);
  EXPECT_EQ(data[2], 3);
  // The extra zeroed byte lets text data be read as terminated.
  EXPECT_EQ(data[3], 0) << "one zeroed byte more than the variable";
  FreeAndClear(&data);
  EXPECT_EQ(data, nullptr);
}

TEST_F(CoreUtilities, ReadVariableIntoGrowsTheCallersBuffer) {
  platform.Variables().Put(u"Long", kVendor, 7, std::vector<uint8_t>(40, 0x33));
  UINTN size = 4;
  // The 4-byte buffer is too small for 40 bytes; ReadVariableInto replaces it and updates size.
  VOID* buffer = AllocZeroPool(size);
  EXPECT_EQ(ReadVariableInto(u"Long", &kVendor, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(static_cast<UINT8*>(buffer)[39], 0x33);
  EXPECT_EQ(ReadVariableInto(u"Missing", &kVendor, nullptr, &size, &buffer), EFI_NOT_FOUND);
  FreeAndClear(&buffer);

  // The next allocation fails; with size 0 the read must allocate, so it returns
  // EFI_OUT_OF_RESOURCES and leaves the buffer null.
  platform.Pool().FailAllocation(1);
  size = 0;
  EXPECT_EQ(ReadVariableInto(u"Long", &kVendor, nullptr, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(CoreUtilities, ReallocPoolCopiesAndKeepsTheOldBlockOnFailure) {
  auto* old = static_cast<UINT8*>(AllocPool(4));
  std::memcpy(old, "abcd", 4);
  // Growing copies the 4 old bytes and zeroes the 4 new ones.
  auto* grown = static_cast<UINT8*>(ReallocPool(old, 4, 8));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcd\0\0\0\0", 8), 0);
  platform.Pool().FailAllocation(1);
  // Shrinking also allocates, so the forced failure returns null while grown stays valid and still
  // belongs to the caller.
  EXPECT_EQ(ReallocPool(grown, 8, 2), nullptr);
  EXPECT_EQ(grown[1], 'b') << "the old block is still valid";
  // The retry succeeds and frees grown, which the teardown leak check requires.
  auto* shrunk = static_cast<UINT8*>(ReallocPool(grown, 8, 2));
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  FreeAndClear(&shrunk);
}

TEST_F(CoreUtilities, PoolPtrFreesAtScopeEndAndOnReplacement) {
  {
    auto bytes = PoolPtr<UINT8>::Zeroed(16);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes[15], 0);
    // After the move only moved owns the block, and bytes tests false.
    PoolPtr<UINT8> moved(static_cast<PoolPtr<UINT8>&&>(bytes));
    EXPECT_FALSE(bytes);
    moved.reset(static_cast<UINT8*>(AllocPool(4)));  // the first block is freed here
    PoolPtr<VOID> filled;
    *filled.outVoid() = AllocPool(8);
    *filled.outVoid() = AllocPool(8);  // out() frees what it held before handing out the slot
    // release hands out the block without freeing it, so it is freed by hand.
    UINT8* kept = moved.release();
    FreeAndClear(&kept);
  }
  platform.Pool().FailAllocation(1);
  // A failed allocation yields an empty PoolPtr.
  EXPECT_FALSE(PoolPtr<UINT32>::Zeroed(2));
  // The fixture's leak check proves every block above was freed exactly once.
}

TEST_F(CoreUtilities, ScopedProtocolOpensByTypeAndClosesAtScopeEnd) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop{};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(platform.Protocols().Install(&handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gop),
            EFI_SUCCESS);
  UINT8 agentTag = 0;
  ASSERT_EQ(platform.Protocols().Install(&Driver.ImageHandle, &kVendor, EFI_NATIVE_INTERFACE, &agentTag), EFI_SUCCESS);
  {
    ScopedProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL> opened(handle);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.get(), &gop);
    // Opening adds one open record; leaving the scope removes it, as the count of 0 below shows.
    EXPECT_EQ(platform.Protocols().OpenCount(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), 1u);
    ScopedProtocol<EFI_BLOCK_IO_PROTOCOL> missing(handle);
    EXPECT_FALSE(missing);
    // For a protocol the handle lacks, the wrapper tests false and reports EFI_UNSUPPORTED.
    EXPECT_EQ(missing.Status(), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(platform.Protocols().OpenCount(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), 0u);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* located = nullptr;
  // LocateProtocol takes the GUID from the pointer's type.
  EXPECT_EQ(LocateProtocol(&located), EFI_SUCCESS);
  EXPECT_NE(located, nullptr);
  // Starts non-null, so the null check below shows that a failed locate clears the pointer.
  EFI_LEGACY_BIOS_PROTOCOL* legacy = reinterpret_cast<EFI_LEGACY_BIOS_PROTOCOL*>(&gop);
  EXPECT_EQ(LocateProtocol(&legacy), EFI_NOT_FOUND);
  EXPECT_EQ(legacy, nullptr);
}

struct StringCase {
  const char* what;
  const CHAR8* language;
  EFI_STRING_ID token;
  std::u16string expected;
};

TEST_F(CoreUtilities, GetHiiStringFallsBackToEnglish) {
  coretest::FakeHii hii;
  hii.Install(platform);
  // English holds tokens 4, 7 and 8 and an empty 10; French overrides 4 and has an empty 8; token
  // 9 exists in neither.
  hii.texts["en-US"] = {{4, u"Quenby Setup Utility"}, {7, u"Only English"}, {8, u"Eight"}, {10, u""}};
  hii.texts["fr-FR"] = {{4, u"Utilitaire de configuration Quenby"}, {8, u""}};
  Driver.OwnHiiHandle = reinterpret_cast<EFI_HII_HANDLE>(0x4001);
  // PlatformLang names French, the language used when the caller passes a null language.
  platform.Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7, {'f', 'r', '-', 'F', 'R', 0});

  // "fr" matches fr-FR by its primary language; de-DE and a token missing in French fall back to
  // English; a token found nowhere gives null.
  const StringCase cases[] = {
      {"asked language", "en-US", 4, u"Quenby Setup Utility"},
      {"French text", "fr-FR", 4, u"Utilitaire de configuration Quenby"},
      {"missing in French", "fr-FR", 7, u"Only English"},
      {"primary language match", "fr", 4, u"Utilitaire de configuration Quenby"},
      {"unknown language", "de-DE", 4, u"Quenby Setup Utility"},
      {"current language from PlatformLang", nullptr, 4, u"Utilitaire de configuration Quenby"},
      {"missing everywhere", "fr-FR", 9, u"<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Take(GetHiiString(kOwnHiiHandle, c.token, c.language)), c.expected) << c.what;

  // An empty text is a text: it is returned, in its own language, whether
  // the size is asked with no buffer or (for services that refuse that)
  // with a two-byte one, which it fits.
  for (bool rejectNull : {false, true}) {
    hii.rejectNullBuffer = rejectNull;
    EXPECT_EQ(Take(GetHiiString(kOwnHiiHandle, 10, "en-US")), u"") << rejectNull;
    EXPECT_EQ(Take(GetHiiString(kOwnHiiHandle, 8, "fr-FR")), u"") << rejectNull;
  }
  // A non-empty text still comes back while the fake refuses null buffers, so the size is first
  // asked with a two-byte buffer.
  EXPECT_EQ(Take(GetHiiString(kOwnHiiHandle, 4, "en-US")), u"Quenby Setup Utility") << "two-byte size query";

  // With only English listed, a French request gets the English text.
  hii.languages = "en-US";
  hii.languagesAsked.clear();
  EXPECT_EQ(Take(GetHiiString(kOwnHiiHandle, 4, "fr-FR")), u"Quenby Setup Utility");
}

TEST_F(CoreUtilities, GetHiiStringNeedsTheHiiProtocols) {
  Driver.OwnHiiHandle = reinterpret_cast<EFI_HII_HANDLE>(0x4001);
  // No FakeHii is installed here, so the lookup has no string service and returns null.
  EXPECT_EQ(GetHiiString(kOwnHiiHandle, 4, "en-US"), nullptr);
}

// Counts the arrivals of a notification GUID.
int notifications;
VOID EFIAPI CountNotification(EFI_EVENT, VOID*) {
  ++notifications;
}

TEST_F(CoreUtilities, SignalNotificationInstallsAndRemovesAtOnce) {
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotification, nullptr, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kConfigSavedNotifyGuid, event, &registration), EFI_SUCCESS);
  notifications = 0;
  // SignalNotification installs the GUID and removes it at once: the notify fires once and no
  // handle keeps the GUID.
  SignalNotification(&kConfigSavedNotifyGuid);
  EXPECT_EQ(notifications, 1);
  EXPECT_TRUE(platform.Protocols().HandlesWith(kConfigSavedNotifyGuid).empty());
  bs->CloseEvent(event);
}

TEST_F(CoreUtilities, TimersAreArmedAndClosed) {
  notifications = 0;
  EFI_EVENT timer = nullptr;
  // A relative 50 ms timer; advancing the clock by 60 ms fires it once.
  ASSERT_EQ(CreateTimer(&timer, CountNotification, nullptr, TimerRelative, host::Ms(50), TPL_CALLBACK), EFI_SUCCESS);
  platform.AdvanceTime(host::Ms(60));
  EXPECT_EQ(notifications, 1);
  // CloseTimer clears the event handle, so the second call sees null and does nothing.
  CloseTimer(&timer);
  EXPECT_EQ(timer, nullptr);
  CloseTimer(&timer);  // a second close does nothing
}

// A status-code service that records what it was given.
std::vector<std::pair<UINT32, UINT32>> reports;
EFI_STATUS EFIAPI RecordStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32, const EFI_GUID*,
                                   const EFI_STATUS_CODE_DATA*) {
  reports.push_back({type, value});
  return EFI_SUCCESS;
}

TEST_F(CoreUtilities, ReportProgressNeedsTheStatusCodeService) {
  // Without the platform's own service first.
  for (EFI_HANDLE h : platform.Protocols().HandlesWith(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID))
    platform.BootServices()->UninstallProtocolInterface(
        h, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, platform.Protocols().Get(h, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID));
  // With no status-code protocol present, reporting progress gives EFI_NOT_FOUND.
  EXPECT_EQ(ReportProgress(0x40000002, 0xFFFF1003), EFI_NOT_FOUND);
  EFI_STATUS_CODE_PROTOCOL service = {RecordStatusCode};
  EFI_HANDLE handle = nullptr;
  platform.BootServices()->InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID,
                                                    EFI_NATIVE_INTERFACE, &service);
  reports.clear();
  EXPECT_EQ(ReportProgress(0x40000002, 0xFFFF1003), EFI_SUCCESS);
  ASSERT_EQ(reports.size(), 1u);
  // Type and value reach the service unchanged.
  EXPECT_EQ(reports[0], (std::pair<UINT32, UINT32>{0x40000002, 0xFFFF1003}));
  // service is a local, so it is uninstalled before it goes out of scope.
  platform.BootServices()->UninstallProtocolInterface(handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &service);
}

TEST_F(CoreUtilities, PostTextPositionAndAttribute) {
  EXPECT_EQ(SetPostTextPosition(100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(SetPostTextPosition(0, 31), EFI_UNSUPPORTED);
  Screen.ScreenColumns = 80;
  Screen.ScreenRows = 25;
  // Column 80 equals the width of 80 and is refused; (79, 24) is the last cell.
  EXPECT_EQ(SetPostTextPosition(80, 0), EFI_UNSUPPORTED);
  ASSERT_EQ(SetPostTextPosition(79, 24), EFI_SUCCESS);
  UINTN column = 0, row = 0;
  ASSERT_EQ(GetPostTextPosition(&column, &row), EFI_SUCCESS);
  EXPECT_EQ(column, 79u);
  EXPECT_EQ(row, 24u);
  Screen.ScreenColumns = 40;  // a smaller geometry clamps the stored position
  ASSERT_EQ(GetPostTextPosition(&column, &row), EFI_SUCCESS);
  EXPECT_EQ(column, 39u);
  // A null output pointer is refused.
  EXPECT_EQ(GetPostTextPosition(nullptr, &row), EFI_INVALID_PARAMETER);

  UINT8 attribute = 0;
  EXPECT_EQ(SetPostTextAttribute(0x1F), EFI_SUCCESS);
  EXPECT_EQ(GetPostTextAttribute(&attribute), EFI_SUCCESS);
  EXPECT_EQ(attribute, 0x1F);
}

TEST_F(CoreUtilities, ProgressBarStepsAndDrawing) {
  ProgressBarRecord bar{};
  PostScreen.ProgressBar = &bar;
  coretest::FakeGop gop;
  Driver.ActiveGop = &gop.protocol;
  PostScreen.QuietBootShown = TRUE;

  EXPECT_EQ(AdvanceProgressBar(), EFI_UNSUPPORTED) << "not started";
  // Three steps over 100 pixels give a step of 100/3 = 33, and the width is cut to 3 × 33 = 99.
  ASSERT_EQ(StartProgressBar(10, 20, 100, 8, 3), EFI_SUCCESS);
  EXPECT_EQ(bar.Step, 33u);
  EXPECT_EQ(bar.Width, 99u);
  // Zero steps are refused.
  EXPECT_EQ(StartProgressBar(10, 20, 100, 8, 0), EFI_INVALID_PARAMETER);

  // Progress moves to 33, but nothing is drawn while the bar is not armed.
  EXPECT_EQ(AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(gop.blts, 0) << "nothing is drawn before the logo arms the bar";
  ArmProgressBar();  // the logo is drawn: the active bar advances once at once
  EXPECT_EQ(bar.Progress, 66u);
  // Each draw makes six fills: the first covers the whole 99-pixel bar at (10, 20), the second the
  // 66 pixels done, and the last is 2 pixels wide at x 107.
  ASSERT_EQ(gop.fills.size(), 6u);
  EXPECT_EQ(gop.fills[0], (std::vector<UINTN>{10, 20, 99, 8}));
  EXPECT_EQ(gop.fills[1], (std::vector<UINTN>{10, 20, 66, 8}));
  EXPECT_EQ(gop.fills[5], (std::vector<UINTN>{107, 20, 2, 8}));
  // Progress 99 reaches the width and is drawn, adding six more fills.
  EXPECT_EQ(AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(gop.fills.size(), 12u);
  // 132 passes the width of 99, so nothing more is drawn.
  EXPECT_EQ(AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(bar.Progress, 132u);
  EXPECT_EQ(gop.fills.size(), 12u) << "past the width nothing is drawn";
  // The bar is a local, so the global pointer is cleared before the bar goes out of scope.
  PostScreen.ProgressBar = nullptr;
}

}  // namespace
