// The evaluator on one table of expressions over a small form set: every
// operator family with its result, the type errors and the edge cases, then
// a table of malformed expressions that must end with a status.
#include "tests/unit/expression/ExpressionFixture.h"

namespace exprtest {
namespace {

// Sets what a row checks: Number compares type and value, Boolean compares type and truth, String
// compares type and text, Undefined compares only the type, and Status compares only the returned
// status.
enum class Kind { Number, Boolean, String, Undefined, Status };

// One row of the operator table: the bytes placed inside the VALUE and the expected result, with
// number, type and text each read only by the kinds that use them.
struct Case {
  const char* name;
  Bytes expression;
  Kind kind;
  uint64_t number = 0;  // Number: value; Boolean: 0/1; Status: EFI_STATUS
  uint8_t type = 0;     // Number: EFI_IFR_TYPE_*
  // Expected text of a String row; stays null for every other kind.
  const char16_t* text = nullptr;
};

// Each builder fills only the fields its kind reads and leaves the rest at 0 or null; Fails keeps
// the EFI_STATUS in number, which the loop casts back before comparing.
Case Num(const char* name, Bytes e, uint8_t type, uint64_t v) {
  return Case{name, std::move(e), Kind::Number, v, type};
}
Case Bool(const char* name, Bytes e, bool v) {
  return Case{name, std::move(e), Kind::Boolean, v};
}
Case Txt(const char* name, Bytes e, const char16_t* text) {
  return Case{name, std::move(e), Kind::String, 0, 0, text};
}
Case Undef(const char* name, Bytes e) {
  return Case{name, std::move(e), Kind::Undefined};
}
Case Fails(const char* name, Bytes e, EFI_STATUS status) {
  return Case{name, std::move(e), Kind::Status, status};
}

// Type codes a Number row expects in ExpressionValue::Type.
constexpr uint8_t kU8 = EFI_IFR_TYPE_NUM_SIZE_8, kU16 = EFI_IFR_TYPE_NUM_SIZE_16, kU32 = EFI_IFR_TYPE_NUM_SIZE_32,
                  kU64 = EFI_IFR_TYPE_NUM_SIZE_64;
// An operator with an empty body, so its length byte is 2.
Bytes O(uint8_t code) {
  return Op(code);
}
// An operator whose one-byte body is an argument such as a rule ID or a TO_STRING format.
Bytes O(uint8_t code, uint8_t arg) {
  return Op(code, {arg});
}
// Body is varstore ID 1 (the VarStoreId the fixture gives its one variable), a 2-byte offset and a
// type; passing EFI_IFR_SET_OP builds a SET with the same body.
Bytes Get(uint16_t offset, uint8_t type, uint8_t code = EFI_IFR_GET_OP) {
  return Op(code, Cat({Le(1, 2), Le(offset, 2), Le(type, 1)}));
}

// The questions of the form set: 1 ONE_OF (u8 at 0), 2 NUMERIC (u16 at 2),
// 3 CHECKBOX (at 4), 4 STRING (5 characters at 8) on page 0; 5 NUMERIC (u32
// at 16) on page 1; rule 7 = (question 1 == 5).
class ExpressionTable : public ExpressionFixture {
 protected:
  // Builds the form set around Expression (inside a VALUE) and returns
  // where the VALUE is.
  const UINT8* Build(const Bytes& expression) {
    // The questions open no scope, so no END follows them; RULE 7 and the VALUE do, and the VALUE
    // closes last, so Find of EFI_IFR_VALUE_OP reaches the opener placed ahead of the expression.
    Bytes ifr = Cat({Numeric(EFI_IFR_ONE_OF_OP, 1, 0, 1), Numeric(EFI_IFR_NUMERIC_OP, 2, 2, 2), Checkbox(3, 4),
                     StringQuestion(4, 8, 5), Numeric(EFI_IFR_NUMERIC_OP, 5, 16, 4), Op(EFI_IFR_RULE_OP, {7}, true),
                     EqIdVal(1, 5), End(), Op(EFI_IFR_VALUE_OP, {}, true), expression, End()});
    // SetPackage clears the controls and pages, so every Build adds all controls again.
    SetPackage(ifr);
    // Reserving room keeps the pointers AddControl returns, such as question2, valid while more
    // controls are pushed.
    Pin();
    // Question 1 is the first opcode, so Find gives offset 0; question 5 below needs n = 1 as the
    // second NUMERIC and lists on page 1.
    AddControl(kControlOneOf, 1, Find(EFI_IFR_ONE_OF_OP), kNone, 1);
    question2 = AddControl(kControlNumeric, 2, Find(EFI_IFR_NUMERIC_OP), kNone, 2);
    AddControl(kControlCheckbox, 3, Find(EFI_IFR_CHECKBOX_OP), kNone, 1);
    AddControl(kControlString, 4, Find(EFI_IFR_STRING_OP), kNone, 10);
    AddControl(kControlNumeric, 5, Find(EFI_IFR_NUMERIC_OP, 1), kNone, 4, 1);
    // A rule control uses its RULE opener both as its opcode and as its condition.
    AddControl(kControlRule, 7, Find(EFI_IFR_RULE_OP), Find(EFI_IFR_RULE_OP), 0);
    CountControls();

    // Resetting the store undoes what a SET in an earlier row wrote, so every row starts from the
    // same values.
    store.assign(32, 0);
    store[0] = 5;
    // Little-endian 0x0102, that is 1 * 256 + 2 = 258.
    store[2] = 0x02, store[3] = 0x01;  // 258
    store[4] = 1;
    const char16_t abc[] = u"abc";
    // Copies the three UTF-16 units of "abc" without the terminator; bytes 14 and 15 stay zero and
    // end the text.
    std::memcpy(&store[8], abc, 6);
    // Little-endian 0x03E8 = 1000.
    store[16] = 0xE8, store[17] = 0x03;  // 1000
    // At skips the 4-byte package header, so this points at the VALUE opener inside the package.
    return At(Find(EFI_IFR_VALUE_OP));
  }
  // Question 2 is the current question, so THIS reads its 258; page 0 is the current page, and
  // there is no step counter and no rule depth yet.
  ExpressionContext Context() {
    return ExpressionContext{.Forms = &kForms,
                             .Package = Span<const UINT8>(package.data(), package.size()),
                             .Handle = Handle(),
                             .Page = &pages[0],
                             .Question = question2,
                             .RuleDepth = 0,
                             .Steps = nullptr};
  }
  // Set by each Build; stays valid between Builds only because of Pin.
  ControlRecord* question2 = nullptr;
};

TEST_F(ExpressionTable, OperatorsGiveTheirResults) {
  // All 64 bits set: read as -1 by the signed comparison and TO_STRING, and the FIND result when
  // nothing matches.
  const uint64_t ones = ~uint64_t(0);
  // Worked rows: MULTIPLY keeps the low 32 bits of 0x100000002, which are 2, so 3 * 2 = 6;
  // SHIFT_LEFT by 65 uses 65 & 63 = 1, so 1 << 1 = 2; MODULO by 1 << 32 sees a low half of 0 and
  // gives UNDEFINED.
  const std::vector<Case> cases = {
      // Question references.
      Bool("EQ_ID_VAL equal", EqIdVal(1, 5), true),
      Bool("EQ_ID_VAL different", EqIdVal(1, 4), false),
      Bool("EQ_ID_ID", Op(EFI_IFR_EQ_ID_ID_OP, Cat({Le(2, 2), Le(2, 2)})), true),
      Bool("EQ_ID_VAL_LIST", Op(EFI_IFR_EQ_ID_VAL_LIST_OP, Cat({Le(2, 2), Le(3, 2), Le(1, 2), Le(258, 2), Le(3, 2)})),
           true),
      Num("question of another page of the form set", QRef(5), kU32, 1000),
      Bool("CHECKBOX is a BOOLEAN", QRef(3), true),
      Txt("STRING question is a new string", QRef(4), u"abc"),
      Num("QUESTION_REF2", Cat({U8(2), O(EFI_IFR_QUESTION_REF2_OP)}), kU16, 258),
      Num("QUESTION_REF3 in this form set", Cat({U8(2), O(EFI_IFR_QUESTION_REF3_OP)}), kU16, 258),
      Num("THIS", O(EFI_IFR_THIS_OP), kU16, 258),
      Bool("RULE_REF", O(EFI_IFR_RULE_REF_OP, 7), true),
      Fails("unknown question", QRef(99), EFI_NOT_FOUND),
      Fails("unknown rule", O(EFI_IFR_RULE_REF_OP, 8), EFI_NOT_FOUND),
      // Constants.
      Num("VERSION", O(EFI_IFR_VERSION_OP), kU16, 561),
      Num("ONES", O(EFI_IFR_ONES_OP), kU64, ones),
      Num("ONE", O(EFI_IFR_ONE_OP), kU8, 1),
      Undef("UNDEFINED", O(EFI_IFR_UNDEFINED_OP)),
      // Logic and comparisons.
      Bool("NOT (TRUE OR FALSE)", Cat({True(), False(), O(EFI_IFR_OR_OP), O(EFI_IFR_NOT_OP)}), false),
      Bool("TRUE AND TRUE", Cat({True(), True(), O(EFI_IFR_AND_OP)}), true),
      Fails("AND of a number", Cat({U8(1), True(), O(EFI_IFR_AND_OP)}), EFI_INVALID_PARAMETER),
      Bool("numbers compare signed", Cat({U64(ones), U8(1), O(EFI_IFR_LESS_THAN_OP)}), true),
      Bool("GREATER_EQUAL", Cat({U16(258), QRef(2), O(EFI_IFR_GREATER_EQUAL_OP)}), true),
      Bool("strings compare by code units", Cat({Str(7), Str(1), O(EFI_IFR_GREATER_THAN_OP)}), true),
      Fails("string against number", Cat({Str(1), U8(1), O(EFI_IFR_EQUAL_OP)}), EFI_INVALID_PARAMETER),
      Fails("string of token 0", Cat({Str(0), Str(1), O(EFI_IFR_EQUAL_OP)}), EFI_INVALID_PARAMETER),
      // Arithmetic.
      Num("SUBTRACT", Cat({U8(7), U16(5), O(EFI_IFR_SUBTRACT_OP)}), kU64, 2),
      Num("MULTIPLY uses the low 32 bits on the right", Cat({U64(3), U64(0x100000002), O(EFI_IFR_MULTIPLY_OP)}), kU64,
          6),
      Num("MODULO", Cat({U8(17), U8(5), O(EFI_IFR_MODULO_OP)}), kU64, 2),
      Undef("DIVIDE by zero", Cat({U8(5), U8(0), O(EFI_IFR_DIVIDE_OP)})),
      Undef("MODULO by zero (only the low 32 bits count)", Cat({U8(5), U64(1ull << 32), O(EFI_IFR_MODULO_OP)})),
      Num("shift counts use the low 6 bits", Cat({U8(1), U8(65), O(EFI_IFR_SHIFT_LEFT_OP)}), kU64, 2),
      Num("BITWISE_NOT", Cat({U8(0), O(EFI_IFR_BITWISE_NOT_OP)}), kU64, ones),
      Num("BITWISE_AND", Cat({U8(0x0F), U8(0x3C), O(EFI_IFR_BITWISE_AND_OP)}), kU64, 0x0C),
      Fails("ADD of a string", Cat({Str(1), U8(1), O(EFI_IFR_ADD_OP)}), EFI_INVALID_PARAMETER),
      Num("DUP", Cat({U8(3), O(EFI_IFR_DUP_OP), O(EFI_IFR_ADD_OP)}), kU64, 6),
      // Conversions.
      Txt("TO_STRING format 2", Cat({U8(255), O(EFI_IFR_TO_STRING_OP, 2)}), u"ff"),
      Txt("TO_STRING format 3", Cat({U8(255), O(EFI_IFR_TO_STRING_OP, 3)}), u"FF"),
      Txt("TO_STRING signed decimal", Cat({U64(ones - 4), O(EFI_IFR_TO_STRING_OP, 1)}), u"-5"),
      Txt("TO_STRING of a BOOLEAN", Cat({True(), O(EFI_IFR_TO_STRING_OP, 0)}), u"True"),
      Fails("TO_STRING format 4", Cat({U8(1), O(EFI_IFR_TO_STRING_OP, 4)}), EFI_UNSUPPORTED),
      Num("TO_UINT of hex text", Cat({Str(3), O(EFI_IFR_TO_UINT_OP)}), kU64, 0x1F),
      Num("TO_UINT without 0X", Cat({Str(2), O(EFI_IFR_TO_UINT_OP)}), kU64, 0),
      Bool("TO_BOOLEAN of \"true\"", Cat({Str(4), O(EFI_IFR_TO_BOOLEAN_OP)}), true),
      Bool("TO_BOOLEAN of 0", Cat({U8(0), O(EFI_IFR_TO_BOOLEAN_OP)}), false),
      // String functions.
      Txt("TO_UPPER", Cat({Str(1), O(EFI_IFR_TO_UPPER_OP)}), u"HELLO WORLD"),
      Txt("MID", Cat({Str(1), U8(6), U8(3), O(EFI_IFR_MID_OP)}), u"Wor"),
      Txt("MID past the end", Cat({Str(1), U8(50), U8(3), O(EFI_IFR_MID_OP)}), u""),
      Num("FIND", Cat({Str(1), Str(2), U8(0), O(EFI_IFR_FIND_OP, 0)}), kU64, 6),
      Num("FIND ignoring case", Cat({Str(1), Str(7), U8(0), O(EFI_IFR_FIND_OP, 1)}), kU64, 0),
      Num("FIND not found", Cat({Str(1), Str(7), U8(0), O(EFI_IFR_FIND_OP, 0)}), kU64, ones),
      Txt("TOKEN", Cat({Str(5), Str(6), U8(1), O(EFI_IFR_TOKEN_OP)}), u"b"),
      Txt("TOKEN past the last", Cat({Str(5), Str(6), U8(5), O(EFI_IFR_TOKEN_OP)}), u""),
      Num("SPAN first in the set", Cat({Str(1), Str(8), U8(0), O(EFI_IFR_SPAN_OP, 0)}), kU64, 1),
      Num("SPAN first not in the set", Cat({Str(1), Str(8), U8(1), O(EFI_IFR_SPAN_OP, 1)}), kU64, 5),
      Txt("CATENATE", Cat({Str(2), Str(7), O(EFI_IFR_CATENATE_OP)}), u"Worldhello"),
      Num("LENGTH", Cat({Str(1), O(EFI_IFR_LENGTH_OP)}), kU64, 11),
      Fails("LENGTH of a number", Cat({U8(1), O(EFI_IFR_LENGTH_OP)}), EFI_UNSUPPORTED),
      Fails("MID of a number", Cat({U8(1), U8(0), U8(1), O(EFI_IFR_MID_OP)}), EFI_UNSUPPORTED),
      Num("STRING_REF2 of a missing token is a new empty string",
          Cat({U16(999), O(EFI_IFR_STRING_REF2_OP), O(EFI_IFR_LENGTH_OP)}), kU64, 0),
      Fails("missing string", Cat({Str(999), O(EFI_IFR_LENGTH_OP)}), EFI_NOT_FOUND),
      // Choice and storage.
      Num("CONDITIONAL", Cat({U8(10), U8(20), True(), O(EFI_IFR_CONDITIONAL_OP)}), kU8, 20),
      Fails("CONDITIONAL on a number", Cat({U8(10), U8(20), U8(1), O(EFI_IFR_CONDITIONAL_OP)}), EFI_INVALID_PARAMETER),
      Num("MAP", Cat({U8(2), Op(EFI_IFR_MAP_OP, {}, true), U8(1), U8(10), U8(2), U8(20), End()}), kU8, 20),
      Undef("MAP without a match", Cat({U8(3), Op(EFI_IFR_MAP_OP, {}, true), U8(1), U8(10), End()})),
      Num("GET", Get(2, kU16), kU16, 258),
      Bool("SET then GET",
           Cat({U8(9), Get(0, kU8, EFI_IFR_SET_OP), Get(0, kU8), U8(9), O(EFI_IFR_EQUAL_OP), O(EFI_IFR_AND_OP)}), true),
      Fails("GET of an unknown store", Op(EFI_IFR_GET_OP, Cat({Le(9, 2), Le(0, 2), Le(0, 1)})), EFI_NOT_FOUND),
  };
  // Every row builds its own package and store, so a SET in one row is not seen by the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT8* start = Build(c.expression);
    ExpressionValue v;
    EFI_STATUS status = Evaluate(Context(), start, &v);
    // Status rows check only the status; v is not examined.
    if (c.kind == Kind::Status) {
      EXPECT_EQ(status, EFI_STATUS(c.number));
      continue;
    }
    // An ASSERT returns from the test function, so a failed evaluation here also skips the rows
    // after it.
    ASSERT_EQ(status, EFI_SUCCESS);
    switch (c.kind) {
      case Kind::Number:
        EXPECT_EQ(v.Type, c.type);
        EXPECT_EQ(ValueNumber(v), c.number);
        break;
      case Kind::Boolean:
        EXPECT_EQ(v.Type, EFI_IFR_TYPE_BOOLEAN);
        EXPECT_EQ(IsTrue(v), c.number != 0);
        break;
      case Kind::String:
        EXPECT_EQ(v.Type, EFI_IFR_TYPE_STRING);
        // Text fetches the string of the value's token from the HII database and frees the fetched
        // copy.
        EXPECT_EQ(Text(v), std::u16string(c.text));
        break;
      // Only Undefined rows reach here, since Status rows continued above.
      default:
        EXPECT_EQ(v.Type, EFI_IFR_TYPE_UNDEFINED);
        break;
    }
  }
}

TEST_F(ExpressionTable, MalformedExpressionsEndWithAStatus) {
  // The loop runs kMaxExpressionNesting + 1 times and adds that many scoped NOTs with no END, one
  // more open scope than the bound.
  Bytes deepNesting = True();
  for (int i = 0; i <= int(kMaxExpressionNesting); ++i) deepNesting = Cat({deepNesting, Op(EFI_IFR_NOT_OP, {}, true)});
  Bytes manyValues;
  // kMaxExpressionStack + 1 constants with no operator between them, one more value than the stack
  // bound.
  for (size_t i = 0; i <= kMaxExpressionStack; ++i) manyValues = Cat({manyValues, True()});

  struct Malformed {
    const char* name;
    Bytes expression;  // what follows the VALUE opener
    bool closed;       // an END for the VALUE follows
    // Status Evaluate must return for the row.
    EFI_STATUS status;
  };
  // In "opcode past the package" the header claims 9 bytes where 3 remain; in "value list longer"
  // the list claims 9 values and holds one; in "constant shorter" a UINT32 gets 1 value byte where
  // 4 are needed.
  const std::vector<Malformed> cases = {
      {"empty expression", {}, true, EFI_INVALID_PARAMETER},
      {"two values left", Cat({True(), True()}), true, EFI_INVALID_PARAMETER},
      {"operator without operands", O(EFI_IFR_AND_OP), true, EFI_ACCESS_DENIED},
      {"DUP on an empty stack", O(EFI_IFR_DUP_OP), true, EFI_ACCESS_DENIED},
      {"zero opcode length", Bytes{EFI_IFR_TRUE_OP, 0x00}, true, EFI_VOLUME_CORRUPTED},
      {"opcode past the package", Bytes{EFI_IFR_UINT8_OP, 0x09, 1}, false, EFI_VOLUME_CORRUPTED},
      {"half an opcode header at the end", Cat({True(), Bytes{EFI_IFR_END_OP}}), false, EFI_VOLUME_CORRUPTED},
      {"END of the VALUE missing", True(), false, EFI_VOLUME_CORRUPTED},
      {"constant shorter than its value", Bytes{EFI_IFR_UINT32_OP, 0x03, 1}, true, EFI_VOLUME_CORRUPTED},
      {"value list longer than the opcode", Op(EFI_IFR_EQ_ID_VAL_LIST_OP, Cat({Le(1, 2), Le(9, 2), Le(5, 2)})), true,
       EFI_VOLUME_CORRUPTED},
      {"unknown opcode", Bytes{0x7E, 0x02}, true, EFI_UNSUPPORTED},
      {"statement inside an operator's scope", Cat({U8(1), Op(EFI_IFR_MAP_OP, {}, true), Checkbox(3, 4), End()}), true,
       EFI_UNSUPPORTED},
      {"MAP whose scope takes its operand and more",
       Cat({U8(1), U8(2), U8(3), Op(EFI_IFR_MAP_OP, {}, true), O(EFI_IFR_ADD_OP), O(EFI_IFR_ADD_OP), End()}), true,
       EFI_ACCESS_DENIED},
      {"MAP with half a pair", Cat({U8(1), Op(EFI_IFR_MAP_OP, {}, true), U8(1), End()}), true, EFI_INVALID_PARAMETER},
      {"nesting past the bound", deepNesting, true, EFI_VOLUME_CORRUPTED},
      {"stack past the bound", manyValues, true, EFI_OUT_OF_RESOURCES},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Smallest package: one question, then the VALUE opener and the row's bytes; closed adds the
    // VALUE's END.
    Bytes ifr = Cat({Numeric(EFI_IFR_ONE_OF_OP, 1, 0, 1), Op(EFI_IFR_VALUE_OP, {}, true), c.expression});
    if (c.closed) ifr = Cat({ifr, End()});
    SetPackage(ifr);
    Pin();
    // ONE_OF is the first opcode, so its IFR offset is 0.
    AddControl(kControlOneOf, 1, 0, kNone, 1);
    CountControls();
    // No current question here, unlike Context().
    ExpressionContext context{.Forms = &kForms,
                              .Package = Span<const UINT8>(package.data(), package.size()),
                              .Handle = Handle(),
                              .Page = &pages[0],
                              .Question = nullptr,
                              .RuleDepth = 0,
                              .Steps = nullptr};
    ExpressionValue v;
    // Find stops at the VALUE, which comes before the row's bytes, so a broken header later in the
    // package does not stop the search.
    EXPECT_EQ(Evaluate(context, At(Find(EFI_IFR_VALUE_OP)), &v), c.status);
  }
}

// Rule 1's body refers to rule 1, so each RULE_REF enters the same rule again and only the depth
// bound ends the chain.
TEST_F(ExpressionTable, RuleThatRefersToItselfEndsAtTheDepthBound) {
  SetPackage(Cat({Op(EFI_IFR_RULE_OP, {1}, true), O(EFI_IFR_RULE_REF_OP, 1), End()}));
  Pin();
  // Offset 0 is the RULE opener, used both as opcode and as condition.
  AddControl(kControlRule, 1, 0, 0, 0);
  CountControls();
  ExpressionValue v;
  EXPECT_EQ(RuleValue(&controls[0], &v), EFI_VOLUME_CORRUPTED);
}

TEST_F(ExpressionTable, ComparisonOnASpecialControlStoreDoesNotHide) {
  // The store of question 1 is listed in the image's special controls: its
  // EQ_ID_VAL names an action and is FALSE even when the values are equal.
  const UINT8* start = Build(EqIdVal(1, 5));
  // An arbitrary GUID for the form set's one variable, so the list below can be made to name its
  // store.
  variable.Guid = {0x4a6d9f0e, 0x51b3, 0x4c2a, {0x9e, 0x07, 0x83, 0xd1, 0xc5, 0xb2, 0xf6, 0xa4}};
  // Three 4-byte fields followed by zero padding; offset 12 is the first byte after them.
  specials = Cat({Le(2, 4), Le(12, 4), Le(0x1000, 4), Bytes(128, 0)});
  ExpressionValue v;
  ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  EXPECT_TRUE(IsTrue(v));  // the list does not name it yet
  // With the variable's GUID copied in, the same evaluation turns FALSE.
  std::memcpy(&specials[12], &variable.Guid, sizeof variable.Guid);
  ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  // The result is still a BOOLEAN, neither UNDEFINED nor an error.
  EXPECT_EQ(v.Type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_FALSE(IsTrue(v));
}

// Every redraw evaluates the conditions again: computed strings and reads of
// a STRING question must not add a string to the form set's package each
// time, while each evaluation still reads its own answer.
TEST_F(ExpressionTable, RepeatedEvaluationsDoNotGrowThePackage) {
  // Text of question 4 "abc", then string 2 "World", then TO_STRING of 7, giving "abcWorld7".
  const UINT8* start =
      Build(Cat({QRef(4), Str(2), O(EFI_IFR_CATENATE_OP), U8(7), O(EFI_IFR_TO_STRING_OP, 0), O(EFI_IFR_CATENATE_OP)}));
  // With a null buffer and size 0, ExportPackageLists reports EFI_BUFFER_TOO_SMALL and writes the
  // size it needs.
  auto packageSize = [&] {
    EFI_HII_DATABASE_PROTOCOL* db = platform.Hii()->Database();
    UINTN size = 0;
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    return size;
  };
  ExpressionValue v;
  ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  ASSERT_EQ(Text(v), u"abcWorld7");
  // Taken after the first evaluation, so strings made by that first one are part of the baseline.
  const UINTN after = packageSize();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  EXPECT_EQ(Text(v), u"abcWorld7");
  EXPECT_EQ(packageSize(), after);

  // A changed question value gives the new text, and the strings made for
  // the old one still read as they did.
  const EFI_STRING_ID old = ValueToken(v);
  // Byte 8 is the low byte of the first UTF-16 unit, so "abc" becomes "xbc".
  store[8] = u'x';
  ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  EXPECT_EQ(Text(v), u"xbcWorld7");
  // MakeString wraps the earlier token as a STRING value so Text can read it again.
  EXPECT_EQ(Text(MakeString(old)), u"abcWorld7");

  // A value that keeps changing makes new texts on every evaluation: once
  // the driver keeps its most strings, old tokens are rewritten and the
  // package stops growing, while every evaluation still reads its own text.
  auto evaluateWith = [&](int n) {
    store[8] = uint8_t('A' + n % 26);  // the STRING question's first two characters
    // Byte 10 is the low byte of the second character; n % 26 and n / 26 % 26 give 676 distinct
    // pairs, so each n below 600 yields a new text (n = 27 gives "BB").
    store[10] = uint8_t('A' + n / 26 % 26);
    ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
    std::u16string expected = u"xbcWorld7";
    // The expected text takes the same two letters at positions 0 and 1.
    expected[0] = store[8];
    expected[1] = store[10];
    ASSERT_EQ(Text(v), expected) << n;
  };
  // Enough distinct texts for the package size to settle before it is measured.
  for (int n = 0; n < 100; ++n) evaluateWith(n);
  const UINTN settled = packageSize();
  // 500 further distinct texts must leave the size exactly where it settled.
  for (int n = 100; n < 600; ++n) evaluateWith(n);
  EXPECT_EQ(packageSize(), settled);
}

TEST_F(ExpressionTable, RulesMultiplyingTheirWorkEndAtTheStepBound) {
  // Rule n refers to rule n+1 forty times: 40^8 evaluations if unbounded.
  Bytes ifr;
  // Rules 1 to kMaxRuleDepth + 1; the last holds only TRUE and ends the chain.
  for (uint8_t rule = 1; rule <= kMaxRuleDepth + 1; ++rule) {
    Bytes body = True();
    // TRUE followed by 40 pairs of (RULE_REF next rule, AND).
    for (int i = 0; i < 40; ++i) body = Cat({body, O(EFI_IFR_RULE_REF_OP, uint8_t(rule + 1)), O(EFI_IFR_AND_OP)});
    ifr = Cat({ifr, Op(EFI_IFR_RULE_OP, {rule}, true), rule == kMaxRuleDepth + 1 ? True() : body, End()});
  }
  SetPackage(ifr);
  Pin();
  // Rule n is the (n-1)-th RULE opener and serves as both opcode and condition.
  for (uint8_t rule = 1; rule <= kMaxRuleDepth + 1; ++rule)
    AddControl(kControlRule, rule, Find(EFI_IFR_RULE_OP, rule - 1), Find(EFI_IFR_RULE_OP, rule - 1), 0);
  CountControls();
  ExpressionValue v;
  // The test expects EFI_ABORTED, the status of the step bound.
  EXPECT_EQ(RuleValue(&controls[0], &v), EFI_ABORTED);
}

TEST_F(ExpressionTable, AllocationFailuresEndWithAStatusAndFreeEverything) {
  // Strings, a MAP and a nested scope: every pool allocation of the
  // evaluation fails once in turn.
  const UINT8* start =
      Build(Cat({Str(1), Str(2), U8(0), O(EFI_IFR_FIND_OP, 0), O(EFI_IFR_TO_STRING_OP, 0), QRef(4),
                 O(EFI_IFR_CATENATE_OP), O(EFI_IFR_LENGTH_OP), Op(EFI_IFR_MAP_OP, {}, true), U8(4), True(), End()}));
  // FIND gives 6, its text is joined with "abc" and its LENGTH is mapped, and the test requires
  // the MAP's TRUE.
  ExpressionValue v;
  // Counts the allocations one successful evaluation makes.
  uint64_t before = platform.Pool().AllocationCount();
  ASSERT_EQ(Evaluate(Context(), start, &v), EFI_SUCCESS);
  ASSERT_TRUE(IsTrue(v));
  uint64_t allocations = platform.Pool().AllocationCount() - before;
  // More than three allocations, so several failure points are tried.
  ASSERT_GT(allocations, 3u);
  // For each n, the n-th allocation of the evaluation fails.
  for (uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    // A fresh mark for every n, so the leak report covers only this evaluation.
    uint64_t mark = platform.Pool().Mark();
    platform.Pool().FailAllocation(n);
    EFI_STATUS status = Evaluate(Context(), start, &v);
    // Some allocations have a fallback (the language list of a string
    // fetch); the result is then still right.
    if (status == EFI_SUCCESS)
      EXPECT_TRUE(IsTrue(v));
    else
      EXPECT_TRUE(status == EFI_OUT_OF_RESOURCES || status == EFI_NOT_FOUND) << status;
    // Whether it succeeds or fails, the evaluation frees everything it allocated.
    EXPECT_EQ(platform.Pool().LeakReport(mark), "");
  }
}

TEST_F(ExpressionTable, StartOutsideThePackageIsRefused) {
  Build(True());
  // Well-formed VALUE { TRUE } END bytes (0x82 is length 2 with the scope bit), refused only
  // because they lie outside the package.
  UINT8 elsewhere[4] = {EFI_IFR_VALUE_OP, 0x82, EFI_IFR_TRUE_OP, 0x02};
  ExpressionValue v;
  EXPECT_EQ(Evaluate(Context(), elsewhere, &v), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Evaluate(Context(), At(0), &v), EFI_INVALID_PARAMETER);  // ONE_OF without scope
}

}  // namespace
}  // namespace exprtest
