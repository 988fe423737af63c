// Defaults of the setup run's parts still to come: there is no version line
// to prepare.
#include "dxe/setup/Setup.h"

void PrepareSetupVersionLine() {}
