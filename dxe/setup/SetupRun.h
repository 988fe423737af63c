// One stay in the setup screens: entering (tables, default caches, the
// password store), the exit actions the pages and hot keys ask for, saving
// and leaving.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "support/Span.h"
#include "uefi/Base.h"

// What the current run has done and asked for. Reset on exit is the UI's
// own flag (Ui.ResetRequired): the setup loop resets the machine with it
// when the run ends.
struct SetupRunState {
  BOOLEAN Active;         // inside EnterSetup's run
  BOOLEAN Saved;          // a save happened in this run
  BOOLEAN ExitRequested;  // the run loop ends
  BOOLEAN Redraw;         // the current page must be drawn again
};
extern SetupRunState SetupRun;

// Forgets the run (a host test's fresh driver).
void ResetSetupRunState();

// The setup run the boot flow enters: builds the tables and caches, runs
// the pages until the user leaves, then frees all of it (and resets the
// machine when the run asks for it). Returns the status of the table build
// when that fails; EFI_NOT_FOUND after telling the user when there are no
// setup variables at all.
[[nodiscard]] EFI_STATUS RunSetup();

// The page a boot flow code asks setup to show first.
struct SetupStartPage {
  BOOLEAN Chosen;
  UINT16 Class;  // of its form set
  UINT16 Subclass;
  UINT16 FormId;
};
[[nodiscard]] EFI_STATUS RunSetupFrom(const SetupStartPage& Start);

// The entry sequence up to the pages: tables over every form set, value
// cache, default caches, the password store at its full size and
// BeforeSetupStartHook. Nothing stays allocated on failure.
[[nodiscard]] EFI_STATUS PrepareSetupRun();
// Frees what PrepareSetupRun built.
void EndSetupRun();

// ---- Driver callbacks (BrowserSession.cpp).

class SetupSession;
// While Session runs, interactive questions call their owner's callback,
// the owners hear which form opens and closes, and what they request of
// the browser reaches the pages.
void InstallBrowserCallbacks(SetupSession& Session);
// Ends that at the end of the session (the form shown last is closed).
void RemoveBrowserCallbacks();

// ---- Defaults (DefaultCaches.cpp).

// Fills the fail-safe and optimized default arrays of a loaded value cache:
// each control's manufacturing and standard default, then the whole
// variables of the "MfgDefaults"/"StdDefaults" images and the default
// orders. Password fields keep what storage holds.
[[nodiscard]] EFI_STATUS BuildDefaultCaches();

// Grows a password store shorter than its full size to 129 bytes (zero
// fill), writes it back and takes both default entries from storage again.
[[nodiscard]] EFI_STATUS CompletePasswordStore();

// Copies the defaults of Array (CacheArray::Optimized or FailSafe) into
// the current values, leaving alone the variables defaults never touch
// (language, user defaults, drive passwords, boot-manager selection …).
void LoadDefaultValues(CacheArray Array);

// ---- Default images (DefaultImage.cpp): a list of variable records as
// the firmware's NVRAM image keeps them: UTF-16 name with its NUL, GUID,
// u64 data size, data.

struct DefaultImageEntry {
  const CHAR16* Name;  // points into the image (may be unaligned: compare bytewise)
  UINTN NameBytes;     // with the NUL
  EFI_GUID Guid;
  Span<const UINT8> Data;
};
// The next record at *Offset of Image; false at the end or when the record
// does not fit (the rest of the image is then ignored).
bool NextDefaultImageEntry(Span<const UINT8> Image, UINTN* Offset, DefaultImageEntry* Entry);
// True when Entry names the variable Name/Guid.
bool DefaultImageEntryIs(const DefaultImageEntry& Entry, const CHAR16* Name, const EFI_GUID& Guid);

// ---- Saving (SaveChanges.cpp).

enum class SaveResult : UINT8 {
  Saved,      // every store written
  Refused,    // a check failed or the confirmation was refused: nothing written
  Incomplete  // some stores could not be written (the user was told which)
};

// The save sequence: the submit checks, then every changed store in index
// order (the orders through the boot option writer), ConfigSavedHook and
// the saved notification. ResetFlagSet marks the 0xF017 store first.
SaveResult SaveSetupValues(bool ResetFlagSet);

// ---- User defaults (UserDefaults.cpp).

// Stores the current values (except the variables listed as never kept) in
// the user defaults variable.
[[nodiscard]] EFI_STATUS SaveUserDefaults();
// Puts the stored user defaults back into the current values: a record goes
// to the variable at its index when name, GUID and size match, else to the
// first variable that matches all three; the others are skipped.
[[nodiscard]] EFI_STATUS RestoreUserDefaults();

// ---- Exit actions (ExitActions.cpp).

// Runs exit action Code (1 save and exit, 2 discard and exit, 3 save,
// 4 load previous values, 5 load defaults, 6 save user defaults, 7 restore
// user defaults, 9 save, exit and reset, 10 leave with a reset, nothing
// saved). EFI_UNSUPPORTED for other codes; EFI_ABORTED when the user
// refused the confirmation or the save did not happen.
[[nodiscard]] EFI_STATUS RunExitAction(UINTN Code);

// The exit a form owner's callback asked for (submit: save and leave,
// else leave without saving). The owner decided, so the user is not asked;
// a save that fails keeps the session as the save keys do.
[[nodiscard]] EFI_STATUS RunRequestedExit(bool Submit);

// Load previous values (action 4) without the question.
[[nodiscard]] EFI_STATUS LoadPreviousValues();

// ---- Special controls (SpecialControls.cpp).

struct ControlClass;
// Runs the action Control stands for when it is a special control; false
// when it is none (or its action is not one setup runs), so the selection
// goes on to the control itself.
bool ActivateSpecialControl(const ControlRecord& Control);
// Template controls (TemplateControls.cpp): from Begin to End, pages expand
// each template into one control per entry of its list, and a language
// template's copy offers the language list.
void BeginTemplateControls();
void EndTemplateControls();
// The class setup gives the control of Record: a selectable one for a text
// statement that is a special control, else Default.
const ControlClass* SpecialControlClassFor(const ControlRecord* Record, const ControlClass* Default);
