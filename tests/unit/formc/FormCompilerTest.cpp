// The form compiler checked through its own dump: small sources compile to
// the expected opcode trees, bad sources fail at the right line, and the dump
// refuses malformed IFR instead of reading past it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/board/services/SetupVariable.h"
#include "tools/formc/FormCompiler.h"
#include "tools/formc/IfrDump.h"
#include "tests/TempFolder.h"

namespace {

// Wraps body in a fixed form set with one 8-byte store S (varstore id 1) and form 1. It compiles
// that without a variable list and returns only the dump lines inside form 1. On a compile error
// it returns an empty string and leaves the messages in errors. Because the header is fixed, the
// body's first new string always gets ID 6, which is why every expected dump starts its prompts at
// 6.
std::string Compile(const std::string& body, std::vector<std::string>* errors, formc::CompiledFormSet* out = nullptr) {
  formc::CompiledFormSet compiled;
  std::string source =
      "formset 11111111-2222-3333-4444-555555555555 title \"T\"\n"
      "  varstore S id 1 guid 66666666-7777-8888-9999-aaaaaaaaaaaa size 8\n"
      "  form 1 title \"F\"\n" +
      body + "  endform\nendformset\n";
  // A failed compile returns before dumping, so out is left untouched for a source that does not
  // compile.
  if (!formc::CompileFormSource(source, "t.form", nullptr, &compiled, errors)) return "";
  std::string dump;
  // Only the form's contents: skip the fixed lines of the form set header.
  EXPECT_TRUE(formc::DumpIfr(compiled.formPackage.data() + 4, compiled.formPackage.size() - 4, &dump)) << dump;
  // The dump indents by two spaces per scope: the form at two, its contents at four. Lines are
  // collected from just after the first line that opens a form up to the form's own END at two
  // spaces. An END nested deeper carries more indentation and does not match.
  std::istringstream lines(dump);
  std::string line, inner;
  bool inForm = false;
  while (std::getline(lines, line)) {
    if (line.rfind("  FORM ", 0) == 0) {
      inForm = true;
      continue;
    }
    if (line == "  END len 2" && inForm) break;
    // Dropping four characters leaves the form's top-level items flush left and nested ones
    // indented by two per extra scope, as the expected dumps are written.
    if (inForm) inner += line.substr(4) + "\n";
  }
  // The copy happens after the dump, so a caller reading out gets the same compiled package the
  // returned text came from.
  if (out) *out = compiled;
  return inner;
}

// One compile-and-dump case. name labels failures, body is the source placed inside form 1, and
// dump is the exact text Compile should return, one newline-ended line per opcode.
struct DumpCase {
  const char* name;
  const char* body;
  const char* dump;
};

// Read in pairs, the cases pin down attribute encodings. resetrequired sets question flags 0x10,
// and default plus mfgdefault give checkbox flags 0x3. interactive gives 0x4 and readonly gives
// 0x1, while an option marked default gets 0x10. A two-byte numeric shown in hex has numflags
// 0x21, and a date with no var gets dtflags 0x10. A missing help is string 0, and a ref without an
// id takes 0xf000. Values are dumped in decimal, so option value 0x102 appears as 258 with type 1.
const DumpCase kDumpCases[] = {
    {"statements", "subtitle \"Sub\"\n text \"A\" \"B\" help \"H\"\n",
     "SUBTITLE len 7 prompt 6 help 0 flags 0x0\n"
     "TEXT len 8 prompt 7 help 8 text2 9\n"},
    {"checkbox with both defaults", "checkbox id 7 var S[3] prompt \"C\" default mfgdefault resetrequired\n",
     "CHECKBOX len 14 scope prompt 6 help 0 id 0x7 varstore 1 offset 3 flags 0x10 cbflags 0x3\n"
     "END len 2\n"},
    {"numeric of two bytes with defaults",
     "numeric id 2 var S[2] prompt \"N\" size 2 min 1 max 500 step 5 default 10 mfgdefault 20 hex\n",
     "NUMERIC len 20 scope prompt 6 help 0 id 0x2 varstore 1 offset 2 flags 0x0 numflags 0x21 min 1 max 500 step 5\n"
     "  DEFAULT len 7 defaultid 0 type 1 value 10\n"
     "  DEFAULT len 7 defaultid 1 type 1 value 20\n"
     "END len 2\n"},
    {"oneof options",
     "oneof id 3 var S[0] prompt \"O\" interactive\n option \"a\" value 0\n option \"b\" value 9 default\n"
     "endoneof\n",
     "ONE_OF len 17 scope prompt 6 help 0 id 0x3 varstore 1 offset 0 flags 0x4 numflags 0x0 min 0 max 0 step 0\n"
     "  ONE_OF_OPTION len 7 text 7 flags 0x0 type 0 value 0\n"
     "  ONE_OF_OPTION len 7 text 8 flags 0x10 type 0 value 9\n"
     "END len 2\n"},
    {"an option suppressed on its own",
     "oneof id 3 var S[0] prompt \"O\"\n option \"a\" value 0\n suppressif true\n  option \"b\" value 1 default\n"
     " endif\nendoneof\n",
     "ONE_OF len 17 scope prompt 6 help 0 id 0x3 varstore 1 offset 0 flags 0x0 numflags 0x0 min 0 max 0 step 0\n"
     "  ONE_OF_OPTION len 7 text 7 flags 0x0 type 0 value 0\n"
     "  SUPPRESS_IF len 2 scope\n"
     "    TRUE len 2\n"
     "    ONE_OF_OPTION len 7 text 8 flags 0x10 type 0 value 1\n"
     "  END len 2\n"
     "END len 2\n"},
    {"orderedlist of words",
     "orderedlist id 4 var S[2] prompt \"L\" maxcontainers 3 size 2\n option \"x\" value 0x102\nendorderedlist\n",
     "ORDERED_LIST len 15 scope prompt 6 help 0 id 0x4 varstore 1 offset 2 flags 0x0 maxcontainers 3 olflags 0x0\n"
     "  ONE_OF_OPTION len 8 text 7 flags 0x0 type 1 value 258\n"
     "END len 2\n"},
    {"string, password, date on the clock, time in a store",
     "string id 5 var S[0] prompt \"s\" minsize 1 maxsize 2\n password id 6 var S[0] prompt \"p\" maxsize 4\n"
     "date id 8 prompt \"d\"\n time id 9 var S[5] prompt \"t\" readonly\n",
     "STRING len 16 scope prompt 6 help 0 id 0x5 varstore 1 offset 0 flags 0x0 minsize 1 maxsize 2 strflags 0x0\n"
     "END len 2\n"
     "PASSWORD len 17 scope prompt 7 help 0 id 0x6 varstore 1 offset 0 flags 0x0 minsize 0 maxsize 4\n"
     "END len 2\n"
     "DATE len 14 scope prompt 8 help 0 id 0x8 varstore 0 offset 0 flags 0x0 dtflags 0x10\n"
     "END len 2\n"
     "TIME len 14 scope prompt 9 help 0 id 0x9 varstore 1 offset 5 flags 0x1 dtflags 0x0\n"
     "END len 2\n"},
    {"ref to its own form gets a free id", "ref 1 prompt \"R\" help \"h\"\n",
     "REF len 15 prompt 6 help 7 id 0xf000 varstore 0 offset 0 flags 0x0 form 0x1\n"},
    {"conditions nest and use postfix expressions",
     "checkbox name A id 1 var S[0] prompt \"a\"\n"
     "suppressif not ideqval A == 1 or ideqvallist 1 == 2 3 and true\n"
     " grayoutif (A >= 300) and question(1) != 0x10000\n"
     "  disableif false\n   text \"x\"\n  endif\n endif\nendif\n",
     "CHECKBOX len 14 scope prompt 6 help 0 id 0x1 varstore 1 offset 0 flags 0x0 cbflags 0x0\n"
     "END len 2\n"
     "SUPPRESS_IF len 2 scope\n"
     "  EQ_ID_VAL len 6 question 0x1 value 1\n"
     "  NOT len 2\n"
     "  EQ_ID_VAL_LIST len 10 question 0x1 count 2 values 2 3\n"
     "  TRUE len 2\n"
     "  AND len 2\n"
     "  OR len 2\n"
     "  GRAY_OUT_IF len 2 scope\n"
     "    QUESTION_REF1 len 4 question 0x1\n"
     "    UINT16 len 4 value 300\n"
     "    GREATER_EQUAL len 2\n"
     "    QUESTION_REF1 len 4 question 0x1\n"
     "    UINT32 len 6 value 65536\n"
     "    NOT_EQUAL len 2\n"
     "    AND len 2\n"
     "    DISABLE_IF len 2 scope\n"
     "      FALSE len 2\n"
     "      TEXT len 8 prompt 7 help 0 text2 0\n"
     "    END len 2\n"
     "  END len 2\n"
     "END len 2\n"},
    {"a question may be named before it is declared",
     "suppressif ideqval Later == 0\n subtitle \"s\"\nendif\n checkbox name Later id 9 var S[1] prompt \"c\"\n",
     "SUPPRESS_IF len 2 scope\n"
     "  EQ_ID_VAL len 6 question 0x9 value 0\n"
     "  SUBTITLE len 7 prompt 6 help 0 flags 0x0\n"
     "END len 2\n"
     "CHECKBOX len 14 scope prompt 7 help 0 id 0x9 varstore 1 offset 1 flags 0x0 cbflags 0x0\n"
     "END len 2\n"},
};

// Expressions compile to postfix, with not binding tighter than and, and and tighter than or. So
// "not ideqval A == 1 or ideqvallist 1 == 2 3 and true" becomes EQ_ID_VAL NOT, then EQ_ID_VAL_LIST
// TRUE AND, then OR. Constant 300 is emitted as UINT16, and 0x10000, which needs more than 16
// bits, as UINT32. Both checks run for every case, so one bad case does not hide the rest.
TEST(FormCompiler, CompilesStatementsToTheExpectedIfr) {
  for (const DumpCase& c : kDumpCases) {
    std::vector<std::string> errors;
    EXPECT_EQ(Compile(c.body, &errors), c.dump) << c.name;
    EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0]);
  }
}

