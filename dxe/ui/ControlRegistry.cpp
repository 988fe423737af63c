/*
 * Turns control records into control objects and carries out what those controls report.
 * RegistryLookup finds a kind's entry in kRegistry, and CreateControlForRecord builds and
 * initialises the class it names. The callbacks wired in then either record a page change in
 * Ui.Navigation for the event loop, or write the new bytes through the value cache and note when
 * the sender's record needs a reset. The message records are shared globals whose Type and Size
 * are fixed here; controls fill the other fields before each call.
 */
#include "dxe/ui/ControlRegistry.h"

#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ColorScheme.h"
#include "support/String16.h"

// The one UI state shared by the callbacks and the event loop.
UiState Ui;

void ResetUiState() {
  // Value-initialising clears the pending navigation, the reset flag and every pointer, including
  // the ControlClassFor and AddPageControl hooks.
  Ui = UiState{};
  ResetColorScheme();
}

CallbackMessage GotoSubPageMessage = {.Type = kMessageGotoSubPage, .Size = 12};
CallbackMessage SetValueMessage = {.Type = kMessageSetValue, .Size = 32};
CallbackMessage SetStringMessage = {.Type = kMessageSetString, .Size = 40};
CallbackMessage GotoPageMessage = {.Type = kMessageGotoPage, .Size = 12};

namespace {

// Lookup returns the first entry whose Kind matches; one popup selection class serves one-of,
// checkbox and switch, and entries without a callback get none set.
const RegistryEntry kRegistry[] = {
    {14, &MenuBarControlClass, TRUE, GotoPageCallback, &GotoPageMessage},
    {kControlRef, &SubmenuControlClass, TRUE, SubmenuCallback, &GotoSubPageMessage},
    {2, &LabelControlClass, TRUE, IgnoreCallback, nullptr},
    {kControlText, &TextControlClass, FALSE, nullptr, nullptr},
    {kControlString, &StringFieldClass, TRUE, SetValueCallback, &SetValueMessage},
    {kControlDate, &DateControlClass, FALSE, nullptr, nullptr},
    {kControlTime, &TimeControlClass, FALSE, nullptr, nullptr},
    {kControlOneOf, &PopupSelControlClass, TRUE, SetValueCallback, &SetValueMessage},
    {kControlCheckbox, &PopupSelControlClass, TRUE, SetValueCallback, &SetValueMessage},
    // A checkbox tagged as a switch is still a two-state question the user
    // must be able to see and change.
    {kControlSwitch, &PopupSelControlClass, TRUE, SetValueCallback, &SetValueMessage},
    {kControlSubtitle, &MemoClass, FALSE, nullptr, nullptr},
    {kControlNumeric, &NumericControlClass, TRUE, SetValueCallback, &SetValueMessage},
    {kControlOrderedList, &BootOrderListClass, TRUE, SetValueCallback, &SetValueMessage},
    {kControlPassword, &PasswordFieldClass, TRUE, SetStringCallback, &SetStringMessage},
    {kControlAction, &ActionControlClass, TRUE, IgnoreCallback, nullptr},
};

// Writes Width bytes of Value at Offset of variable Index's current value
// through the value cache (which grows the entry and applies the
// conversions of the special variables).
[[nodiscard]] EFI_STATUS WriteCurrentValue(UINT32 Index, UINT32 Offset, UINT32 Width, const VOID* Value) {
  // An index past the cache or a null value is refused before anything is written.
  if (Index >= ValueCacheCount() || Value == nullptr) return EFI_INVALID_PARAMETER;
  return SetValue(Index, Offset, Width, Value);
}

// Secrets do not stay behind in freed pool memory.
void Wipe(VOID* Buffer, UINTN Size) {
  // The volatile stores cannot be dropped by the compiler even though the buffer is freed right
  // after.
  volatile UINT8* p = static_cast<volatile UINT8*>(Buffer);
  while (Size-- != 0) *p++ = 0;
}

void NoteResetRequired(const Object* Sender) {
  if (Sender == nullptr) return;
  // Only ever sets the flag; ResetUiState is what clears it.
  if ((static_cast<const Control*>(Sender)->Record.Flags & kControlFlagResetRequired) != 0) Ui.ResetRequired = TRUE;
}

}  // namespace

