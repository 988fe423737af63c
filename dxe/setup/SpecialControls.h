// Controls that stand for a browser action: the action record named by the
// control's condition and the key that condition compares against. Shared
// by the dispatch of a selected control and the expansion of templates.
#pragma once

#include "dxe/hii/FormRecords.h"

// The key of a template: the control stands for a list and is replaced by
// one copy per entry when its page is built.
inline constexpr UINT16 kTemplateKey = 0xFFFF;
// Reserved1 of a template's copy; Reserved2[0] then holds the copy's key
// (its position in the list), which replaces the template's.
inline constexpr UINT16 kTemplateCopyMark = 0x7C01;

// What an action record asks for (its flags), and the action kinds setup
// carries out.
inline constexpr UINT8 kSpecialByKind = 0x01;
inline constexpr UINT8 kSpecialBootOption = 0x02;
inline constexpr UINT8 kSpecialRunFile = 0x04;
inline constexpr UINT8 kSpecialCallFirst = 0x08;
inline constexpr UINT32 kKindBootOrderEntry = 1;
inline constexpr UINT32 kKindExitAction = 2;
inline constexpr UINT32 kKindDriverCallback = 3;
inline constexpr UINT32 kKindLanguage = 5;
inline constexpr UINT32 kKindBootManagerChoice = 7;

struct SpecialMatch {
  const UINT8* Record;            // 128 bytes inside the setup data image
  UINT16 Key;                     // the compared value (a copy's position)
  const ControlRecord* Question;  // the question the condition names
  UINT8 Flags;
  UINT32 Kind;
};

// True when Control stands for an action; Match then tells which.
bool FindSpecial(const ControlRecord& Control, SpecialMatch* Match);

// Calls the Callback of the owner of Control's form set for the action of
// Match (action CHANGED, QuestionId, the record's address as a
// 64-bit value). With Resync the tables then follow what the owner changed
// and its action request is carried out; without (while a page is being
// built) the setup loop's next pass does the first and the request is
// dropped.
EFI_STATUS CallSpecialOwner(const ControlRecord& Control, const SpecialMatch& Match, UINT16 QuestionId, bool Resync);

// The record's text (UTF-16, at most 40 characters) copied and terminated.
void SpecialText(const SpecialMatch& Match, CHAR16 (&Text)[41]);
