// Scenario API: a driver loaded by its entry point, a session that waits for
// keys, and a reboot that keeps what survives a reset.
#include <gtest/gtest.h>

#include "platform/host/Scenario.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/Variables.h"
#include "uefi/protocol/HiiDatabase.h"

namespace {

constexpr EFI_GUID kToyGuid = {0x0ddba11, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// A toy driver: installs a protocol whose Run() echoes keys, saves the typed
// text to an NV variable on F10 and resets.
struct ToyProtocol {
  EFI_STATUS(EFIAPI* Run)(ToyProtocol* self);
};
EFI_SYSTEM_TABLE* g_st;
EFI_STATUS EFIAPI ToyRun(ToyProtocol*) {
  std::u16string typed;
  g_st->ConOut->OutputString(g_st->ConOut, u"Type, then F10: ");
  for (;;) {
    UINTN index;
    g_st->BootServices->WaitForEvent(1, &g_st->ConIn->WaitForKey, &index);
    EFI_INPUT_KEY key;
    if (g_st->ConIn->ReadKeyStroke(g_st->ConIn, &key) != EFI_SUCCESS) continue;
    if (key.ScanCode == SCAN_F10) {
      g_st->RuntimeServices->SetVariable(u"Typed", &kToyGuid, kNvBs, typed.size() * 2, typed.data());
      g_st->RuntimeServices->SetVariable(u"Scratch", &kToyGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "x");
      g_st->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
    CHAR16 s[2] = {key.UnicodeChar, 0};
    typed += key.UnicodeChar;
    g_st->ConOut->OutputString(g_st->ConOut, s);
  }
}
ToyProtocol g_toy = {ToyRun};
EFI_STATUS EFIAPI ToyEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  g_st = st;
  EFI_HANDLE h = nullptr;
  return st->BootServices->InstallProtocolInterface(&h, &kToyGuid, EFI_NATIVE_INTERFACE, &g_toy);
}

TEST(ScenarioTest, DriverRunsTakesKeysResetsAndStateSurvivesReboot) {
  host::Scenario s;
  HostPortWrite8(0x70, 0x50);
  HostPortWrite8(0x71, 0xA5);
  ASSERT_EQ(s.LoadDriver(ToyEntry, {.name = "toy"}), EFI_SUCCESS);
  auto* toy = s.Locate<ToyProtocol>(kToyGuid);
  ASSERT_NE(toy, nullptr);
  s.Run([&] { return toy->Run(toy); });
  EXPECT_TRUE(s.Running());
  s.Type(u"hi");
  EXPECT_TRUE(s.ScreenContains("Type, then F10: hi"));
  s.Press(SCAN_F10);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(s.ResetType(), EfiResetWarm);

  s.Reboot();
  EXPECT_EQ(s.Variable(u"Typed", kToyGuid), (std::vector<uint8_t>{'h', 0, 'i', 0}));
  EXPECT_FALSE(s.Variable(u"Scratch", kToyGuid));
  EXPECT_EQ(s.Platform().Ports().Cmos(0x50), 0xA5);
  EXPECT_EQ(s.Locate<ToyProtocol>(kToyGuid), nullptr);  // drivers load again on each boot
  EXPECT_FALSE(s.ScreenContains("hi"));
}

}  // namespace

namespace {

TEST(ScenarioTest, HiiProtocolsAreInstalledWhenBuilt) {
  host::Scenario s;
  if (!s.Platform().Hii()) GTEST_SKIP() << "built without the HII protocols";
  auto* db = s.Locate<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);
  EXPECT_EQ(db, s.Platform().Hii()->Database());
  EXPECT_EQ(s.Platform().ImportHiiPackages("/nonexistent.hii"), EFI_NOT_FOUND);
}

}  // namespace
