// Internal Forms Representation (UEFI 2.x chapter 33.3.8): opcode numbers, the
// packed opcode records with their flags, question value type codes, the
// standard form-set and form GUIDs and default-store ids. The value union
// (EFI_IFR_TYPE_VALUE with EFI_HII_DATE, EFI_HII_TIME and EFI_HII_REF) is in
// IfrValue.h; the browser actions and action requests passed through
// EFI_HII_CONFIG_ACCESS_PROTOCOL.Callback are in protocol/HiiConfigAccess.h.
//
// IFR is a byte stream: every opcode begins with EFI_IFR_OP_HEADER, whose
// 7-bit Length covers the whole opcode (header included) and whose Scope bit
// opens a scope closed by a matching EFI_IFR_END. Records below give the
// fixed part; several opcodes are followed by variable data. Readers must
// check Length against both the record size and the remaining bytes, and
// treat a Length below 2 as malformed.
#pragma once

#include "../Base.h"
#include "IfrValue.h"

// ---- Opcode numbers.

inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
// Opcode numbers are dense from EFI_IFR_FORM_OP up to kEfiIfrLastOpcode, so a reader can index a
// 0x65-entry table by OpCode after rejecting larger values.
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
inline constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0a;
inline constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0b;
inline constexpr UINT8 EFI_IFR_ACTION_OP = 0x0c;
inline constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0d;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0e;
inline constexpr UINT8 EFI_IFR_REF_OP = 0x0f;
inline constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
inline constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
inline constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
inline constexpr UINT8 EFI_IFR_AND_OP = 0x15;
inline constexpr UINT8 EFI_IFR_OR_OP = 0x16;
inline constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
inline constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
inline constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
inline constexpr UINT8 EFI_IFR_DATE_OP = 0x1a;
inline constexpr UINT8 EFI_IFR_TIME_OP = 0x1b;
inline constexpr UINT8 EFI_IFR_STRING_OP = 0x1c;
inline constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1d;
inline constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1e;
inline constexpr UINT8 EFI_IFR_ANIMATION_OP = 0x1f;
inline constexpr UINT8 EFI_IFR_TO_LOWER_OP = 0x20;
inline constexpr UINT8 EFI_IFR_TO_UPPER_OP = 0x21;
inline constexpr UINT8 EFI_IFR_MAP_OP = 0x22;
inline constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
inline constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
inline constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
inline constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
// Closes the innermost scope that is open, that is, the last opcode read with its Scope bit set.
// Nesting depth goes up by one on each Scope bit and down by one on each END.
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_MATCH_OP = 0x2a;
inline constexpr UINT8 EFI_IFR_GET_OP = 0x2b;
inline constexpr UINT8 EFI_IFR_SET_OP = 0x2c;
inline constexpr UINT8 EFI_IFR_READ_OP = 0x2d;
inline constexpr UINT8 EFI_IFR_WRITE_OP = 0x2e;
inline constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2f;
inline constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
inline constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
inline constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
inline constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
inline constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
inline constexpr UINT8 EFI_IFR_BITWISE_AND_OP = 0x35;
inline constexpr UINT8 EFI_IFR_BITWISE_OR_OP = 0x36;
inline constexpr UINT8 EFI_IFR_BITWISE_NOT_OP = 0x37;
inline constexpr UINT8 EFI_IFR_SHIFT_LEFT_OP = 0x38;
inline constexpr UINT8 EFI_IFR_SHIFT_RIGHT_OP = 0x39;
inline constexpr UINT8 EFI_IFR_ADD_OP = 0x3a;
inline constexpr UINT8 EFI_IFR_SUBTRACT_OP = 0x3b;
inline constexpr UINT8 EFI_IFR_MULTIPLY_OP = 0x3c;
inline constexpr UINT8 EFI_IFR_DIVIDE_OP = 0x3d;
inline constexpr UINT8 EFI_IFR_MODULO_OP = 0x3e;
inline constexpr UINT8 EFI_IFR_RULE_REF_OP = 0x3f;
inline constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
inline constexpr UINT8 EFI_IFR_QUESTION_REF2_OP = 0x41;
// The four integer constant opcodes differ only in the width of Value. Their records are 3, 4, 6
// and 10 bytes.
inline constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
inline constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
inline constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
inline constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
inline constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
inline constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
inline constexpr UINT8 EFI_IFR_TO_UINT_OP = 0x48;
inline constexpr UINT8 EFI_IFR_TO_STRING_OP = 0x49;
inline constexpr UINT8 EFI_IFR_TO_BOOLEAN_OP = 0x4a;
inline constexpr UINT8 EFI_IFR_MID_OP = 0x4b;
inline constexpr UINT8 EFI_IFR_FIND_OP = 0x4c;
inline constexpr UINT8 EFI_IFR_TOKEN_OP = 0x4d;
inline constexpr UINT8 EFI_IFR_STRING_REF1_OP = 0x4e;
inline constexpr UINT8 EFI_IFR_STRING_REF2_OP = 0x4f;
inline constexpr UINT8 EFI_IFR_CONDITIONAL_OP = 0x50;
inline constexpr UINT8 EFI_IFR_QUESTION_REF3_OP = 0x51;
inline constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
inline constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
inline constexpr UINT8 EFI_IFR_ONES_OP = 0x54;
inline constexpr UINT8 EFI_IFR_UNDEFINED_OP = 0x55;
inline constexpr UINT8 EFI_IFR_LENGTH_OP = 0x56;
inline constexpr UINT8 EFI_IFR_DUP_OP = 0x57;
inline constexpr UINT8 EFI_IFR_THIS_OP = 0x58;
inline constexpr UINT8 EFI_IFR_SPAN_OP = 0x59;
inline constexpr UINT8 EFI_IFR_VALUE_OP = 0x5a;
inline constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5b;
inline constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5c;
inline constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5d;
inline constexpr UINT8 EFI_IFR_CATENATE_OP = 0x5e;
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5f;
inline constexpr UINT8 EFI_IFR_SECURITY_OP = 0x60;
inline constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;
inline constexpr UINT8 EFI_IFR_REFRESH_ID_OP = 0x62;
inline constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;
inline constexpr UINT8 EFI_IFR_MATCH2_OP = 0x64;
// The highest opcode number defined.
inline constexpr UINT8 kEfiIfrLastOpcode = EFI_IFR_MATCH2_OP;

