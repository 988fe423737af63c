// Text-valued questions: strings (IFR STRING) edited in an edit popup within
// their MinSize/MaxSize, and passwords (IFR PASSWORD) set by typing the new
// one twice.
#pragma once

#include "dxe/controls/EditControl.h"

struct StringControl : EditControl {
  UINT16 MinSize;  // characters
  UINT16 MaxSize;
};

// Passwords share the string's fields; the text shown is always empty.
using PasswordControl = StringControl;

extern constinit ControlClass StringControlClass;
extern constinit ControlClass PasswordControlClass;
