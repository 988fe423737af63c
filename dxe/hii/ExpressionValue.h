// The value an IFR expression computes: one type byte and 22 payload bytes,
// enough for the largest value an expression handles (an EFI_HII_REF).
// Numbers fill the first 8 payload bytes, zero-extended; a BOOLEAN is payload
// byte 0; a STRING is the u16 string token in the form set's own package; a
// BUFFER carries the first 22 bytes of an ordered list.
#pragma once

#include "uefi/hii/Ifr.h"

#pragma pack(push, 1)
struct ExpressionValue {
  UINT8 Type;  // EFI_IFR_TYPE_*
  UINT8 Payload[22];
};
#pragma pack(pop)
static_assert(sizeof(ExpressionValue) == 23);

// The result of a failed operation inside an expression that is still a
// value (not used for UNDEFINED, which is a legitimate result).
inline constexpr UINT8 kExpressionTypeError = EFI_IFR_TYPE_OTHER;

inline ExpressionValue MakeNumber(UINT8 Type, UINT64 Number) {
  ExpressionValue v{};
  v.Type = Type;
  for (UINTN i = 0; i < 8; ++i) v.Payload[i] = UINT8(Number >> (8 * i));
  return v;
}
inline ExpressionValue MakeBoolean(bool Value) {
  ExpressionValue v{};
  v.Type = EFI_IFR_TYPE_BOOLEAN;
  v.Payload[0] = Value ? 1 : 0;
  return v;
}
inline ExpressionValue MakeString(EFI_STRING_ID Token) {
  return MakeNumber(EFI_IFR_TYPE_STRING, Token);
}
inline ExpressionValue MakeUndefined() {
  ExpressionValue v{};
  v.Type = EFI_IFR_TYPE_UNDEFINED;
  return v;
}

// The first 8 payload bytes as a number (numbers, BOOLEAN, DATE, TIME and
// STRING tokens all live there).
inline UINT64 ValueNumber(const ExpressionValue& v) {
  UINT64 n = 0;
  for (UINTN i = 0; i < 8; ++i) n |= UINT64(v.Payload[i]) << (8 * i);
  return n;
}
inline EFI_STRING_ID ValueToken(const ExpressionValue& v) {
  return EFI_STRING_ID(v.Payload[0] | v.Payload[1] << 8);
}
inline bool IsNumberType(UINT8 Type) {
  return Type <= EFI_IFR_TYPE_NUM_SIZE_64;
}
inline bool IsTrue(const ExpressionValue& v) {
  return v.Type == EFI_IFR_TYPE_BOOLEAN && v.Payload[0] != 0;
}
