// Sessions: code that waits for input runs on its own thread and hands the
// turn back to the test whenever it waits.
#include <gtest/gtest.h>

#include "platform/host/Keyboard.h"
#include "platform/host/Platform.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"

namespace {

using host::HostPlatform;

// An echo loop: prints every key until 'q'.
EFI_STATUS EchoUntilQ(EFI_SYSTEM_TABLE* st) {
  for (;;) {
    UINTN index;
    // This wait is where a session hands the turn back to the test; it resumes on the next
    // Continue.
    st->BootServices->WaitForEvent(1, &st->ConIn->WaitForKey, &index);
    EFI_INPUT_KEY key;
    // A wait can end with no key to read, so the loop just waits again.
    if (st->ConIn->ReadKeyStroke(st->ConIn, &key) != EFI_SUCCESS) continue;
    if (key.UnicodeChar == u'q') return EFI_SUCCESS;
    CHAR16 s[2] = {key.UnicodeChar, 0};
    st->ConOut->OutputString(st->ConOut, s);
  }
}

// Start runs the code until its first wait. Typed keys are only consumed on Continue, so the echo
// appears after that call.
TEST(SessionTest, TestAndWaitingCodeTakeTurns) {
  HostPlatform platform;
  host::Session session(platform);
  session.Start([&] { return EchoUntilQ(platform.SystemTable()); });
  EXPECT_TRUE(session.Waiting());
  platform.Keys().Type(u"ab");
  session.Continue();
  // Three cells are checked so that the blank third cell shows exactly the two typed keys were
  // echoed.
  EXPECT_EQ(platform.Console().Row(0).substr(0, 3), "ab ");
  EXPECT_TRUE(session.Waiting());
  platform.Keys().PressChar(u'q');
  session.Continue();
  EXPECT_TRUE(session.Finished());
  EXPECT_EQ(session.Result(), EFI_SUCCESS);
}

// With a 1 s budget, Start stops the clock at 1 s. The test adds 1 s (now 2 s, timer still
// pending). Continue then allows 5 s, but the timer fires at 3 s and the reset ends the session
// there, so the clock reads 3 s, not 7 s.
TEST(SessionTest, TimeRunsOnlyWithinTheBudgetAndResetEndsTheSession) {
  HostPlatform platform;
  host::Session session(platform);
  session.Start(
      [&] {
        auto* bs = platform.SystemTable()->BootServices;
        EFI_EVENT t;
        bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &t);
        bs->SetTimer(t, TimerRelative, host::Sec(3));
        UINTN i;
        bs->WaitForEvent(1, &t, &i);
        bs->CloseEvent(t);
        platform.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
        return EFI_SUCCESS;
      },
      host::Sec(1));
  EXPECT_TRUE(session.Waiting());
  EXPECT_EQ(platform.Now(), host::Sec(1));
  platform.AdvanceTime(host::Sec(1));
  EXPECT_TRUE(session.Waiting());
  session.Continue(host::Sec(5));
  EXPECT_TRUE(session.Finished());
  EXPECT_TRUE(session.WasReset());
  EXPECT_EQ(platform.Now(), host::Sec(3));
}

TEST(SessionTest, ViolationInsideTheSessionFailsInTheTestThread) {
  HostPlatform platform;
  host::Session session(platform);
  // Closing a bogus event is a violation raised on the session's thread; Start rethrows it as
  // PlatformStop on the test thread and leaves the session finished.
  EXPECT_THROW(session.Start([&] { return platform.BootServices()->CloseEvent((EFI_EVENT)1); }), host::PlatformStop);
  EXPECT_TRUE(session.Finished());
}

// Destroying a session while its code waits must unwind that code's stack, so locals such as Guard
// run their destructors.
TEST(SessionTest, DestroyingAWaitingSessionUnwindsIt) {
  HostPlatform platform;
  bool unwound = false;
  {
    struct Guard {
      bool* flag;
      ~Guard() { *flag = true; }
    };
    host::Session session(platform);
    session.Start([&] {
      Guard g{&unwound};
      return EchoUntilQ(platform.SystemTable());
    });
    EXPECT_TRUE(session.Waiting());
  }
  EXPECT_TRUE(unwound);
}

}  // namespace
