// Evaluation of IFR expressions straight from the bytes of a form set's
// package copy: the conditions that hide, grey out or check controls, RULE
// values and defaults given as expressions. The IFR is another driver's data,
// so every opcode is read through a bounded view of the package: a zero or
// overlong opcode length, a missing END, nesting deeper than
// kMaxExpressionNesting or a stack deeper than kMaxExpressionStack ends the
// evaluation with a status; nothing is read outside the package and every
// loop moves forward by at least one opcode.
#pragma once

#include "dxe/hii/ExpressionValue.h"
#include "dxe/hii/FormRecords.h"
#include "support/Span.h"

// The value and scope stacks start with room for this many entries and grow
// by as many again, up to kMaxExpressionStack values.
inline constexpr UINTN kExpressionStackStep = 100;
inline constexpr UINTN kMaxExpressionStack = 1000;
// Deepest scope nesting inside one expression, and deepest chain of RULE
// references (a rule that refers to itself ends here).
inline constexpr UINTN kMaxExpressionNesting = 100;
inline constexpr UINTN kMaxRuleDepth = 8;
// Opcodes one evaluation may process, the rules it refers to included: rules
// that each refer to the next many times would otherwise multiply into
// years of work within the depth bound.
inline constexpr UINTN kMaxExpressionSteps = 100000;

// What the evaluator reads of the form tables. The tables of a setup run
// provide it (ActiveExpressionForms); tests and the fuzzer give their own.
struct ExpressionForms {
  UINTN (*PageCount)();
  // Page by page ID (its index in the page list), or null.
  const PageRecord* (*Page)(UINTN PageId);
  // Control Index of Page, or null past its end.
  const ControlRecord* (*PageControl)(const PageRecord* Page, UINTN Index);
  // The private copy of the form package of the form set Handle (package
  // header included); empty when there is none.
  Span<const UINT8> (*Package)(UINT64 Handle);
  UINTN (*VariableCount)();
  const VariableRecord* (*Variable)(UINTN Index);
  // Form-set identity Index (PageRecord.Identity), or null.
  const FormSetIdentity* (*Identity)(UINTN Index);
  // Width bytes of variable Variable at Offset from the setup value cache
  // into Out (zero where the store has none); SET's write into the cache.
  void (*ReadValue)(UINT32 Variable, UINTN Offset, UINTN Width, UINT8* Out);
  EFI_STATUS (*WriteValue)(UINT32 Variable, UINTN Offset, UINTN Width, const UINT8* Data);
  // The setup data image's special-control list (an offset list of 128-byte
  // records, the variable GUID first), bounded by the image; empty without.
  Span<const UINT8> (*SpecialControls)();
};

// An EQ_ID_VAL on a question stored in a variable whose GUID is in the
// special-control list does not decide whether its control is shown: it
// names the browser action the control runs. It evaluates to FALSE.
bool IsSpecialControlStore(Span<const UINT8> List, const EFI_GUID& Guid);
// The image's special-control list, bounded by the image.
Span<const UINT8> ImageSpecialControls();

// The form tables the conditions of the running setup are read through, and
// the setup value cache. Without tables there are no pages: every question
// lookup fails.
extern const ExpressionForms* ActiveExpressionForms;

struct ExpressionContext {
  const ExpressionForms* Forms;
  Span<const UINT8> Package;      // the form package holding the expression
  UINT64 Handle;                  // its form set (strings, variables)
  const PageRecord* Page;         // question IDs are looked up here first
  const ControlRecord* Question;  // THIS; may be null
  UINTN RuleDepth;                // RULE_REF chain length so far
  UINTN* Steps;                   // opcodes processed so far; null: a new evaluation
};

// Evaluates the expression inside the scope of the opcode at Start (a
// pointer into Context.Package): SUPPRESS_IF, GRAYOUT_IF, DISABLE_IF,
// INCONSISTENT_IF, NO_SUBMIT_IF, WARNING_IF, RULE, VALUE, DEFAULT, READ or
// WRITE. The expression ends where the opener's scope closes or at the first
// opcode directly in that scope that is not an expression opcode.
//   EFI_SUCCESS            one value left: *Result
//   EFI_INVALID_PARAMETER  no value or more than one left; an operand of the
//                          wrong type; Start is not a scope opener
//   EFI_ACCESS_DENIED      an operator found too few operands
//   EFI_UNSUPPORTED        a string function on a non-string; a format or
//                          opcode the evaluator does not know
//   EFI_NOT_FOUND          a question, rule, variable or string not there
//   EFI_VOLUME_CORRUPTED   an opcode of zero length or past the package, a
//                          missing END, nesting past kMaxExpressionNesting or
//                          RULE references past kMaxRuleDepth
//   EFI_OUT_OF_RESOURCES   pool exhausted, or more than kMaxExpressionStack values
//   EFI_ABORTED            more than kMaxExpressionSteps opcodes processed
// A zero divisor is not an error: DIVIDE and MODULO give UNDEFINED.
[[nodiscard]] EFI_STATUS Evaluate(const ExpressionContext& Context, const UINT8* Start, ExpressionValue* Result);

// The context for conditions of Control (its form set's package, its page,
// itself as THIS); false when the control's form set or page is not there.
bool ControlExpressionContext(const ControlRecord* Control, ExpressionContext* Context);

// The current value of a question as an expression value: read from the
// setup value cache at the question's offset and width, typed by the control
// (numbers by width, CHECKBOX as BOOLEAN, DATE, TIME, STRING and PASSWORD as a
// new string of the form set, ORDERED_LIST as BUFFER).
[[nodiscard]] EFI_STATUS QuestionValue(const ExpressionContext& Context, const ControlRecord* Control,
                                       ExpressionValue* Value);

// Control of question QuestionId: on Context's page first, then on the
// other pages of the same form set. Null when there is none.
const ControlRecord* FindQuestion(const ExpressionContext& Context, UINT16 QuestionId);

// The evaluator's only access to the setup value cache (the ReadValue and
// WriteValue of ActiveExpressionForms): GetValue of Width bytes of variable
// Variable at Offset (zero where the store has none), and SET's SetValue.
void ReadCachedBytes(UINT32 Variable, UINTN Offset, UINTN Width, UINT8* Out);
[[nodiscard]] EFI_STATUS WriteCachedBytes(UINT32 Variable, UINTN Offset, UINTN Width, const UINT8* Data);

// Forgets the located collation protocol (a new driver in host tests).
void ResetExpressionState();
