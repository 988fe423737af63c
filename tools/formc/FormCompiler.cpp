/*
 * Compiles a line-oriented form source into UEFI IFR bytecode wrapped in an HII package list, and
 * parses the board variable list that the compile can check stores against. CompileFormSource runs
 * a fresh Compiler: Run joins continued lines, and Statement tokenizes each one into a Cursor and
 * hands it to Dispatch. Each handler checks the stack of open blocks, then appends opcodes through
 * the Ifr writer and interns texts into string tokens with Str. Question references by name are
 * recorded as patches, and Finish resolves them once every question is known. Finish also numbers
 * id-less links, checks ref targets, builds the forms package and a generated string source, and
 * splices both into one package list. Errors are collected per statement rather than thrown out,
 * and output is filled in only when none were counted.
 */
#include "tools/formc/FormCompiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "tools/ffspack/FfsBuilder.h"
#include "tools/strpack/StringSource.h"
#include "uefi/hii/Ifr.h"
#include "uefi/RuntimeServices.h"
#include "uefi/hii/Packages.h"

namespace formc {

// Describes the grammar that the Compiler below accepts, including expressions and the keywords
// that open and close blocks.
const char* const kFormSourceHelp =
    R"(Form source format (UTF-8, one statement a line, '#' starts a comment, a line ending
in '\' continues on the next; numbers are decimal or 0x-hex; texts are "quoted" with the
escapes \" \\ \n \uXXXX):

  formset <guid> title "..." [help "..."] [class N] [subclass N] [classguid <guid>]
    languages en-US fr-FR ...        string packages to emit (default en-US); every
                                     language gets the texts as written
    varstore <Name> id N [index I] [guid G] [size S]
    efivarstore <Name> id N [index I] [guid G] [size S] [attributes A]
    namevaluevarstore <Name> id N [index I] [guid G]
                                     index: the store's fixed variable index in the setup
                                     data image; guid/size/attributes may come from the
                                     board variable list (--variables), which they must match
    form <id> title "..."
      subtitle "..."
      text "prompt" ["second text"] [help "..."]
      ref <form id> prompt "..." [help "..."] [id Q]
      checkbox  id Q var Store[off] prompt "..." [help "..."] [default] [mfgdefault]
      numeric   id Q var Store[off] prompt "..." [size 1|2|4|8] min N max N [step N]
                [default N] [mfgdefault N] [hex]
      oneof     id Q var Store[off] prompt "..." [size 1|2|4|8]
        option "..." value N [default] [mfgdefault]
        suppressif <expr> ... option lines ... endif   (single options hidden)
      endoneof
      orderedlist id Q var Store[off] prompt "..." maxcontainers N [size 1|2|4|8]
        option "..." value N
      endorderedlist
      string    id Q var Store[off] prompt "..." minsize N maxsize N
      password  id Q var Store[off] prompt "..." minsize N maxsize N
      date      id Q [var Store[off]] prompt "..."     (without var: the real-time clock)
      time      id Q [var Store[off]] prompt "..."
      suppressif <expr> | grayoutif <expr> | disableif <expr>
        ... statements ...
      endif
    endform
  endformset

Every question also takes [help "..."], [name <Name>] (to refer to it in expressions),
[readonly], [resetrequired] and [interactive]. A name/value store is addressed as
Store("item name") instead of Store[offset].

Expressions: true, false, ideqval Q == N, ideqvallist Q == N N ..., and comparisons
A op B with op one of == != < <= > >= and A, B a question (its name, or question(N))
or a number; combined with not, and, or and parentheses. Q is a question name or id.
)";

namespace {

// ---- Small helpers.

using strpack::ParseNumber;

// Store and question names must start with a letter or underscore and continue with letters,
// digits or underscores; the empty string is not one.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Punctuation tokens hold one or two characters; string tokens hold the text with escapes already
// decoded.
struct Token {
  enum Kind { kWord, kString, kPunct } kind;
  std::string text;
};

// Splits one logical line into tokens. Throws std::runtime_error with the
// message for a malformed text.
std::vector<Token> Tokenize(std::string_view line) {
  // Words include '-' and '.', so GUIDs, language tags such as en-US and hex numbers each come out
  // as one word token.
  std::vector<Token> tokens;
  size_t i = 0;
  auto isWordChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string text;
      ++i;
      for (;;) {
        if (i >= line.size()) throw std::runtime_error("missing closing quote");
        char d = line[i++];
        if (d == '"') break;
        if (d != '\\') {
          text.push_back(d);
          continue;
        }
        if (i >= line.size()) throw std::runtime_error("missing closing quote");
        char e = line[i++];
        if (e == '"' || e == '\\') {
          text.push_back(e);
        } else if (e == 'n') {
          text.push_back('\n');
        } else if (e == 'u') {
          if (i + 4 > line.size()) throw std::runtime_error("\\u needs four hex digits");
          auto v = ParseNumber("0x" + std::string(line.substr(i, 4)));
          if (!v || *v == 0) throw std::runtime_error("\\u needs four hex digits (not 0000)");
          i += 4;
          // Kept as UTF-8, like the rest of the text.
          uint32_t u = uint32_t(*v);
          if (u < 0x80) {
            text.push_back(char(u));
          } else if (u < 0x800) {
            text.push_back(char(0xC0 | (u >> 6)));
            text.push_back(char(0x80 | (u & 0x3F)));
          } else {
            text.push_back(char(0xE0 | (u >> 12)));
            text.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            text.push_back(char(0x80 | (u & 0x3F)));
          }
        } else {
          throw std::runtime_error(std::string("bad escape \\") + e);
        }
      }
      tokens.push_back({Token::kString, text});
    } else if (isWordChar(c)) {
      size_t start = i;
      while (i < line.size() && isWordChar(line[i])) ++i;
      tokens.push_back({Token::kWord, std::string(line.substr(start, i - start))});
    } else if (i + 1 < line.size() && (c == '=' || c == '!' || c == '<' || c == '>') && line[i + 1] == '=') {
      tokens.push_back({Token::kPunct, std::string(line.substr(i, 2))});
      i += 2;
    } else if (std::strchr("()[]<>,", c) != nullptr) {
      tokens.push_back({Token::kPunct, std::string(1, c)});
      ++i;
    } else {
      throw std::runtime_error(std::string("unexpected character '") + c + "'");
    }
  }
  return tokens;
}

// Thrown by the statement parsers; caught per statement.
struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws SourceError, which Statement catches, so one bad statement adds one error and compiling
// goes on with the next line.
[[noreturn]] void Fail(const std::string& message) {
  throw SourceError(message);
}

