// Reading every Boot####, Driver#### and Key#### variable into the option
// lists.
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/BootFlowCode.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/FormatText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "support/String16.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace {

constexpr UINTN kHotKeyGrowth = 10;
constexpr UINTN kFirstNameBufferSize = 80;

struct NamePattern {
  const CHAR16* Pattern;
  UINTN Length;
};
constexpr NamePattern kBootName = {u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", 8};
constexpr NamePattern kDriverName = {u"Driver[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", 10};
constexpr NamePattern kKeyName = {u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", 7};

[[nodiscard]] EFI_STATUS LocateCollation(EFI_UNICODE_COLLATION_PROTOCOL** Collation) {
  EFI_STATUS status = LocateProtocol(Collation);
  // The older GUID of the same interface, which some firmware still uses.
  if (EFI_ERROR(status) || *Collation == nullptr)
    status = Driver.BootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr,
                                                 reinterpret_cast<VOID**>(Collation));
  if (!EFI_ERROR(status) && *Collation == nullptr) status = EFI_NOT_FOUND;
  return status;
}

bool Matches(EFI_UNICODE_COLLATION_PROTOCOL* Collation, const CHAR16* Name, UINTN Length, const NamePattern& Pattern) {
  return Length == Pattern.Length && Collation->MetaiMatch(Collation, Name, Pattern.Pattern);
}

bool VariableExists(const CHAR16* Name) {
  UINTN size = 0;
  return Driver.RuntimeServices->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &size,
                                             nullptr) == EFI_BUFFER_TOO_SMALL;
}

