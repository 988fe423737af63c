// The IFR expression evaluator. Postfix: operands are pushed, an operator
// pops them (the last pushed is its right-hand operand) and pushes its
// result. Reads go through the opcode's own bytes, whose length was checked
// against the package before the opcode is looked at.
#include "dxe/hii/Expression.h"

#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/ExpressionStack.h"
#include "dxe/hii/ExpressionStrings.h"

namespace {

// One opcode of the package: its bytes, Length of them.
struct Op {
  // Start of this opcode inside the package; the accessors below never read at or past Length from
  // here.
  const UINT8* Data;
  UINT8 Code;
  UINT8 Length;
  // The opcode's scope bit: when set, a later END closes what this opcode opens, so Run records it
  // on its scope table.
  bool Scope;

  // A read past Length gives 0 instead of bytes beyond the opcode, so a short opcode reads zeros
  // for its missing fields; Apply still checks Length for the opcodes that need those fields.
  UINT8 U8(UINTN at) const { return at < Length ? Data[at] : 0; }
  // Little-endian: bytes 0x34 at `at` and 0x12 at `at + 1` give 0x1234.
  UINT16 U16(UINTN at) const { return UINT16(U8(at) | U8(at + 1) << 8); }
  // Little-endian 64-bit read built one byte at a time, so the opcode needs no alignment; the UINT
  // opcodes mask the result down to their own width.
  UINT64 U64(UINTN at) const {
    UINT64 v = 0;
    for (UINTN i = 0; i < 8; ++i) v |= UINT64(U8(at + i)) << (8 * i);
    return v;
  }
};

// The result VERSION gives: the level of the IFR this evaluator implements.
constexpr UINT16 kExpressionVersion = 561;
// What FIND and SPAN push when nothing matches: all bits set, larger than any index into a string.
constexpr UINT64 kNotFoundIndex = ~UINT64(0);

// Decides which opcodes Run hands to Apply; any other opcode either ends the expression (directly
// in the opener's scope) or makes it fail.
bool IsExpressionOpcode(UINT8 code) {
  switch (code) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
    case EFI_IFR_MAP_OP:
    case EFI_IFR_VERSION_OP:
    case EFI_IFR_MATCH_OP:
    case EFI_IFR_GET_OP:
    case EFI_IFR_SET_OP:
    case EFI_IFR_CATENATE_OP:
    case EFI_IFR_SECURITY_OP:
    case EFI_IFR_MATCH2_OP:
      return true;
    default:
      // EQUAL (0x2f) to SPAN (0x59) are all expression opcodes.
      return code >= EFI_IFR_EQUAL_OP && code <= EFI_IFR_SPAN_OP;
  }
}

// A scope opened inside the expression (MAP, or an operator carrying the
// scope bit) and the value-stack depth when it opened.
struct OpenScope {
  // The opcode that opened the scope, so its END knows whether a MAP must be finished.
  UINT8 Code;
  // stack_.Count() just after the opener was applied; for MAP this includes the operand, which
  // FinishMap uses to find where the pairs begin.
  UINTN StackDepth;
};