// The words of one statement, consumed from the front.
class Cursor {
 public:
  // Hands out the tokens of one statement from the front; each getter consumes one token and fails
  // with a message naming what was expected.
  explicit Cursor(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const Token* Peek() const { return AtEnd() ? nullptr : &tokens_[pos_]; }
  // String tokens never match, so a quoted "or" or "(" is never taken for a keyword or
  // punctuation.
  bool PeekIs(const char* text) const { return Peek() && Peek()->kind != Token::kString && Peek()->text == text; }
  Token Next(const char* what) {
    if (AtEnd()) Fail(std::string("expected ") + what + " at the end of the line");
    return tokens_[pos_++];
  }
  std::string Word(const char* what) {
    Token t = Next(what);
    if (t.kind != Token::kWord) Fail(std::string("expected ") + what + ", found '" + t.text + "'");
    return t.text;
  }
  std::string String(const char* what) {
    Token t = Next(what);
    if (t.kind != Token::kString) Fail(std::string("expected a quoted ") + what + ", found '" + t.text + "'");
    return t.text;
  }
  // Only word tokens can be numbers; max is inclusive and shown in hex on failure, e.g. "class
  // 70000 is above 0xffff".
  uint64_t Number(const char* what, uint64_t max) {
    Token t = Next(what);
    auto v = t.kind == Token::kWord ? ParseNumber(t.text) : std::nullopt;
    if (!v) Fail(std::string("expected a number for ") + what + ", found '" + t.text + "'");
    if (*v > max) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "0x%llx", static_cast<unsigned long long>(max));
      Fail(std::string(what) + " " + t.text + " is above " + limit);
    }
    return *v;
  }
  EFI_GUID Guid(const char* what) {
    std::string w = Word(what);
    auto g = ffspack::ParseGuid(w);
    if (!g) Fail("'" + w + "' is not a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    return *g;
  }
  // Fails unless the next token is punctuation with exactly this text.
  void Expect(const char* punct) {
    Token t = Next(punct);
    if (t.kind != Token::kPunct || t.text != punct)
      Fail(std::string("expected '") + punct + "', found '" + t.text + "'");
  }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// ---- IFR writer.

class Ifr {
 public:
  size_t Size() const { return bytes_.size(); }
  // Writes the opcode and a placeholder length byte carrying only the scope bit, and returns the
  // opcode's offset for the Close call that must follow once its fields are written.
  size_t Open(uint8_t op, bool scope) {
    size_t at = bytes_.size();
    bytes_.push_back(op);
    bytes_.push_back(scope ? 0x80 : 0);
    return at;
  }
  // Sets the length of the opcode that starts at `at` to everything written since.
  void Close(size_t at) {
    // The length counts the two header bytes too; the IFR header keeps it in 7 bits, so 127 bytes
    // is the most one opcode may take.
    size_t length = bytes_.size() - at;
    if (length > 0x7f) Fail("opcode of " + std::to_string(length) + " bytes, above the IFR limit of 127");
    // The scope bit set by Open is kept while the length is filled in.
    bytes_[at + 1] = IfrOpLengthAndScope(uint8_t(length), IfrOpScope(bytes_[at + 1]));
  }
  // A bare two-byte END opcode, which closes the innermost open scope.
  void End() { Close(Open(EFI_IFR_END_OP, false)); }
  void U8(uint64_t v) { bytes_.push_back(uint8_t(v)); }
  // Values are written little-endian and truncated to the field width, e.g. U16(0x1234) writes 34
  // 12.
  void U16(uint64_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint64_t v) {
    U16(v);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(v);
    U32(v >> 32);
  }
  // Writes the low `size` bytes of v little-endian; used for fields whose width depends on a
  // question's size.
  void Sized(uint64_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i) U8(v >> (8 * i));
  }
  // Copies the GUID's in-memory layout as is.
  void Guid(const EFI_GUID& g) {
    uint8_t raw[16];
    std::memcpy(raw, &g, 16);
    bytes_.insert(bytes_.end(), raw, raw + 16);
  }
  // Writes the text followed by a NUL byte.
  void Ascii(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
  }
  // Overwrites a 16-bit field written earlier, little-endian; used for question ids and list
  // counts known only later.
  void PatchU16(size_t at, uint16_t v) {
    bytes_[at] = uint8_t(v);
    bytes_[at + 1] = uint8_t(v >> 8);
  }
  // Gives Finish mutable access to the finished bytecode.
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Maps a value width to the 0..3 size code used in numeric flags and value types: 1→0, 2→1, 4→2,
// anything else→3; callers pass only 1, 2, 4 or 8.
uint8_t SizeCode(unsigned size) {
  return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
}

// ---- The compiler.

struct Store {
  // Referred to by questions as "var Name[...]", and unique within the form set.
  std::string name;
  uint16_t id = 0;
  // -1 when no fixed variable index was given or taken from the board list.
  int index = -1;
  enum Kind { kBuffer, kEfi, kNameValue } kind = kBuffer;
  // The store's byte size, which bounds question offsets; stays 0 for name/value stores.
  uint16_t size = 0;
  // The declaring line, quoted when a later store repeats the name.
  int line = 0;
};

struct Question {
  // The id written in the question header; duplicate ids are refused.
  uint16_t id = 0;
  // The bytes the question takes in its store, recorded when the question is declared.
  unsigned width = 0;
  int line = 0;
};

// A question id to be filled in once every question is known.
struct Patch {
  // Offset of the 16-bit question id field in the IFR, to be patched by Finish.
  size_t at;
  // Either a question name or "#" followed by the decimal id, the key under which questions_
  // stores unnamed questions.
  std::string name;
  int line;
};

class Compiler {
 public:
  // errors is appended to, never cleared, so a caller may collect messages from several sources in
  // one list.
  Compiler(const std::string& file, const VariableList* variables, std::vector<std::string>* errors)
      : file_(file), variables_(variables), errors_(errors) {}

  // Returns true only when no error was counted; out is filled only in that case.
  bool Run(std::string_view text, CompiledFormSet* out) {
    // A leading UTF-8 byte order mark is skipped.
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    int number = 0;
    std::string pending;
    int pendingLine = 0;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      ++number;
      // CRLF line ends are accepted.
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      // A continued statement reports its errors at its first physical line.
      if (pending.empty()) pendingLine = number;
      // The trailing backslash is replaced by a space, so "a \" followed by "b" becomes "a  b",
      // and the word before the break is not joined to the next.
      if (!l.empty() && l.back() == '\\') {
        pending.append(l.substr(0, l.size() - 1)).push_back(' ');
        continue;
      }
      pending.append(l);
      Statement(pendingLine, pending);
      pending.clear();
      // Compiling stops after 50 errors to keep the report short.
      if (errorCount_ >= 50) break;
    }
    // A file whose last line ends in a backslash still has its pending statement compiled.
    if (!pending.empty()) Statement(pendingLine, pending);
    // Finish runs only on an error-free source, and may still add errors of its own, such as
    // unknown questions.
    if (errorCount_ == 0) Finish(number, out);
    return errorCount_ == 0;
  }

 private:
  void Error(int line, const std::string& message) {
    ++errorCount_;
    errors_->push_back(file_ + ":" + std::to_string(line) + ": error: " + message);
  }

  // line_ is set first because handlers record it for later messages and for form, question and
  // ref entries.
  void Statement(int line, const std::string& text) {
    line_ = line;
    try {
      Cursor c(Tokenize(text));
      if (c.AtEnd()) return;
      Token first = c.Next("a statement");
      if (first.kind != Token::kWord) Fail("expected a statement keyword, found '" + first.text + "'");
      Dispatch(first.text, c);
      // Every statement must use all of its tokens; extra words are an error rather than ignored.
      if (!c.AtEnd()) Fail("unexpected '" + c.Peek()->text + "' after the statement");
    } catch (const SourceError& e) {
      // A failed statement may already have written IFR bytes or state, but since an error was
      // counted no output is ever produced from them.
      Error(line, e.what());
    } catch (const std::runtime_error& e) {
      Error(line, e.what());
    }
  }

  // The order must match the kNames table in OpenName.
  enum class Block { kFormSet, kForm, kOneOf, kOrderedList, kCondition };

  // Looks only at the innermost open block.
  bool In(Block b) const { return !blocks_.empty() && blocks_.back().kind == b; }
  // Searches the whole stack, so statements inside conditions inside a form still count as in the
  // form.
  bool InForm() const {
    return std::any_of(blocks_.begin(), blocks_.end(), [](const OpenBlock& b) { return b.kind == Block::kForm; });
  }

  // Everything but formset needs a formset already seen and not yet ended; form statements
  // additionally need a form and no enclosing option list.
  void Dispatch(const std::string& keyword, Cursor& c) {
    if (keyword == "formset") return FormSet(c);
    if (!sawFormSet_) Fail("'" + keyword + "' before the formset line");
    if (closed_) Fail("'" + keyword + "' after endformset");
    if (keyword == "endformset") return EndFormSet();
    if (keyword == "languages") return Languages(c);
    if (keyword == "varstore") return VarStore(c, Store::kBuffer);
    if (keyword == "efivarstore") return VarStore(c, Store::kEfi);
    if (keyword == "namevaluevarstore") return VarStore(c, Store::kNameValue);
    if (keyword == "form") return Form(c);
    if (keyword == "endform") return EndForm();
    if (keyword == "suppressif") return Condition(c, EFI_IFR_SUPPRESS_IF_OP);
    if (keyword == "grayoutif") return Condition(c, EFI_IFR_GRAY_OUT_IF_OP);
    if (keyword == "disableif") return Condition(c, EFI_IFR_DISABLE_IF_OP);
    if (keyword == "endif") return EndBlock(Block::kCondition, "endif", "suppressif, grayoutif or disableif");
    if (keyword == "option") return Option(c);
    if (keyword == "endoneof") return EndBlock(Block::kOneOf, "endoneof", "oneof");
    if (keyword == "endorderedlist") return EndBlock(Block::kOrderedList, "endorderedlist", "orderedlist");
    if (keyword == "subtitle" || keyword == "text" || keyword == "ref" || keyword == "checkbox" ||
        keyword == "numeric" || keyword == "oneof" || keyword == "orderedlist" || keyword == "string" ||
        keyword == "password" || keyword == "date" || keyword == "time") {
      if (!InForm()) Fail("'" + keyword + "' outside a form");
      if (OptionList() != nullptr) Fail("'" + keyword + "' inside an option list");
      return FormStatement(keyword, c);
    }
    Fail("unknown statement '" + keyword + "'");
  }

  // ---- form set level

  void FormSet(Cursor& c) {
    // sawFormSet_ is set before parsing, so a broken first formset line still makes a later one an
    // error.
    if (sawFormSet_) Fail("a second formset (one form set a file)");
    sawFormSet_ = true;
    guid_ = c.Guid("the form set GUID");
    std::string title;
    std::string help;
    bool hasClass = false, hasSubclass = false, hasTitle = false;
    uint16_t cls = 0, subclass = 0;
    // The platform-setup class GUID is used unless classguid overrides it.
    EFI_GUID classGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
    while (!c.AtEnd()) {
      std::string key = c.Word("a formset attribute");
      if (key == "title") {
        title = c.String("title");
        hasTitle = true;
      } else if (key == "help") {
        help = c.String("help");
      } else if (key == "class") {
        cls = uint16_t(c.Number("class", 0xffff));
        hasClass = true;
      } else if (key == "subclass") {
        subclass = uint16_t(c.Number("subclass", 0xffff));
        hasSubclass = true;
      } else if (key == "classguid") {
        classGuid = c.Guid("class GUID");
      } else {
        Fail("unknown formset attribute '" + key + "'");
      }
    }
    // The title is checked after all attributes, so it may appear anywhere on the line.
    if (!hasTitle) Fail("formset needs a title");
    // The form-set header: GUID, title token, help token or 0, a class-GUID count of 1, then that
    // class GUID.
    size_t at = ifr_.Open(EFI_IFR_FORM_SET_OP, true);
    ifr_.Guid(guid_);
    ifr_.U16(Str(title));
    ifr_.U16(help.empty() ? 0 : Str(help));
    ifr_.U8(1);
    ifr_.Guid(classGuid);
    ifr_.Close(at);
    // Class and subclass are written as GUID-extension opcodes right after the form-set header,
    // only when given.
    if (hasClass) ClassOp(EFI_IFR_EXTEND_OP_CLASS, cls);
    if (hasSubclass) ClassOp(EFI_IFR_EXTEND_OP_SUBCLASS, subclass);
    // The two default stores every question's defaults belong to.
    for (auto [name, id] : {std::pair<const char*, uint16_t>{"Standard Default", EFI_HII_DEFAULT_CLASS_STANDARD},
                            {"Manufacture Default", EFI_HII_DEFAULT_CLASS_MANUFACTURING}}) {
      size_t d = ifr_.Open(EFI_IFR_DEFAULTSTORE_OP, false);
      ifr_.U16(Str(name));
      ifr_.U16(id);
      ifr_.Close(d);
    }
    // The form set's scope stays open until endformset writes its END.
    blocks_.push_back({Block::kFormSet, line_, 0});
  }

  // A GUID opcode under the framework GUID carrying the extension kind and a 16-bit value.
  void ClassOp(uint8_t extend, uint16_t value) {
    size_t at = ifr_.Open(EFI_IFR_GUID_OP, false);
    ifr_.Guid(EFI_IFR_FRAMEWORK_GUID);
    ifr_.U8(extend);
    ifr_.U16(value);
    ifr_.Close(at);
  }

  void EndFormSet() {
    // Only when the form set is innermost, so every form and condition must be closed first.
    if (!In(Block::kFormSet)) Fail("endformset while " + OpenName() + " is still open");
    blocks_.pop_back();
    ifr_.End();
    // After this, Dispatch refuses every statement except a second formset, which FormSet refuses.
    closed_ = true;
  }

  // Allowed once, at form-set level outside forms; Finish falls back to en-US when none are
  // listed.
  void Languages(Cursor& c) {
    if (!In(Block::kFormSet)) Fail("languages belongs to the form set, outside any form");
    if (!languages_.empty()) Fail("languages given twice");
    while (!c.AtEnd()) {
      std::string tag = c.Word("a language tag");
      if (std::find(languages_.begin(), languages_.end(), tag) != languages_.end())
        Fail("language " + tag + " listed twice");
      languages_.push_back(tag);
    }
    if (languages_.empty()) Fail("languages: no language given");
  }

  // Parses a store line, merges in the board variable list when one was given, writes the matching
  // varstore opcode and records the store for later var references.
  void VarStore(Cursor& c, Store::Kind kind) {
    if (!In(Block::kFormSet)) Fail("a varstore belongs to the form set, outside any form");
    Store s;
    s.kind = kind;
    s.line = line_;
    s.name = c.Word("the store name");
    if (!IsIdentifier(s.name)) Fail("store name '" + s.name + "' is not an identifier");
    // Names are limited to 39 characters, the same limit the board variable list puts on its
    // names.
    if (s.name.size() > 39) Fail("store name longer than 39 characters");
    for (const Store& o : stores_)
      if (o.name == s.name) Fail("store " + s.name + " declared twice (first on line " + std::to_string(o.line) + ")");
    std::optional<EFI_GUID> guid;
    std::optional<uint16_t> size;
    std::optional<uint32_t> attributes;
    bool hasId = false;
    while (!c.AtEnd()) {
      std::string key = c.Word("a varstore attribute");
      if (key == "id") {
        s.id = uint16_t(c.Number("varstore id", 0xffff));
        if (s.id == 0) Fail("varstore id 0 means no storage");
        hasId = true;
      } else if (key == "index") {
        // 299 is the highest index the board variable list accepts as well.
        s.index = int(c.Number("variable index", 299));
      } else if (key == "guid") {
        guid = c.Guid("store GUID");
      } else if (key == "size" && kind != Store::kNameValue) {
        size = uint16_t(c.Number("store size", 0xffff));
      } else if (key == "attributes" && kind == Store::kEfi) {
        attributes = uint32_t(c.Number("attributes", 0xffffffff));
      } else {
        Fail("unknown varstore attribute '" + key + "'");
      }
    }
    if (!hasId) Fail("varstore " + s.name + " needs an id");
    // Checked after the whole line is read, because id may come after other attributes.
    for (const Store& o : stores_)
      if (o.id == s.id) Fail("varstore id " + std::to_string(s.id) + " already used by " + o.name);
    // The board's variable list holds what the forms do not repeat.
    if (variables_ != nullptr) {
      const BoardVariable* v = nullptr;
      // Matched by name, and also by GUID when the source gives one; if several entries match, the
      // last one wins.
      for (const BoardVariable& b : variables_->variables)
        if (b.name == s.name && (!guid || std::memcmp(&b.guid, &*guid, sizeof(EFI_GUID)) == 0)) v = &b;
      if (v != nullptr) {
        // An index in the source must agree with the board list; a size must agree too unless the
        // list gives size 0.
        if (s.index >= 0 && uint32_t(s.index) != v->index)
          Fail("store " + s.name + " has index " + std::to_string(v->index) + " in the variable list, not " +
               std::to_string(s.index));
        if (size && *size != v->size && v->size != 0)
          Fail("store " + s.name + " is " + std::to_string(v->size) + " bytes in the variable list, not " +
               std::to_string(*size));
        // The list's index is always taken, and it supplies any GUID, size or attributes the
        // source left out.
        s.index = int(v->index);
        if (!guid) guid = v->guid;
        if (!size) size = v->size;
        if (!attributes) attributes = v->attributes;
      } else if (s.index >= 0) {
        Fail("store " + s.name + " (index " + std::to_string(s.index) + ") is not in the variable list");
      }
    }
    if (!guid) Fail("varstore " + s.name + " needs a guid (or an entry in the variable list)");
    // Buffer and EFI stores need a nonzero size; name/value stores have none.
    if (kind != Store::kNameValue && (!size || *size == 0))
      Fail("varstore " + s.name + " needs a size (or an entry in the variable list)");
    s.size = size.value_or(0);
    size_t at;
    if (kind == Store::kBuffer) {
      // Buffer store layout: GUID, id, size, NUL-terminated name.
      at = ifr_.Open(EFI_IFR_VARSTORE_OP, false);
      ifr_.Guid(*guid);
      ifr_.U16(s.id);
      ifr_.U16(s.size);
      ifr_.Ascii(s.name);
    } else if (kind == Store::kEfi) {
      // EFI store layout: id, GUID, attributes (non-volatile, boot-service and runtime access by
      // default), size, name.
      at = ifr_.Open(EFI_IFR_VARSTORE_EFI_OP, false);
      ifr_.U16(s.id);
      ifr_.Guid(*guid);
      ifr_.U32(attributes.value_or(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS));
      ifr_.U16(s.size);
      ifr_.Ascii(s.name);
    } else {
      // Name/value store layout: id and GUID only; values are addressed by name tokens in each
      // question.
      at = ifr_.Open(EFI_IFR_VARSTORE_NAME_VALUE_OP, false);
      ifr_.U16(s.id);
      ifr_.Guid(*guid);
    }
    ifr_.Close(at);
    // Questions keep pointers into stores_ only for the length of one statement, and no store is
    // added during a statement.
    stores_.push_back(s);
  }

  // Forms sit directly in the form set; the id must be nonzero and unique, and the title keyword
  // is required.
  void Form(Cursor& c) {
    if (!In(Block::kFormSet)) Fail("form inside " + OpenName() + " (forms do not nest)");
    uint64_t id = c.Number("form id", 0xffff);
    if (id == 0) Fail("form id 0 is not allowed");
    for (const auto& [formId, line] : forms_)
      if (formId == id) Fail("form id " + Hex(id) + " already used on line " + std::to_string(line));
    std::string key = c.Word("title");
    if (key != "title") Fail("expected title after the form id, found '" + key + "'");
    std::string title = c.String("form title");
    // Recorded so that Finish can check every ref target.
    forms_.emplace_back(uint16_t(id), line_);
    // The form's scope stays open until endform writes its END.
    size_t at = ifr_.Open(EFI_IFR_FORM_OP, true);
    ifr_.U16(id);
    ifr_.U16(Str(title));
    ifr_.Close(at);
    blocks_.push_back({Block::kForm, line_, 0});
  }

  void EndForm() {
    if (!In(Block::kForm)) Fail("endform while " + OpenName() + " is open");
    blocks_.pop_back();
    ifr_.End();
  }

  // The END written here closes either a oneof or orderedlist question's scope or a condition's
  // scope.
  void EndBlock(Block kind, const char* keyword, const char* opener) {
    if (!In(kind))
      Fail(std::string(keyword) + " without " + opener + (blocks_.empty() ? "" : " (" + OpenName() + " is open)"));
    blocks_.pop_back();
    ifr_.End();  // options end the question's scope; conditions their own
  }

  // Names the innermost open block with its line, for messages about blocks left open.
  std::string OpenName() const {
    if (blocks_.empty()) return "nothing";
    static const char* const kNames[] = {"formset", "form", "oneof", "orderedlist", "a condition"};
    return std::string(kNames[int(blocks_.back().kind)]) + " (line " + std::to_string(blocks_.back().line) + ")";
  }

  // ---- statements and questions

  struct Attributes {
    // Question attributes gathered from one statement before any bytes are written, so the checks
    // see the whole line.
    std::optional<uint16_t> id;
    std::optional<std::string> name;
    const Store* store = nullptr;
    // The byte offset for buffer and EFI stores, or the string token of the value name for
    // name/value stores.
    uint16_t varInfo = 0;
    std::string prompt, help, text2;
    bool hasPrompt = false;
    uint8_t flags = 0;
    std::optional<unsigned> size;
    std::optional<uint64_t> min, max, step, def, mfg, maxContainers, minSize, maxSize, form;
    bool defaultFlag = false, mfgFlag = false, hex = false;
  };

  // Reads the positional parts and attributes, checks them, registers the question and writes its
  // opcode with any defaults.
  void FormStatement(const std::string& kind, Cursor& c) {
    Attributes a;
    // Positional parts first.
    if (kind == "subtitle") {
      a.prompt = c.String("subtitle text");
      a.hasPrompt = true;
    } else if (kind == "text") {
      a.prompt = c.String("text");
      a.hasPrompt = true;
      // text takes an optional second quoted text right after the first.
      if (c.Peek() && c.Peek()->kind == Token::kString) a.text2 = c.String("second text");
    } else if (kind == "ref") {
      a.form = c.Number("target form id", 0xffff);
    }
    while (!c.AtEnd()) Attribute(kind, c, a);

    bool question = kind != "subtitle" && kind != "text";
    bool needsStore = kind == "checkbox" || kind == "numeric" || kind == "oneof" || kind == "orderedlist" ||
                      kind == "string" || kind == "password";
    // subtitle and text take their prompt positionally; every other kind needs the prompt
    // attribute.
    if (!a.hasPrompt) Fail(kind + " needs a prompt");
    if (kind == "subtitle") {
      size_t at = ifr_.Open(EFI_IFR_SUBTITLE_OP, false);
      ifr_.U16(Str(a.prompt));
      ifr_.U16(0);
      ifr_.U8(0);
      ifr_.Close(at);
      return;
    }
    if (kind == "text") {
      size_t at = ifr_.Open(EFI_IFR_TEXT_OP, false);
      ifr_.U16(Str(a.prompt));
      ifr_.U16(a.help.empty() ? 0 : Str(a.help));
      ifr_.U16(a.text2.empty() ? 0 : Str(a.text2));
      ifr_.Close(at);
      return;
    }
    // A ref without an id gets 0 now and a free id in Finish; an explicit "id 0" on a ref stays 0
    // and is never registered or patched.
    bool autoId = kind == "ref" && !a.id;
    if (autoId) a.id = uint16_t(0);  // a plain link gets a free question id at the end
    if (question && !a.id) Fail(kind + " needs an id");
    if (needsStore && !a.store) Fail(kind + " needs a var");

    // Width in store bytes, e.g. orderedlist with maxcontainers 5 and size 2 is 10, string with
    // maxsize 20 is 40 (UCS-2), date 4, time 3.
    unsigned width = 0;
    if (kind == "checkbox") width = 1;
    if (kind == "numeric" || kind == "oneof" || kind == "orderedlist") {
      unsigned s = a.size.value_or(1);
      width = kind == "orderedlist" ? unsigned(a.maxContainers.value_or(0)) * s : s;
      a.size = s;
    }
    if (kind == "string" || kind == "password") {
      if (!a.maxSize) Fail(kind + " needs maxsize");
      if (a.minSize.value_or(0) > *a.maxSize) Fail("minsize above maxsize");
      width = unsigned(*a.maxSize) * 2;
    }
    if (kind == "date") width = 4;
    if (kind == "time") width = 3;
    if (kind == "orderedlist" && !a.maxContainers) Fail("orderedlist needs maxcontainers");
    // Offset plus width must fit the store, e.g. offset 6, size 4 in an 8-byte store fails as
    // "bytes 6..9"; name/value stores are skipped because varInfo is a token there.
    if (a.store != nullptr && a.store->kind != Store::kNameValue && uint32_t(a.varInfo) + width > a.store->size)
      Fail("bytes " + std::to_string(a.varInfo) + ".." + std::to_string(a.varInfo + width - 1) + " lie outside store " +
           a.store->name + " (" + std::to_string(a.store->size) + " bytes)");
    if (kind == "numeric") {
      if (!a.min || !a.max) Fail("numeric needs min and max");
      // The largest value the size holds, e.g. 0xffff for size 2; size 8 uses UINT64_MAX because
      // shifting by 64 is not defined.
      uint64_t limit = *a.size == 8 ? UINT64_MAX : (uint64_t(1) << (8 * *a.size)) - 1;
      for (auto v : {a.min, a.max, a.step, a.def, a.mfg})
        if (v && *v > limit)
          Fail("value " + std::to_string(*v) + " does not fit in " + std::to_string(*a.size) + " bytes");
      if (*a.min > *a.max) Fail("min above max");
      for (auto v : {a.def, a.mfg})
        if (v && (*v < *a.min || *v > *a.max)) Fail("default " + std::to_string(*v) + " outside min..max");
    }

    // The map key is the name, or "#id" for unnamed questions, which is how numeric references in
    // expressions find them.
    if (question && *a.id != 0) {
      for (const auto& [name, q] : questions_)
        if (q.id == *a.id) Fail("question id " + Hex(*a.id) + " already used on line " + std::to_string(q.line));
      std::string key = a.name.value_or("#" + std::to_string(*a.id));
      if (questions_.count(key)) Fail("question name " + key + " used twice");
      questions_[key] = Question{*a.id, width, line_};
    }

    static const std::map<std::string, uint8_t> kOps = {{"ref", EFI_IFR_REF_OP},
                                                        {"checkbox", EFI_IFR_CHECKBOX_OP},
                                                        {"numeric", EFI_IFR_NUMERIC_OP},
                                                        {"oneof", EFI_IFR_ONE_OF_OP},
                                                        {"orderedlist", EFI_IFR_ORDERED_LIST_OP},
                                                        {"string", EFI_IFR_STRING_OP},
                                                        {"password", EFI_IFR_PASSWORD_OP},
                                                        {"date", EFI_IFR_DATE_OP},
                                                        {"time", EFI_IFR_TIME_OP}};
    // Every kind except ref opens a scope, ended below or, for oneof and orderedlist, by their end
    // statement.
    bool scope = kind != "ref";
    size_t at = ifr_.Open(kOps.at(kind), scope);
    // The common question header: prompt, help or 0, question id, varstore id or 0, varinfo and
    // question flags.
    ifr_.U16(Str(a.prompt));
    ifr_.U16(a.help.empty() ? 0 : Str(a.help));
    // The position of the id field is recorded before it is written, so Finish can patch the
    // placeholder 0.
    if (autoId) autoIds_.push_back(ifr_.Size());
    ifr_.U16(*a.id);
    ifr_.U16(a.store ? a.store->id : 0);
    ifr_.U16(a.varInfo);
    ifr_.U8(a.flags);
    if (kind == "ref") {
      ifr_.U16(*a.form);
      refs_.push_back({uint16_t(*a.form), line_});
    } else if (kind == "checkbox") {
      ifr_.U8((a.defaultFlag ? EFI_IFR_CHECKBOX_DEFAULT : 0) | (a.mfgFlag ? EFI_IFR_CHECKBOX_DEFAULT_MFG : 0));
    } else if (kind == "numeric" || kind == "oneof") {
      // Flags combine the size code and, for numeric, the display base; min, max and step follow
      // in the question's size, and a oneof writes zeros for them.
      uint8_t flags = SizeCode(*a.size);
      if (kind == "numeric") flags |= a.hex ? EFI_IFR_DISPLAY_UINT_HEX : EFI_IFR_DISPLAY_UINT_DEC;
      ifr_.U8(flags);
      ifr_.Sized(a.min.value_or(0), *a.size);
      ifr_.Sized(a.max.value_or(0), *a.size);
      ifr_.Sized(a.step.value_or(0), *a.size);
    } else if (kind == "orderedlist") {
      ifr_.U8(*a.maxContainers);
      ifr_.U8(0);
    } else if (kind == "string") {
      // String lengths are single bytes, while password lengths below are 16-bit, matching the
      // limits Attribute enforces.
      ifr_.U8(a.minSize.value_or(0));
      ifr_.U8(*a.maxSize);
      ifr_.U8(0);
    } else if (kind == "password") {
      ifr_.U16(a.minSize.value_or(0));
      ifr_.U16(*a.maxSize);
    } else if (kind == "date" || kind == "time") {
      // Without a var, date and time use the real-time clock storage flag.
      ifr_.U8(a.store ? QF_DATE_STORAGE_NORMAL : QF_DATE_STORAGE_TIME);
    }
    ifr_.Close(at);
    // Defaults go inside the numeric's scope, after its header and before its END.
    if (kind == "numeric") {
      if (a.def) Default(EFI_HII_DEFAULT_CLASS_STANDARD, *a.def, *a.size);
      if (a.mfg) Default(EFI_HII_DEFAULT_CLASS_MANUFACTURING, *a.mfg, *a.size);
    }
    if (kind == "oneof" || kind == "orderedlist") {
      // The option value size goes on the block so that Option can size and bound its values.
      blocks_.push_back({kind == "oneof" ? Block::kOneOf : Block::kOrderedList, line_, *a.size});
      return;  // the options follow; the end statement closes the scope
    }
    if (scope) ifr_.End();
  }

  // A default opcode: default-store id, type code, then the value in `size` bytes.
  void Default(uint16_t id, uint64_t value, unsigned size) {
    size_t at = ifr_.Open(EFI_IFR_DEFAULT_OP, false);
    ifr_.U16(id);
    ifr_.U8(SizeCode(size));
    ifr_.Sized(value, size);
    ifr_.Close(at);
  }

  // Consumes one key and its value; only prompt, id and var are checked for repeats, so other
  // repeated attributes keep the last value.
  void Attribute(const std::string& kind, Cursor& c, Attributes& a) {
    std::string key = c.Word("an attribute");
    bool question = kind != "subtitle" && kind != "text";
    bool numeric = kind == "numeric" || kind == "oneof" || kind == "orderedlist";
    auto once = [&](bool given) {
      if (given) Fail("attribute " + key + " given twice");
    };
    // subtitle and text are excluded because their prompt was already read positionally.
    if (key == "prompt" && kind != "subtitle" && kind != "text") {
      once(a.hasPrompt);
      a.prompt = c.String("prompt");
      a.hasPrompt = true;
    } else if (key == "help" && kind != "subtitle") {
      a.help = c.String("help");
    } else if (key == "id" && question) {
      once(a.id.has_value());
      a.id = uint16_t(c.Number("question id", 0xffff));
      // 0 is allowed for ref only, where it asks for no registered question.
      if (*a.id == 0 && kind != "ref") Fail("question id 0 is not allowed");
    } else if (key == "name" && question) {
      a.name = c.Word("question name");
      if (!IsIdentifier(*a.name)) Fail("question name '" + *a.name + "' is not an identifier");
    } else if (key == "var" && question && kind != "ref") {
      once(a.store != nullptr);
      std::string name = c.Word("store name");
      auto it = std::find_if(stores_.begin(), stores_.end(), [&](const Store& s) { return s.name == name; });
      if (it == stores_.end()) Fail("unknown store " + name);
      // Safe to keep as a pointer because the Attributes die with this statement.
      a.store = &*it;
      if (it->kind == Store::kNameValue) {
        c.Expect("(");
        // A name/value store is addressed by a quoted value name, interned as a string token.
        a.varInfo = Str(c.String("name of the value"));
        c.Expect(")");
      } else {
        c.Expect("[");
        a.varInfo = uint16_t(c.Number("store offset", 0xffff));
        c.Expect("]");
      }
    } else if (key == "size" && numeric) {
      // Numbers up to 8 are read first, then only 1, 2, 4 and 8 are accepted.
      uint64_t s = c.Number("size", 8);
      if (s != 1 && s != 2 && s != 4 && s != 8) Fail("size must be 1, 2, 4 or 8");
      a.size = unsigned(s);
    } else if (key == "min" && kind == "numeric") {
      a.min = c.Number("min", UINT64_MAX);
    } else if (key == "max" && kind == "numeric") {
      a.max = c.Number("max", UINT64_MAX);
    } else if (key == "step" && kind == "numeric") {
      a.step = c.Number("step", UINT64_MAX);
    } else if (key == "hex" && kind == "numeric") {
      a.hex = true;
    } else if (key == "default" && kind == "numeric") {
      a.def = c.Number("default", UINT64_MAX);
    } else if (key == "mfgdefault" && kind == "numeric") {
      a.mfg = c.Number("mfgdefault", UINT64_MAX);
    } else if (key == "default" && kind == "checkbox") {
      a.defaultFlag = true;
    } else if (key == "mfgdefault" && kind == "checkbox") {
      a.mfgFlag = true;
    } else if (key == "maxcontainers" && kind == "orderedlist") {
      a.maxContainers = c.Number("maxcontainers", 0xff);
    } else if (key == "minsize" && (kind == "string" || kind == "password")) {
      // The bounds follow the field widths written later: one byte for string, two for password.
      a.minSize = c.Number("minsize", kind == "string" ? 0xff : 0xffff);
    } else if (key == "maxsize" && (kind == "string" || kind == "password")) {
      a.maxSize = c.Number("maxsize", kind == "string" ? 0xff : 0xffff);
      // A maxsize of 0 is refused.
      if (*a.maxSize == 0) Fail("maxsize 0");
    } else if (key == "readonly" && question) {
      a.flags |= EFI_IFR_FLAG_READ_ONLY;
    } else if (key == "resetrequired" && question) {
      a.flags |= EFI_IFR_FLAG_RESET_REQUIRED;
    } else if (key == "interactive" && question) {
      a.flags |= EFI_IFR_FLAG_CALLBACK;
    } else {
      Fail("'" + key + "' is not an attribute of " + kind);
    }
  }

  // Writes one option of the enclosing oneof or orderedlist, found through any suppressif around
  // it, with the list's value size.
  void Option(Cursor& c) {
    const OpenBlock* list = OptionList();
    if (list == nullptr) Fail("option outside oneof or orderedlist");
    unsigned size = list->size;
    bool oneOf = list->kind == Block::kOneOf;
    std::string text = c.String("option text");
    std::optional<uint64_t> value;
    uint8_t flags = 0;
    while (!c.AtEnd()) {
      std::string key = c.Word("an option attribute");
      if (key == "value") {
        // Values are bounded by the list's size, e.g. size 1 allows up to 0xff.
        value = c.Number("value", size == 8 ? UINT64_MAX : (uint64_t(1) << (8 * size)) - 1);
      } else if (key == "default" && oneOf) {
        flags |= EFI_IFR_OPTION_DEFAULT;
      } else if (key == "mfgdefault" && oneOf) {
        flags |= EFI_IFR_OPTION_DEFAULT_MFG;
      } else {
        Fail("'" + key + "' is not an attribute of option");
      }
    }
    if (!value) Fail("option needs a value");
    // Option layout: text token, flags, type code, then the value in the list's size.
    size_t at = ifr_.Open(EFI_IFR_ONE_OF_OPTION_OP, false);
    ifr_.U16(Str(text));
    ifr_.U8(flags);
    ifr_.U8(SizeCode(size));
    ifr_.Sized(*value, size);
    ifr_.Close(at);
  }

  // ---- conditions and expressions

  void Condition(Cursor& c, uint8_t op) {
    // Options may be suppressed one by one; greying or disabling single
    // options has no meaning to a browser.
    if (OptionList() != nullptr && op != EFI_IFR_SUPPRESS_IF_OP) Fail("only suppressif may be around single options");
    if (!In(Block::kFormSet) && !InForm()) Fail("condition outside the form set");
    // The condition opcode holds only its header; the expression follows as separate opcodes
    // inside its scope, closed by the END that endif writes.
    size_t at = ifr_.Open(op, true);
    ifr_.Close(at);
    if (c.AtEnd()) Fail("condition needs an expression");
    // Expressions are written in postfix order: operands first, then the operator.
    Or(c);
    blocks_.push_back({Block::kCondition, line_, 0});
  }

  // or binds loosest, then and, then not; both loops are left-associative, e.g. "a == 1 or not b
  // == 2" writes ref a, 1, EQUAL, ref b, 2, EQUAL, NOT, OR.
  void Or(Cursor& c) {
    And(c);
    while (c.PeekIs("or")) {
      c.Next("or");
      And(c);
      ifr_.Close(ifr_.Open(EFI_IFR_OR_OP, false));
    }
  }
  void And(Cursor& c) {
    Unary(c);
    while (c.PeekIs("and")) {
      c.Next("and");
      Unary(c);
      ifr_.Close(ifr_.Open(EFI_IFR_AND_OP, false));
    }
  }
  void Unary(Cursor& c) {
    if (c.PeekIs("not")) {
      c.Next("not");
      Unary(c);
      ifr_.Close(ifr_.Open(EFI_IFR_NOT_OP, false));
      return;
    }
    Primary(c);
  }

  void Primary(Cursor& c) {
    if (c.PeekIs("(")) {
      c.Next("(");
      Or(c);
      c.Expect(")");
      return;
    }
    if (c.PeekIs("true") || c.PeekIs("false")) {
      // Consumes the true or false already seen by PeekIs.
      bool t = c.Next("true").text == "true";
      ifr_.Close(ifr_.Open(t ? EFI_IFR_TRUE_OP : EFI_IFR_FALSE_OP, false));
      return;
    }
    if (c.PeekIs("ideqval")) {
      c.Next("ideqval");
      // Compares a question's value with a 16-bit constant in one opcode.
      size_t at = ifr_.Open(EFI_IFR_EQ_ID_VAL_OP, false);
      QuestionIdField(c);
      c.Expect("==");
      ifr_.U16(c.Number("compared value", 0xffff));
      ifr_.Close(at);
      return;
    }
    if (c.PeekIs("ideqvallist")) {
      c.Next("ideqvallist");
      size_t at = ifr_.Open(EFI_IFR_EQ_ID_VAL_LIST_OP, false);
      QuestionIdField(c);
      c.Expect("==");
      // The value count is written as 0 and patched once the values are counted.
      size_t count = ifr_.Size();
      ifr_.U16(0);
      uint16_t n = 0;
      // Only number-like words are taken, so the list stops at the first other token, such as
      // "and" or ")".
      while (c.Peek() && c.Peek()->kind == Token::kWord && ParseNumber(c.Peek()->text)) {
        ifr_.U16(c.Number("list value", 0xffff));
        ++n;
      }
      if (n == 0) Fail("ideqvallist needs at least one value");
      ifr_.PatchU16(count, n);
      ifr_.Close(at);
      return;
    }
    // A comparison of two operands.
    Operand(c);
    Token op = c.Next("a comparison operator");
    static const std::map<std::string, uint8_t> kCompare = {
        {"==", EFI_IFR_EQUAL_OP},      {"!=", EFI_IFR_NOT_EQUAL_OP},   {"<", EFI_IFR_LESS_THAN_OP},
        {"<=", EFI_IFR_LESS_EQUAL_OP}, {">", EFI_IFR_GREATER_THAN_OP}, {">=", EFI_IFR_GREATER_EQUAL_OP}};
    // Only punctuation tokens count as operators, so a word such as "eq" is rejected.
    auto it = op.kind == Token::kPunct ? kCompare.find(op.text) : kCompare.end();
    if (it == kCompare.end()) Fail("expected a comparison operator, found '" + op.text + "'");
    Operand(c);
    // The operator comes after both operands in postfix order.
    ifr_.Close(ifr_.Open(it->second, false));
  }

  // Numeric words become constants, anything else a question reference.
  void Operand(Cursor& c) {
    const Token* t = c.Peek();
    if (t == nullptr) Fail("expected an operand at the end of the line");
    if (t->kind == Token::kWord && ParseNumber(t->text)) {
      uint64_t v = c.Number("constant", UINT64_MAX);
      // The smallest constant opcode that holds the value is chosen, e.g. 300 gives a 16-bit
      // constant of 2 bytes.
      uint8_t op = v <= 0xff         ? EFI_IFR_UINT8_OP
                   : v <= 0xffff     ? EFI_IFR_UINT16_OP
                   : v <= 0xffffffff ? EFI_IFR_UINT32_OP
                                     : EFI_IFR_UINT64_OP;
      size_t at = ifr_.Open(op, false);
      ifr_.Sized(v, op == EFI_IFR_UINT8_OP ? 1 : op == EFI_IFR_UINT16_OP ? 2 : op == EFI_IFR_UINT32_OP ? 4 : 8);
      ifr_.Close(at);
      return;
    }
    // A question reference, written either as question(N) or as a bare name or id.
    size_t at = ifr_.Open(EFI_IFR_QUESTION_REF1_OP, false);
    if (c.PeekIs("question")) {
      c.Next("question");
      c.Expect("(");
      QuestionIdField(c);
      c.Expect(")");
    } else {
      QuestionIdField(c);
    }
    ifr_.Close(at);
  }

  // A question by name (resolved at the end) or by number.
  void QuestionIdField(Cursor& c) {
    std::string w = c.Word("a question name or id");
    if (auto v = ParseNumber(w)) {
      if (*v == 0 || *v > 0xffff) Fail("question id " + w + " out of range");
      patches_.push_back({ifr_.Size(), "#" + std::to_string(*v), line_});
      ifr_.U16(*v);
      return;
    }
    if (!IsIdentifier(w)) Fail("'" + w + "' is not a question name");
    patches_.push_back({ifr_.Size(), w, line_});
    ifr_.U16(0);
  }

  // ---- strings

  uint16_t Str(const std::string& text) {
    // Empty text is refused because token 0 in the text fields means no text.
    if (text.empty()) Fail("empty text (leave the attribute out instead)");
    auto it = tokens_.find(text);
    if (it != tokens_.end()) return it->second;
    uint16_t token = uint16_t(strings_.size() + 2);  // token 1 is the language name
    // The 16-bit token wraps to 0 once 65534 strings exist, which caps the texts at tokens 2
    // through 65535.
    if (token == 0) Fail("more than 65534 strings");
    tokens_[text] = token;
    strings_.push_back(text);
    return token;
  }

  static std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
  }

  static std::string StrEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
      if (ch == '"' || ch == '\\') out.push_back('\\');
      if (ch == '\n') {
        out += "\\n";
        continue;
      }
      out.push_back(ch);
    }
    return out;
  }

  void Finish(int lastLine, CompiledFormSet* out) {
    if (!sawFormSet_) return Error(1, "no formset");
    if (!closed_) return Error(lastLine, OpenName() + " is not closed");
    if (forms_.empty()) return Error(lastLine, "the form set has no form");
    // A "#N" patch misses the map when that question has a name, so the fallback below scans ids;
    // the number itself was already written.
    for (const Patch& p : patches_) {
      auto it = questions_.find(p.name);
      if (it == questions_.end()) {
        // A question given by number need not be named, only defined.
        bool found = false;
        if (p.name[0] == '#')
          for (const auto& [n, q] : questions_) found |= "#" + std::to_string(q.id) == p.name;
        if (!found)
          Error(p.line, "unknown question " + (p.name[0] == '#' ? Hex(std::stoul(p.name.substr(1))) : p.name));
        continue;
      }
      ifr_.PatchU16(p.at, it->second.id);
    }
    // Links without an id of their own take ids from 0xF000 up that no
    // question uses: a browser tells questions apart by id.
    uint16_t next = 0xF000;
    for (size_t at : autoIds_) {
      auto used = [&](uint16_t id) {
        return std::any_of(questions_.begin(), questions_.end(), [&](const auto& q) { return q.second.id == id; });
      };
      while (used(next)) ++next;
      ifr_.PatchU16(at, next++);
    }
    for (const auto& ref : refs_)
      if (std::none_of(forms_.begin(), forms_.end(), [&](const auto& f) { return f.first == ref.first; }))
        Error(ref.second, "ref to form " + Hex(ref.first) + ", which the form set does not have");
    if (errorCount_ != 0) return;

    std::vector<uint8_t>& ifr = ifr_.Bytes();
    out->guid = guid_;
    // The length includes the 4-byte package header, stored as 24 bits little-endian before the
    // type byte, e.g. 100 IFR bytes give 104, written 68 00 00.
    size_t length = ifr.size() + sizeof(EFI_HII_PACKAGE_HEADER);
    if (length > EFI_HII_PACKAGE_MAX_LENGTH) return Error(lastLine, "form package above the 24-bit package length");
    out->formPackage = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), EFI_HII_PACKAGE_FORMS};
    out->formPackage.insert(out->formPackage.end(), ifr.begin(), ifr.end());

    // Without a languages line the texts are emitted for en-US.
    if (languages_.empty()) languages_.push_back("en-US");
    std::string& s = out->stringSource;
    s = "# Generated by formc from " + file_ + ": the texts of its form set.\n";
    s += "languages";
    for (const std::string& l : languages_) s += " " + l;
    // Token 1 names the language; each text i gets token i+2 and the name S followed by that token
    // in hex, matching what Str returned.
    s += "\nlanguage-name-token 1\npackage-guid " + ffspack::FormatGuid(guid_) + "\n\n";
    s += "string 0x0001 LANGUAGE_NAME\n  * \"English\"\n";
    for (size_t i = 0; i < strings_.size(); ++i) {
      char head[48];
      std::snprintf(head, sizeof head, "string 0x%04zx S%04zx\n", i + 2, i + 2);
      s += head;
      s += "  * \"" + StrEscape(strings_[i]) + "\"\n";
    }
    strpack::StringSource parsed;
    std::vector<std::string> strErrors;
    // Errors from parsing the generated source are reported at the form source's last line.
    if (!strpack::ParseStringSource(s, file_ + " (texts)", &parsed, &strErrors)) {
      for (const std::string& e : strErrors) Error(lastLine, e);
      return;
    }
    std::vector<uint8_t> list = strpack::BuildPackageList(parsed);
    // The forms package goes right after the package-list header, ahead of the string packages,
    // and the header's total length is then rewritten to cover it.
    list.insert(list.begin() + sizeof(EFI_HII_PACKAGE_LIST_HEADER), out->formPackage.begin(), out->formPackage.end());
    uint32_t total = uint32_t(list.size());
    std::memcpy(&list[offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)], &total, 4);
    out->packageList = std::move(list);
    // Exports each store's name, id and variable index (-1 when none) with the compiled form set.
    for (const Store& st : stores_) out->stores.push_back({st.name, st.id, st.index});
  }

  // An entry of the open-block stack; the line is quoted in messages about blocks left open.
  struct OpenBlock {
    Block kind;
    int line;
    unsigned size;  // option value size of oneof/orderedlist
  };

  // The oneof or orderedlist whose options come next (through any
  // suppressif around them), or null.
  const OpenBlock* OptionList() const {
    for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b) {
      if (b->kind == Block::kOneOf || b->kind == Block::kOrderedList) return &*b;
      if (b->kind != Block::kCondition) return nullptr;
    }
    return nullptr;
  }

  std::string file_;
  // May be null; then stores are not checked against a board list and must give their GUID and
  // size themselves.
  const VariableList* variables_;
  std::vector<std::string>* errors_;
  int errorCount_ = 0;
  // The first line of the statement being compiled.
  int line_ = 0;
  // closed_ is set by endformset; sawFormSet_ by the first formset line.
  bool sawFormSet_ = false, closed_ = false;
  EFI_GUID guid_{};
  Ifr ifr_;
  std::vector<OpenBlock> blocks_;
  std::vector<std::string> languages_;
  std::vector<Store> stores_;
  // Form id and declaring line, used for duplicate ids and ref checks.
  std::vector<std::pair<uint16_t, int>> forms_;
  // Each ref's target form and line, checked in Finish.
  std::vector<std::pair<uint16_t, int>> refs_;
  // Keyed by question name, or "#id" for unnamed questions.
  std::map<std::string, Question> questions_;
  std::vector<Patch> patches_;
  // Offsets of the placeholder ids of links without an id.
  std::vector<size_t> autoIds_;
  // Interning map from text to token; strings_ holds the texts in token order starting at token 2.
  std::map<std::string, uint16_t> tokens_;
  std::vector<std::string> strings_;
};

}  // namespace

