// What the conditions around a control make of it: shown, hidden, greyed
// out, or a check that fails; plus the values computed by expressions
// (defaults, RULEs) and the page and save checks.
#pragma once

#include "dxe/hii/Expression.h"

// Condition result of a control.
inline constexpr UINT8 kControlActive = 0;
inline constexpr UINT8 kControlSuppressed = 1;  // SUPPRESS_IF or DISABLE_IF true, or hidden for this login
inline constexpr UINT8 kControlGreyed = 3;      // GRAYOUT_IF true, or greyed for this login
inline constexpr UINT8 kControlInconsistent = 4;
inline constexpr UINT8 kControlNoSubmit = 5;

// Access levels of the password checks.
inline constexpr UINT8 kAccessNone = 0;
inline constexpr UINT8 kAccessUser = 1;
inline constexpr UINT8 kAccessAdministrator = 2;

// The access level of this boot, decided by the first password check (or
// platform authorisation) that runs; kAccessNone until then, which restricts
// nothing.
UINT8 SetupAccessLevel();

// Shows an error to the user (a failed check, a form limit): an OK box with
// Title over Text, defined by the UI framework's message boxes; before the
// screen exists, or without a keyboard, the two lines go to ConOut.
void ShowCheckErrorBox(const CHAR16* Title, const CHAR16* Text);

// The condition result of Control for the access level of this boot. The
// access attribute of image controls decides first for a user login; then
// the outermost condition and every condition nested inside it up to the
// control's own opcode. A condition whose evaluation fails counts as false.
UINT8 ControlState(const ControlRecord* Control);
UINT8 ControlStateForAccess(const ControlRecord* Control, UINT8 AccessLevel);

// Forgets what the state checks remember of a form package's scopes; called
// when the form tables and their package copies are released.
void ForgetControlStateWalk();

// True when the condition opcode Condition (SUPPRESS_IF, GRAYOUT_IF, ...)
// holds for Control; false when it does not or cannot be evaluated.
bool ConditionHolds(const ControlRecord* Control, const UINT8* Condition);

// False when Option (an ONE_OF_OPTION inside the scope of Control's
// question) sits inside a SUPPRESS_IF whose expression is true.
bool OptionVisible(const ControlRecord* Control, const UINT8* Option);

// True when no INCONSISTENT_IF check of Page holds; otherwise the first that
// holds is shown ("Inconsistency error" with its error text) and the result
// is false. A check that cannot be evaluated does not hold.
bool CheckPageConsistency(const PageRecord* Page);
// True when Control is an INCONSISTENT_IF check that holds (and was shown);
// for callers that walk a page through a table of their own.
bool InconsistencyShown(const ControlRecord* Control);

// True when no NO_SUBMIT_IF check of any present page holds; otherwise the
// first that holds is shown ("Submit error") and the result is false.
bool CheckSubmit();

// The value of the expression under the first DEFAULT of Control's question,
// stored the way the question stores it: Control->Width bytes (numbers
// truncated, DATE 4 bytes, TIME 3, a string's text) into Value, which has
// room for Capacity bytes. *Width is the number of bytes written.
[[nodiscard]] EFI_STATUS DefaultFromExpression(const ControlRecord* Control, UINT8* Value, UINTN Capacity,
                                               UINTN* Width);

// For a question of a standard form-map page (control flag 0x20000): its
// READ expression gives the question its value in the value cache, then its
// WRITE expression and a DEFAULT's VALUE expression are evaluated. Failures
// leave the cache as it was. ControlState runs this first.
void RunFormMapExpressions(const ControlRecord* Control);

// The value of a RULE control (type 29): its expression.
[[nodiscard]] EFI_STATUS RuleValue(const ControlRecord* Rule, ExpressionValue* Value);