TEST(FormCompiler, PackageListHoldsFormsStringsAndEnd) {
  std::vector<std::string> errors;
  formc::CompiledFormSet compiled;
  Compile("subtitle \"Caf\\u00e9 \\\"x\\\"\"\n", &errors, &compiled);
  std::string dump;
  ASSERT_TRUE(formc::DumpPackages(compiled.packageList, &dump)) << dump;
  // The package list takes the form set's GUID, and its header length must equal the size of the
  // whole list.
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "PACKAGE_LIST guid 11111111-2222-3333-4444-555555555555 length " +
                                                 std::to_string(compiled.packageList.size()));
  EXPECT_NE(dump.find("package FORMS length " + std::to_string(compiled.formPackage.size()) + "\n"), std::string::npos);
  // Strings 1 and 2 of en-US are the language name and the form set title, ahead of any string
  // from the body.
  EXPECT_NE(dump.find("  language en-US\n  0x0001 \"English\"\n  0x0002 \"T\"\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  0x0006 \"Caf\\u00e9 \\u0022x\\u0022\"\n"), std::string::npos) << dump;
  // The list must end with the 4-byte END package; 21 is the length of that last dump line
  // including its newline.
  EXPECT_EQ(dump.substr(dump.size() - 21), "package END length 4\n");
}