// The opcodes that are questions (they carry EFI_IFR_QUESTION_HEADER).
constexpr bool IsIfrQuestionOpcode(UINT8 OpCode) {
  // The ten cases are the opcodes whose record places EFI_IFR_QUESTION_HEADER right after the
  // 2-byte op header. Every other byte, including values above kEfiIfrLastOpcode, gives false. A
  // reader that finds true can read the question header at offset 2 once Length is at least 13.
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// ---- Question value types (EFI_IFR_ONE_OF_OPTION.Type, EFI_IFR_DEFAULT.Type
// and the Type argument of the driver callback).

inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
// The low four codes match the EFI_IFR_NUMERIC_SIZE_* codes 0 to 3, so a numeric type code also
// gives its byte width as 1 << code: NUM_SIZE_32 is 2 and so 4 bytes.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
inline constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
inline constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
inline constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0a;
inline constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0b;
inline constexpr UINT8 EFI_IFR_TYPE_REF = 0x0c;

#pragma pack(push, 1)

// ---- Headers.

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  // Bit-field order within a byte is implementation-defined. This layout expects low bits first,
  // which puts Length in bits 0-6 and Scope in bit 7, as IfrOpLength and IfrOpScope read them.
  // Length is at most 127, so no record, fixed part plus trailing data, is longer than that.
  UINT8 Length : 7;  // of the whole opcode, this header included
  UINT8 Scope : 1;
};
// Two bytes, which is also the smallest well-formed Length: a record made of this header alone,
// such as END, has Length 2.
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // When this is 0, VarStoreInfo carries nothing and the question's value lives only in the
  // browser.
  EFI_VARSTORE_ID VarStoreId;  // 0 = no storage
  union {
    // Which member is valid depends on the kind of store VarStoreId names. VarName is a string id
    // naming a name/value pair. VarOffset is a byte offset into a buffer or EFI-variable store
    // whose size is given by that store's Size field.
    EFI_STRING_ID VarName;  // name/value stores
    UINT16 VarOffset;       // buffer and EFI variable stores
  } VarStoreInfo;
  UINT8 Flags;  // EFI_IFR_FLAG_*
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
// Offsets here are within the question header. Inside an opcode record add 2 for the op header, so
// QuestionId is at byte 6 and Flags at byte 12 of the record.
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, QuestionId) == 4);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId) == 6);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarStoreInfo) == 8);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, Flags) == 10);

