// Turning the IFR of a form set into pages, controls and variables at run
// time, for every form set the setup data image does not describe (or
// describes for another build of its package).
#pragma once

#include "dxe/hii/FormTables.h"

// Parses Entry's validated package into Tables: its variables and bindings,
// one page per form (page IDs from the current page count on) with a control
// per question, statement and check, and the root-page link. Marks the entry
// handled. Fails only on pool exhaustion (the scan stops) or for a package
// whose forms would not fit the page IDs.
[[nodiscard]] EFI_STATUS ParseFormSet(FormTables* Tables, HiiFormSetEntry* Entry);

// Storage width in bytes of a question opcode (0 for statements).
UINT16 QuestionWidth(const struct IfrOp& Question, Span<const UINT8> Package);
// Bytes of a value of IFR value type Type (0 when it has no fixed size).
UINTN IfrValueSize(UINT8 Type);
