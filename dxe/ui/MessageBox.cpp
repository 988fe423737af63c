/*
 * Implements the message box popup: a frame from PopupWindowClass, a Memo child holding the
 * message, and an optional button row chosen by the low four bits of Kind. The button row holds
 * OK, OK/Cancel, Yes/No, caller labels or a progress bar. SetupMessageBox sizes the box from the
 * message, title, Extra text and labels, creates or refills the Memo, and applies Kind through
 * SetKind, which adds two rows when those bits become nonzero. HandleAction moves the selected
 * button and reports its index in ResultMessage, and RunMessageBox loops over keys until
 * StoreResult writes that index into its local cookie. ShowMessageBoxText and ShowMessageBox
 * create, run and destroy a box, and ShowErrorBox falls back to the console.
 */
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/ControlState.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/Popup.h"
#include "dxe/strings/DriverStrings.h"
#include "support/String16.h"

namespace {

// Widest box, frame included, for normal and Wide boxes; SetupMessageBox also keeps it within
// ScreenColumns - 2.
constexpr UINTN kBoxWidthCap = 55;
constexpr UINTN kWideBoxWidthCap = 75;
constexpr UINT8 kSelectedButton = 0x0F;
constexpr UINT8 kProgressForeground = 0x03;  // cyan
// Standard button labels are cut to this many columns.
constexpr UINTN kButtonLabelCap = 10;

// The result a popup reports.
CallbackMessage ResultMessage = {.Type = kMessageResult, .Size = 12};

MessageBox* AsBox(Object* Obj) {
  return static_cast<MessageBox*>(Obj);
}

// The low four bits of Kind select the buttons; the bits from kBoxAlignShift up carry the body
// alignment.
UINT8 Buttons(const MessageBox* Self) {
  return Self->Kind & 0x0F;
}

UINTN Columns(const CHAR16* Text) {
  return Text != nullptr ? UINTN(GetStringWidth(Text) / 19) : 0;
}

// The widest line of Text, in columns.
UINTN WidestLine(const CHAR16* Text) {
  UINTN widest = 0;
  const CHAR16* line = Text;
  for (const CHAR16* p = Text;; ++p) {
    // Carriage returns and newlines both end a line, so the empty piece between CR and LF adds no
    // width.
    if (*p == 0 || *p == u'\n' || *p == u'\r') {
      UINTN width = UINTN(GetStringWidthN(line, UINTN(p - line)) / 19);
      if (width > widest) widest = width;
      if (*p == 0) break;
      line = p + 1;
    }
  }
  return widest;
}

// Text cut to at most Columns columns, in a new string.
CHAR16* CutCopy(const CHAR16* Text, UINTN Columns) {
  UINTN keep = FitChars(Text, Columns);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((keep + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, Text, keep * sizeof(CHAR16));
  return copy;
}

// " Text " centred on Row between the box's edges, keeping the attributes.
void DrawBorderText(const MessageBox* Self, UINTN Row, const CHAR16* Text) {
  // A box narrower than 4 columns leaves no room for the text and its padding.
  if (Text == nullptr || Text[0] == 0 || Self->Width < 4) return;
  PoolPtr<CHAR16> cut(CutCopy(Text, Self->Width - 4));
  if (!cut) return;
  UINTN length = StrLen16(cut.get(), 0x10000);
  // Two extra characters for the surrounding spaces and one for the zeroed terminator.
  PoolPtr<CHAR16> padded(static_cast<CHAR16*>(AllocZeroPool((length + 3) * sizeof(CHAR16))));
  if (!padded) return;
  padded[0] = u' ';
  __builtin_memcpy(padded.get() + 1, cut.get(), length * sizeof(CHAR16));
  padded[length + 1] = u' ';
  DrawAlignedString(Self->Left, Self->Left + Self->Width, Row, AlignCentre, padded.get(), 0);
}

void DrawLabel(UINTN Column, UINTN Row, const CHAR16* Label, UINT8 Attribute) {
  PoolPtr<CHAR16> cut(CutCopy(Label, kButtonLabelCap));
  if (cut) DrawString(Column, Row, cut.get(), Attribute);
}

// The largest divisor of 100, 99 or 98 not above Room: the blocks of a full
// progress bar.
UINTN ProgressBlocks(UINTN Room) {
  UINTN best = 1;
  static constexpr UINTN kTotals[] = {100, 99, 98};
  for (UINTN total : kTotals) {
    // Each total only looks at counts larger than the best so far, so a later total wins only with
    // a strictly larger divisor. Room 40 gives 25 from 100, then 33 from 99, and 98 offers nothing
    // above 33.
    for (UINTN n = Room < total ? Room : total; n > best; --n) {
      if (total % n == 0) {
        best = n;
        break;
      }
    }
  }
  return best;
}

// The label of standard button Index in the driver's strings, in English
// when they are missing.
const CHAR16* Label(const MessageBox* Self, UINTN Index) {
  // Loaded strings take priority; the fallback literal depends only on whether the kind is Yes/No.
  if (Self->Labels[Index] != nullptr) return Self->Labels[Index];
  bool yesNo = (Self->Kind & 0x0F) == kBoxYesNo;
  if (Index == 0) return yesNo ? u"Yes" : u"OK";
  return yesNo ? u"No" : u"Cancel";
}

void LoadLabels(MessageBox* Self) {
  FreeAndClear(&Self->Labels[0]);
  FreeAndClear(&Self->Labels[1]);
  UINT8 buttons = Self->Kind & 0x0F;
  // Kinds outside kBoxOk..kBoxYesNo keep no labels; caller buttons carry their own in
  // ButtonLabels.
  if (buttons < kBoxOk || buttons > kBoxYesNo) return;
  bool yesNo = buttons == kBoxYesNo;
  Self->Labels[0] = GetHiiString(kOwnHiiHandle, yesNo ? STR_BUTTON_YES : STR_BUTTON_OK, nullptr);
  if (buttons != kBoxOk)
    Self->Labels[1] = GetHiiString(kOwnHiiHandle, yesNo ? STR_BUTTON_NO : STR_BUTTON_CANCEL, nullptr);
}

void DrawButtons(MessageBox* Self) {
  UINTN left = Self->Left;
  UINTN width = Self->Width;
  // The button row sits just above the bottom border with a separator row above it; the progress
  // bar reuses both.
  UINTN separatorRow = Self->Top + Self->Height - 3;
  UINTN row = Self->Top + Self->Height - 2;
  UINT8 attribute = Self->Attribute();
  DrawSeparator(left, separatorRow, width);

  switch (Buttons(Self)) {
    case kBoxOk:
      DrawLabel(left + width / 2, row, Label(Self, 0), kSelectedButton);
      break;
    case kBoxOkCancel:
    case kBoxYesNo:
      // Two buttons start two columns left of the thirds of the width, and only the selected one
      // takes kSelectedButton; a lone OK is always highlighted.
      DrawLabel(left + width / 3 - 2, row, Label(Self, 0), Self->Selected == 0 ? kSelectedButton : attribute);
      DrawLabel(left + 2 * width / 3 - 2, row, Label(Self, 1), Self->Selected == 1 ? kSelectedButton : attribute);
      break;
    case kBoxCallerButtons: {
      if (Self->ButtonCount == 0) break;
      // Caller buttons share the width in equal slots, each label cut to its slot and centred:
      // width 40 with 3 buttons gives slots of 13 columns.
      UINTN slot = width / Self->ButtonCount;
      for (UINTN i = 0; i < Self->ButtonCount; ++i) {
        const CHAR16* label = Self->ButtonLabels != nullptr ? Self->ButtonLabels[i] : nullptr;
        if (label == nullptr || slot == 0) continue;
        PoolPtr<CHAR16> cut(CutCopy(label, slot));
        if (!cut) continue;
        DrawAlignedString(left + i * slot, left + (i + 1) * slot, row, AlignCentre, cut.get(),
                          i == Self->Selected ? kSelectedButton : attribute);
      }
      break;
    }
    case kBoxProgress: {
      CHAR16 percent[6];
      // Once SetMessageBoxProgress has clamped Percent to 100, three digits, the sign and the
      // terminator fit the six characters.
      UINTN digits = UintToDec16(Self->Percent, percent, 4);
      percent[digits] = u'%';
      percent[digits + 1] = 0;
      DrawAlignedString(left, left + width, separatorRow, AlignCentre, percent, 0);
      // The bar uses a count of blocks that divides 100, 99 or 98 and fits inside the two frame
      // columns, and it is centred; filled scales Percent onto it, so 50% of 33 blocks is 16.
      UINTN blocks = ProgressBlocks(width - 2);
      UINTN filled = Self->Percent >= 100 ? blocks : UINTN(Self->Percent) * blocks / 100;
      UINTN start = left + (width - blocks) / 2;
      UINT8 barAttribute = UINT8(kProgressForeground | Self->Background);
      for (UINTN i = 0; i < filled; ++i) {
        PutCell(start + i, row, u'\u2588', barAttribute);
      }
      // For progress boxes, Extra goes on the bottom border.
      DrawBorderText(Self, Self->Top + Self->Height - 1, Self->Extra);
      break;
    }
    default:
      break;
  }
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  MessageBox* self = AsBox(Obj);
  EFI_STATUS status = PopupWindowClass.Draw(Obj);
  if (EFI_ERROR(status)) return status;
  // Buttons are drawn before the body; the Extra line goes on the border only when there are no
  // buttons.
  if (Buttons(self) != kBoxNoButtons) DrawButtons(self);
  if (self->Body != nullptr) {
    (void)self->Body->SetPosition(UINT16(self->Left + 2), UINT16(self->Top + 2));  // storing cannot fail
    // Alignment comes from the bits of Kind above kBoxAlignShift; values past AlignRight fall back
    // to 0.
    self->Body->Alignment = UINT8((self->Kind >> kBoxAlignShift) <= AlignRight ? self->Kind >> kBoxAlignShift : 0);
    (void)self->Body->Draw();  // an empty message leaves the body blank
  }
  if (Buttons(self) == kBoxNoButtons) DrawBorderText(self, self->Top + self->Height - 1, self->Extra);
  FlushScreen();
  return EFI_SUCCESS;
}

EFI_STATUS Report(MessageBox* Self, UINT8 Index) {
  ResultMessage.Index = Index;
  return Self->Notify(&ResultMessage);
}

// Every key is consumed. Left and right step through caller buttons within range or jump to one of
// two standard buttons. Select reports the current button only when there are buttons and a
// callback, and Escape always reports 1; the box redraws only when the selection changed.
EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  MessageBox* self = AsBox(Obj);
  if (Input == nullptr || !Input->IsKey()) return EFI_UNSUPPORTED;
  UINT8 buttons = Buttons(self);
  bool twoButtons = buttons == kBoxOkCancel || buttons == kBoxYesNo;
  UINT8 previous = self->Selected;
  switch (KeyToAction(&Input->Key)) {
    case kActLeft:
      if (buttons == kBoxCallerButtons && self->Selected > 0) --self->Selected;
      if (twoButtons) self->Selected = 0;
      break;
    case kActRight:
      if (buttons == kBoxCallerButtons && self->Selected + 1 < self->ButtonCount) ++self->Selected;
      if (twoButtons) self->Selected = 1;
      break;
    case kActSelect:
      if (buttons >= kBoxOk && buttons <= kBoxCallerButtons && self->Callback != nullptr) {
        (void)Report(self, self->Selected);  // what the owner does with it is its own affair
      }
      break;
    case kActEscape:
      // Escape is reported as button 1, the same index as Cancel or No.
      self->Selected = 1;
      (void)Report(self, 1);
      Input->Clear();
      break;
    default:
      break;
  }
  if (self->Selected != previous) (void)Obj->Draw();
  return EFI_SUCCESS;
}

// The separator and button rows are added when Kind gains buttons and removed when it loses them,
// so a second call with another kind that has buttons leaves the height alone.
EFI_STATUS EFIAPI SetKind(MessageBox* Self, UINT8 Kind) {
  bool had = (Self->Kind & 0x0F) != 0;
  bool has = (Kind & 0x0F) != 0;
  Self->Kind = Kind;
  LoadLabels(Self);
  if (has && !had) Self->Height = UINT16(Self->Height + 2);
  if (had && !has && Self->Height >= 2) Self->Height = UINT16(Self->Height - 2);
  return EFI_SUCCESS;
}

void FreeButtons(MessageBox* Self) {
  if (Self->ButtonLabels != nullptr) {
    for (UINTN i = 0; i < Self->ButtonCount; ++i) FreeAndClear(&Self->ButtonLabels[i]);
  }
  FreeAndClear(&Self->ButtonLabels);
  FreeAndClear(&Self->ButtonTokens);
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  MessageBox* self = AsBox(Obj);
  // The body memo is a child object and is destroyed with the box.
  DestroyObject(&self->Body);
  FreeButtons(self);
  FreeAndClear(&self->Labels[0]);
  FreeAndClear(&self->Labels[1]);
  FreeAndClear(&self->Extra);
  return MessageBoxClass.Parent->Destroy(Obj, Free);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = MessageBoxClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  MessageBox* self = AsBox(Obj);
  // Record.Ifr carries a MessageBoxDescriptor pointer, as ShowMessageBox stores it, not IFR data.
  const auto* descriptor = reinterpret_cast<const MessageBoxDescriptor*>(static_cast<UINTN>(self->Record.Ifr));
  EFI_HII_HANDLE handle = descriptor->Handle;
  PoolPtr<CHAR16> message(GetHiiString(handle, descriptor->Message, nullptr));
  // Without the message string the box cannot be built.
  if (!message) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> title;
  if (descriptor->Title != 0) {
    title.reset(GetHiiString(handle, descriptor->Title, nullptr));
  }
  // A title that is set but cannot be fetched becomes a single space so the title bar still shows.
  MessageBoxText text = {.Title = descriptor->Title == 0 ? nullptr : (title ? title.get() : u" "),
                         .Message = message.get(),
                         .Kind = self->Kind,
                         .Category = self->Category,
                         .Wide = self->Wide,
                         .Extra = nullptr};
  return SetupMessageBox(self, text);
}

}  // namespace