#pragma pack(pop)

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
inline constexpr UINT8 EFI_IFR_FLAG_REST_STYLE = 0x20;
inline constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;
inline constexpr UINT8 EFI_IFR_FLAG_OPTIONS_ONLY = 0x80;

// Byte 1 of an opcode: Length in bits 0-6, Scope in bit 7. Readers of raw
// bytes use these instead of the bit fields.
constexpr UINT8 IfrOpLength(UINT8 lengthAndScope) {
  // Example: byte 0x8f gives Length 15 and IfrOpScope true; byte 0x02 gives Length 2 and no scope.
  return UINT8(lengthAndScope & 0x7f);
}
constexpr bool IfrOpScope(UINT8 lengthAndScope) {
  return (lengthAndScope & 0x80) != 0;
}
constexpr UINT8 IfrOpLengthAndScope(UINT8 length, bool scope) {
  // The length is masked to 7 bits, so 130 packs as 2. IfrOpLengthAndScope(15, true) gives 0x8f,
  // the inverse of the example above.
  return UINT8((length & 0x7f) | (scope ? 0x80 : 0));
}

#pragma pack(push, 1)

// ---- Form sets, forms and storage.

struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // Each class GUID adds 16 bytes after the 23-byte fixed part. With Flags & 3 equal to 2 the
  // Length is 23 + 32 = 55.
  UINT8 Flags;  // bits 0-1: number of class GUIDs that follow (0-3)
  // EFI_GUID ClassGuid[Flags & 3] follow
};
// 2 header + 16 GUID + 2 title + 2 help + 1 flags = 23.
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);
static_assert(offsetof(EFI_IFR_FORM_SET, Guid) == 2);
static_assert(offsetof(EFI_IFR_FORM_SET, FormSetTitle) == 18);
static_assert(offsetof(EFI_IFR_FORM_SET, Flags) == 22);
inline constexpr UINT8 EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK = 0x03;

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END) == 2);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

struct EFI_IFR_FORM_MAP_METHOD {
  EFI_STRING_ID MethodTitle;
  EFI_GUID MethodIdentifier;
};
static_assert(sizeof(EFI_IFR_FORM_MAP_METHOD) == 18);

// The methods fill Length - 4 bytes at 18 bytes each. Length 40 gives two methods.
struct EFI_IFR_FORM_MAP {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  // EFI_IFR_FORM_MAP_METHOD Methods[] fill the rest of Length
};
static_assert(sizeof(EFI_IFR_FORM_MAP) == 4);

// Name[1] is only the first name byte, so sizeof is not the record size. Length is 22 plus the
// name bytes including the terminator: a 5-character name gives 28.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Size is the store's byte count; VarOffset of each question using this store indexes into it.
  UINT16 Size;
  UINT8 Name[1];  // null-terminated ASCII
};
static_assert(offsetof(EFI_IFR_VARSTORE, VarStoreId) == 18);
static_assert(offsetof(EFI_IFR_VARSTORE, Size) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE, Name) == 22);

// Same storage role as EFI_IFR_VARSTORE, but the GUID and id are swapped in order and Attributes
// holds EFI_VARIABLE_* bits from RuntimeServices.h. Name still starts at 26, so Length is 26 plus
// the terminated name.
struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1];  // null-terminated ASCII
};
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Guid) == 4);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Attributes) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Size) == 24);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Name) == 26);
// Early revisions ended the record after Attributes.
inline constexpr UINTN kEfiIfrVarStoreEfiShortSize = 20;

// Questions on this store name their value by a string id in VarStoreInfo.VarName rather than by
// an offset.
struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);

