// The default caches of a setup run and loading them into the current
// values.
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/setup/SetupRun.h"

namespace {

constexpr EFI_GUID kDefaultsImageGuid = {0x4599d26f, 0x1a11, 0x49b8, {0xb9, 0x1f, 0x85, 0x87, 0x45, 0xcf, 0xf8, 0x24}};
constexpr EFI_GUID kDefaultBootOrderGuid = {
    0x45cf35f6, 0x0d6e, 0x4d04, {0x85, 0x6a, 0x03, 0x70, 0xa5, 0xb1, 0x6f, 0x53}};
constexpr EFI_GUID kDefaultDriverOrderGuid = {
    0xde788bed, 0xb6e2, 0x4290, {0xbd, 0xc8, 0x2a, 0xbb, 0x65, 0xd6, 0x21, 0x78}};
constexpr EFI_GUID kDefaultLegacyDevOrderGuid = {
    0x3c4ead08, 0x45ae, 0x4315, {0x8d, 0x15, 0xa6, 0x0e, 0xaa, 0x8c, 0xaf, 0x69}};

// The two password fields at the start of the password store.
constexpr UINTN kPasswordFieldsSize = 128;
constexpr UINTN kPasswordStoreSize = 129;

bool IsStorageQuestion(UINT16 type) {
  switch (type & kControlTypeMask) {
    case kControlDate:
    case kControlTime:
    case kControlOneOf:
    case kControlCheckbox:
    case kControlNumeric:
    case kControlPassword:
    case kControlOrderedList:
    case kControlString:
    case kControlSwitch:
      return true;
    default:
      return false;
  }
}

// Calls Visit(control, variable, offset) for every control with storage on
// every present page. A control shown on several pages is visited once per
// page, which only repeats the same copy.
template <typename F>
void ForEachStorageControl(F&& Visit) {
  UINTN variables = ValueCacheCount();
  for (UINTN p = 0; p < FormPageCount(); ++p) {
    PageRecord* page = FormPage(p);
    if (page == nullptr || page->Handle == 0 || page->Handle == kPageHandleRemoved) continue;
    for (UINT32 c = 0; c < page->ControlCount; ++c) {
      ControlRecord* control = FormControl(FormPageControlOffset(page, c));
      if (control == nullptr || control->Width == 0 || !IsStorageQuestion(control->ControlType)) continue;
      if (control->Variable >= variables) continue;
      const VariableRecord* variable = SetupVariable(control->Variable);
      if (variable == nullptr || (variable->Flags & kVariableNameValueStore) != 0) continue;
      Visit(*control, control->Variable, UINTN(QuestionVarOffset(control)));
    }
  }
}

// Writes Width bytes at Offset of entry Index of Array, growing the entry
// (zero fill) when it is shorter.
EFI_STATUS PatchEntry(UINTN Index, CacheArray Array, UINTN Offset, const UINT8* Data, UINTN Width) {
  Span<const UINT8> old = CachedValue(Index, Array);
  UINTN size = old.size() > Offset + Width ? old.size() : Offset + Width;
  auto* copy = static_cast<UINT8*>(AllocZeroPool(size));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  if (!old.empty()) __builtin_memcpy(copy, old.data(), old.size());
  __builtin_memcpy(copy + Offset, Data, Width);
  return ReplaceCachedValue(Index, copy, size, Array);
}

EFI_STATUS ReplaceWithCopy(UINTN Index, CacheArray Array, Span<const UINT8> Data) {
  UINT8* copy = nullptr;
  if (!Data.empty()) {
    copy = static_cast<UINT8*>(AllocPool(Data.size()));
    if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(copy, Data.data(), Data.size());
  }
  return ReplaceCachedValue(Index, copy, Data.size(), Array);
}

// Each variable of the default image Name replaces the whole default of
// the setup variable with the same name and GUID in Array.
EFI_STATUS ApplyDefaultImage(const CHAR16* Name, CacheArray Array) {
  UINTN size = 0;
  PoolPtr<UINT8> image(static_cast<UINT8*>(ReadVariable(Name, &kDefaultsImageGuid, nullptr, &size)));
  if (!image) return EFI_SUCCESS;
  Span<const UINT8> bytes(image.get(), size);
  UINTN offset = 0;
  DefaultImageEntry entry{};
  while (NextDefaultImageEntry(bytes, &offset, &entry)) {
    for (UINTN v = 0; v < ValueCacheCount(); ++v) {
      const VariableRecord* variable = SetupVariable(v);
      if (variable == nullptr || !DefaultImageEntryIs(entry, variable->Name, variable->Guid)) continue;
      EFI_STATUS status = EFI_SUCCESS;
      if (v == kOrblumSetupVariable && entry.Data.size() > kPasswordFieldsSize) {
        // Defaults never change passwords: the fields keep the cache's.
        Span<const UINT8> existing = CachedValue(v, Array);
        auto* copy = static_cast<UINT8*>(AllocZeroPool(entry.Data.size()));
        if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
        __builtin_memcpy(copy, entry.Data.data(), entry.Data.size());
        __builtin_memcpy(copy, existing.data(),
                         existing.size() < kPasswordFieldsSize ? existing.size() : kPasswordFieldsSize);
        if (existing.size() < kPasswordFieldsSize) {
          for (UINTN i = existing.size(); i < kPasswordFieldsSize; ++i) copy[i] = 0;
        }
        status = ReplaceCachedValue(v, copy, entry.Data.size(), Array);
      } else {
        status = ReplaceWithCopy(v, Array, entry.Data);
      }
      if (EFI_ERROR(status)) return status;
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS TakeDefaultOrder(UINTN Index, const CHAR16* Name, const EFI_GUID& Guid) {
  // The fail-safe defaults have no order of their own.
  EFI_STATUS status = ReplaceCachedValue(Index, nullptr, 0, CacheArray::FailSafe);
  if (EFI_ERROR(status)) return status;
  UINTN size = 0;
  auto* order = static_cast<UINT8*>(ReadVariable(Name, &Guid, nullptr, &size));
  if (order == nullptr) return EFI_SUCCESS;
  return ReplaceCachedValue(Index, order, size, CacheArray::Optimized);
}

}  // namespace

EFI_STATUS BuildDefaultCaches() {
  EFI_STATUS status = EFI_SUCCESS;
  ForEachStorageControl([&](const ControlRecord& control, UINT32 variable, UINTN offset) {
    if (EFI_ERROR(status)) return;
    if (variable == kLanguageVariable || variable == kBootOrderVariable || variable == kLegacyDevOrderVariable) return;
    // A password question's default is an empty field; taking it would
    // clear the passwords whenever defaults are loaded.
    if ((control.ControlType & kControlTypeMask) == kControlPassword) return;
    const auto* bytes = reinterpret_cast<const UINT8*>(&control);
    status = PatchEntry(variable, CacheArray::FailSafe, offset, bytes + ControlMfgDefaultOffset(), control.Width);
    if (!EFI_ERROR(status))
      status = PatchEntry(variable, CacheArray::Optimized, offset, bytes + ControlStdDefaultOffset(control.Width),
                          control.Width);
  });
  if (EFI_ERROR(status)) return status;
  status = ApplyDefaultImage(u"StdDefaults", CacheArray::Optimized);
  if (!EFI_ERROR(status)) status = ApplyDefaultImage(u"MfgDefaults", CacheArray::FailSafe);
  if (EFI_ERROR(status)) return status;

  if (ValueCacheCount() > kDriverOrderVariable) {
    status = TakeDefaultOrder(kBootOrderVariable, u"DefaultBootOrder", kDefaultBootOrderGuid);
    if (!EFI_ERROR(status))
      status = TakeDefaultOrder(kDriverOrderVariable, u"DefaultDriverOrder", kDefaultDriverOrderGuid);
    if (!EFI_ERROR(status))
      status = TakeDefaultOrder(kLegacyDevOrderVariable, u"DefaultLegacyDevOrder", kDefaultLegacyDevOrderGuid);
    if (EFI_ERROR(status)) return status;
  }
  RunHook(DefaultsCacheReadyHook);
  return EFI_SUCCESS;
}

EFI_STATUS CompletePasswordStore() {
  if (ValueCacheCount() <= kOrblumSetupVariable) return EFI_SUCCESS;
  Span<const UINT8> store = CachedValue(kOrblumSetupVariable);
  if (store.size() > kPasswordFieldsSize) return EFI_SUCCESS;
  UINT8 full[kPasswordStoreSize] = {};
  if (!store.empty()) __builtin_memcpy(full, store.data(), store.size());
  EFI_STATUS status = WriteStore(kOrblumSetupVariable, full, sizeof full);
  if (EFI_ERROR(status)) return status;
  const CacheArray arrays[] = {CacheArray::FailSafe, CacheArray::Optimized};
  for (CacheArray array : arrays) {
    UINT8* data = nullptr;
    UINTN size = 0;
    status = ReadStore(kOrblumSetupVariable, &data, &size);
    if (EFI_ERROR(status)) return status;
    status = ReplaceCachedValue(kOrblumSetupVariable, data, size, array);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

namespace {

// Variables that loading defaults never touches: the language, the user
// defaults, the drive passwords, BootNext, the boot manager's own
// variables, the password status, the console paths.
bool DefaultsLeaveAlone(UINT32 variable) {
  switch (variable) {
    case kLanguageVariable:
    case kUserDefaultsVariable:
    case kDeviceSecurityVariable:
    case 9:
    case 10:
    case 13:
    case kBootManagerOptionVariable:
    case 24:
    case 25:
      return true;
    default:
      return false;
  }
}

}  // namespace

void LoadDefaultValues(CacheArray Array) {
  UINTN count = ValueCacheCount();
  // The boot-manager selection is put back afterwards whatever a control
  // or hook did to it.
  UINT8* selection = nullptr;
  UINTN selectionSize = 0;
  if (count > kBootManagerOptionVariable) (void)CopyCurrent(kBootManagerOptionVariable, &selectionSize, &selection);

  ForEachStorageControl([&](const ControlRecord& control, UINT32 variable, UINTN offset) {
    if (DefaultsLeaveAlone(variable) || variable == kBootOrderVariable || variable == kDriverOrderVariable ||
        variable == kLegacyDevOrderVariable)
      return;
    if ((control.ControlType & kControlTypeMask) == kControlPassword) return;
    if (variable == kOrblumSetupVariable && offset < kPasswordFieldsSize) return;
    // The owner of an interactive question may set its default itself.
    if ((control.Flags & kControlFlagInteractive) != 0 &&
        !EFI_ERROR(CallDriverCallback(BrowserAction::DefaultStandard, &control)))
      return;
    if ((control.Flags & kControlFlagDefaultExpression) != 0) {
      UINT8 value[256] = {};
      UINTN width = 0;
      if (!EFI_ERROR(DefaultFromExpression(&control, value, sizeof value, &width)) && width != 0) {
        (void)SetValue(variable, offset, width, value);  // a value the store cannot take keeps the old one
        (void)PatchEntry(variable, CacheArray::Optimized, offset, value, width);
      }
      return;
    }
    UINT8 value[256] = {};
    if (control.Width > sizeof value) return;
    Span<const UINT8> defaults = CachedValue(variable, Array);
    for (UINTN i = 0; i < control.Width && offset + i < defaults.size(); ++i) value[i] = defaults[offset + i];
    (void)SetValue(variable, offset, control.Width, value);  // as above
  });

  if (count > kDriverOrderVariable) {
    const UINTN orders[] = {kBootOrderVariable, kDriverOrderVariable};
    for (UINTN index : orders) {
      Span<const UINT8> order = CachedValue(index, Array);
      if (!order.empty()) (void)ReplaceWithCopy(index, CacheArray::Current, order);  // out of memory: kept as is
    }
    Span<const UINT8> legacy = CachedValue(kLegacyDevOrderVariable, Array);
    if (!legacy.empty()) {
      CacheEntry edited{};
      UINTN size = 0;
      if (!EFI_ERROR(CopyCurrent(kLegacyDevOrderVariable, &size, &edited.Buffer))) {
        edited.Size = size;
        ApplyLegacyDefaults(&edited, legacy.data(), legacy.size());
        (void)ReplaceCachedValue(kLegacyDevOrderVariable, edited.Buffer, UINTN(edited.Size));  // index checked above
      }
    }
  }
  if (count > kBootManagerOptionVariable) {
    (void)ReplaceCachedValue(kBootManagerOptionVariable, selection, selectionSize);  // index checked above
  } else {
    FreeAndClear(&selection);
  }
}
