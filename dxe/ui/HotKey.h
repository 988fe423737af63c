// Hot keys: a key with a required shift state and a handler, checked by the
// application (global keys) and by pages (their own keys).
#pragma once

#include "dxe/ui/Action.h"

// A hot key as the tables give it (24 bytes).
struct HotKeyRecord {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  ObjectCallback Handler;  // (container, hot key, cookie)
  UINT32 Tag;
};
static_assert(sizeof(HotKeyRecord) == 24);

struct HotKey : Object {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  UINT32 Tag;  // for the handler to read
};

// Initialize takes a HotKeyRecord (the handler and cookie come with
// SetCallback). HandleAction consumes a key action whose scan code and
// character equal the hot key's and whose shift state matches: it calls the
// handler with the container, the hot key and the cookie, then clears the
// action.
extern constinit ObjectClass HotKeyClass;

// A hot key for Record, owned by Container (its handler's first argument).
[[nodiscard]] EFI_STATUS CreateHotKey(const HotKeyRecord* Record, Object* Container, VOID* Cookie, HotKey** Out);

// The F1 hot key's handler: a message box titled "Help" with the driver's
// general help text, one OK button, the text left-aligned.
[[nodiscard]] EFI_STATUS EFIAPI GeneralHelpHotKey(Object* Container, Object* Key, VOID* Cookie);