struct EFI_IFR_VARSTORE_DEVICE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_VARSTORE_DEVICE) == 4);

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  // A value in one of the EFI_HII_DEFAULT_CLASS_* ranges. DEFAULT opcodes and RESET_BUTTON refer
  // to it by this id.
  UINT16 DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);

// ---- Statements.

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Only EFI_IFR_FLAGS_HORIZONTAL is defined for it.
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);
inline constexpr UINT8 EFI_IFR_FLAGS_HORIZONTAL = 0x01;

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // A second string shown alongside the prompt.
  EFI_STRING_ID TextTwo;
};
static_assert(sizeof(EFI_IFR_TEXT) == 8);

struct EFI_IFR_IMAGE {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID Id;
};
static_assert(sizeof(EFI_IFR_IMAGE) == 4);

struct EFI_IFR_ANIMATION {
  EFI_IFR_OP_HEADER Header;
  EFI_ANIMATION_ID Id;
};
static_assert(sizeof(EFI_IFR_ANIMATION) == 4);

struct EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Selects which default store, by DefaultId, the button loads into the form's questions.
  EFI_DEFAULT_ID DefaultId;
};
static_assert(sizeof(EFI_IFR_RESET_BUTTON) == 8);

struct EFI_IFR_MODAL_TAG {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_MODAL_TAG) == 2);

struct EFI_IFR_LOCKED {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_LOCKED) == 2);

// The trailing data is Length - 18 bytes. EFI_IFR_GUID_CLASS below has Length 21, so 3 bytes: the
// extend opcode and a UINT16.
struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  // GUID-specific data fills the rest of Length
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

struct EFI_IFR_REFRESH {
  EFI_IFR_OP_HEADER Header;
  UINT8 RefreshInterval;  // seconds; 0 = no refresh
};
static_assert(sizeof(EFI_IFR_REFRESH) == 3);

struct EFI_IFR_REFRESH_ID {
  EFI_IFR_OP_HEADER Header;
  // GUID of an event group; signalling that group asks the browser to refresh the question this
  // opcode sits in.
  EFI_GUID RefreshEventGroupId;
};
static_assert(sizeof(EFI_IFR_REFRESH_ID) == 18);

struct EFI_IFR_SECURITY {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Permissions;
};
static_assert(sizeof(EFI_IFR_SECURITY) == 18);

struct EFI_IFR_RULE {
  EFI_IFR_OP_HEADER Header;
  // The id that EFI_IFR_RULE_REF uses to evaluate this rule's expression.
  UINT8 RuleId;
};
static_assert(sizeof(EFI_IFR_RULE) == 3);

// ---- Questions.

struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Only present when Length is 15. A 13-byte ACTION has no config string and matches
  // EFI_IFR_ACTION_1.
  EFI_STRING_ID QuestionConfig;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15);

// ACTION without the configuration string.
struct EFI_IFR_ACTION_1 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_ACTION_1) == 13);

// REF variants share one opcode and are told apart by Length alone: 15 for REF, 17 for REF2, 33
// for REF3, 35 for REF4 and 13 for REF5. Each adds fields after the previous one's.
struct EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
static_assert(sizeof(EFI_IFR_REF) == 15);

struct EFI_IFR_REF2 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
};
static_assert(sizeof(EFI_IFR_REF2) == 17);

struct EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};
static_assert(sizeof(EFI_IFR_REF3) == 33);

struct EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_REF4) == 35);

// REF whose target is the question's value (EFI_HII_REF).
struct EFI_IFR_REF5 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_REF5) == 13);

// Bits 0 and 1 mark the checkbox as the standard or manufacturing default.
struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

// Minimum, maximum and step of NUMERIC and ONE_OF; which member is stored
// (and so the opcode's length) follows the size bits of Flags.
union MINMAXSTEP_DATA {
  // Only 3 * IfrNumericValueSize(Flags) bytes of it are present in the opcode. Reading a wider
  // member than the size bits name reads bytes of the next opcode.
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};
static_assert(sizeof(MINMAXSTEP_DATA) == 24);