// Text of a STRING value; null with the status when it is not there.
class TextOf {
 public:
  // Non-string values give EFI_UNSUPPORTED with no text; a string's text is fetched as a pool copy
  // this object owns and frees, so callers may change it in place (case changes, cuts for MID and
  // TOKEN) without touching the package's own string.
  TextOf(UINT64 handle, const ExpressionValue& v) {
    if (v.Type != EFI_IFR_TYPE_STRING) {
      status_ = EFI_UNSUPPORTED;
      return;
    }
    text_.reset(ExpressionString(handle, ValueToken(v)));
    // EFI_NOT_FOUND when the handle has no text for the token.
    status_ = text_ ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  EFI_STATUS Status() const { return status_; }
  CHAR16* get() const { return text_.get(); }
  // Length in CHAR16 code units, not counting the terminating zero.
  UINTN Length() const { return TextLength(text_.get()); }

 private:
  PoolPtr<CHAR16> text_;
  EFI_STATUS status_;
};

// ASCII-only case mapping, used only when no Unicode collation protocol is at hand.
CHAR16 AsciiUpper(CHAR16 c) {
  return c >= u'a' && c <= u'z' ? CHAR16(c - u'a' + u'A') : c;
}
CHAR16 AsciiLower(CHAR16 c) {
  return c >= u'A' && c <= u'Z' ? CHAR16(c - u'A' + u'a') : c;
}
void UpperCase(CHAR16* text) {
  // With a collation protocol its StrUpr decides the mapping for every character; without one only
  // 'a' to 'z' change.
  if (EFI_UNICODE_COLLATION_PROTOCOL* collation = ExpressionCollation()) {
    collation->StrUpr(collation, text);
    return;
  }
  for (; *text != 0; ++text) *text = AsciiUpper(*text);
}
void LowerCase(CHAR16* text) {
  if (EFI_UNICODE_COLLATION_PROTOCOL* collation = ExpressionCollation()) {
    collation->StrLwr(collation, text);
    return;
  }
  for (; *text != 0; ++text) *text = AsciiLower(*text);
}

// Exact, case-sensitive comparison with a literal; true only when both end at the same index, so
// "true" matches but "True" and "truex" do not.
bool SameText(const CHAR16* a, const char16_t* b) {
  UINTN i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (a[i] != CHAR16(b[i])) return false;
  return a[i] == 0 && b[i] == 0;
}

// Decimal or hexadecimal text of a number, most significant digit first.
UINTN FormatNumber(UINT64 value, bool negative, UINT32 base, bool upper, CHAR16* out) {
  // 24 units are enough: a 64-bit value has at most 20 decimal or 16 hexadecimal digits.
  CHAR16 digits[24];
  UINTN n = 0;
  // do/while so that zero still writes one digit "0"; digits come out least significant first (255
  // in base 16 gives 'f','f') and are reversed into out below.
  do {
    UINT32 d = UINT32(value % base);
    digits[n++] = CHAR16(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
    value /= base;
  } while (value != 0);
  UINTN length = 0;
  if (negative) out[length++] = u'-';
  while (n > 0) out[length++] = digits[--n];
  // out must have room for the sign, the digits and this terminator; the callers pass 24 units.
  out[length] = 0;
  return length;
}

// Runs one expression on its own value stack, reading everything else through the context; a RULE
// or a question of another form set is evaluated with a copy of the context.
class Evaluator {
 public:
  // Keeps a reference, so the context must outlive the evaluator.
  explicit Evaluator(const ExpressionContext& context) : ctx_(context) {}

  EFI_STATUS Run(const UINT8* start, ExpressionValue* result);

 private:
  EFI_STATUS Apply(const Op& op);
  EFI_STATUS Push(const ExpressionValue& v) { return stack_.Push(v); }
  EFI_STATUS Pop(ExpressionValue* v) { return stack_.Pop(v); }
  EFI_STATUS PopNumber(UINT64* n);
  EFI_STATUS Question(UINT16 id, ExpressionValue* v);
  bool IsSpecialStore(UINT16 questionId);
  EFI_STATUS Rule(UINT8 id);
  EFI_STATUS Compare(const ExpressionValue& a, const ExpressionValue& b, INTN* order);
  EFI_STATUS PushNewString(const CHAR16* text);
  EFI_STATUS FinishMap(UINTN depth);
  EFI_STATUS Arithmetic(UINT8 code);
  EFI_STATUS ToString(const Op& op);
  EFI_STATUS StringOperation(const Op& op);
  EFI_STATUS Storage(const Op& op);
  EFI_STATUS QuestionRef3(const Op& op);

  const ExpressionContext& ctx_;
  // Each evaluator starts with an empty stack, so a nested rule's values never mix with the
  // caller's.
  ExpressionStack stack_;
};

// Start points at the opener (a condition, DEFAULT, RULE and so on), which must carry the scope
// bit; opcodes after it are read until the END that closes the opener, or the first statement or
// question directly in its scope. The value is the single one left on the stack.
EFI_STATUS Evaluator::Run(const UINT8* start, ExpressionValue* result) {
  *result = MakeUndefined();
  Span<const UINT8> package = ctx_.Package;
  UINTN base = UINTN(package.data());
  UINTN size = package.size();
  // Start must lie inside the package with at least its two header bytes there; a start in the
  // package's last byte fails the +2 test.
  if (package.empty() || start == nullptr || UINTN(start) < base || UINTN(start) - base + 2 > size)
    return EFI_INVALID_PARAMETER;
  UINTN pos = UINTN(start) - base;
  // The header's second byte holds the length in its low seven bits and the scope bit in its top
  // bit, read by IfrOpLength and IfrOpScope.
  UINT8 openerLength = IfrOpLength(package[pos + 1]);
  // A length under 2 cannot hold the header and would keep pos from advancing; a length past the
  // package end would make reads leave it.
  if (openerLength < 2 || openerLength > size - pos) return EFI_VOLUME_CORRUPTED;
  // An opener without the scope bit has no expression under it.
  if (!IfrOpScope(package[pos + 1])) return EFI_INVALID_PARAMETER;
  pos += openerLength;

  PoolPtr<OpenScope> scopes;
  UINTN depth = 0;
  for (;;) {
    if (size - pos < 2) return EFI_VOLUME_CORRUPTED;  // the opener's END is missing
    Op op{.Data = package.data() + pos,
          .Code = package[pos],
          .Length = IfrOpLength(package[pos + 1]),
          .Scope = IfrOpScope(package[pos + 1])};
    // The same length checks as for the opener, repeated for every opcode before any of its bytes
    // are read.
    if (op.Length < 2 || op.Length > size - pos) return EFI_VOLUME_CORRUPTED;
    pos += op.Length;
    // Steps points to one counter shared by nested RULE evaluations, so kMaxExpressionSteps bounds
    // the whole top-level evaluation, including rules that refer to each other.
    if (++*ctx_.Steps > kMaxExpressionSteps) return EFI_ABORTED;

    // An END at depth 0 closes the opener and the expression is done; deeper, it closes the scope
    // recorded last.
    if (op.Code == EFI_IFR_END_OP) {
      if (depth == 0) break;
      const OpenScope closed = scopes[--depth];
      // Only MAP has work left at its END; other scoped operators pushed their result when Apply
      // ran them.
      if (closed.Code == EFI_IFR_MAP_OP) {
        EFI_STATUS status = FinishMap(closed.StackDepth);
        if (EFI_ERROR(status)) return status;
      }
      continue;
    }
    if (!IsExpressionOpcode(op.Code)) {
      // Directly in the opener's scope the statements and questions the
      // condition applies to follow the expression; inside an operator's own
      // scope only expression opcodes belong.
      if (depth == 0 && op.Code != 0 && op.Code <= kEfiIfrLastOpcode) break;
      // An unknown opcode code, or any non-expression opcode inside an operator's scope, fails the
      // evaluation.
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS status = Apply(op);
    if (EFI_ERROR(status)) return status;
    if (op.Scope) {
      // kMaxExpressionNesting bounds the scope table; deeper nesting counts as a corrupt package.
      if (depth == kMaxExpressionNesting) return EFI_VOLUME_CORRUPTED;
      // The table is allocated only when the first scoped operator appears; expressions without
      // one allocate nothing.
      if (!scopes) {
        scopes = PoolPtr<OpenScope>::Zeroed(kMaxExpressionNesting);
        if (!scopes) return EFI_OUT_OF_RESOURCES;
      }
      // Recorded after Apply, so for MAP the depth counts the operand MAP left on the stack.
      scopes[depth++] = OpenScope{.Code = op.Code, .StackDepth = stack_.Count()};
    }
  }
  // Exactly one value must remain: "UINT8 1, UINT8 2" with no operator leaves two and fails; an
  // empty expression leaves none and fails too.
  if (stack_.Count() != 1) return EFI_INVALID_PARAMETER;
  return Pop(result);
}

// The popped value is gone even when it is not a number and the call fails.
EFI_STATUS Evaluator::PopNumber(UINT64* n) {
  ExpressionValue v;
  EFI_STATUS status = Pop(&v);
  if (EFI_ERROR(status)) return status;
  if (!IsNumberType(v.Type)) return EFI_INVALID_PARAMETER;
  *n = ValueNumber(v);
  return EFI_SUCCESS;
}

// The question is looked up by ID through FindQuestion in this context; its value comes from
// QuestionValue.
EFI_STATUS Evaluator::Question(UINT16 id, ExpressionValue* v) {
  const ControlRecord* control = FindQuestion(ctx_, id);
  if (control == nullptr) return EFI_NOT_FOUND;
  return QuestionValue(ctx_, control, v);
}

// True when the question's storage GUID is one IsSpecialControlStore reports; EQ_ID_VAL on such a
// question always gives FALSE.
bool Evaluator::IsSpecialStore(UINT16 questionId) {
  const ControlRecord* control = FindQuestion(ctx_, questionId);
  if (control == nullptr || ctx_.Forms->SpecialControls == nullptr) return false;
  const VariableRecord* variable = ctx_.Forms->Variable(control->Variable);
  return variable != nullptr && IsSpecialControlStore(ctx_.Forms->SpecialControls(), variable->Guid);
}

// Only the current page is searched: the first RULE control on it whose QuestionId equals id is
// evaluated from its Condition, and its value is pushed.
EFI_STATUS Evaluator::Rule(UINT8 id) {
  // RuleDepth counts rules called from rules, including a rule that names itself; each nested call
  // below adds one.
  if (ctx_.RuleDepth >= kMaxRuleDepth) return EFI_VOLUME_CORRUPTED;
  const PageRecord* page = ctx_.Page;
  if (page == nullptr || ctx_.Forms == nullptr) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < page->ControlCount; ++i) {
    const ControlRecord* control = ctx_.Forms->PageControl(page, i);
    if (control == nullptr || (control->ControlType & kControlTypeMask) != kControlRule || control->QuestionId != id)
      continue;
    // The copy keeps the same Steps pointer, so the nested Evaluate shares the step count and does
    // not begin a new string set.
    ExpressionContext inner = ctx_;
    inner.RuleDepth = ctx_.RuleDepth + 1;
    ExpressionValue v;
    // Condition holds the address of the rule's opener as a number.
    EFI_STATUS status = Evaluate(inner, reinterpret_cast<const UINT8*>(UINTN(control->Condition)), &v);
    if (EFI_ERROR(status)) return status;
    return Push(v);
  }
  return EFI_NOT_FOUND;
}

// Order of a against b (<0, 0, >0). Numbers and BOOLEANs compare as signed
// 64-bit values, strings by UTF-16 code units; a string against anything
// else, or another type, is a type mismatch.
EFI_STATUS Evaluator::Compare(const ExpressionValue& a, const ExpressionValue& b, INTN* order) {
  // In the IFR type numbering the four number sizes come before BOOLEAN, so this accepts numbers
  // and BOOLEANs; all-ones compares as -1, below 1.
  bool aNumber = a.Type <= EFI_IFR_TYPE_BOOLEAN;
  bool bNumber = b.Type <= EFI_IFR_TYPE_BOOLEAN;
  if (aNumber && bNumber) {
    INT64 x = INT64(ValueNumber(a)), y = INT64(ValueNumber(b));
    *order = x < y ? -1 : x > y ? 1 : 0;
    return EFI_SUCCESS;
  }
  if (a.Type != EFI_IFR_TYPE_STRING || b.Type != EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
  // A zero string token is rejected before any text is looked up.
  if (ValueToken(a) == 0 || ValueToken(b) == 0) return EFI_INVALID_PARAMETER;
  TextOf x(ctx_.Handle, a), y(ctx_.Handle, b);
  if (EFI_ERROR(x.Status())) return x.Status();
  if (EFI_ERROR(y.Status())) return y.Status();
  // The comparison stops at the first difference or at the end of p; a prefix orders first, so
  // "ab" < "abc" because 0 < 'c'.
  const CHAR16 *p = x.get(), *q = y.get();
  while (*p != 0 && *p == *q) ++p, ++q;
  *order = *p < *q ? -1 : *p > *q ? 1 : 0;
  return EFI_SUCCESS;
}

// A computed string gets a new token in the handle's string set through NewExpressionString; the
// value pushed is the token, not the text.
EFI_STATUS Evaluator::PushNewString(const CHAR16* text) {
  EFI_STRING_ID token = 0;
  EFI_STATUS status = NewExpressionString(ctx_.Handle, text, &token);
  if (EFI_ERROR(status)) return status;
  return Push(MakeString(token));
}

// MAP: the operand was pushed before MAP, then its scope pushed pairs of
// (value to match, result). The result of the first pair whose value equals
// the operand replaces them all; UNDEFINED when none does.
EFI_STATUS Evaluator::FinishMap(UINTN depth) {
  // Operators inside the scope may have taken the operand itself.
  if (stack_.Count() < depth) return EFI_ACCESS_DENIED;
  // The number of values pushed inside MAP's scope, above the operand.
  UINTN pushed = stack_.Count() - depth;
  // Depth 0 means MAP had no operand; an odd count leaves a value without its result.
  if (depth == 0 || pushed % 2 != 0) return EFI_INVALID_PARAMETER;
  // The pairs sit above the operand in push order; pop them into a pool
  // copy to read them first to last.
  PoolPtr<ExpressionValue> pairs = PoolPtr<ExpressionValue>::Zeroed(pushed == 0 ? 1 : pushed);
  if (!pairs) return EFI_OUT_OF_RESOURCES;
  // Popping from last to first puts the first value pushed in pairs[0].
  for (UINTN i = pushed; i > 0; --i) {
    EFI_STATUS status = Pop(&pairs[i - 1]);
    if (EFI_ERROR(status)) return status;
  }
  ExpressionValue operand;
  EFI_STATUS status = Pop(&operand);
  if (EFI_ERROR(status)) return status;
  // Operand 2 with pairs (1,"a"),(2,"b"): i=0 compares 2 with 1, unequal; i=2 compares 2 with 2,
  // equal, so "b" is pushed. A pair whose value cannot be compared with the operand, such as a
  // string against a number, is skipped.
  for (UINTN i = 0; i + 1 < pushed; i += 2) {
    INTN order = 1;
    if (!EFI_ERROR(Compare(operand, pairs[i], &order)) && order == 0) return Push(pairs[i + 1]);
  }
  return Push(MakeUndefined());
}

// The right-hand operand was pushed last, so it is popped first.
EFI_STATUS Evaluator::Arithmetic(UINT8 code) {
  ExpressionValue a, b;
  EFI_STATUS status = Pop(&b);
  if (!EFI_ERROR(status)) status = Pop(&a);
  if (EFI_ERROR(status)) return status;
  // Types up to DATE (numbers, BOOLEAN, TIME, DATE) are read as 64-bit numbers through
  // ValueNumber; strings and later types fail.
  if (a.Type > EFI_IFR_TYPE_DATE || b.Type > EFI_IFR_TYPE_DATE) return EFI_INVALID_PARAMETER;
  UINT64 x = ValueNumber(a), y = ValueNumber(b), r = 0;
  UINT32 y32 = UINT32(y);
  switch (code) {
    case EFI_IFR_BITWISE_AND_OP:
      r = x & y;
      break;
    case EFI_IFR_BITWISE_OR_OP:
      r = x | y;
      break;
    case EFI_IFR_SHIFT_LEFT_OP:
      // The shift count is taken modulo 64 so the C++ shift stays defined: a count of 64 shifts by
      // 0 and returns x.
      r = x << (y & 63);
      break;
    case EFI_IFR_SHIFT_RIGHT_OP:
      r = x >> (y & 63);
      break;
    case EFI_IFR_ADD_OP:
      // Addition and subtraction wrap modulo 2^64.
      r = x + y;
      break;
    case EFI_IFR_SUBTRACT_OP:
      r = x - y;
      break;
    case EFI_IFR_MULTIPLY_OP:
      r = x * y32;
      break;
    case EFI_IFR_DIVIDE_OP:
      // Division by zero gives UNDEFINED instead of an error, so the rest of the expression still
      // runs.
      if (y32 == 0) return Push(MakeUndefined());
      r = x / y32;
      break;
    default:  // MODULO
      if (y32 == 0) return Push(MakeUndefined());
      r = x % y32;
      break;
  }
  // The result is always a 64-bit number, whatever the operand types.
  return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, r));
}

EFI_STATUS Evaluator::ToString(const Op& op) {
  // TO_STRING carries its format in byte 2.
  if (op.Length < 3) return EFI_VOLUME_CORRUPTED;
  ExpressionValue v;
  EFI_STATUS status = Pop(&v);
  if (EFI_ERROR(status)) return status;
  // A string passes through unchanged; a BOOLEAN becomes a new "True" or "False" string.
  if (v.Type == EFI_IFR_TYPE_STRING) return Push(v);
  if (v.Type == EFI_IFR_TYPE_BOOLEAN) return PushNewString(IsTrue(v) ? u"True" : u"False");
  if (!IsNumberType(v.Type)) return EFI_UNSUPPORTED;
  UINT64 n = ValueNumber(v);
  CHAR16 text[24];
  switch (op.U8(2)) {
    case EFI_IFR_STRING_UNSIGNED_DEC:
    case EFI_IFR_STRING_SIGNED_DEC: {
      // A value with its top bit set is written as '-' followed by its two's-complement magnitude:
      // 0xFFFFFFFFFFFFFFFF gives "-1".
      bool negative = INT64(n) < 0;
      FormatNumber(negative ? UINT64(0) - n : n, negative, 10, false, text);
      break;
    }
    case EFI_IFR_STRING_UNSIGNED_HEX:
      // Lower-case digits: 255 gives "ff".
      FormatNumber(n, false, 16, false, text);
      break;
    case EFI_IFR_STRING_SIGNED_HEX:
      FormatNumber(n, false, 16, true, text);
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  return PushNewString(text);
}

// MID, FIND, TOKEN, SPAN: three operands, the first a string.
EFI_STATUS Evaluator::StringOperation(const Op& op) {
  // FIND and SPAN carry a flags byte at offset 2; for MID and TOKEN U8 may read 0 there, and flags
  // go unused.
  if ((op.Code == EFI_IFR_FIND_OP || op.Code == EFI_IFR_SPAN_OP) && op.Length < 3) return EFI_VOLUME_CORRUPTED;
  UINT8 flags = op.U8(2);
  // FIND and SPAN accept only the flag values 0 and 1.
  if ((op.Code == EFI_IFR_FIND_OP || op.Code == EFI_IFR_SPAN_OP) && flags > 1) return EFI_UNSUPPORTED;

  // The third operand was pushed last, so it is popped first.
  ExpressionValue third, second, first;
  EFI_STATUS status = Pop(&third);
  if (!EFI_ERROR(status)) status = Pop(&second);
  if (!EFI_ERROR(status)) status = Pop(&first);
  if (EFI_ERROR(status)) return status;
  if (first.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  TextOf text(ctx_.Handle, first);
  if (EFI_ERROR(text.Status())) return text.Status();
  UINTN length = text.Length();

  if (op.Code == EFI_IFR_MID_OP) {  // string, start, length
    if (!IsNumberType(second.Type) || !IsNumberType(third.Type)) return EFI_INVALID_PARAMETER;
    UINT64 start = ValueNumber(second), count = ValueNumber(third);
    // A start at or past the end gives an empty string: "abc" from 5 gives "".
    if (start >= length) return PushNewString(u"");
    // The count is clipped to what is left: "abcdef" from 2 with count 10 gives count 4, "cdef".
    if (count > length - start) count = length - start;
    // Cuts the pool copy owned by text, not the package's string.
    text.get()[start + count] = 0;
    return PushNewString(text.get() + start);
  }

  if (second.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  TextOf other(ctx_.Handle, second);
  if (EFI_ERROR(other.Status())) return other.Status();
  if (!IsNumberType(third.Type)) return EFI_INVALID_PARAMETER;
  UINT64 number = ValueNumber(third);
  const CHAR16* s = text.get();
  const CHAR16* t = other.get();

  if (op.Code == EFI_IFR_FIND_OP) {  // string, substring, start
    // For a case-insensitive search both copies are upper-cased in place before comparing.
    if (flags == EFI_IFR_FF_CASE_INSENSITIVE) {
      UpperCase(text.get());
      UpperCase(other.get());
    }
    UINTN sub = other.Length();
    // The search starts at the third operand and stops once the substring no longer fits: "abcabc"
    // searched for "bc" from 2 gives 4.
    for (UINT64 i = number; i < length && sub <= length - i; ++i) {
      UINTN k = 0;
      while (k < sub && s[i + k] == t[k]) ++k;
      if (k == sub) return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, i));
    }
    return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, kNotFoundIndex));
  }

