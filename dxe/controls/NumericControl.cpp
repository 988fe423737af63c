/*
 * Edits numeric questions as text on top of the edit base. Initialize reads the width, display
 * base, minimum, maximum and step from the numeric IFR opcode. It then loads the stored value,
 * falling back to the record's standard default and then clamping it into range, and shows it in
 * the edit buffer. Values are raw UINT64 bit patterns ValueWidth bytes wide; only the
 * signed-decimal base makes FormatNumber, ParseNumber and NumberInRange treat them as signed.
 * Commit parses and checks typed text when Enter or a focus move ends editing, while plus and
 * minus step the value.
 */
#include "dxe/controls/NumericControl.h"

#include "dxe/controls/ControlValue.h"
#include "dxe/core/HiiText.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/hii/Ifr.h"

namespace {

NumericControl* AsNumeric(Object* Obj) {
  return static_cast<NumericControl*>(Obj);
}

// Width is in bytes. Example: Width 1 and Value 0xFF give sign 0x80, then (0xFF ^ 0x80) - 0x80 =
// 0x7F - 0x80 = -1. Widths of 0, or 8 and up, return the bits unchanged.
INT64 SignExtend(UINT64 Value, UINT16 Width) {
  if (Width >= 8 || Width == 0) return INT64(Value);
  UINTN bits = UINTN(Width) * 8;
  UINT64 sign = UINT64(1) << (bits - 1);
  UINT64 mask = (UINT64(1) << bits) - 1;
  Value &= mask;
  return INT64((Value ^ sign) - sign);
}

UINT64 Truncate(UINT64 Value, UINT16 Width) {
  // Keeps the low Width bytes; at 8 bytes or more it returns the value whole, which avoids a shift
  // by 64.
  return Width >= 8 ? Value : Value & ((UINT64(1) << (Width * 8)) - 1);
}

int DigitValue(CHAR16 Ch) {
  if (Ch >= u'0' && Ch <= u'9') return Ch - u'0';
  if (Ch >= u'a' && Ch <= u'f') return Ch - u'a' + 10;
  if (Ch >= u'A' && Ch <= u'F') return Ch - u'A' + 10;
  // 99 exceeds every radix used here, so a non-digit fails each digit check.
  return 99;
}

UINT8 Radix(UINT8 Base) {
  // The signed-decimal base is a marker rather than a radix; the other bases are their own radix.
  return Base == kBaseSignedDecimal ? 10 : Base;
}

void ShowWarningBox() {
  PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, STR_INVALID_INPUT_RANGE, nullptr));
  MessageBoxText box = {.Title = nullptr, .Message = text ? text.get() : u"Invalid Input Range", .Kind = kBoxOk};
  (void)ShowMessageBoxText(box);  // the box only informs
}

}  // namespace

// Commit checks this pointer for null before calling it, so the warning can be replaced or turned
// off.
void (*ShowRangeWarning)() = ShowWarningBox;

void FormatNumber(UINT64 Value, UINT8 Base, UINT16 Width, CHAR16* Out) {
  // Out needs room for a sign, the digits and a terminator; callers here pass 26 characters.
  CHAR16 digits[26];
  UINTN count = 0;
  bool negative = false;
  UINT64 magnitude = Truncate(Value, Width);
  // In signed decimal the magnitude comes from the sign-extended value. Example: Value 0xFE with
  // Width 1 gives -2, so the text is "-2"; in base 16 the same value gives "fe", in lower case.
  if (Base == kBaseSignedDecimal) {
    INT64 signedValue = SignExtend(Value, Width);
    negative = signedValue < 0;
    magnitude = negative ? UINT64(0) - UINT64(signedValue) : UINT64(signedValue);
  }
  UINT8 radix = Radix(Base);
  // A do-while loop makes zero produce the digit "0".
  do {
    UINT64 digit = magnitude % radix;
    digits[count++] = CHAR16(digit < 10 ? u'0' + digit : u'a' + digit - 10);
    magnitude /= radix;
  } while (magnitude != 0);
  UINTN at = 0;
  if (negative) Out[at++] = u'-';
  while (count != 0) Out[at++] = digits[--count];
  Out[at] = 0;
}