// sizeof is 38, the full size for 8-byte values. A record with smaller values is shorter, so its
// Length is checked against IfrNumericOpLength, not sizeof.
struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
// Flags is at 13 because the 2-byte op header and 11-byte question header come first.
static_assert(offsetof(EFI_IFR_NUMERIC, Flags) == 13);
static_assert(offsetof(EFI_IFR_NUMERIC, data) == 14);

// Same layout as NUMERIC; Flags uses the same size and display bits, and its EFI_IFR_ONE_OF_OPTION
// children follow inside its scope.
struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(offsetof(EFI_IFR_ONE_OF, Flags) == 13);
static_assert(offsetof(EFI_IFR_ONE_OF, data) == 14);

inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
// Bits 4-5 choose how the value is shown and are masked out separately from the size bits 0-1.
inline constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
inline constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// Bytes of one value of a NUMERIC or ONE_OF question, and the opcode length
// that goes with it.
constexpr UINTN IfrNumericValueSize(UINT8 flags) {
  // Only the size bits count. For Flags 0x12, UINT_DEC plus SIZE_4, the size is 1 << 2 = 4 bytes.
  return UINTN(1) << (flags & EFI_IFR_NUMERIC_SIZE);
}
constexpr UINTN IfrNumericOpLength(UINT8 flags) {
  // Three values (min, max, step) after the 14 fixed bytes. Flags 0x12 gives 14 + 12 = 26; the two
  // asserts below give 17 for 1-byte and 38 for 8-byte values.
  return offsetof(EFI_IFR_NUMERIC, data) + 3 * IfrNumericValueSize(flags);
}
static_assert(IfrNumericOpLength(EFI_IFR_NUMERIC_SIZE_1) == 17);
static_assert(IfrNumericOpLength(EFI_IFR_NUMERIC_SIZE_8) == 38);

struct EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // In characters, so the stored value takes up to MaxSize CHAR16s.
  UINT8 MinSize;  // characters
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16);
inline constexpr UINT8 EFI_IFR_STRING_MULTI_LINE = 0x01;

struct EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Widened to UINT16 here, unlike EFI_IFR_STRING, which moves the record to 17 bytes.
  UINT16 MinSize;  // characters
  UINT16 MaxSize;
};
static_assert(sizeof(EFI_IFR_PASSWORD) == 17);
static_assert(offsetof(EFI_IFR_PASSWORD, MinSize) == 13);

struct EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Upper bound on how many entries the ordered list holds in storage.
  UINT8 MaxContainers;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15);
inline constexpr UINT8 EFI_IFR_UNIQUE_SET = 0x01;
inline constexpr UINT8 EFI_IFR_NO_EMPTY_SET = 0x02;

struct EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_DATE) == 14);
inline constexpr UINT8 EFI_QF_DATE_YEAR_SUPPRESS = 0x01;
inline constexpr UINT8 EFI_QF_DATE_MONTH_SUPPRESS = 0x02;
inline constexpr UINT8 EFI_QF_DATE_DAY_SUPPRESS = 0x04;
// Bits 4-5 choose where the date is read and written; only one of the three storage values is set.
inline constexpr UINT8 EFI_QF_DATE_STORAGE = 0x30;
inline constexpr UINT8 QF_DATE_STORAGE_NORMAL = 0x00;  // in the question's variable store
inline constexpr UINT8 QF_DATE_STORAGE_TIME = 0x10;    // the real-time clock
inline constexpr UINT8 QF_DATE_STORAGE_WAKEUP = 0x20;  // the wake-up alarm

struct EFI_IFR_TIME {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_TIME) == 14);
inline constexpr UINT8 QF_TIME_HOUR_SUPPRESS = 0x01;
inline constexpr UINT8 QF_TIME_MINUTE_SUPPRESS = 0x02;
inline constexpr UINT8 QF_TIME_SECOND_SUPPRESS = 0x04;
// Same two-bit storage field as EFI_QF_DATE_STORAGE, with the same three values.
inline constexpr UINT8 QF_TIME_STORAGE = 0x30;
inline constexpr UINT8 QF_TIME_STORAGE_NORMAL = 0x00;
inline constexpr UINT8 QF_TIME_STORAGE_TIME = 0x10;
inline constexpr UINT8 QF_TIME_STORAGE_WAKEUP = 0x20;

struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  // Type decides how many Value bytes the record has. NUM_SIZE_8 gives Length 7 = 6 + 1;
  // NUM_SIZE_64 gives 6 + 8 = 14. Read only up to Length, not sizeof.
  UINT8 Type;                // EFI_IFR_TYPE_*
  EFI_IFR_TYPE_VALUE Value;  // only as many bytes as Type needs are present
};
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Flags) == 4);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Type) == 5);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);
// Option flags use the upper bits: 0x10 marks the standard default, 0x20 the manufacturing
// default.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  // A 16-bit value gives Length 5 + 2 = 7. Length and Type together must be checked before reading
  // Value.
  EFI_IFR_TYPE_VALUE Value;  // only as many bytes as Type needs are present
};
static_assert(offsetof(EFI_IFR_DEFAULT, Type) == 4);
static_assert(offsetof(EFI_IFR_DEFAULT, Value) == 5);

// DEFAULT whose value is the nested expression (Scope set, no Value bytes).
struct EFI_IFR_DEFAULT_2 {
  // Told apart from EFI_IFR_DEFAULT by Length 5 with Scope set: the value comes from the
  // expression before the matching END.
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
};
static_assert(sizeof(EFI_IFR_DEFAULT_2) == 5);

struct EFI_IFR_VALUE {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_VALUE) == 2);

// ---- Conditionals (each opens a scope whose first item is the expression).

struct EFI_IFR_SUPPRESS_IF {
  // These three are header-only and open a scope. The first item inside is the condition
  // expression, then the statements it governs, up to the END.
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_GRAY_OUT_IF {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_DISABLE_IF {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_SUPPRESS_IF) == 2 && sizeof(EFI_IFR_GRAY_OUT_IF) == 2 && sizeof(EFI_IFR_DISABLE_IF) == 2);

struct EFI_IFR_INCONSISTENT_IF {
  EFI_IFR_OP_HEADER Header;
  // String shown when the expression in this scope is true.
  EFI_STRING_ID Error;
};
static_assert(sizeof(EFI_IFR_INCONSISTENT_IF) == 4);

struct EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};
static_assert(sizeof(EFI_IFR_NO_SUBMIT_IF) == 4);

struct EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  // Seconds before the warning closes; 0 waits for a key.
  UINT8 TimeOut;  // seconds; 0 = until a key is pressed
};
static_assert(sizeof(EFI_IFR_WARNING_IF) == 5);

// ---- Expressions.

struct EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Compared with the current value of the question named by QuestionId, giving a boolean on the
  // expression stack.
  UINT16 Value;
};
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6);

struct EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};
static_assert(sizeof(EFI_IFR_EQ_ID_ID) == 6);

struct EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Length is 6 + 2 * ListLength: 3 entries give 12. ValueList[1] only marks where the list
  // starts.
  UINT16 ListLength;    // entries of ValueList
  UINT16 ValueList[1];  // variable length
};
static_assert(offsetof(EFI_IFR_EQ_ID_VAL_LIST, ListLength) == 4);
static_assert(offsetof(EFI_IFR_EQ_ID_VAL_LIST, ValueList) == 6);

struct EFI_IFR_UINT8 {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
};
struct EFI_IFR_UINT16 {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
};
struct EFI_IFR_UINT32 {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
};
struct EFI_IFR_UINT64 {
  EFI_IFR_OP_HEADER Header;
  UINT64 Value;
};
// 2 header bytes plus the value width, with no padding because of pack(1).
static_assert(sizeof(EFI_IFR_UINT8) == 3 && sizeof(EFI_IFR_UINT16) == 4);
static_assert(sizeof(EFI_IFR_UINT32) == 6 && sizeof(EFI_IFR_UINT64) == 10);

// QUESTION_REF3 has three record forms told apart by Length: 2 takes the question id from the
// expression stack, 4 adds a device path string and 20 adds a form-set GUID after it.
struct EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};
static_assert(sizeof(EFI_IFR_QUESTION_REF1) == 4);

struct EFI_IFR_QUESTION_REF2 {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_QUESTION_REF2) == 2);

