/*
 * Implements the console control protocol over the system table's console. It tracks a text or
 * graphics screen mode, refuses graphics when no graphics output protocol is found, and locks or
 * unlocks standard input with a password of at most 32 characters. InstallConsoleControl keeps all
 * service state in one zeroed pool block with the protocol table first, so each function reaches
 * its state by casting This. UninstallConsoleControl frees that block through the interface
 * pointer it looks up. The service starts in text mode, unlocked, with no password.
 */
#include "platform/board/services/ConsoleControlService.h"

namespace board {
namespace {

// EFI_GRAPHICS_OUTPUT_PROTOCOL: the graphics screen exists only with one.
constexpr EFI_GUID kGraphicsOutputGuid = {0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

constexpr UINTN kMaxPassword = 32;

struct ConsoleControlService {
  EFI_CONSOLE_CONTROL_PROTOCOL protocol;  // first: This points here
  EFI_SYSTEM_TABLE* st;
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode;
  bool locked;
  CHAR16 password[kMaxPassword + 1];
};

ConsoleControlService* FromThis(EFI_CONSOLE_CONTROL_PROTOCOL* p) {
  return reinterpret_cast<ConsoleControlService*>(p);
}

bool GraphicsPresent(EFI_SYSTEM_TABLE* st) {
  void* gop = nullptr;
  // Looked up on every call, so a graphics output protocol installed after this service is still
  // seen.
  return !EFI_ERROR(st->BootServices->LocateProtocol(&kGraphicsOutputGuid, nullptr, &gop)) && gop;
}

EFI_STATUS EFIAPI GetMode(EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE* Mode,
                          BOOLEAN* GopUgaExists, BOOLEAN* StdInLocked) {
  if (!This || !Mode) return EFI_INVALID_PARAMETER;
  ConsoleControlService* self = FromThis(This);
  *Mode = self->mode;
  if (GopUgaExists) *GopUgaExists = GraphicsPresent(self->st) ? TRUE : FALSE;
  if (StdInLocked) *StdInLocked = self->locked ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  if (!This || Mode >= EfiConsoleControlScreenMaxValue) return EFI_UNSUPPORTED;
  ConsoleControlService* self = FromThis(This);
  if (Mode == EfiConsoleControlScreenGraphics && !GraphicsPresent(self->st)) return EFI_UNSUPPORTED;
  // Asking for the current mode returns early and leaves the screen untouched.
  if (Mode == self->mode) return EFI_SUCCESS;
  self->mode = Mode;
  // The text console draws onto the same frame buffer: a mode change starts
  // from a blank screen, and the text cursor is shown only in text mode.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = self->st->ConOut;
  if (out) {
    out->ClearScreen(out);
    out->EnableCursor(out, Mode == EfiConsoleControlScreenText ? TRUE : FALSE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL* This, const CHAR16* Password) {
  if (!This || !Password) return EFI_INVALID_PARAMETER;
  ConsoleControlService* self = FromThis(This);
  UINTN length = 0;
  // The count stops past 32 characters. A 32-character password and its terminator fill the
  // 33-slot buffer; a 33-character one is rejected before anything is stored.
  while (Password[length]) {
    if (++length > kMaxPassword) return EFI_INVALID_PARAMETER;
  }
  if (!self->locked) {
    for (UINTN i = 0; i <= length; ++i) self->password[i] = Password[i];
    self->locked = true;
    return EFI_SUCCESS;
  }
  // The comparison runs through the terminator, so "ab" does not unlock a lock set with "abc". A
  // wrong password leaves the lock and its stored password in place.
  for (UINTN i = 0; i <= length; ++i)
    if (self->password[i] != Password[i]) return EFI_ACCESS_DENIED;
  self->locked = false;
  for (CHAR16& c : self->password) c = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallConsoleControl(EFI_SYSTEM_TABLE* st, EFI_HANDLE* handle) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  ConsoleControlService* self = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, sizeof(*self), reinterpret_cast<void**>(&self));
  if (EFI_ERROR(status)) return status;
  bs->SetMem(self, sizeof(*self), 0);
  self->protocol.GetMode = GetMode;
  self->protocol.SetMode = SetMode;
  self->protocol.LockStdIn = LockStdIn;
  self->st = st;
  self->mode = EfiConsoleControlScreenText;
  *handle = nullptr;
  status =
      bs->InstallProtocolInterface(handle, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &self->protocol);
  if (EFI_ERROR(status)) bs->FreePool(self);
  return status;
}

EFI_STATUS UninstallConsoleControl(EFI_SYSTEM_TABLE* st, EFI_HANDLE handle) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  void* interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(handle, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) return status;
  status = bs->UninstallProtocolInterface(handle, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID, interface);
  // The interface found is the protocol at the start of the pool block, so freeing it frees the
  // whole service. This happens only after the uninstall succeeded.
  if (!EFI_ERROR(status)) bs->FreePool(interface);
  return status;
}

}  // namespace board
