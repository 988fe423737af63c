// The board's "Setup" variable: the platform configuration block that the
// board's setup forms edit and the setup browser reads.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

inline constexpr EFI_GUID kSetupVariableGuid = {
    0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
inline constexpr const CHAR16* kSetupVariableName = u"Setup";
inline constexpr UINTN kSetupVariableSize = 469;
inline constexpr UINT32 kSetupVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Offsets of the bytes with a board default other than 0.
inline constexpr UINTN kSetupPostWaitSeconds = 0x33;

// The board defaults: zero except the bytes of the table in SetupVariable.cpp.
void SetupDefaults(UINT8 (&image)[kSetupVariableSize]);

enum class SetupVariableState { kPresent, kWrittenDefaults, kReplacedDefaults };

// Writes the defaults when "Setup" is absent, or when it has another size
// than the board's block (a block of another layout would be read wrongly).
EFI_STATUS EnsureSetupVariable(EFI_SYSTEM_TABLE* st, SetupVariableState* state);

}  // namespace board