struct EFI_IFR_QUESTION_REF3 {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_QUESTION_REF3_2 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};
struct EFI_IFR_QUESTION_REF3_3 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_QUESTION_REF3) == 2 && sizeof(EFI_IFR_QUESTION_REF3_2) == 4);
static_assert(sizeof(EFI_IFR_QUESTION_REF3_3) == 20);

struct EFI_IFR_RULE_REF {
  EFI_IFR_OP_HEADER Header;
  UINT8 RuleId;
};
static_assert(sizeof(EFI_IFR_RULE_REF) == 3);

struct EFI_IFR_STRING_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID StringId;
};
static_assert(sizeof(EFI_IFR_STRING_REF1) == 4);

struct EFI_IFR_THIS {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_THIS) == 2);

struct EFI_IFR_SPAN {
  EFI_IFR_OP_HEADER Header;
  // 0x00 finds the first character that matches, 0x01 the first that does not.
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SPAN) == 3);
inline constexpr UINT8 EFI_IFR_FLAGS_FIRST_MATCHING = 0x00;
inline constexpr UINT8 EFI_IFR_FLAGS_FIRST_NON_MATCHING = 0x01;

struct EFI_IFR_TO_STRING {
  EFI_IFR_OP_HEADER Header;
  // Read as an integer format when the operand is a number and as a character format when it is a
  // buffer. That is why 0 appears twice below, as unsigned decimal and as ASCII.
  UINT8 Format;
};
static_assert(sizeof(EFI_IFR_TO_STRING) == 3);
// Format for integers, and for buffers.
inline constexpr UINT8 EFI_IFR_STRING_UNSIGNED_DEC = 0;
inline constexpr UINT8 EFI_IFR_STRING_SIGNED_DEC = 1;
inline constexpr UINT8 EFI_IFR_STRING_UNSIGNED_HEX = 2;
inline constexpr UINT8 EFI_IFR_STRING_SIGNED_HEX = 3;
inline constexpr UINT8 EFI_IFR_STRING_ASCII = 0;
inline constexpr UINT8 EFI_IFR_STRING_UNICODE = 8;

struct EFI_IFR_FIND {
  EFI_IFR_OP_HEADER Header;
  // Only bit 0 is defined: clear means case-sensitive, set means case-insensitive.
  UINT8 Format;
};
static_assert(sizeof(EFI_IFR_FIND) == 3);
inline constexpr UINT8 EFI_IFR_FF_CASE_SENSITIVE = 0x00;
inline constexpr UINT8 EFI_IFR_FF_CASE_INSENSITIVE = 0x01;

struct EFI_IFR_GET {
  // GET reads and SET writes a storage value directly. VarStoreInfo works as in the question
  // header, and VarStoreType gives the EFI_IFR_TYPE_* width to read or write.
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 VarStoreType;  // EFI_IFR_TYPE_*
};
static_assert(sizeof(EFI_IFR_GET) == 7);

struct EFI_IFR_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 VarStoreType;
};
static_assert(sizeof(EFI_IFR_SET) == 7);

struct EFI_IFR_MATCH2 {
  EFI_IFR_OP_HEADER Header;
  // GUID naming the pattern syntax used to match the operand string.
  EFI_GUID SyntaxType;
};
static_assert(sizeof(EFI_IFR_MATCH2) == 18);

