/*
 * Holds the one shared LogoState and resets it to zero with an empty box.
 */
#include "dxe/bootflow/PostScreen.h"

LogoState Logo;

void ResetLogoState() {
  Logo = LogoState{};
  Logo.BoxEmpty = TRUE;
}