// Maps a category to an attribute byte, which SetupMessageBox splits with 0x0F for the foreground
// and 0x70 for the background. Categories not listed use the last value.
UINT8 MessageBoxColours(UINT8 Category) {
  switch (Category) {
    case 0:
      return 0x5F;
    case 1:
      return 0x71;
    case 3:
      return 0x2F;
    case 4:
    case 5:
      return 0x4F;
    case 6:
    case 7:
      return 0x7F;
    default:
      return 0x1F;
  }
}

constinit MessageBoxClassRecord MessageBoxClass = [] {
  MessageBoxClassRecord record{};
  static_cast<ControlClass&>(record) =
      DerivedControlClass<&MessageBoxClass>(&PopupWindowClass, sizeof(MessageBox), nullptr);
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = Draw;
  record.HandleAction = HandleAction;
  record.SetKind = SetKind;
  return record;
}();

EFI_STATUS SetupMessageBox(MessageBox* Self, const MessageBoxText& Text) {
  if (Text.Message == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 colours = MessageBoxColours(Text.Category);
  Self->Category = Text.Category;
  Self->Wide = Text.Wide;
  Self->Foreground = colours & 0x0F;
  Self->Background = colours & 0x70;
  // An empty title is treated as none.
  const CHAR16* title = Text.Title != nullptr && Text.Title[0] != 0 ? Text.Title : nullptr;
  EFI_STATUS status = SetPopupTitle(Self, title);
  if (EFI_ERROR(status)) return status;
  FreeAndClear(&Self->Extra);
  if (Text.Extra != nullptr) {
    Self->Extra = CutCopy(Text.Extra, 0x10000);
    if (Self->Extra == nullptr) return EFI_OUT_OF_RESOURCES;
  }

  // Width starts at the widest message or title line plus 4 for frame and margins; Extra on a box
  // without buttons needs 8 more than its own width.
  UINTN width = WidestLine(Text.Message);
  if (title != nullptr && Columns(title) > width) width = Columns(title);
  width += 4;
  UINT8 buttons = Text.Kind & 0x0F;
  if (buttons == kBoxNoButtons && Self->Extra != nullptr && width < Columns(Self->Extra) + 8) {
    width = Columns(Self->Extra) + 8;
  }
  if (buttons == kBoxCallerButtons && Text.Buttons != nullptr) {
    // Every caller button gets room for its label.
    UINTN widest = 0;
    for (UINTN i = 0; i < Text.ButtonCount; ++i) {
      if (Columns(Text.Buttons[i]) > widest) widest = Columns(Text.Buttons[i]);
    }
    // Each caller button gets its widest label plus 2, plus 2 overall: two 5-column labels need 2
    // * 7 + 2 = 16.
    if (width < Text.ButtonCount * (widest + 2) + 2) width = Text.ButtonCount * (widest + 2) + 2;
  }
  // Clamped to 55 or 75 columns and never past ScreenColumns - 2, then raised to at least 8.
  UINTN cap = Text.Wide ? kWideBoxWidthCap : kBoxWidthCap;
  if (cap > Screen.ScreenColumns - 2u) cap = Screen.ScreenColumns - 2u;
  if (width > cap) width = cap;
  if (width < 8) width = 8;

  if (Self->Body == nullptr) {
    status = CreateObject(&MemoClass, &Self->Body);
    if (EFI_ERROR(status)) return status;
  }
  status = SetMemoText(Self->Body, Text.Message);
  if (EFI_ERROR(status)) return status;
  // The body gets the width inside the margins, and its line count is capped at ScreenRows - 8 so
  // the box fits; the Memo draws no more lines than that height.
  UINT16 lines = MemoLineCount(Self->Body, UINT16(width - 4));
  UINTN room = Screen.ScreenRows > 8 ? Screen.ScreenRows - 8u : 1u;
  if (lines > room) lines = UINT16(room);
  Self->BodyLines = lines;
  status = Self->Body->SetDimensions(UINT16(width - 4), lines);
  if (EFI_ERROR(status)) return status;
  (void)Self->Body->SetAttributes(Self->Foreground, Self->Background);  // storing cannot fail

  FreeButtons(Self);
  if ((Text.Kind & 0x0F) == kBoxCallerButtons) {
    if (Text.ButtonCount == 0 || Text.Buttons == nullptr) return EFI_INVALID_PARAMETER;
    Self->ButtonLabels = static_cast<CHAR16**>(AllocZeroPool(Text.ButtonCount * sizeof(CHAR16*)));
    if (Self->ButtonLabels == nullptr) return EFI_OUT_OF_RESOURCES;
    Self->ButtonCount = Text.ButtonCount;
    for (UINTN i = 0; i < Text.ButtonCount; ++i) {
      // A null label becomes an empty string so every slot holds an allocation that FreeButtons
      // releases.
      Self->ButtonLabels[i] = CutCopy(Text.Buttons[i] != nullptr ? Text.Buttons[i] : u"", 0x10000);
      if (Self->ButtonLabels[i] == nullptr) return EFI_OUT_OF_RESOURCES;
    }
  }
  Self->Selected = 0;
  Self->Width = UINT16(width);
  // Body lines plus 4 rows of frame and margin. Kind is zeroed first so SetKind adds the two
  // button rows whenever the new kind has buttons: three lines with OK give 9.
  Self->Height = UINT16(lines + 4);
  Self->Kind = 0;
  (void)SetKind(Self, Text.Kind);  // storing cannot fail
  Self->Initialised = 1;
  SavePopupScreen(Self);
  return EFI_SUCCESS;
}

EFI_STATUS SetMessageBoxProgress(MessageBox* Self, UINT64 Percent, const CHAR16* Message) {
  // Percent is clamped to 100; the box is not resized for the new message.
  Self->Percent = Percent > 100 ? 100 : Percent;
  if (Message == nullptr || Self->Body == nullptr) return EFI_SUCCESS;
  return SetMemoText(Self->Body, Message);
}

// Returns null when creation or setup fails, destroying a half-built box.
MessageBox* OpenMessageBox(const MessageBoxText& Text) {
  MessageBox* box = nullptr;
  if (EFI_ERROR(CreateObject(&MessageBoxClass, &box))) return nullptr;
  if (EFI_ERROR(SetupMessageBox(box, Text))) DestroyObject(&box);
  return box;
}

namespace {

// Stores the reported index into the UINT8 cookie that RunMessageBox registered.
EFI_STATUS EFIAPI StoreResult(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageResult || Sender->Cookie == nullptr) return EFI_UNSUPPORTED;
  *static_cast<UINT8*>(Sender->Cookie) = UINT8(message->Index);
  return EFI_SUCCESS;
}

// Loops while result still equals kBoxResultFailed; any read error other than EFI_NOT_READY ends
// the loop and returns kBoxResultFailed.
UINT8 RunMessageBox(MessageBox* Box) {
  UINT8 result = kBoxResultFailed;
  PopupInput input;
  if (!input) return kBoxResultFailed;
  (void)Box->SetCallback(nullptr, StoreResult, &result);  // storing cannot fail
  while (result == kBoxResultFailed) {
    input.get()->Clear();
    (void)Box->Draw();  // a box too small to draw still takes keys
    EFI_STATUS status = input.get()->Get();
    if (status == EFI_NOT_READY) continue;
    if (EFI_ERROR(status)) break;          // no keyboard: nobody can answer
    (void)Box->HandleAction(input.get());  // unconsumed actions are dropped
    FlushScreen();
  }
  input.get()->Clear();
  return result;
}

}  // namespace

