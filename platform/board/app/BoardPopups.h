// Test mode of the board: boxes shown through the driver's POST screen
// protocol while the POST screen waits for keys.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

// Arms a timer that, once the driver's boot phase has reached the POST wait,
// shows a Yes/No message box and then a selection popup through
// PostScreen (the protocol's table), and prints what each returned.
void ArmBoardPopups(EFI_SYSTEM_TABLE* st, void* PostScreen);

}  // namespace board