// Operators without operands of their own in the opcode: the header is the
// whole record.
struct EFI_IFR_VERSION {
  // Each of these has Length 2 and takes its operands from values earlier in the expression.
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_AND {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_OR {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_NOT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_EQUAL {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_NOT_EQUAL {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_GREATER_THAN {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_GREATER_EQUAL {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_LESS_THAN {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_LESS_EQUAL {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_BITWISE_AND {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_BITWISE_OR {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_BITWISE_NOT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_SHIFT_LEFT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_SHIFT_RIGHT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_ADD {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_SUBTRACT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_MULTIPLY {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_DIVIDE {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_MODULO {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TRUE {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_FALSE {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_ZERO {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_ONE {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_ONES {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_UNDEFINED {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_LENGTH {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_DUP {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TO_LOWER {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TO_UPPER {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TO_UINT {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TO_BOOLEAN {
  EFI_IFR_OP_HEADER Header;
};
// Takes three operands: the string or buffer, the start and the count.
struct EFI_IFR_MID {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_TOKEN {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_STRING_REF2 {
  EFI_IFR_OP_HEADER Header;
};
// Takes three operands and gives the second or third depending on the first.
struct EFI_IFR_CONDITIONAL {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_CATENATE {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_MATCH {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_MAP {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_READ {
  EFI_IFR_OP_HEADER Header;
};
struct EFI_IFR_WRITE {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_CONDITIONAL) == 2 && sizeof(EFI_IFR_MAP) == 2 && sizeof(EFI_IFR_WRITE) == 2);

#pragma pack(pop)

// ---- Default stores.

inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
// Standard, manufacturing and safe are single ids. Each BEGIN/END pair below is an inclusive range
// of ids, and together the ranges reach 0xffff.
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_SAFE = 0x0002;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN = 0x4000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_PLATFORM_END = 0x7fff;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN = 0x8000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_HARDWARE_END = 0xbfff;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN = 0xc000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_FIRMWARE_END = 0xffff;

// ---- Standard GUIDs.

// Class GUID of form sets a platform setup utility shows.
inline constexpr EFI_GUID EFI_HII_PLATFORM_SETUP_FORMSET_GUID = {
    0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};
// Class GUID of form sets that belong to driver health.
inline constexpr EFI_GUID EFI_HII_DRIVER_HEALTH_FORMSET_GUID = {
    0xf22fc20c, 0x8cf4, 0x45eb, {0x8e, 0x06, 0xad, 0x4e, 0x50, 0xb9, 0x5d, 0xd3}};
// Class GUID of user-credential form sets.
inline constexpr EFI_GUID EFI_HII_USER_CREDENTIAL_FORMSET_GUID = {
    0x337f4407, 0x5aee, 0x4b83, {0xb2, 0xa7, 0x4e, 0xad, 0xca, 0x30, 0x88, 0xcd}};
// Method identifier of the standard form in EFI_IFR_FORM_MAP.
inline constexpr EFI_GUID EFI_HII_STANDARD_FORM_GUID = {
    0x3bd2f4ec, 0xe524, 0x46e4, {0xa9, 0xd8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};

// ---- Class and subclass of a form set.
//
// Form sets written for the older framework browsers carry their class and
// subclass in GUID opcodes with this GUID, followed by an extended opcode
// byte and the value. Browsers still group form sets by them.
inline constexpr EFI_GUID EFI_IFR_FRAMEWORK_GUID = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};
// Extend opcode values that follow EFI_IFR_FRAMEWORK_GUID inside an EFI_IFR_GUID record.
inline constexpr UINT8 EFI_IFR_EXTEND_OP_LABEL = 0x00;
inline constexpr UINT8 EFI_IFR_EXTEND_OP_CLASS = 0x03;
inline constexpr UINT8 EFI_IFR_EXTEND_OP_SUBCLASS = 0x04;

#pragma pack(push, 1)
// Class is meaningful only when Guid equals EFI_IFR_FRAMEWORK_GUID and ExtendOpCode is
// EFI_IFR_EXTEND_OP_CLASS. The class and subclass records are both 21 bytes, so Length cannot tell
// them apart. Size: 2 + 16 + 1 + 2.
struct EFI_IFR_GUID_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;       // EFI_IFR_FRAMEWORK_GUID
  UINT8 ExtendOpCode;  // EFI_IFR_EXTEND_OP_CLASS
  UINT16 Class;
};
static_assert(sizeof(EFI_IFR_GUID_CLASS) == 21);

struct EFI_IFR_GUID_SUBCLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;       // EFI_IFR_FRAMEWORK_GUID
  UINT8 ExtendOpCode;  // EFI_IFR_EXTEND_OP_SUBCLASS
  // Unaligned at offset 19 under pack(1), so it is read through this packed struct or bytewise.
  UINT16 SubClass;
};
static_assert(sizeof(EFI_IFR_GUID_SUBCLASS) == 21);
#pragma pack(pop)