// Resets out and appends messages to errors; returns true when this call added none.
bool ParseVariableList(std::string_view text, const std::string& fileName, VariableList* out,
                       std::vector<std::string>* errors) {
  *out = VariableList{};
  size_t before = errors->size();
  int number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    // Reports with the current line number but does not throw, so a line with a wrong index is
    // still added and the following lines are still checked.
    auto fail = [&](const std::string& message) {
      errors->push_back(fileName + ":" + std::to_string(number) + ": error: " + message);
    };
    // Each line stands alone, with no continuation; Cursor failures and Tokenize errors, both
    // runtime errors, become messages for that line.
    try {
      Cursor c(Tokenize(l));
      if (c.AtEnd()) continue;
      std::string keyword = c.Word("a keyword");
      if (keyword == "root-guid") {
        out->rootGuid = c.Guid("root GUID");
      } else if (keyword == "variable") {
        BoardVariable v;
        // Indices must run 0, 1, 2 in line order, so each entry's index equals its position, up to
        // 299.
        v.index = uint32_t(c.Number("index", 299));
        v.name = c.Word("name");
        v.guid = c.Guid("GUID");
        v.size = uint16_t(c.Number("size", 0xffff));
        v.attributes = uint32_t(c.Number("attributes", 0xffffffff));
        // The flags number is optional and is taken only if tokens remain.
        if (!c.AtEnd()) v.flags = uint32_t(c.Number("flags", 0xffffffff));
        if (v.name.size() > 39) fail("variable name longer than 39 characters");
        if (v.index != out->variables.size())
          fail("variable indices must run 0, 1, 2 ... (expected " + std::to_string(out->variables.size()) + ")");
        out->variables.push_back(v);
      } else if (keyword == "special") {
        SpecialEntry e;
        e.line = number;
        e.variable = c.Word("variable name");
        e.flags = uint8_t(c.Number("flags", 0xff));
        e.kind = uint32_t(c.Number("kind", 0xffffffff));
        if (!c.AtEnd()) e.text = c.String("text");
        if (e.text.size() > 39) fail("special-control text longer than 39 characters");
        // A special entry must name a variable listed on an earlier line.
        if (std::none_of(out->variables.begin(), out->variables.end(),
                         [&](const BoardVariable& b) { return b.name == e.variable; }))
          fail("special control names variable " + e.variable + ", which is not listed before it");
        out->specials.push_back(e);
      } else {
        fail("unknown keyword " + keyword);
      }
      if (!c.AtEnd()) fail("unexpected '" + c.Peek()->text + "'");
    } catch (const std::runtime_error& e) {
      fail(e.what());
    }
  }
  return errors->size() == before;
}

// Resets out first and compiles with a fresh Compiler, so no state carries over between calls.
bool CompileFormSource(std::string_view text, const std::string& fileName, const VariableList* variables,
                       CompiledFormSet* out, std::vector<std::string>* errors) {
  *out = CompiledFormSet{};
  return Compiler(fileName, variables, errors).Run(text, out);
}

// Renders bytes as an 8-byte aligned C++ array with 16 bytes a line, plus a symbol named after it
// with "Size" appended that holds the byte count.
std::string CppArray(const std::vector<uint8_t>& bytes, const std::string& symbol, const std::string& sourceName) {
  std::string s = "// Generated by formc from " + sourceName + ". Edit the source, not this file.\n";
  s += "#include \"uefi/Base.h\"\n\n";
  s += "alignas(8) extern const UINT8 " + symbol + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", bytes[i]);
    s += b;
  }
  s += "\n};\nextern const UINTN " + symbol + "Size = " + std::to_string(bytes.size()) + ";\n";
  return s;
}

}  // namespace formc