// Unlike DumpCase, source is a whole file passed straight to CompileFormSource rather than a body
// wrapped by Compile. error therefore includes the file name t.form given there.
struct ErrorCase {
  const char* source;
  const char* error;
};

// Every source starts on line 1; the expected text is the first error.
const ErrorCase kErrorCases[] = {
    {"form 1 title \"x\"\n", "t.form:1: error: 'form' before the formset line"},
    {"formset 1234 title \"x\"\n", "t.form:1: error: '1234' is not a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)"},
    {"formset 11111111-2222-3333-4444-555555555555\n", "t.form:1: error: formset needs a title"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  subtitle \"a\n",
     "t.form:3: error: missing closing quote"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n endform\n",
     "t.form:3: error: formset (line 1) is not closed"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n varstore S id 1 guid "
     "66666666-7777-8888-9999-aaaaaaaaaaaa size 4\n form 1 title \"f\"\n\n  numeric id 1 var S[3] prompt \"n\" "
     "size 2 min 0 max 1\n endform\nendformset\n",
     "t.form:5: error: bytes 3..4 lie outside store S (4 bytes)"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  checkbox id 1 var T[0] "
     "prompt \"c\"\n",
     "t.form:3: error: unknown store T"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  text \"a\"\n  text \"b\"\n"
     "  suppressif ideqval Nope == 1\n  endif\n endform\nendformset\n",
     "t.form:5: error: unknown question Nope"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  ref 2 prompt \"r\"\n"
     " endform\nendformset\n",
     "t.form:3: error: ref to form 0x2, which the form set does not have"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n endform\n form 1 title \"g\"\n",
     "t.form:4: error: form id 0x1 already used on line 2"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n varstore S id 1 guid "
     "66666666-7777-8888-9999-aaaaaaaaaaaa size 4\n form 1 title \"f\"\n  checkbox id 5 var S[0] prompt \"a\"\n"
     "  checkbox id 5 var S[1] prompt \"b\"\n",
     "t.form:5: error: question id 0x5 already used on line 4"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  oneof id 1 prompt \"o\"\n",
     "t.form:3: error: oneof needs a var"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  endif\n",
     "t.form:3: error: endif without suppressif, grayoutif or disableif (form (line 2) is open)"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  suppressif ideqval 1 "
     "1\n",
     "t.form:3: error: expected '==', found '1'"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  grayoutif \\\n"
     "     true and\n",
     "t.form:3: error: expected an operand at the end of the line"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  checkbox id 1 prompt \"c\" "
     "colour red\n",
     "t.form:3: error: 'colour' is not an attribute of checkbox"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n varstore S id 1 guid "
     "66666666-7777-8888-9999-aaaaaaaaaaaa size 4\n form 1 title \"f\"\n  numeric id 1 var S[0] prompt \"n\" min 5 "
     "max 9 default 3\n",
     "t.form:4: error: default 3 outside min..max"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n varstore S id 1 guid "
     "66666666-7777-8888-9999-aaaaaaaaaaaa size 4\n form 1 title \"f\"\n  oneof id 1 var S[0] prompt \"o\"\n"
     "   grayoutif true\n",
     "t.form:5: error: only suppressif may be around single options"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n varstore S id 1 guid "
     "66666666-7777-8888-9999-aaaaaaaaaaaa size 4\n form 1 title \"f\"\n  oneof id 1 var S[0] prompt \"o\"\n"
     "   suppressif true\n    text \"t\"\n",
     "t.form:6: error: 'text' inside an option list"},
    {"formset 11111111-2222-3333-4444-555555555555 title \"x\"\n form 1 title \"f\"\n  subtitle \"a\" ;\n",
     "t.form:3: error: unexpected character ';'"},
};