UINT8 ShowMessageBoxText(const MessageBoxText& Text) {
  MessageBox* box = OpenMessageBox(Text);
  if (box == nullptr) return kBoxResultFailed;
  UINT8 result = RunMessageBox(box);
  DestroyObject(&box);
  return result;
}

UINT8 ShowMessageBox(const MessageBoxDescriptor* Descriptor, UINT8 Kind) {
  if (Descriptor == nullptr) return kBoxResultFailed;
  MessageBox* box = nullptr;
  if (EFI_ERROR(CreateObject(&MessageBoxClass, &box))) return kBoxResultFailed;
  // The record carries the descriptor pointer in Ifr for Initialize to read, with Handle set to
  // all ones.
  ControlRecord record{};
  record.Handle = ~UINT64(0);
  record.Ifr = reinterpret_cast<UINT64>(Descriptor);
  record.Flags = kControlFlagUsable;
  if (EFI_ERROR(box->Initialize(&record))) {
    DestroyObject(&box);
    return kBoxResultFailed;
  }
  (void)MessageBoxClass.SetKind(box, Kind);  // storing cannot fail
  UINT8 result = RunMessageBox(box);
  DestroyObject(&box);
  return result;
}

// Borrows the shared Ui.Input when there is one; otherwise it creates its own and marks it owned,
// so the destructor frees only that one.
PopupInput::PopupInput() {
  if (Ui.Input != nullptr) {
    action_ = Ui.Input;
    return;
  }
  if (!EFI_ERROR(CreateAction(&action_))) owned_ = true;
}

PopupInput::~PopupInput() {
  if (owned_) DestroyObject(&action_);
}

void ShowErrorBox(const CHAR16* Title, const CHAR16* Text) {
  constexpr UINT8 kErrorCategory = 4;
  // The box is tried only with a screen buffer and some text. If it cannot be shown, the title and
  // text go to ConOut, each followed by CRLF.
  if (Screen.Buffer != nullptr && Text != nullptr &&
      ShowMessageBoxText({.Title = Title, .Message = Text, .Kind = kBoxOk, .Category = kErrorCategory}) !=
          kBoxResultFailed) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  if (out == nullptr) return;
  // Nothing more can be done when the console refuses the text too.
  if (Title != nullptr) (void)out->OutputString(out, const_cast<CHAR16*>(Title));
  (void)out->OutputString(out, const_cast<CHAR16*>(u"\r\n"));
  if (Text != nullptr) (void)out->OutputString(out, const_cast<CHAR16*>(Text));
  (void)out->OutputString(out, const_cast<CHAR16*>(u"\r\n"));
}

void ShowCheckErrorBox(const CHAR16* Title, const CHAR16* Text) {
  ShowErrorBox(Title, Text);
}