bool ParseNumber(const CHAR16* Text, UINT8 Base, UINT16 Width, UINT64* Value) {
  *Value = 0;
  if (Text == nullptr) return false;
  bool negative = false;
  if (Base == kBaseSignedDecimal && *Text == u'-') {
    negative = true;
    ++Text;
  }
  if (*Text == 0) return false;
  UINT8 radix = Radix(Base);
  UINT64 result = 0;
  for (; *Text != 0; ++Text) {
    int digit = DigitValue(*Text);
    if (digit >= radix) return false;
    // Refuses text whose value would not fit in 64 bits: result * radix + digit must stay within
    // the all-ones value.
    if (result > (~UINT64(0) - UINT64(digit)) / radix) return false;
    result = result * radix + UINT64(digit);
  }
  if (negative) {
    // The magnitude of a negative value of this width is at most 2^(bits-1).
    UINT64 limit = Width >= 8 ? UINT64(1) << 63 : UINT64(1) << (Width * 8 - 1);
    if (result > limit) return false;
    result = Truncate(UINT64(0) - result, Width);
  } else if (Width < 8 && result > Truncate(~UINT64(0), Width)) {
    return false;
  }
  *Value = result;
  return true;
}

bool NumberInRange(UINT64 Value, UINT64 Minimum, UINT64 Maximum, UINT8 Base, UINT16 Width) {
  // Signed decimal compares sign-extended values, so with Width 1 a range of 0xF6 to 0x0A means
  // -10 to 10; other bases compare the raw bits.
  if (Base == kBaseSignedDecimal) {
    INT64 v = SignExtend(Value, Width);
    return v >= SignExtend(Minimum, Width) && v <= SignExtend(Maximum, Width);
  }
  return Value >= Minimum && Value <= Maximum;
}