// Each source must fail, and only errors[0] is compared, so later messages are not checked. The
// ASSERT stops the test if a case fails without any message, since errors[0] would not exist.
TEST(FormCompiler, ReportsBadSourcesAtTheirLine) {
  for (const ErrorCase& c : kErrorCases) {
    formc::CompiledFormSet compiled;
    std::vector<std::string> errors;
    EXPECT_FALSE(formc::CompileFormSource(c.source, "t.form", nullptr, &compiled, &errors)) << c.error;
    ASSERT_FALSE(errors.empty()) << c.error;
    EXPECT_EQ(errors[0], c.error);
  }
}

TEST(FormCompiler, VarstoresTakeAndCheckTheBoardVariableList) {
  // Each variable line gives index, name, GUID, size and attributes, with an optional extra field.
  // The checks below rely on Setup at index 0 with 469 bytes and Other at index 1.
  const char* list =
      "root-guid 0f3a1c52-9e2d-4b7a-8c61-5d2e9a7b3c40\n"
      "variable 0 Setup ec87d643-eba4-4bb5-a1e5-3f3e36b20da9 469 7 0x1000\n"
      "variable 1 Other 8be4df61-93ca-11d2-aa0d-00e098032b8c 6 7\n";
  formc::VariableList variables;
  std::vector<std::string> errors;
  ASSERT_TRUE(formc::ParseVariableList(list, "v.txt", &variables, &errors));

  // Compiles a form set with the given store line against the list and returns the first store's
  // index as text, or an empty string on a compile error. errors is cleared first, so errors.at(0)
  // is always this call's message.
  auto compile = [&](const std::string& store, std::string* dump) {
    std::string source = "formset 11111111-2222-3333-4444-555555555555 title \"x\"\n" + store +
                         "\n form 1 title \"f\"\n endform\nendformset\n";
    formc::CompiledFormSet compiled;
    errors.clear();
    if (!formc::CompileFormSource(source, "t.form", &variables, &compiled, &errors)) return std::string();
    formc::DumpIfr(compiled.formPackage.data() + 4, compiled.formPackage.size() - 4, dump);
    return std::to_string(compiled.stores.at(0).index);
  };
  std::string dump;
  // efivarstore may name a list entry alone: the GUID, attributes 0x7 and size 469 come from the
  // list, and the store takes the list index 0.
  EXPECT_EQ(compile(" efivarstore Setup id 4", &dump), "0");
  EXPECT_NE(dump.find("VARSTORE_EFI len 32 id 4 guid ec87d643-eba4-4bb5-a1e5-3f3e36b20da9 attributes 0x7 size 469 "
                      "name \"Setup\""),
            std::string::npos)
      << dump;
  EXPECT_EQ(compile(" efivarstore Setup id 4 size 400", &dump), "");
  EXPECT_EQ(errors.at(0), "t.form:2: error: store Setup is 469 bytes in the variable list, not 400");
  EXPECT_EQ(compile(" varstore Setup id 4 index 1", &dump), "");
  EXPECT_EQ(errors.at(0), "t.form:2: error: store Setup has index 0 in the variable list, not 1");
  EXPECT_EQ(compile(" varstore Mine id 4 index 3 guid 66666666-7777-8888-9999-aaaaaaaaaaaa size 1", &dump), "");
  EXPECT_EQ(errors.at(0), "t.form:2: error: store Mine (index 3) is not in the variable list");
  // A store with no index that is not in the list still compiles, and its index reads -1.
  EXPECT_EQ(compile(" varstore Mine id 4 guid 66666666-7777-8888-9999-aaaaaaaaaaaa size 1", &dump), "-1");
}