  if (op.Code == EFI_IFR_TOKEN_OP) {  // string, delimiters, index
    UINTN delimiters = other.Length();
    auto isDelimiter = [&](CHAR16 c) {
      for (UINTN k = 0; k < delimiters; ++k)
        if (t[k] == c) return true;
      return false;
    };
    UINTN begin = 0;
    // Skips number delimiters: "a,b;c" with delimiters ",;" and index 2 gives "c"; an index past
    // the last delimiter gives "", and "a,,b" with index 1 gives the empty token between the
    // commas.
    for (UINT64 index = 0; index < number; ++index) {
      while (begin < length && !isDelimiter(s[begin])) ++begin;
      if (begin == length) return PushNewString(u"");
      ++begin;  // past the delimiter
    }
    UINTN end = begin;
    while (end < length && !isDelimiter(s[end])) ++end;
    text.get()[end] = 0;
    return PushNewString(text.get() + begin);
  }

  // SPAN: string, character set (pairs of first and last character of a
  // range), start.
  UINTN setLength = other.Length();
  // The set holds ranges as first and last unit, so "azAZ" means letters; a trailing odd unit is
  // ignored. With FIRST_MATCHING the first index inside the set is returned, otherwise the first
  // outside it: "ab1" with set "az" from 0 gives 2.
  for (UINT64 i = number; i < length; ++i) {
    bool inSet = false;
    for (UINTN k = 0; k + 1 < setLength; k += 2)
      if (s[i] >= t[k] && s[i] <= t[k + 1]) inSet = true;
    if (inSet == (flags == EFI_IFR_FLAGS_FIRST_MATCHING)) return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, i));
  }
  return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, kNotFoundIndex));
}

