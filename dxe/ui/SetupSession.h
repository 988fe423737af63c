// One run of the setup browser: the session owns everything the run
// builds (application, pages, frames and controls, open popups, the saved
// screens of sub-pages, its view of the value cache) so that leaving setup
// frees all of it, and so that a second entry while a run is active is
// refused instead of sharing its state.
#pragma once

#include "dxe/ui/Application.h"
#include "dxe/ui/SetupStyle.h"

// The value cache as a run sees it: what it reads and writes through, and
// how the run lets go of it at the end.
struct SetupValueView {
  VOID* Context;
  void (*Release)(VOID* Context);
};

// Points where the setup flow around the loop joins in; null = nothing.
struct SetupLoopHooks {
  // Before a sub-page is drawn anew (its values are kept for cancelling).
  void (*SaveSubPageValues)(Page& P);
  // Every time a page is drawn anew.
  void (*PageEntry)(Page& P);
  // After each flush: the edit cursor of the focused control.
  void (*PlaceEditCursor)(Control* Focused);
  // A key nothing took.
  void (*UnhandledKey)(Action* A);
  // Before the reset a changed setting needs: the driver's exit clean-up.
  void (*BeforeReset)();
};

class SetupSession;

// Loads the value cache for a run of Session, which releases it at its end.
[[nodiscard]] EFI_STATUS UseValueCacheForRun(SetupSession& Session);

class SetupSession {
 public:
  // Makes the session of a new run; EFI_ALREADY_STARTED while another run
  // is active, EFI_OUT_OF_RESOURCES without memory.
  [[nodiscard]] static EFI_STATUS Begin(SetupSession** Out);
  // Frees everything the run made and ends the session.
  void End();

  // Builds the application for Table and runs the setup loop until a page,
  // hot key or control asks to leave; StartPage < 0 picks the first page to
  // show. Returns the status setup ends with.
  [[nodiscard]] EFI_STATUS Run(SetupPageTable& Table, INT32 StartPage);

  // A popup open on top of the page: the session destroys any still open
  // at its end.
  [[nodiscard]] EFI_STATUS AddPopup(Object* Popup);
  void RemovePopup(Object* Popup);

  Application* app = nullptr;
  SetupStyleState style = {};
  SetupValueView values = {};
  SetupLoopHooks hooks = {};
  GlobalHotKeyHandlers hotKeyHandlers = {};
  Object** popups = nullptr;
  UINT32 popupCount = 0;
  // A run for another driver's SendForm: a reset a setting needs is its
  // caller's to make, so the loop does not reset at its end.
  BOOLEAN leavesResetToCaller = FALSE;
  // The screen the run draws on; 0 = the large setup screen. A SendForm
  // caller's console mode is kept, so its size is used.
  UINT16 screenColumns = 0;
  UINT16 screenRows = 0;

 private:
  SetupSession() = default;
  ~SetupSession() = default;
  friend struct SessionAllocation;
};

// The session of the run in progress, or null.
SetupSession* ActiveSetupSession();

// Forgets the run in progress, the frame tables and the style without
// freeing anything (a fresh driver on the host, whose pool went with the
// platform).
void ResetSetupSessionState();

// The setup loop of Session over Table (see SetupSession::Run).
EFI_STATUS RunSetupLoop(SetupSession& Session, SetupPageTable& Table, INT32 StartPage);
