// EFI_FORM_BROWSER2_PROTOCOL of the driver and the driver callbacks: other
// drivers show their forms with SendForm and read or change the values the
// browser holds for them with BrowserCallback; the browser calls the
// EFI_HII_CONFIG_ACCESS_PROTOCOL of a form set's owner when one of its
// interactive questions changes, when forms open and close, and for
// defaults, and carries out the action the owner requests.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"

// What the browser is doing, for the protocol's refusals and for the setup
// session that runs the pages.
struct BrowserRunState {
  BOOLEAN SetupRunning;    // a setup session (entered from POST or by SendForm) is on screen
  BOOLEAN InsideCallback;  // inside a driver's Callback (or the retrieve pass)
  UINT64 CurrentHandle;    // while inside: the HII handle and variable of the control called for
  UINTN CurrentVariable;
  BOOLEAN ResetRequested;  // a driver asked for a reset during the run (SendForm reports it)
  BOOLEAN FormSubmitted;   // a driver's FORM_SUBMIT_EXIT / FORM_APPLY wrote values during the run
  // Set by action requests, read and cleared by the session.
  BOOLEAN ResetOnExit;
  BOOLEAN ExitRequested;      // leave the session
  BOOLEAN FormExitRequested;  // leave the current form (to its parent)
  BOOLEAN RedrawRequested;
  UINT16 CurrentPage;  // the page shown (the session keeps it current)
};
extern BrowserRunState BrowserRun;

extern EFI_FORM_BROWSER2_PROTOCOL FormBrowser2;

// Forgets the state (a host test's fresh driver); closes nothing.
void ResetBrowserState();

// Largest block BrowserCallback takes (a store is at most this big).
inline constexpr UINTN kMaxBrowserResultBytes = 0xFFFF;

// The block a driver hands BrowserCallback to set: the digits after
// "&WIDTH=" (the block's size) and "&VALUE=" (its bytes, the last digit the
// low nibble of byte 0; missing high digits are 0) of Results, which must be
// terminated within MaxChars. *Block is pool memory for the caller.
// EFI_INVALID_PARAMETER for anything else, or a value wider than its width.
[[nodiscard]] EFI_STATUS ParseBrowserResults(const CHAR16* Results, UINTN MaxChars, UINT8** Block, UINTN* Size);

// ---- Callbacks of the owner's EFI_HII_CONFIG_ACCESS_PROTOCOL.

enum class BrowserAction : UINT8 {
  Changing,  // the user changed the value (CHANGING, then CHANGED on success)
  Retrieve,
  FormOpen,
  FormClose,
  Submitted,
  DefaultStandard,
  DefaultManufacturing,
};

// Calls the Callback of the owner of Control's form set with the control's
// current value. After it the tables follow the form sets the owner changed,
// strings the owner returned are copied into the cache, and the action it
// requested is carried out (ExecuteActionRequest). The owner's status is
// returned: EFI_UNSUPPORTED and the like mean the browser keeps its own
// handling; an owner without config access gives the HandleProtocol error.
[[nodiscard]] EFI_STATUS CallDriverCallback(BrowserAction Action, const ControlRecord* Control,
                                            EFI_BROWSER_ACTION_REQUEST* Request = nullptr);

// FORM_OPEN / FORM_CLOSE for every interactive question of page PageIndex.
void NotifyFormOpen(UINTN PageIndex);
void NotifyFormClose(UINTN PageIndex);

// RETRIEVE for every interactive question of every present page (after
// "Load Previous Values" and the like), all inside one callback mark.
void RetrievePass();

// Carries out an action request of a driver (or of the session).
// SUBMIT / EXIT use the exit actions of the run; FORM_* write or restore
// the current page and the pages reachable from it through REF controls.
void ExecuteActionRequest(EFI_BROWSER_ACTION_REQUEST Request);

// Writes (Submit) or restores from storage (!Submit) the values of the
// controls of page PageIndex and of the pages reachable from it through REF
// controls, each page once.
[[nodiscard]] EFI_STATUS SubmitOrDiscardForm(UINTN PageIndex, bool Submit);

// ---- Refresh by event group (REFRESH_ID).

// Creates the event of a control flagged for event-group refresh (group =
// the REFRESH_ID GUID in its scope). Failing to create it leaves the control
// without refresh.
[[nodiscard]] EFI_STATUS ArmRefreshEvent(const ControlRecord* Control);
// Arms every flagged control of the active tables.
void ArmRefreshEvents();
// Closes the events of the controls of Handle (0 = every event).
void CloseRefreshEvents(UINT64 Handle);
// Forgets the events without closing (a host test's fresh driver).
void ResetRefreshEventsState();

// ---- What the browser runs in the setup session and the setup run.

// What SendForm asks the session to show: the form set (null = the first
// of the tables), the form to start on (0 = the form set's first) and the
// part of the screen the caller leaves to the browser (null = all of it).
struct BrowserSessionRequest {
  const EFI_GUID* FormSetGuid;
  EFI_FORM_ID FormId;
  const EFI_SCREEN_DESCRIPTOR* ScreenDimensions;
};

// The setup session SendForm shows the active tables in, until the user
// leaves; its status is SendForm's. The setup run provides it.
[[nodiscard]] EFI_STATUS RunBrowserSession(const BrowserSessionRequest& Request);
// One exit action of the setup run (1 save and exit, 2 discard and exit …),
// for the action requests of drivers.
[[nodiscard]] EFI_STATUS RunExitAction(UINTN Code);
// The exit a form owner's callback asked for (submit: save and leave,
// else leave without saving). The owner decided, so the user is not asked;
// a save that fails keeps the session as the save keys do.
[[nodiscard]] EFI_STATUS RunRequestedExit(bool Submit);