// Each IFR opcode is a code byte, then a length byte whose 0x80 bit marks a scope opener; 0x29 is
// END. The cases cover a zero length, a length past the data, an unclosed scope, a stray END, a
// trailing single byte and a second END. In the last case the END at offset 2 carries the scope
// bit, yet the error falls at offset 4. So that END closes its scope and opens none.
TEST(IfrDump, RefusesMalformedIfr) {
  struct Case {
    std::vector<uint8_t> ifr;
    const char* lastLine;
  } cases[] = {
      {{0x0e, 0x00}, "error: opcode 0xe at offset 0x0 has length 0"},
      {{0x02, 0x07, 0x01}, "error: opcode 0x2 at offset 0x0 has length 7, past the package"},
      {{0x01, 0x86, 0, 0, 0, 0}, "error: 1 scope(s) not closed"},
      {{0x29, 0x02}, "error: END without an open scope at offset 0x0"},
      {{0x47, 0x02, 0x29}, "error: a lone byte at offset 0x2"},
      {{0x0a, 0x82, 0x29, 0x82, 0x29, 0x02}, "error: END without an open scope at offset 0x4"},
  };
  // Every case must fail, and only the dump's last line is checked, so whatever it printed before
  // stopping is not compared.
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(formc::DumpIfr(c.ifr.data(), c.ifr.size(), &out));
    // The newline search starts two characters from the end to skip the trailing one. If there is
    // no newline before it, the whole output counts as the last line.
    EXPECT_EQ(
        out.substr(out.rfind('\n', out.size() - 2) == std::string::npos ? 0 : out.rfind('\n', out.size() - 2) + 1),
        std::string(c.lastLine) + "\n");
  }
  // Nesting past the bound stops the walk instead of recursing on.
  std::vector<uint8_t> deep;
  // 100 nested openers exceed the bound of 64. The depth error is searched anywhere in the output
  // rather than taken as the last line.
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x0a, 0x82});
  std::string out;
  EXPECT_FALSE(formc::DumpIfr(deep.data(), deep.size(), &out));
  EXPECT_NE(out.find("error: scopes nested deeper than 64"), std::string::npos);
}