// GET and SET: a value of a storage of this form set, by varstore ID and
// offset, outside any question.
EFI_STATUS Evaluator::Storage(const Op& op) {
  // GET and SET are read the same way: the varstore ID at offset 2, the offset at 4 and the value
  // type at 6, all within sizeof(EFI_IFR_GET).
  if (op.Length < sizeof(EFI_IFR_GET)) return EFI_VOLUME_CORRUPTED;
  UINT16 varStoreId = op.U16(2);
  UINT16 offset = op.U16(4);
  UINT8 type = op.U8(6);
  UINTN width;
  // Bytes read or written per type: BOOLEAN 1 like UINT8, TIME 3, DATE 4.
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      width = 1;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      width = 2;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      width = 4;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      width = 8;
      break;
    case EFI_IFR_TYPE_TIME:
      width = 3;
      break;
    case EFI_IFR_TYPE_DATE:
      width = 4;
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  const ExpressionForms* forms = ctx_.Forms;
  UINTN count = forms == nullptr ? 0 : forms->VariableCount();
  UINTN index = count;
  // Picks the first storage of this handle with that varstore ID; name/value storages are skipped.
  for (UINTN i = 0; i < count; ++i) {
    const VariableRecord* variable = forms->Variable(i);
    if (variable != nullptr && variable->VarStoreId == varStoreId && variable->HiiHandle == ctx_.Handle &&
        (variable->Flags & kVariableNameValueStore) == 0) {
      index = i;
      break;
    }
  }
  if (index == count) return EFI_NOT_FOUND;

  if (op.Code == EFI_IFR_GET_OP) {
    // The payload starts zeroed before ReadValue fills width bytes of it.
    ExpressionValue v{};
    v.Type = type;
    forms->ReadValue(UINT32(index), offset, width, v.Payload);
    return Push(v);
  }
  // SET pops the value to store and pushes a BOOLEAN saying whether WriteValue succeeded, so a
  // failed write does not fail the expression.
  ExpressionValue v;
  EFI_STATUS status = Pop(&v);
  if (EFI_ERROR(status)) return status;
  if (v.Type > EFI_IFR_TYPE_DATE) return EFI_INVALID_PARAMETER;
  status = forms->WriteValue(UINT32(index), offset, width, v.Payload);
  return Push(MakeBoolean(!EFI_ERROR(status)));
}

