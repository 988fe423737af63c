#include "platform/board/services/SetupVariable.h"

namespace board {
namespace {

struct SetupDefault {
  UINT16 offset;
  UINT8 value;
};

// Board defaults of the "Setup" bytes that the setup browser reads. Every
// other byte of the 469 defaults to 0.
//
// | Offset | Value | Meaning                                                         |
// |--------|-------|-----------------------------------------------------------------|
// | 0x01   | 0     | Secure Boot off by default (the board ships without keys)       |
// | 0x2D   | 1     | keep the Secure Boot keys (no clear request pending)            |
// | 0x2E   | 0     | key-removal mode: never remove keys without a confirmed request |
// | 0x33   | 3     | POST wait in seconds (time to press a POST hot key)             |
// | 0x100  | 0xF8  | serial port address 0x3F8 (low byte; 0x101 holds 0x03)          |
// | 0x1B3  | 1     | legacy boot entries allowed (Secure Boot is off)                |
// | 0x1B4  | 0     | (kept 0, as the browser's own defaults do)                      |
// | 0x1B9  | 0     | no pending boot-list lock change                                |
// | 0x1BA  | 2     | boot-list mode: legacy allowed                                  |
// | 0x1BB  | 2     | boot-list mode: legacy allowed                                  |
// | 0x1CB  | 1     | no network boot: the board has no network adapter, so no F12    |
constexpr SetupDefault kDefaults[] = {
    {0x01, 0},     {0x2D, 1},     {0x2E, 0},  {kSetupPostWaitSeconds, 3},
    {0x100, 0xF8}, {0x101, 0x03}, {0x1B3, 1}, {0x1B4, 0},
    {0x1B9, 0},    {0x1BA, 2},    {0x1BB, 2}, {0x1CB, 1},
};
static_assert(0x1CB < kSetupVariableSize);

}  // namespace

void SetupDefaults(UINT8 (&image)[kSetupVariableSize]) {
  for (UINT8& b : image) b = 0;
  for (const SetupDefault& d : kDefaults) image[d.offset] = d.value;
}

EFI_STATUS EnsureSetupVariable(EFI_SYSTEM_TABLE* st, SetupVariableState* state) {
  EFI_RUNTIME_SERVICES* rt = st->RuntimeServices;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(kSetupVariableName, &kSetupVariableGuid, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL && size == kSetupVariableSize) {
    *state = SetupVariableState::kPresent;
    return EFI_SUCCESS;
  }
  if (status != EFI_BUFFER_TOO_SMALL && status != EFI_NOT_FOUND) return status;
  UINT8 image[kSetupVariableSize];
  SetupDefaults(image);
  *state = status == EFI_NOT_FOUND ? SetupVariableState::kWrittenDefaults : SetupVariableState::kReplacedDefaults;
  // A block of the wrong size may also carry other attributes: delete it
  // first, so that the write with the board's attributes is accepted.
  if (status == EFI_BUFFER_TOO_SMALL) rt->SetVariable(kSetupVariableName, &kSetupVariableGuid, 0, 0, nullptr);
  return rt->SetVariable(kSetupVariableName, &kSetupVariableGuid, kSetupVariableAttributes, sizeof(image), image);
}

}  // namespace board
