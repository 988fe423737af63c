/*
 * Splits stored option data into its parts. ParseLoadOption checks an EFI load option through
 * ParseEfiLoadOption, and ParseKeyOption decodes a key option's fields, modifiers and key inputs.
 * OptionNumberFromName reads the hex number from a variable name.
 */
#include "dxe/bootopts/LoadOptionParse.h"

#include "dxe/core/DevicePathWalk.h"
#include "support/ByteReader.h"
#include "uefi/protocol/SimpleTextIn.h"

bool ParseLoadOption(const VOID* Data, UINTN Size, LoadOptionParts* Parts) {
  EfiLoadOptionView view{};
  if (!ParseEfiLoadOption(Data, Size, &view)) return false;
  // A load option is rejected when its first device path has no size within the list.
  if (DevicePathSize(view.filePathList, view.filePathListLength) == 0) return false;
  Parts->Attributes = view.attributes;
  Parts->Description = view.description;
  Parts->DescriptionLength = view.descriptionLength;
  Parts->FilePath = view.filePathList;
  Parts->FilePathSize = view.filePathListLength;
  Parts->OptionalData = view.optionalData;
  Parts->OptionalDataSize = view.optionalDataSize;
  return true;
}

bool ParseKeyOption(const VOID* Data, UINTN Size, KeyOptionParts* Parts) {
  if (Data == nullptr || Size < sizeof(EFI_KEY_OPTION)) return false;
  ByteReader reader(Data, Size);
  KeyOptionParts parts{};
  parts.KeyData = reader.U32();
  parts.BootOptionCrc = reader.U32();
  parts.BootOption = reader.U16();
  // The key inputs counted in KeyData must fit in Size as well before the reader skips to them.
  if (Size < EfiKeyOptionSize(parts.KeyData) || !reader.Seek(sizeof(EFI_KEY_OPTION))) return false;

  struct Modifier {
    UINT32 Bit;
    UINT32 Shift;
  };
  static constexpr Modifier kModifiers[] = {
      {EFI_KEY_OPTION_SHIFT, EFI_RIGHT_SHIFT_PRESSED | EFI_LEFT_SHIFT_PRESSED},
      {EFI_KEY_OPTION_CONTROL, EFI_RIGHT_CONTROL_PRESSED | EFI_LEFT_CONTROL_PRESSED},
      {EFI_KEY_OPTION_ALT, EFI_RIGHT_ALT_PRESSED | EFI_LEFT_ALT_PRESSED},
      {EFI_KEY_OPTION_LOGO, EFI_RIGHT_LOGO_PRESSED | EFI_LEFT_LOGO_PRESSED},
      {EFI_KEY_OPTION_MENU, EFI_MENU_KEY_PRESSED},
      {EFI_KEY_OPTION_SYSREQ, EFI_SYS_REQ_PRESSED},
  };
  // Each modifier bit of the option sets its key's pressed bits, both left and right where both
  // exist.
  parts.ShiftState = EFI_SHIFT_STATE_VALID;
  for (const Modifier& m : kModifiers)
    if ((parts.KeyData & m.Bit) != 0) parts.ShiftState |= m.Shift;

  const UINTN keys = BootKeyInputCount(parts.KeyData);
  for (UINTN i = 0; i < keys; ++i) {
    // Inputs are ORed together rather than kept apart, so with two inputs the fields hold the bits
    // of both.
    parts.ScanCode = UINT16(parts.ScanCode | reader.U16());
    parts.Character = CHAR16(parts.Character | reader.U16());
  }
  // Parts is written only when every read stayed inside Size.
  if (!reader.Ok()) return false;
  *Parts = parts;
  return true;
}

// Reads exactly four hex digits of either case from Prefix: "Boot001A" with Prefix 4 gives 0x001A;
// characters after them are not examined.
bool OptionNumberFromName(const CHAR16* Name, UINTN Prefix, UINT16* Number) {
  UINT16 value = 0;
  for (UINTN i = 0; i < 4; ++i) {
    CHAR16 c = Name[Prefix + i];
    UINT16 digit;
    if (c >= u'0' && c <= u'9') {
      digit = UINT16(c - u'0');
    } else if (c >= u'a' && c <= u'f') {
      digit = UINT16(c - u'a' + 10);
    } else if (c >= u'A' && c <= u'F') {
      digit = UINT16(c - u'A' + 10);
    } else {
      return false;
    }
    value = UINT16((value << 4) | digit);
  }
  *Number = value;
  return true;
}