namespace {

void ShowValue(NumericControl* Self, UINT64 Value) {
  CHAR16 text[26];
  FormatNumber(Value, Self->Base, Self->ValueWidth, text);
  SetEditText(Self, text);
}

UINT64 ReadLittleEndian(const UINT8* Bytes, UINT16 Width) {
  UINT64 value = 0;
  for (UINTN i = 0; i < Width && i < 8; ++i) value |= UINT64(Bytes[i]) << (8 * i);
  return value;
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = NumericControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  NumericControl* self = AsNumeric(Obj);
  const auto* record = static_cast<const ControlRecord*>(Data);
  Span<const UINT8> package;
  IfrOp op;
  if (!ControlIfr(record, &package, &op) || op.OpCode != EFI_IFR_NUMERIC_OP) return EFI_UNSUPPORTED;
  // The flags byte at offset 13 holds the size code and display form; the size code selects 1, 2,
  // 4 or 8 bytes.
  UINT8 flags = op.U8(13);
  self->ValueWidth = UINT16(1u << (flags & EFI_IFR_NUMERIC_SIZE));
  switch (flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_HEX:
      self->Base = 16;
      break;
    case EFI_IFR_DISPLAY_UINT_DEC:
      self->Base = 10;
      break;
    default:
      self->Base = kBaseSignedDecimal;
      break;
  }
  UINTN size = self->ValueWidth;
  // Minimum, maximum and step follow from byte 14, each ValueWidth bytes long, little endian.
  // Example: for 2-byte values they are bytes 14–15, 16–17 and 18–19.
  auto field = [&](UINTN index) {
    UINT64 value = 0;
    for (UINTN i = 0; i < size; ++i) value |= UINT64(op.U8(14 + index * size + i)) << (8 * i);
    return value;
  };
  self->Minimum = field(0);
  self->Maximum = field(1);
  self->Step = field(2);
  self->RefreshCountdown = ControlRefreshInterval(self);
  // Capacity fits the longest text of the width: 4 characters for one byte ("-128"), otherwise
  // three per byte, such as 6 for two bytes ("-32768").
  status = SetEditCapacity(self, UINT16(self->ValueWidth == 1 ? 4 : self->ValueWidth * 3));
  if (EFI_ERROR(status)) return status;

  UINT16 width = record->Width < self->ValueWidth ? record->Width : self->ValueWidth;
  UINT8 bytes[8] = {};
  UINT64 value = self->Minimum;
  // If the cached value can't be read, the minimum is kept. A stored value outside the range is
  // replaced by the record's standard default, read at the same width; a zero width skips that
  // check.
  if (!EFI_ERROR(ReadCachedValue(record->Variable, ControlStorageOffset(self), width, bytes))) {
    value = ReadLittleEndian(bytes, width);
    if (width != 0 && !NumberInRange(value, self->Minimum, self->Maximum, self->Base, self->ValueWidth)) {
      // The record's standard default follows the record's header.
      value = ReadLittleEndian(reinterpret_cast<const UINT8*>(record) + ControlStdDefaultOffset(record->Width), width);
    }
  }
  // A value still outside the range goes to Minimum when below it, otherwise to Maximum.
  if (!NumberInRange(value, self->Minimum, self->Maximum, self->Base, self->ValueWidth)) {
    bool below = self->Base == kBaseSignedDecimal
                     ? SignExtend(value, self->ValueWidth) < SignExtend(self->Minimum, self->ValueWidth)
                     : value < self->Minimum;
    value = below ? self->Minimum : self->Maximum;
  }
  self->Value = value;
  ShowValue(self, value);
  return EFI_SUCCESS;
}

bool ValidDigit(UINT8 Base, CHAR16 Ch) {
  int digit = DigitValue(Ch);
  return digit < Radix(Base);
}

EFI_STATUS Commit(NumericControl* Self) {
  UINTN length = EditTextLength(Self);
  // An empty entry, or a lone "-", is replaced by the minimum, which is then parsed and stored.
  if (length == 0 || (Self->Base == kBaseSignedDecimal && length == 1 && Self->Text[0] == u'-')) {
    ShowValue(Self, Self->Minimum);
  }
  UINT64 value = 0;
  // Text that doesn't parse, or falls out of range, shows the warning and restores the pre-editing
  // text; success is still returned, so the key is consumed.
  if (!ParseNumber(Self->Text, Self->Base, Self->ValueWidth, &value) ||
      !NumberInRange(value, Self->Minimum, Self->Maximum, Self->Base, Self->ValueWidth)) {
    if (ShowRangeWarning != nullptr) ShowRangeWarning();
    CancelEdit(Self);
    return EFI_SUCCESS;
  }
  // Value is set before the store is tried, so it is shown even if CommitValue refuses it.
  Self->Value = value;
  UINT16 width = Self->Record.Width < Self->ValueWidth ? Self->Record.Width : Self->ValueWidth;
  EFI_STATUS status = CommitValue(Self, ControlStorageOffset(Self), width, &Self->Value);
  if (!EFI_ERROR(status)) {
    BOOLEAN changeForm = FALSE;
    (void)RunInteractiveCallback(Self, &changeForm);  // the owner's answer cannot undo the stored value
    // Interactive questions also get the form-wide after-callback, but only once the store has
    // succeeded.
    if ((Self->Record.Flags & kControlFlagInteractive) != 0 && FormCallbacks.AfterCallback != nullptr) {
      FormCallbacks.AfterCallback();
    }
  }
  Self->Editing = 0;
  // The text is rebuilt from Value, so "007" redisplays as "7".
  ShowValue(Self, Self->Value);
  (void)Self->Draw();
  return EFI_SUCCESS;
}

EFI_STATUS StepValue(NumericControl* Self, bool Up) {
  UINT64 value = 0;
  // Text that doesn't parse falls back to the last committed Value; a step from a bound in that
  // bound's direction does nothing.
  if (!ParseNumber(Self->Text, Self->Base, Self->ValueWidth, &value)) value = Self->Value;
  if (value == (Up ? Self->Maximum : Self->Minimum)) return EFI_SUCCESS;
  // Example: unsigned, Width 1, value 250 and step 10 give 260, which truncates to 4. That is
  // below 250, so the step counts as wrapped and is refused.
  UINT64 next = Truncate(Up ? value + Self->Step : value - Self->Step, Self->ValueWidth);
  // A step that wraps around the value's width is out of range too.
  bool wrapped = Self->Base == kBaseSignedDecimal
                     ? (Up ? SignExtend(next, Self->ValueWidth) < SignExtend(value, Self->ValueWidth)
                           : SignExtend(next, Self->ValueWidth) > SignExtend(value, Self->ValueWidth))
                     : (Up ? next < value : next > value);
  if (wrapped || !NumberInRange(next, Self->Minimum, Self->Maximum, Self->Base, Self->ValueWidth)) return EFI_SUCCESS;
  ShowValue(Self, next);
  // A step is committed at once, callbacks included, as Enter would.
  return Commit(Self);
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  NumericControl* self = AsNumeric(Obj);
  // A read-only control consumes nothing, not even timer ticks.
  if ((self->Record.Flags & kControlFlagReadOnly) != 0) return EFI_UNSUPPORTED;
  if (IsTimerAction(Input)) {
    if (self->Focus != 0 || self->Editing != 0) {
      // The cursor sits just past the typed text, one column after the "[" at the value column.
      UINTN column = self->Left + self->ValueColumn + EditTextLength(self) + 1;
      ShowEditCursor(column, self->Top, 0x0F);
    }
    return RefreshCountdownFires(self, &self->RefreshCountdown) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  UINT8 code = KeyActionOf(Input);
  if (code == kActNone) return EFI_UNSUPPORTED;
  switch (code) {
    case kActLeft:
    case kActRight:
    case kActUp:
    case kActDown:
      // Arrows store a pending entry, then pass the key on so the frame moves the focus.
      if (self->Editing != 0) (void)Commit(self);  // the typed value goes in before the focus moves
      return EFI_UNSUPPORTED;
    case kActSelect:
      return Commit(self);
    case kActPlus:
    case kActMinus:
      // Plus and minus step only when a step is set and nothing is being typed. A "-" starts a
      // signed entry only while editing with empty text, such as after Backspace cleared it; it is
      // passed on as a digit so that EditHandleKey types it.
      if (self->Step != 0 && self->Editing == 0) return StepValue(self, code == kActPlus);
      if (code == kActMinus && self->Editing != 0 && self->Base == kBaseSignedDecimal &&
          Input->Key.UnicodeChar == u'-' && EditTextLength(self) == 0) {
        return EditHandleKey(self, kActDigit, Input, true);
      }
      return EFI_UNSUPPORTED;
    case kActBackspace:
    case kActEscape:
      // Escape abandons what was typed instead of storing it.
      return EditHandleKey(self, code, Input, true);
    case kActLetter:
    case kActDigit:
      // Letters count only as digits of the base, so a to f pass only in base 16.
      if (!ValidDigit(self->Base, Input->Key.UnicodeChar)) return EFI_UNSUPPORTED;
      return EditHandleKey(self, code, Input, true);
    default:
      // Any other key first stores a pending entry; keys with a scan code then go to the edit
      // base, which types no characters for them.
      if (self->Editing != 0) (void)Commit(self);
      if (Input->Key.ScanCode != 0) return EditHandleKey(self, code, Input, false);
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

void InstallNumericTextModeEntries() {
  // HandleAction is assigned only here; the class record below sets only Initialize.
  NumericControlClass.HandleAction = HandleAction;
}

constinit ControlClass NumericControlClass = [] {
  // The record builds on the edit control's record and makes room for a NumericControl.
  ControlClass record = DerivedControlClass<&NumericControlClass>(&EditControlClass, sizeof(NumericControl), nullptr);
  record.Initialize = Initialize;
  return record;
}();
