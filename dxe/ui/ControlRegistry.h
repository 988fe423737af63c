// From a ControlRecord to a control object: the registry maps the record's
// kind (ControlType) to a control class and to the callback through which
// the control reports (a value to store, a page to open), and the message
// records those callbacks read.
#pragma once

#include "dxe/ui/Control.h"
#include "dxe/ui/Memo.h"

// ---- Callback messages. One shared record per message type, filled by the
// control just before it calls its callback.
enum CallbackMessageType : UINT32 {
  kMessageGotoSubPage = 1,  // Index: page index
  kMessageSetValue = 2,     // Index: variable, Offset, Width, Value: the new bytes
  kMessageResult = 3,       // popups: Index: the button or item chosen
  kMessageSetString = 7,    // Index: variable, Offset, Width, Value: the string
  kMessageGotoPage = 8,     // Index: page index
};

struct CallbackMessage {
  UINT32 Type;
  UINT32 Size;  // fixed by the type: 12 for 1 and 8, 32 for 2, 40 for 7
  UINT32 Index;
  UINT32 Offset;
  UINT32 Width;
  VOID* Value;
};

extern CallbackMessage GotoSubPageMessage;
extern CallbackMessage SetValueMessage;
extern CallbackMessage SetStringMessage;
extern CallbackMessage GotoPageMessage;

// ---- The control classes the registry names. The controls define them;
// the memo is the text UI's own (message boxes use it, Memo.h).
extern constinit ControlClass MenuBarControlClass;
extern constinit ControlClass SubmenuControlClass;
extern constinit ControlClass LabelControlClass;
extern constinit ControlClass TextControlClass;
extern constinit ControlClass StringFieldClass;
extern constinit ControlClass DateControlClass;
extern constinit ControlClass TimeControlClass;
extern constinit ControlClass PopupSelControlClass;
extern constinit ControlClass NumericControlClass;
extern constinit ControlClass BootOrderListClass;
extern constinit ControlClass PasswordFieldClass;
extern constinit ControlClass ActionControlClass;

struct RegistryEntry {
  UINT16 Kind;
  const ControlClass* Class;
  BOOLEAN HasCallback;
  ObjectCallback Callback;
  CallbackMessage* Message;  // the cookie
};

// The entry of Kind (ControlType, 12 bits), or null: kinds 9, 22, 28, 29
// (checks, reset buttons, rules) and unlisted kinds make no control.
const RegistryEntry* RegistryLookup(UINT16 Kind);

// Makes the control for Record: the registry's class is created, given its
// callback (Container, the entry's function and message) and initialised
// with Record. EFI_NOT_FOUND for a kind without a control; any failure
// leaves *Out null with nothing allocated.
[[nodiscard]] EFI_STATUS CreateControlForRecord(const ControlRecord* Record, Object* Container, Control** Out);

// ---- The registry's callbacks (Container: the frame; Sender: the control).
// A type-8 message makes the message's page current (navigation kind 1).
[[nodiscard]] EFI_STATUS EFIAPI GotoPageCallback(Object* Container, Object* Sender, VOID* Message);
// A type-1 message makes the page current (navigation kind 2); when the
// submenu names a target question, that question gets the focus there.
[[nodiscard]] EFI_STATUS EFIAPI SubmenuCallback(Object* Container, Object* Sender, VOID* Message);
// A type-2 message writes Width bytes at Offset of the variable's current
// value; a control flagged reset-required sets the reset-required flag.
[[nodiscard]] EFI_STATUS EFIAPI SetValueCallback(Object* Container, Object* Sender, VOID* Message);
// A type-7 message writes a string value (a password in the form its store
// keeps, EncodeForStore); like SetValueCallback otherwise.
[[nodiscard]] EFI_STATUS EFIAPI SetStringCallback(Object* Container, Object* Sender, VOID* Message);
// Labels and actions: nothing to do.
[[nodiscard]] EFI_STATUS EFIAPI IgnoreCallback(Object* Container, Object* Sender, VOID* Message);

// ---- What the callbacks ask of the setup session. The callbacks record the
// request; the event loop carries it out on its next pass (page change and
// full redraw), so that a control never tears down the page it sits on.
inline constexpr INT32 kNavigateFromMenu = 1;  // menu bar or hot key
inline constexpr INT32 kNavigateSubPage = 2;   // entering or leaving a sub-page

struct NavigationRequest {
  BOOLEAN Pending;
  UINT32 PageIndex;
  UINT16 FocusQuestionId;  // 0 = keep the page's focus
  INT32 Kind;
};

struct Action;
struct Frame;
struct MessageBox;

inline constexpr UINTN kMaxProgressBoxes = 4;

struct UiState {
  NavigationRequest Navigation;
  // The setup application's input while setup runs; popups opened then
  // read it instead of making their own.
  Action* Input;
  // A changed value needs a reset to take effect (the setup exit resets).
  BOOLEAN ResetRequired;
  // The information box of the POST screen protocol (one at a time) and the
  // number of boxes opened so far, which tells a late timer of an earlier
  // box from the current box's.
  MessageBox* InfoBox;
  UINTN InfoBoxNumber;
  // Progress boxes other drivers opened; their handles are checked
  // against this list.
  MessageBox* ProgressBoxes[kMaxProgressBoxes];
  // While a setup run lasts: the class for a control record, given the
  // registry's (controls that stand for a browser action become
  // selectable); null = the registry's.
  const ControlClass* (*ControlClassFor)(const ControlRecord* Record, const ControlClass* Default);
  // While a setup run lasts: adds the controls a page's record stands for
  // to the page's main frame (a template becomes one control per entry of
  // its list); EFI_UNSUPPORTED, or null, adds the record as it is.
  EFI_STATUS (*AddPageControl)(Frame* Main, const ControlRecord* Record);
};

extern UiState Ui;

// Forgets the navigation request and the reset flag and puts the built-in
// colour scheme back.
void ResetUiState();
