// Popups: everything drawn on top of a page or of the POST screen. A popup
// is centred on the screen, saves the screen beneath it when it is
// initialised and puts it back when it is destroyed, so the opener must
// destroy it to get the old screen back. Popups are driven modally: the
// opener draws, gets an action and hands it over until the popup reports a
// result through its callback: the callback gets (container, popup,
// message), the message being a kMessageResult record (a kMessageSetString
// one from an edit popup, null on Escape there); the cookie given with
// SetCallback stays in the popup (Sender->Cookie) for the callback to use.
#pragma once

#include "dxe/ui/Action.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Memo.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/hii/Packages.h"

// ---- PopupWindow.

struct PopupWindow : Control {
  CHAR16* Title;  // owned; null = no title
  UINT8 Initialised;
  UINT8 Border;
  UINT16 Style;              // 0 plain box, else a box with a title bar and a footer bar
  CHAR16* Footer;            // owned (styled boxes)
  ScreenSnapshot* Snapshot;  // taken at initialisation, restored at destruction
};

// Initialize takes a ControlRecord (as Control) and marks the popup
// initialised; Draw places the popup in the middle of the screen and draws
// its box and title; SetFocus stores the flag; Destroy puts the screen back.
extern constinit ControlClass PopupWindowClass;

// Replaces the popup's title with a copy of Title (null: none).
[[nodiscard]] EFI_STATUS SetPopupTitle(PopupWindow* Self, const CHAR16* Title);
// Saves the screen under the popup (once).
void SavePopupScreen(PopupWindow* Self);

// ---- MessageBox.

// Kind: low four bits the buttons, high four bits the text alignment.
enum MessageBoxButtons : UINT8 {
  kBoxNoButtons = 0,
  kBoxOk = 1,
  kBoxOkCancel = 2,
  kBoxYesNo = 3,
  kBoxCallerButtons = 4,
  kBoxProgress = 5,
};
inline constexpr UINT8 kBoxAlignShift = 4;
inline constexpr UINT8 kBoxResultFailed = 255;

// What a message box is initialised from, in the place of an IFR opcode.
struct MessageBoxDescriptor {
  UINT16 Reserved;
  EFI_STRING_ID Title;  // 0 = no title
  UINT8 Reserved2[4];
  EFI_HII_HANDLE Handle;  // all bits set = the driver's own strings
  EFI_STRING_ID Message;
};
static_assert(offsetof(MessageBoxDescriptor, Title) == 2);
static_assert(offsetof(MessageBoxDescriptor, Handle) == 8);
static_assert(offsetof(MessageBoxDescriptor, Message) == 16);

struct MessageBox : PopupWindow {
  Memo* Body;  // the message, owned
  UINT8 Kind;
  UINT8 Category;         // chooses the colours
  UINT8 Selected;         // button index
  UINT16* ButtonTokens;   // caller buttons (tokens of the box's strings)
  CHAR16** ButtonLabels;  // their texts, owned
  UINT8 ButtonCount;
  UINT64 Percent;     // progress, at most 100
  CHAR16* Extra;      // shown under a box without buttons or under the bar; owned
  BOOLEAN Wide;       // up to 75 columns instead of 55
  UINT16 BodyLines;   // rows of the message
  CHAR16* Labels[2];  // OK/Yes and Cancel/No in the current language, owned
};

struct MessageBoxClassRecord : ControlClass {
  // 11: stores the kind; a kind with buttons (low bits not 0) makes the box
  // two rows taller for the button line.
  EFI_STATUS(EFIAPI* SetKind)(MessageBox* Self, UINT8 Kind);
};
// Initialize takes a ControlRecord whose Ifr points at a MessageBoxDescriptor.
extern constinit MessageBoxClassRecord MessageBoxClass;

// The colours of a category.
UINT8 MessageBoxColours(UINT8 Category);

// Options of a message box shown from texts.
struct MessageBoxText {
  const CHAR16* Title;    // null or empty: none
  const CHAR16* Message;  // required
  UINT8 Kind;
  UINT8 Category;
  BOOLEAN Wide;
  const CHAR16* Extra;  // null: none
  // Kind kBoxCallerButtons: the button labels.
  const CHAR16* const* Buttons;
  UINT8 ButtonCount;
};

// Lays a message box out from texts (the descriptor's strings once fetched):
// colours, title, width, height, the body memo; saves the screen.
[[nodiscard]] EFI_STATUS SetupMessageBox(MessageBox* Self, const MessageBoxText& Text);
// Sets the progress (capped at 100) and, when Message is not null, the text.
[[nodiscard]] EFI_STATUS SetMessageBoxProgress(MessageBox* Self, UINT64 Percent, const CHAR16* Message);

// Shows a message box for Descriptor modally and returns the button chosen:
// 0 for OK, Yes or the first caller button, 1 for Cancel, No or Escape, the
// index for caller buttons; 255 when the box could not be made.
UINT8 ShowMessageBox(const MessageBoxDescriptor* Descriptor, UINT8 Kind);
// The same from texts.
UINT8 ShowMessageBoxText(const MessageBoxText& Text);