// Appends the record of option variable Name ("Boot000a" and "boot000A" are
// option 0x000A too); a variable that cannot be read or is malformed is
// skipped. Two variables for one number conflict: the standard upper-case
// name ("Boot000A") wins, else the first one read; the other is left alone,
// neither read nor rewritten nor deleted. EFI_UNSUPPORTED when the list
// cannot grow.
[[nodiscard]] EFI_STATUS ReadOption(OptionList* List, const CHAR16* Name, const CHAR16* Prefix) {
  UINT16 number = 0;
  if (!OptionNumberFromName(Name, StrLen16(Prefix, kOptionNameChars), &number)) return EFI_SUCCESS;
  CHAR16 standard[kOptionNameChars];
  OptionVariableName(Prefix, number, standard, kOptionNameChars);
  if (!StrEq16(Name, standard) && (VariableExists(standard) || FindOption(*List, number) != nullptr))
    return EFI_SUCCESS;
  UINTN size = 0;
  PoolPtr<UINT8> data(static_cast<UINT8*>(ReadVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  if (!data) return EFI_SUCCESS;
  LoadOptionParts parts{};
  if (ParseLoadOption(data.get(), size, &parts) && EFI_ERROR(AppendOptionRecord(List, number, Name, parts)))
    return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// Adds the hot key of Key#### Name when the Boot#### it names is still the
// one the key was made for (same CRC-32). EFI_UNSUPPORTED when the list
// cannot grow.
[[nodiscard]] EFI_STATUS ReadHotKey(const CHAR16* Name) {
  HotKeyList& keys = BootOpts.HotKeyOptions;
  if (keys.Count == keys.Capacity) {
    UINTN capacity = keys.Capacity + kHotKeyGrowth;
    auto* grown = static_cast<HotKeyOption*>(
        ReallocPool(keys.Entries, keys.Capacity * sizeof(HotKeyOption), capacity * sizeof(HotKeyOption)));
    if (grown == nullptr) return EFI_UNSUPPORTED;
    keys.Entries = grown;
    keys.Capacity = capacity;
  }

  UINTN size = 0;
  auto* key = static_cast<UINT8*>(ReadVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &size));
  KeyOptionParts parts{};
  bool valid = key != nullptr && ParseKeyOption(key, size, &parts);
  FreeAndClear(&key);
  if (!valid) return EFI_SUCCESS;

  // The option under its standard name, else (as the option walk takes it
  // then) under the all-lower-case one.
  CHAR16 bootName[kOptionNameChars];
  OptionVariableName(u"Boot", parts.BootOption, bootName, kOptionNameChars);
  PoolPtr<UINT8> option(static_cast<UINT8*>(ReadVariable(bootName, &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  if (!option) {
    FormatText(bootName, kOptionNameChars, u"Boot%04x", UINT32(parts.BootOption));
    option.reset(static_cast<UINT8*>(ReadVariable(bootName, &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  }
  if (!option) return EFI_SUCCESS;
  UINT32 crc = 0;
  EFI_STATUS status = Driver.BootServices->CalculateCrc32(option.get(), size, &crc);
  if (EFI_ERROR(status) || crc == 0 || crc != parts.BootOptionCrc) return EFI_SUCCESS;

  HotKeyOption& entry = keys.Entries[keys.Count++];
  entry.ScanCode = parts.ScanCode;
  entry.Character = parts.Character;
  entry.ShiftState = parts.ShiftState;
  entry.BootOption = parts.BootOption;
  entry.Crc = crc;
  return EFI_SUCCESS;
}

void ShrinkHotKeys() {
  HotKeyList& keys = BootOpts.HotKeyOptions;
  if (keys.Count == keys.Capacity) return;
  if (keys.Count == 0) {
    FreeAndClear(&keys.Entries);
    keys.Capacity = 0;
    return;
  }
  auto* exact = static_cast<HotKeyOption*>(
      ReallocPool(keys.Entries, keys.Capacity * sizeof(HotKeyOption), keys.Count * sizeof(HotKeyOption)));
  if (exact == nullptr) return;
  keys.Entries = exact;
  keys.Capacity = keys.Count;
}

void EmptyHotKeys() {
  FreeAndClear(&BootOpts.HotKeyOptions.Entries);
  BootOpts.HotKeyOptions.Count = 0;
  BootOpts.HotKeyOptions.Capacity = 0;
}

// Walks every variable name of the store and hands the global ones that
// match an option pattern to the readers. Options are skipped when
// HotKeysOnly is set. Ends with EFI_SUCCESS at the end of the store, or with
// the first reader's or the store's failure.
[[nodiscard]] EFI_STATUS WalkVariables(EFI_UNICODE_COLLATION_PROTOCOL* Collation, bool HotKeysOnly) {
  UINTN capacity = kFirstNameBufferSize;
  auto* name = static_cast<CHAR16*>(AllocZeroPool(capacity));
  if (name == nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS result = EFI_SUCCESS;
  EFI_GUID guid{};  // with the name: where the walk continues
  for (;;) {
    UINTN size = capacity;
    EFI_STATUS status = Driver.RuntimeServices->GetNextVariableName(&size, name, &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      // The enlarged buffer keeps the previous name: the walk goes on from it.
      CHAR16* grown = size > capacity ? static_cast<CHAR16*>(ReallocPool(name, capacity, size)) : nullptr;
      if (grown == nullptr) {
        result = EFI_UNSUPPORTED;
        break;
      }
      name = grown;
      capacity = size;
      continue;
    }
    if (status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(status)) {
      result = status;
      break;
    }
    if (!(guid == EFI_GLOBAL_VARIABLE)) continue;
    UINTN length = StrLen16(name, capacity / sizeof(CHAR16));
    if (length == capacity / sizeof(CHAR16)) continue;  // not terminated inside the buffer

    if (!HotKeysOnly && Matches(Collation, name, length, kBootName)) {
      result = ReadOption(&BootOpts.BootOptions, name, u"Boot");
    } else if (!HotKeysOnly && Matches(Collation, name, length, kDriverName)) {
      result = ReadOption(&BootOpts.DriverOptions, name, u"Driver");
    } else if (Matches(Collation, name, length, kKeyName)) {
      result = ReadHotKey(name);
    }
    if (EFI_ERROR(result)) break;
  }
  FreeAndClear(&name);
  return result;
}

// Flow code 7 boots BootOrder's first option alone. The code is the one the
// flow table acts on (a non-zero "TPMBootFlow" included), so the options
// read here are the ones that flow will boot.
bool SingleOptionMode() {
  return BootFlowInEffect() == kFlowSingleOption;
}

[[nodiscard]] EFI_STATUS ReadFirstBootOrderOption() {
  Span<const UINT8> order = CachedValue(kBootOrderVariable);
  if (order.size() < sizeof(UINT16)) return EFI_SUCCESS;
  UINT16 number = UINT16(order[0] | (order[1] << 8));
  CHAR16 name[kOptionNameChars];
  OptionVariableName(u"Boot", number, name, kOptionNameChars);
  return ReadOption(&BootOpts.BootOptions, name, u"Boot");
}

}  // namespace

[[nodiscard]] EFI_STATUS EnumerateOptions() {
  FreeOptionList(&BootOpts.BootOptions);
  FreeOptionList(&BootOpts.DriverOptions);
  EmptyHotKeys();
  BootOpts.DisabledBootMarker = 0xFFFF;
  BootOpts.DisabledDriverMarker = 0xFFFF;

  EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
  EFI_STATUS status = LocateCollation(&collation);
  if (EFI_ERROR(status)) return status;

  bool single = SingleOptionMode();
  status = single ? ReadFirstBootOrderOption() : WalkVariables(collation, false);

  BootOpts.DisabledBootMarker = UnusedOptionNumber(BootOpts.BootOptions);
  BootOpts.DisabledDriverMarker = UnusedOptionNumber(BootOpts.DriverOptions);
  ShrinkOptionList(&BootOpts.BootOptions);
  ShrinkOptionList(&BootOpts.DriverOptions);
  ShrinkHotKeys();
  // The orders are rebuilt only from complete lists: a rebuild from a
  // partial walk would delete the options it did not get to.
  if (EFI_ERROR(status) || single) return status;
  // Both orders are rebuilt even when writing the first fails.
  status = RebuildBootOrder();
  EFI_STATUS driverStatus = RebuildDriverOrder();
  return EFI_ERROR(status) ? status : driverStatus;
}

[[nodiscard]] EFI_STATUS LoadHotKeyOptions() {
  UINT32 attributes = 0;
  UINTN size = 0;
  auto* support = static_cast<UINT8*>(ReadVariable(u"BootOptionSupport", &EFI_GLOBAL_VARIABLE, &attributes, &size));
  UINT32 value = 0;
  if (support != nullptr && size >= sizeof(UINT32)) {
    __builtin_memcpy(&value, support, sizeof value);
  } else {
    attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  FreeAndClear(&support);
  value |= 0x1;  // hot-key boot supported
  Driver.RuntimeServices->SetVariable(u"BootOptionSupport", &EFI_GLOBAL_VARIABLE, attributes, sizeof value, &value);

  EmptyHotKeys();
  EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
  EFI_STATUS status = LocateCollation(&collation);
  if (EFI_ERROR(status)) return status;
  status = WalkVariables(collation, true);
  ShrinkHotKeys();
  return status;
}
