// The colour scheme: fifteen attribute halves that controls take their
// colours from, handed out through GetColorSchemeHook. Frames overwrite the
// table with their own colours while their controls are filled or drawn and
// put it back afterwards, so controls inherit their frame's colours.
#pragma once

#include "dxe/core/HookTable.h"

// Entry numbers (1-based, as the pairs are named).
enum ColorSchemeEntry : UINT8 {
  kSchemeNormalBg = 1,  // pair A: memo text, submenu prompts
  kSchemeNormalFg = 2,
  kSchemePairBBg = 3,
  kSchemePairBFg = 4,
  kSchemeFocusBg = 5,  // pair C: focused label, submenu, action
  kSchemeFocusFg = 6,
  kSchemeUnfocusBg = 7,  // pair D: unfocused label, submenu, action
  kSchemeUnfocusFg = 8,
  kSchemePairEBg = 9,
  kSchemePairEFg = 10,
  kSchemePairFFg = 11,
  kSchemePairFBg = 12,
  kSchemeSingleFg = 13,
  kSchemeListFg = 14,  // pair G: list popups
  kSchemeListBg = 15,
};

// The table the hook's default copies from (entry N at index N - 1).
extern UINT8 ColorScheme[kColorSchemeTargetCount];
// The built-in values.
void ResetColorScheme();

// Entry Entry as the hook gives it now.
UINT8 SchemeColor(ColorSchemeEntry Entry);