// Compiles the board's real form source against its variable list, both read from paths fixed at
// build time. It then checks pages, stores and question placements in the dump.
TEST(BoardForms, CompileWithTheTopLevelPagesAndBothStores) {
  std::ifstream forms(SB_BOARD_FORMS), list(SB_BOARD_VARIABLES);
  std::stringstream formText, listText;
  formText << forms.rdbuf();
  listText << list.rdbuf();
  formc::VariableList variables;
  std::vector<std::string> errors;
  ASSERT_TRUE(formc::ParseVariableList(listText.str(), "Variables.txt", &variables, &errors)) << errors.at(0);
  formc::CompiledFormSet compiled;
  ASSERT_TRUE(formc::CompileFormSource(formText.str(), "BoardSetup.form", &variables, &compiled, &errors))
      << errors.at(0);
  std::string dump;
  ASSERT_TRUE(formc::DumpPackages(compiled.packageList, &dump)) << dump;
  // Each top-level form must be present. The trailing space keeps an ID such as 0x401 from
  // matching a longer one like 0x4010.
  for (const char* form : {"0x401", "0x402", "0x403", "0x404", "0x405", "0x41f", "0x429"})
    EXPECT_NE(dump.find(std::string("  FORM len 6 scope id ") + form + " "), std::string::npos) << form;
  // Quiet boot and the passwords live in the browser's own store, the POST
  // wait in the board's "Setup".
  EXPECT_NE(dump.find("VARSTORE_EFI len 32 id 1 guid ec87d643-eba4-4bb5-a1e5-3f3e36b20da9 attributes 0x7 size 469"),
            std::string::npos);
  // Store 2 is 129 bytes, so offset 128 checked below is its last byte.
  EXPECT_NE(dump.find("VARSTORE_EFI len 38 id 2 guid 189362e5-80ee-42a8-acbe-4f8927edd001 attributes 0x7 size 129"),
            std::string::npos);
  EXPECT_NE(dump.find("id 0x2001 varstore 2 offset 128"), std::string::npos);
  EXPECT_NE(dump.find("id 0x2002 varstore 1 offset 51"), std::string::npos);
  EXPECT_NE(dump.find("PASSWORD len 17 scope prompt"), std::string::npos);
  // An index stays -1 if no store of that name exists, which fails its check below.
  int indexSetup = -1, indexOrblum = -1;
  for (const auto& s : compiled.stores) {
    if (s.name == "Setup") indexSetup = s.index;
    if (s.name == "ORBLUMSetup") indexOrblum = s.index;
  }
  EXPECT_EQ(indexSetup, 0);
  EXPECT_EQ(indexOrblum, 5);
  // The board's own code writes "Setup" with the size the list gives it.
  EXPECT_EQ(variables.variables.at(0).name, "Setup");
  // Ties the list's Setup size to the constant the board code uses, so a change on either side
  // fails here.
  EXPECT_EQ(variables.variables.at(0).size, board::kSetupVariableSize);
}

}  // namespace