// QUESTION_REF3: a question ID popped from the stack, in this form set or
// (form 3) in the form set with the given GUID.
EFI_STATUS Evaluator::QuestionRef3(const Op& op) {
  UINT64 id;
  EFI_STATUS status = PopNumber(&id);
  if (EFI_ERROR(status)) return status;
  // Question IDs are 16-bit; a larger popped value fails.
  if (id > 0xFFFF) return EFI_INVALID_PARAMETER;
  // The length tells the forms apart: the longest form carries a GUID at offset 4, after a 16-bit
  // device-path field at offset 2.
  if (op.Length >= sizeof(EFI_IFR_QUESTION_REF3_3)) {
    EFI_GUID guid;
    __builtin_memcpy(&guid, op.Data + 4, sizeof guid);
    bool anyGuid = true;
    // anyGuid ends true only when every GUID byte is zero; then the lookup falls to this form set
    // as for the short form.
    for (UINTN i = 0; i < sizeof guid; ++i) anyGuid &= reinterpret_cast<const UINT8*>(&guid)[i] == 0;
    if (!anyGuid) {
      const ExpressionForms* forms = ctx_.Forms;
      UINTN pages = forms == nullptr ? 0 : forms->PageCount();
      // Present pages (handle neither 0 nor kPageHandleRemoved) whose form set has this GUID are
      // tried in order, each with a context switched to that page, handle and package; the first
      // page holding the question gives the value.
      for (UINTN p = 0; p < pages; ++p) {
        const PageRecord* page = forms->Page(p);
        if (page == nullptr || page->Handle == 0 || page->Handle == kPageHandleRemoved) continue;
        const FormSetIdentity* identity = forms->Identity(page->Identity);
        if (identity == nullptr || __builtin_memcmp(&identity->Guid, &guid, sizeof guid) != 0) continue;
        ExpressionContext there = ctx_;
        there.Page = page;
        there.Handle = page->Handle;
        there.Package = forms->Package(page->Handle);
        const ControlRecord* control = FindQuestion(there, UINT16(id));
        if (control == nullptr) continue;
        ExpressionValue v;
        status = QuestionValue(there, control, &v);
        if (EFI_ERROR(status)) return status;
        return Push(v);
      }
      return EFI_NOT_FOUND;
    }
  }
  // A device-path form names the form set by its driver's device path text;
  // this browser does not resolve device paths to text.
  if (op.Length >= sizeof(EFI_IFR_QUESTION_REF3_2) && op.U16(2) != 0) return EFI_UNSUPPORTED;
  // The short form: the question is looked up in this form set.
  ExpressionValue v;
  status = Question(UINT16(id), &v);
  if (EFI_ERROR(status)) return status;
  return Push(v);
}

