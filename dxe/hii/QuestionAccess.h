// What controls read from the IFR of their question: prompt, help, IDs,
// storage offset, limits and the option list. Every read goes through the
// form set's own copy of its package and stays inside it.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "dxe/hii/IfrWalker.h"

// The question opcode of Control inside its form set's package; false when
// the control has none (checks, links without IFR) or it is not inside.
bool ControlIfr(const ControlRecord* Control, Span<const UINT8>* Package, IfrOp* Op);

UINT16 QuestionPrompt(const ControlRecord* Control);  // SUBTITLE/TEXT: their own prompt
UINT16 QuestionHelp(const ControlRecord* Control);
UINT16 QuestionIdOf(const ControlRecord* Control);
// Byte offset in the store; 0 for a question in a name/value store.
UINT16 QuestionVarOffset(const ControlRecord* Control);
UINT16 QuestionWidthOf(const ControlRecord* Control);

// Title token of a FORM (+4), SUBTITLE (+2) or FORM_SET (+18) opcode.
UINT16 IfrTitle(const IfrOp& Op);

// NUMERIC and ONE_OF: minimum and maximum by the size flags; PASSWORD and
// STRING: MinSize and MaxSize. False for other questions.
bool QuestionLimits(const ControlRecord* Control, UINT64* Minimum, UINT64* Maximum);

struct QuestionOption {
  UINT16 Prompt;
  BOOLEAN OwnString;  // Prompt is a token of the driver's own package
  UINT8 Type;         // EFI_IFR_TYPE_* of Value
  UINT64 Value;
};

// Options of a ONE_OF or ORDERED_LIST in IFR order, without the ones a true
// SUPPRESS_IF hides; a CHECKBOX parsed at run time offers "Disabled" (0) and
// "Enabled" (1). Fills at most Capacity entries and returns how many there
// are in *Count (EFI_BUFFER_TOO_SMALL when more than Capacity).
[[nodiscard]] EFI_STATUS QuestionOptions(const ControlRecord* Control, QuestionOption* Options, UINTN Capacity,
                                         UINTN* Count);

// Options a list gets from the browser instead of its IFR (a template's
// copy offering the language list): true when the hook filled them (at most
// Capacity, the number there are in *Count). Null: every list reads its IFR.
using GeneratedOptionsHook = bool (*)(const ControlRecord* Control, QuestionOption* Options, UINTN Capacity,
                                      UINTN* Count);
extern GeneratedOptionsHook GeneratedQuestionOptions;

// Bytes of one item of an ORDERED_LIST (its options' value type: 1, 2, 4 or 8).
UINTN OrderedListItemWidth(const ControlRecord* Control);

// Evaluates the condition opcode Condition for Control (true = the condition
// holds): the expression evaluator's ConditionHolds. Null: no condition
// holds, so no option is hidden.
using IfrConditionHook = bool (*)(const ControlRecord* Control, const UINT8* Condition);
extern IfrConditionHook EvaluateIfrCondition;
