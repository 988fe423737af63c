#include "dxe/bootopts/LoadOptionParse.h"

#include "dxe/core/DevicePathWalk.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

UINT16 ReadU16(const UINT8* p) {
  return UINT16(p[0] | (p[1] << 8));
}
UINT32 ReadU32(const UINT8* p) {
  return UINT32(p[0]) | (UINT32(p[1]) << 8) | (UINT32(p[2]) << 16) | (UINT32(p[3]) << 24);
}

}  // namespace

bool ParseLoadOption(const VOID* Data, UINTN Size, LoadOptionParts* Parts) {
  EfiLoadOptionView view{};
  if (!ParseEfiLoadOption(Data, Size, &view)) return false;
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
  const auto* bytes = static_cast<const UINT8*>(Data);
  if (bytes == nullptr || Size < sizeof(EFI_KEY_OPTION)) return false;
  KeyOptionParts parts{};
  parts.KeyData = ReadU32(bytes);
  parts.BootOptionCrc = ReadU32(bytes + 4);
  parts.BootOption = ReadU16(bytes + 8);
  if (Size < EfiKeyOptionSize(parts.KeyData)) return false;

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
  parts.ShiftState = EFI_SHIFT_STATE_VALID;
  for (const Modifier& m : kModifiers)
    if ((parts.KeyData & m.Bit) != 0) parts.ShiftState |= m.Shift;

  const UINTN keys = BootKeyInputCount(parts.KeyData);
  for (UINTN i = 0; i < keys; ++i) {
    const UINT8* key = bytes + sizeof(EFI_KEY_OPTION) + i * sizeof(EFI_INPUT_KEY);
    parts.ScanCode = UINT16(parts.ScanCode | ReadU16(key));
    parts.Character = CHAR16(parts.Character | ReadU16(key + 2));
  }
  *Parts = parts;
  return true;
}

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