// Applies one expression opcode: pops its operands from stack_ and pushes its result; any failure
// stops the whole evaluation.
EFI_STATUS Evaluator::Apply(const Op& op) {
  EFI_STATUS status = EFI_SUCCESS;
  ExpressionValue a, b, c;
  switch (op.Code) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP: {
      // All three need a question ID at offset 2 and a 16-bit field at offset 4.
      if (op.Length < 6) return EFI_VOLUME_CORRUPTED;
      status = Question(op.U16(2), &a);
      if (EFI_ERROR(status)) return status;
      // The question's value is read first, so a missing question still fails before this special
      // case.
      if (op.Code == EFI_IFR_EQ_ID_VAL_OP && IsSpecialStore(op.U16(2))) return Push(MakeBoolean(false));
      if (op.Code == EFI_IFR_EQ_ID_ID_OP) {
        status = Question(op.U16(4), &b);
      } else if (op.Code == EFI_IFR_EQ_ID_VAL_OP) {
        b = MakeNumber(EFI_IFR_TYPE_NUM_SIZE_16, op.U16(4));
      } else {
        UINT16 count = op.U16(4);
        // The list has count two-byte values after the 6-byte head: count 3 needs a length of at
        // least 12.
        if (6 + 2 * UINTN(count) > op.Length) return EFI_VOLUME_CORRUPTED;
        bool any = false;
        for (UINTN i = 0; i < count; ++i) {
          INTN order = 1;
          status = Compare(a, MakeNumber(EFI_IFR_TYPE_NUM_SIZE_16, op.U16(6 + 2 * i)), &order);
          if (EFI_ERROR(status)) return status;
          // Any equal value makes the result TRUE, but a comparison error ends the opcode with
          // that error.
          any |= order == 0;
        }
        return Push(MakeBoolean(any));
      }
      // For EQ_ID_ID this is the status of reading the second question.
      if (EFI_ERROR(status)) return status;
      INTN order = 1;
      status = Compare(a, b, &order);
      if (EFI_ERROR(status)) return status;
      return Push(MakeBoolean(order == 0));
    }

    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
      status = Pop(&b);
      if (!EFI_ERROR(status)) status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      // Both operands were already evaluated before AND or OR runs; both must be BOOLEAN.
      if (a.Type != EFI_IFR_TYPE_BOOLEAN || b.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      return Push(MakeBoolean(op.Code == EFI_IFR_AND_OP ? IsTrue(a) && IsTrue(b) : IsTrue(a) || IsTrue(b)));

    case EFI_IFR_NOT_OP:
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      return Push(MakeBoolean(!IsTrue(a)));

    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP: {
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      TextOf text(ctx_.Handle, a);
      if (EFI_ERROR(text.Status())) return text.Status();
      if (op.Code == EFI_IFR_TO_LOWER_OP)
        LowerCase(text.get());
      else
        UpperCase(text.get());
      return PushNewString(text.get());
    }

    case EFI_IFR_MAP_OP:
      // The operand stays on the stack; the pairs follow in MAP's scope.
      if (!op.Scope) return EFI_INVALID_PARAMETER;
      // MAP needs its operand already on the stack and pushes nothing itself.
      if (stack_.Top() == nullptr) return EFI_ACCESS_DENIED;
      return EFI_SUCCESS;

    case EFI_IFR_VERSION_OP:
      // VERSION pushes kExpressionVersion as a 16-bit number.
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_16, kExpressionVersion));

    case EFI_IFR_MATCH_OP: {
      status = Pop(&b);
      if (!EFI_ERROR(status)) status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      TextOf text(ctx_.Handle, a), pattern(ctx_.Handle, b);
      if (EFI_ERROR(text.Status())) return text.Status();
      if (EFI_ERROR(pattern.Status())) return pattern.Status();
      EFI_UNICODE_COLLATION_PROTOCOL* collation = ExpressionCollation();
      if (collation == nullptr) return EFI_UNSUPPORTED;
      // MetaiMatch is the collation protocol's case-insensitive wildcard match; without the
      // protocol MATCH fails.
      return Push(MakeBoolean(collation->MetaiMatch(collation, text.get(), pattern.get())));
    }

    case EFI_IFR_GET_OP:
    case EFI_IFR_SET_OP:
      return Storage(op);

    // "5 3 GREATER_THAN" pops b=3 then a=5; Compare gives 1, so TRUE is pushed.
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP: {
      status = Pop(&b);
      if (!EFI_ERROR(status)) status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      INTN order = 0;
      status = Compare(a, b, &order);
      if (EFI_ERROR(status)) return status;
      bool r = op.Code == EFI_IFR_EQUAL_OP           ? order == 0
               : op.Code == EFI_IFR_NOT_EQUAL_OP     ? order != 0
               : op.Code == EFI_IFR_GREATER_THAN_OP  ? order > 0
               : op.Code == EFI_IFR_GREATER_EQUAL_OP ? order >= 0
               : op.Code == EFI_IFR_LESS_THAN_OP     ? order < 0
                                                     : order <= 0;
      return Push(MakeBoolean(r));
    }

    case EFI_IFR_BITWISE_AND_OP:
    case EFI_IFR_BITWISE_OR_OP:
    case EFI_IFR_SHIFT_LEFT_OP:
    case EFI_IFR_SHIFT_RIGHT_OP:
    case EFI_IFR_ADD_OP:
    case EFI_IFR_SUBTRACT_OP:
    case EFI_IFR_MULTIPLY_OP:
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP:
      return Arithmetic(op.Code);

    case EFI_IFR_BITWISE_NOT_OP:
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type > EFI_IFR_TYPE_DATE) return EFI_INVALID_PARAMETER;
      // The complement is taken over 64 bits: a UINT8 0 becomes all ones in a 64-bit number.
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, ~ValueNumber(a)));

    case EFI_IFR_RULE_REF_OP:
      if (op.Length < sizeof(EFI_IFR_RULE_REF)) return EFI_VOLUME_CORRUPTED;
      // The rule ID is the byte at offset 2.
      return Rule(op.U8(2));

    case EFI_IFR_QUESTION_REF1_OP:
      if (op.Length < sizeof(EFI_IFR_QUESTION_REF1)) return EFI_VOLUME_CORRUPTED;
      status = Question(op.U16(2), &a);
      if (EFI_ERROR(status)) return status;
      return Push(a);

    case EFI_IFR_QUESTION_REF2_OP: {
      UINT64 id;
      status = PopNumber(&id);
      if (EFI_ERROR(status)) return status;
      if (id > 0xFFFF) return EFI_INVALID_PARAMETER;
      status = Question(UINT16(id), &a);
      if (EFI_ERROR(status)) return status;
      return Push(a);
    }

    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP: {
      // The four UINT opcodes are consecutive and the number types run 0 to 3, so UINT16 gives
      // type 1, width 2 and mask 0xFFFF.
      UINT8 type = UINT8(op.Code - EFI_IFR_UINT8_OP);
      UINTN width = UINTN(1) << type;
      if (op.Length < 2 + width) return EFI_VOLUME_CORRUPTED;
      // The mask drops any bytes past the width that U64 read from the opcode.
      UINT64 mask = width == 8 ? ~UINT64(0) : (UINT64(1) << (8 * width)) - 1;
      return Push(MakeNumber(type, op.U64(2) & mask));
    }

    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
      return Push(MakeBoolean(op.Code == EFI_IFR_TRUE_OP));

    case EFI_IFR_TO_UINT_OP: {
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      // Numbers and BOOLEANs become 64-bit numbers; UNDEFINED passes through unchanged.
      if (a.Type <= EFI_IFR_TYPE_BOOLEAN) return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, ValueNumber(a)));
      if (a.Type == EFI_IFR_TYPE_UNDEFINED) return Push(a);
      if (a.Type != EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
      TextOf text(ctx_.Handle, a);
      if (EFI_ERROR(text.Status())) return text.Status();
      // Upper-casing the copy lets "0x" and hex letters of either case be found: "val 0x1f" gives
      // 31.
      UpperCase(text.get());
      const CHAR16* s = text.get();
      UINT64 n = 0;
      for (UINTN i = 0; s[i] != 0; ++i) {
        // s[i + 1] is at most the terminator here, because s[i] is not zero.
        if (s[i] != u'0' || s[i + 1] != u'X') continue;
        // At most 16 digits: the value has 8 bytes.
        for (UINTN k = i + 2, digits = 0; digits < 16; ++k, ++digits) {
          CHAR16 d = s[k];
          UINT32 nibble;
          if (d >= u'0' && d <= u'9')
            nibble = d - u'0';
          else if (d >= u'A' && d <= u'F')
            nibble = d - u'A' + 10;
          else
            break;
          n = n << 4 | nibble;
        }
        break;
      }
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, n));
    }

    case EFI_IFR_TO_STRING_OP:
      return ToString(op);

    case EFI_IFR_TO_BOOLEAN_OP: {
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      // A number is TRUE when nonzero.
      if (a.Type <= EFI_IFR_TYPE_BOOLEAN) return Push(MakeBoolean(ValueNumber(a) != 0));
      if (a.Type == EFI_IFR_TYPE_UNDEFINED) return Push(a);
      if (a.Type != EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
      TextOf text(ctx_.Handle, a);
      if (EFI_ERROR(text.Status())) return text.Status();
      // Only the exact lower-case texts "true" and "false" convert; any other text gives
      // UNDEFINED.
      if (SameText(text.get(), u"true")) return Push(MakeBoolean(true));
      if (SameText(text.get(), u"false")) return Push(MakeBoolean(false));
      return Push(MakeUndefined());
    }

    case EFI_IFR_MID_OP:
    case EFI_IFR_FIND_OP:
    case EFI_IFR_TOKEN_OP:
    case EFI_IFR_SPAN_OP:
      return StringOperation(op);

    case EFI_IFR_STRING_REF1_OP:
      if (op.Length < sizeof(EFI_IFR_STRING_REF1)) return EFI_VOLUME_CORRUPTED;
      // The token at offset 2 is pushed as it stands, without looking up its text.
      return Push(MakeString(op.U16(2)));

    case EFI_IFR_STRING_REF2_OP: {
      UINT64 token;
      status = PopNumber(&token);
      if (EFI_ERROR(status)) return status;
      if (token > 0xFFFF) return EFI_INVALID_PARAMETER;
      PoolPtr<CHAR16> text(ExpressionString(ctx_.Handle, EFI_STRING_ID(token)));
      // A token with no text becomes a new empty string; otherwise the popped token itself is
      // pushed.
      if (!text) return PushNewString(u"");
      return Push(MakeString(EFI_STRING_ID(token)));
    }

    case EFI_IFR_CONDITIONAL_OP:
      // The condition was pushed last and the value for false first.
      status = Pop(&c);                          // condition
      if (!EFI_ERROR(status)) status = Pop(&b);  // value when true
      if (!EFI_ERROR(status)) status = Pop(&a);  // value when false
      if (EFI_ERROR(status)) return status;
      if (c.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      return Push(IsTrue(c) ? b : a);

    case EFI_IFR_QUESTION_REF3_OP:
      return QuestionRef3(op);

    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
      // ZERO and ONE are 8-bit numbers.
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_8, op.Code == EFI_IFR_ONE_OP ? 1 : 0));

    case EFI_IFR_ONES_OP:
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, ~UINT64(0)));

    case EFI_IFR_UNDEFINED_OP:
      return Push(MakeUndefined());

    case EFI_IFR_LENGTH_OP: {
      status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      TextOf text(ctx_.Handle, a);
      if (EFI_ERROR(text.Status())) return text.Status();
      // The length of a string in code units; a non-string fails inside TextOf.
      return Push(MakeNumber(EFI_IFR_TYPE_NUM_SIZE_64, text.Length()));
    }

    case EFI_IFR_DUP_OP:
      // DUP copies the top value without popping it.
      if (stack_.Top() == nullptr) return EFI_ACCESS_DENIED;
      a = *stack_.Top();
      return Push(a);

    case EFI_IFR_THIS_OP:
      // THIS needs the question the expression belongs to in the context.
      if (ctx_.Question == nullptr) return EFI_NOT_FOUND;
      status = QuestionValue(ctx_, ctx_.Question, &a);
      if (EFI_ERROR(status)) return status;
      return Push(a);

    case EFI_IFR_CATENATE_OP: {
      status = Pop(&b);
      if (!EFI_ERROR(status)) status = Pop(&a);
      if (EFI_ERROR(status)) return status;
      TextOf left(ctx_.Handle, a), right(ctx_.Handle, b);
      if (EFI_ERROR(left.Status())) return left.Status();
      if (EFI_ERROR(right.Status())) return right.Status();
      UINTN l = left.Length(), r = right.Length();
      // l + r + 1 units, zeroed, so the joined text ends with its terminator.
      PoolPtr<CHAR16> joined(static_cast<CHAR16*>(AllocZeroPool((l + r + 1) * sizeof(CHAR16))));
      if (!joined) return EFI_OUT_OF_RESOURCES;
      for (UINTN i = 0; i < l; ++i) joined[i] = left.get()[i];
      for (UINTN i = 0; i < r; ++i) joined[l + i] = right.get()[i];
      return PushNewString(joined.get());
    }

    default:
      // SECURITY (user identity permissions), MATCH2 (regular expressions)
      // and the form-map READ/WRITE inside an expression: not offered.
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

// Steps is null only for a top-level call; nested calls (RULE references) pass a context whose
// Steps is set and share its count.
EFI_STATUS Evaluate(const ExpressionContext& Context, const UINT8* Start, ExpressionValue* Result) {
  if (Context.Steps != nullptr) {
    Evaluator evaluator(Context);
    return evaluator.Run(Start, Result);
  }
  // A new top-level evaluation: strings computed by earlier ones are no
  // longer on any stack.
  BeginExpressionStrings();
  // The step count for this top-level evaluation lives on this frame, and its address is passed
  // down through the context copy.
  UINTN steps = 0;
  ExpressionContext counted = Context;
  counted.Steps = &steps;
  Evaluator evaluator(counted);
  return evaluator.Run(Start, Result);
}

// Only the collation lookup is reset here; the string set is begun afresh by each top-level
// Evaluate.
void ResetExpressionState() {
  ResetExpressionCollation();
}