// Creates a message box from texts (drawn by the caller), or null.
MessageBox* OpenMessageBox(const MessageBoxText& Text);

// An error the user must acknowledge: an OK box in the error colours; when
// no box can be shown (no screen yet, no keyboard) the two lines go to the
// console instead.
void ShowErrorBox(const CHAR16* Title, const CHAR16* Text);

// ---- ListPopup.

enum ListItemKind : UINT8 {
  kItemNormal = 0,
  kItemDimmed = 1,  // shown dimmed, not selectable
  kItemNoMove = 2,  // selectable by its key without moving the selection
  kItemNotSelectable = 3,
};

// One entry of a caller's list (40 bytes). A token of 0 is a separator.
struct ListItemRecord {
  EFI_STRING_ID Token;
  UINT16 Reserved;
  UINT16 ScanCode;  // direct-selection key
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  UINT32 Reserved2;
  VOID* Handler;  // called by the owner when the item is chosen
  VOID* HandlerArgument;
  UINT8 Kind;  // ListItemKind
  UINT8 Reserved3[7];
};
static_assert(sizeof(ListItemRecord) == 40);
static_assert(offsetof(ListItemRecord, ScanCode) == 4);
static_assert(offsetof(ListItemRecord, ShiftState) == 8);
static_assert(offsetof(ListItemRecord, Kind) == 32);

// What InitializeFromList takes.
struct ListPopupSource {
  EFI_STRING_ID Title;
  const ListItemRecord* Items;
  UINT32 Count;
  UINT32 HiddenCount;  // items at the end that are not shown
  EFI_STRING_ID Help;
  EFI_HII_HANDLE Handle;  // null or all bits set: the driver's own strings
};

struct ListPopup : PopupWindow {
  UINT8 FromList;         // 1 = caller list
  ListItemRecord* Items;  // copies, owned
  CHAR16** Texts;         // one per item (null for separators), owned
  UINT32 Count;
  UINT32 HiddenCount;
  UINT32 Selected;
  UINT32 FirstShown;
  UINT32 LastShown;
  UINT8 ScrollBar;
  CHAR16* Help;  // owned
  UINT16 ContentWidth;
};

struct ListPopupClassRecord : ControlClass {
  // 11: builds the popup from a caller's list.
  EFI_STATUS(EFIAPI* InitializeFromList)(ListPopup* Self, const ListPopupSource* Source);
};
extern constinit ListPopupClassRecord ListPopupClass;

// Same as InitializeFromList with texts already fetched (Texts[i] null for a
// separator), for callers that hold texts rather than tokens.
[[nodiscard]] EFI_STATUS SetupListPopup(ListPopup* Self, const CHAR16* Title, const ListItemRecord* Items,
                                        const CHAR16* const* Texts, UINT32 Count, UINT32 HiddenCount,
                                        const CHAR16* Help);

// Runs List modally from Selected: EFI_SUCCESS with *Chosen the item chosen
// (Enter or its key), EFI_ABORTED on Escape, EFI_UNSUPPORTED without input.
[[nodiscard]] EFI_STATUS RunListPopup(ListPopup* List, UINT32* Chosen);

// ---- EditPopup.

struct EditPopup : PopupWindow {
  CHAR16* Text;  // MaxLength + 1 characters, owned
  UINT16 MaxLength;
  CHAR16* Backup;  // the text before the first edit, owned
  UINT8 Secret;    // password entry: masked, wiped before freeing
  CHAR16 Mask;
  UINT8 Editing;
};

struct EditPopupClassRecord : ControlClass {
  // 11: 1 = password entry.
  EFI_STATUS(EFIAPI* SetSecret)(EditPopup* Self, UINT8 Secret);
  // 12: replaces the text.
  EFI_STATUS(EFIAPI* SetText)(EditPopup* Self, const CHAR16* Text);
};
// Initialize takes the ControlRecord of a STRING or PASSWORD question.
extern constinit EditPopupClassRecord EditPopupClass;

// Lays an edit popup out from a prompt and a maximum length (the record's
// opcode already read).
[[nodiscard]] EFI_STATUS SetupEditPopup(EditPopup* Self, const CHAR16* Prompt, UINT16 MaxLength);

// Caret of the edit popup being drawn.
struct EditCaret {
  UINT16 Column;
  UINT16 Row;
};
extern EditCaret EditCursor;

// ---- Running popups.

// The action the popups read: the setup application's while setup runs
// (Ui.Input), else one made for the popup and destroyed after it.
class PopupInput {
 public:
  PopupInput();
  PopupInput(const PopupInput&) = delete;
  PopupInput& operator=(const PopupInput&) = delete;
  ~PopupInput();
  Action* get() const { return action_; }
  explicit operator bool() const { return action_ != nullptr; }

 private:
  Action* action_ = nullptr;
  bool owned_ = false;
};