namespace {

// The command line as the build runs it, in a folder of the test's own.
class FormcCommand : public ::testing::Test {
 protected:
  // Paths resolve inside this fixture's own temporary folder, so each test works on its own
  // ok.form, out.txt and outputs.
  std::string Path(const std::string& file) { return (folder_.Path() / file).string(); }
  void Write(const std::string& file, const std::string& text) { std::ofstream(Path(file)) << text; }
  // Runs the built formc through the shell with stdout and stderr both sent to out.txt, which each
  // run overwrites. It returns the exit code that WEXITSTATUS takes from the system result.
  int Run(const std::string& args) {
    return WEXITSTATUS(std::system((std::string(FORMC_PATH) + " " + args + " >" + Path("out.txt") + " 2>&1").c_str()));
  }
  std::string Output() {
    std::ifstream in(Path("out.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testsupport::TempFolder folder_{"formc-test"};
};

// The exit codes checked are 0 for a good compile or dump, 1 for a bad source or package, and 2
// for an unknown option.
TEST_F(FormcCommand, CompilesDumpsAndLeavesNothingBehindOnErrors) {
  Write("ok.form",
        "formset 11111111-2222-3333-4444-555555555555 title \"T\"\n form 1 title \"F\"\n"
        "  subtitle \"S\"\n endform\nendformset\n");
  ASSERT_EQ(Run(Path("ok.form") + " --out " + Path("ok.hii") + " --str " + Path("ok.str")), 0) << Output();
  ASSERT_EQ(Run("--dump " + Path("ok.hii")), 0) << Output();
  // In a dump of a whole package list, the form's contents sit four spaces deep; Compile strips
  // that indent, but this raw output keeps it.
  EXPECT_NE(Output().find("    SUBTITLE len 7 prompt 6 help 0 flags 0x0\n"), std::string::npos) << Output();
  std::ifstream str(Path("ok.str"));
  std::stringstream strText;
  strText << str.rdbuf();
  // The string file lists each string with its ID and a generated name, then its text on a
  // following line marked with *.
  EXPECT_NE(strText.str().find("string 0x0006 S0006\n  * \"S\"\n"), std::string::npos) << strText.str();

  // A bad source: the error names the file and line, and the earlier outputs are gone.
  Write("ok.form", "formset 11111111-2222-3333-4444-555555555555 title \"T\"\n form 1 title \"F\"\n  bogus\n");
  // The second source reuses the same file and output paths. The checks below therefore show that
  // the earlier ok.hii and ok.str were removed, not merely left unwritten.
  EXPECT_EQ(Run(Path("ok.form") + " --out " + Path("ok.hii") + " --str " + Path("ok.str")), 1);
  EXPECT_NE(Output().find(Path("ok.form") + ":3: error: unknown statement 'bogus'"), std::string::npos) << Output();
  EXPECT_FALSE(std::filesystem::exists(Path("ok.hii")));
  EXPECT_FALSE(std::filesystem::exists(Path("ok.str")));

  // A truncated package list is refused by the dump.
  Write("cut.hii", std::string("\x11\x11\x11\x11", 4));
  // A package list header is a 16-byte GUID and a 4-byte length, so four bytes are too short and
  // the dump exits with 1.
  EXPECT_EQ(Run("--dump " + Path("cut.hii")), 1);
  // An unknown option exits with 2, apart from the 1 used for bad input.
  EXPECT_EQ(Run("--frobnicate"), 2);
}

}  // namespace