const RegistryEntry* RegistryLookup(UINT16 Kind) {
  // Bits outside kControlTypeMask are ignored, so flag bits beside the kind do not spoil the
  // match; a kind that masks to 0 never matches.
  Kind &= kControlTypeMask;
  if (Kind == 0) return nullptr;
  for (const RegistryEntry& entry : kRegistry) {
    if (entry.Kind == Kind) return &entry;
  }
  return nullptr;
}

[[nodiscard]] EFI_STATUS CreateControlForRecord(const ControlRecord* Record, Object* Container, Control** Out) {
  *Out = nullptr;
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  const RegistryEntry* entry = RegistryLookup(Record->ControlType);
  if (entry == nullptr) return EFI_NOT_FOUND;
  const ControlClass* cls = entry->Class;
  // The override receives the registry's class as its default and may return it unchanged.
  if (Ui.ControlClassFor != nullptr) cls = Ui.ControlClassFor(Record, cls);
  Control* control = nullptr;
  EFI_STATUS status = CreateObject(cls, &control);
  if (EFI_ERROR(status)) return status;
  // The callback is stored before Initialize, and an Initialize failure destroys the object, so
  // *Out stays null as set at the start.
  if (entry->HasCallback)
    (void)control->SetCallback(Container, entry->Callback, entry->Message);  // storing cannot fail
  status = control->Initialize(Record);
  if (EFI_ERROR(status)) {
    DestroyObject(&control);
    return status;
  }
  *Out = control;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI GotoPageCallback(Object*, Object*, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageGotoPage) return EFI_UNSUPPORTED;
  // Only records the request; a FocusQuestionId of 0 keeps the page's own focus.
  Ui.Navigation = {.Pending = TRUE, .PageIndex = message->Index, .FocusQuestionId = 0, .Kind = kNavigateFromMenu};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SubmenuCallback(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageGotoSubPage) return EFI_UNSUPPORTED;
  // A null sender gives no target question.
  UINT16 target = Sender != nullptr ? static_cast<const Control*>(Sender)->Record.RefQuestionId : 0;
  Ui.Navigation = {.Pending = TRUE, .PageIndex = message->Index, .FocusQuestionId = target, .Kind = kNavigateSubPage};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SetValueCallback(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageSetValue) return EFI_UNSUPPORTED;
  EFI_STATUS status = WriteCurrentValue(message->Index, message->Offset, message->Width, message->Value);
  if (EFI_ERROR(status)) return status;
  NoteResetRequired(Sender);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SetStringCallback(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageSetString) return EFI_UNSUPPORTED;
  if (message->Index >= ValueCacheCount() || message->Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Drive passwords are never stored in a setup variable; only the drive
  // security service may take them.
  if (message->Index == kDeviceSecurityVariable) return EFI_UNSUPPORTED;
  const Control* control = static_cast<const Control*>(Sender);
  PoolPtr<UINT8> encoded;
  const VOID* value = message->Value;
  // Only password controls are encoded; other string controls write message->Value as given.
  if (control != nullptr && (control->Record.ControlType & kControlTypeMask) == kControlPassword) {
    // The store keeps its own form of the password, made in place in a
    // copy of the width the store keeps.
    encoded = PoolPtr<UINT8>::Zeroed(message->Width + sizeof(CHAR16));
    if (!encoded) return EFI_OUT_OF_RESOURCES;
    // The buffer is zeroed and one character longer than Width, and at most Width / 2 characters
    // are copied, so the copy stays terminated; Width 20 allocates 22 bytes and copies up to 10
    // characters.
    UINTN chars = StrLen16(static_cast<const CHAR16*>(message->Value), message->Width / sizeof(CHAR16));
    __builtin_memcpy(encoded.get(), message->Value, chars * sizeof(CHAR16));
    EFI_STATUS status = EncodeForStore(message->Index, message->Offset, encoded.get(), message->Width);
    if (EFI_ERROR(status)) {
      // The partly encoded secret is cleared before PoolPtr frees the buffer.
      Wipe(encoded.get(), message->Width);
      return status;
    }
    value = encoded.get();
  }
  EFI_STATUS status = WriteCurrentValue(message->Index, message->Offset, message->Width, value);
  // Cleared whether or not the write succeeded.
  if (encoded) Wipe(encoded.get(), message->Width);
  if (EFI_ERROR(status)) return status;
  NoteResetRequired(Sender);
  return EFI_SUCCESS;
}

// Succeeds without reading its arguments, so a label or action that calls it changes nothing.
[[nodiscard]] EFI_STATUS EFIAPI IgnoreCallback(Object*, Object*, VOID*) {
  return EFI_SUCCESS;
}
