// The POST screen's hand-over steps (PostScreen.h) are not wired to the
// screen yet: each leaves the screen as it is. Wiring them replaces this
// file.
#include "dxe/bootflow/PostScreen.h"

void LeaveGraphicsForLegacyBoot() {}
void RemoveBootLogoTable() {}
void CleanUpBootScreen() {}
void ResetPostAreaAfterFailedStart() {}
