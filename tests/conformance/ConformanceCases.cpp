// The conformance program's cases (see ConformanceCases.h). Freestanding:
// it compiles for the host and for the firmware image, and reaches the
// platform only through the system table.
#include "tests/conformance/ConformanceCases.h"

#include "dxe/core/FormatText.h"
#include "uefi/BootServices.h"
#include "uefi/DevicePath.h"
#include "uefi/RuntimeServices.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiImage.h"
#include "uefi/protocol/HiiString.h"

namespace {

// ---------------------------------------------------------------------------
// Output

class Line {
 public:
  // Appends a narrow string one character at a time. A null pointer adds nothing. Characters past
  // the buffer's capacity are dropped by Put.
  Line& Add(const char* s) {
    while (s && *s) Put(*s++);
    return *this;
  }
  Line& Add16(const CHAR16* s, UINTN max = 4000) {
    if (!s) return Add("(null)");
    for (UINTN i = 0; i < max && s[i]; ++i) {
      CHAR16 c = s[i];
      if (c >= 0x20 && c < 0x7F) {
        Put(char(c));
      } else {
        Add("\\u");
        Hex(c, 4);
      }
    }
    return *this;
  }
  // Non-printable bytes become '?'. The copy stops at the terminator, after `max` bytes, or at
  // once for a null pointer.
  Line& Ascii(const CHAR8* s, UINTN max = 256) {
    for (UINTN i = 0; s && i < max && s[i]; ++i) Put(s[i] >= 0x20 && s[i] < 0x7F ? s[i] : '?');
    return *this;
  }
  // The digits come out least significant first into `digits` and are then put back in reverse.
  // The do/while makes 0 print as "0". The 24 slots are more than the 20 digits of the largest
  // UINT64.
  Line& Dec(UINT64 v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) Put(digits[--n]);
    return *this;
  }
  // Writes exactly `width` hex digits, most significant nibble first. Higher bits are dropped, so
  // Hex(0x1234, 2) gives "34" and Hex(5, 4) gives "0005".
  Line& Hex(UINT64 v, int width) {
    for (int i = width - 1; i >= 0; --i) Put("0123456789abcdef"[(v >> (4 * i)) & 0xF]);
    return *this;
  }
  Line& Status(EFI_STATUS s);
  // Terminates the buffer in place. The pointer stays valid only until the next Add or Clear on
  // this line.
  const char* Text() {
    buffer_[length_] = 0;
    return buffer_;
  }
  void Clear() { length_ = 0; }

 private:
  // One byte is always kept free for the terminator that Text writes. Past 8191 characters, text
  // is silently cut off.
  void Put(char c) {
    if (length_ + 1 < sizeof buffer_) buffer_[length_++] = c;
  }
  char buffer_[8192];
  UINTN length_ = 0;
};

// Statuses by their UEFI names (the driver's own table), others in hex.
Line& Line::Status(EFI_STATUS s) {
  // A name from StatusName is used when there is one. Otherwise the value is printed as all 16 hex
  // digits.
  if (const CHAR8* name = StatusName(s)) return Add(reinterpret_cast<const char*>(name));
  Add("status-0x");
  return Hex(s, 16);
}

// Everything one run needs. RunConformance fills the table pointers. Locate fills the protocol
// pointers. `line` is the single answer line that Case hands out.
struct Context {
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE* st;
  EFI_BOOT_SERVICES* bs;
  EFI_RUNTIME_SERVICES* rt;
  ConformanceEmit emit;
  void* emitContext;
  EFI_HII_DATABASE_PROTOCOL* database;
  EFI_HII_STRING_PROTOCOL* string;
  EFI_HII_FONT_PROTOCOL* font;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing;
  EFI_HII_IMAGE_PROTOCOL* images;
  Line line;
};

// One context per run; callbacks without a context argument find it here.
Context* gContext;

// Passes the finished text to the caller's sink, then clears the line so the next Case starts
// empty.
void Emit(Line& line) {
  gContext->emit(gContext->emitContext, line.Text());
  line.Clear();
}

// Starts the answer line of a case.
Line& Case(const char* name) {
  // There is only one shared line. A caller must Emit the line it got before calling Case again,
  // or the earlier text is lost.
  Line& l = gContext->line;
  l.Clear();
  return l.Add(name).Add(": ");
}

// ---------------------------------------------------------------------------
// Small freestanding helpers

void Copy(void* to, const void* from, UINTN size) {
  // Copies byte by byte, so it needs nothing from the C library.
  auto* d = static_cast<UINT8*>(to);
  const auto* s = static_cast<const UINT8*>(from);
  for (UINTN i = 0; i < size; ++i) d[i] = s[i];
}

// Compares the 16 bytes in memory order, not field by field.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  const auto* x = reinterpret_cast<const UINT8*>(&a);
  const auto* y = reinterpret_cast<const UINT8*>(&b);
  for (int i = 0; i < 16; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// A null string counts as length 0.
UINTN Len16(const CHAR16* s) {
  UINTN n = 0;
  while (s && s[n]) ++n;
  return n;
}

// Exact, case-sensitive comparison. The loop stops at the first difference or at a's terminator,
// and the strings are equal only if b ends at the same place.
bool SameText16(const CHAR16* a, const CHAR16* b) {
  UINTN i = 0;
  for (; a[i] && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Folds only ASCII A to Z, which covers the hex digits and keywords of configuration strings.
CHAR16 Lower(CHAR16 c) {
  return c >= u'A' && c <= u'Z' ? CHAR16(c + 32) : c;
}

// Does text start with prefix (ASCII letters compared without case)?
bool StartsWithNoCase(const CHAR16* text, const CHAR16* prefix) {
  // A text shorter than the prefix fails at its terminator. An empty prefix always matches.
  for (UINTN i = 0; prefix[i]; ++i)
    if (!text[i] || Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Index of the first occurrence of needle in text, or -1.
INTN Find16(const CHAR16* text, const CHAR16* needle) {
  // Plain quadratic search. A mismatch at text's terminator stops the inner loop, so reads stay
  // within text. An empty text returns -1 even for an empty needle.
  for (UINTN i = 0; text[i]; ++i) {
    UINTN j = 0;
    while (needle[j] && text[i + j] == needle[j]) ++j;
    if (!needle[j]) return INTN(i);
  }
  return -1;
}

// A UCS-2 string under construction.
struct Text16 {
  // Room for 2047 characters plus the terminator.
  CHAR16 c[2048];
  UINTN n = 0;
  // Widens each byte without any conversion, so only ASCII input gives the intended characters.
  Text16& Add(const char* s) {
    while (*s) Put(CHAR16(UINT8(*s++)));
    return *this;
  }
  Text16& Add16(const CHAR16* s) {
    while (s && *s) Put(*s++);
    return *this;
  }
  // Same fixed-width rule as Line::Hex. AddConfigHeader relies on it to write every GUID and path
  // byte as exactly two digits.
  Text16& Hex(UINT64 v, int width) {
    for (int i = width - 1; i >= 0; --i) Put(CHAR16("0123456789abcdef"[(v >> (4 * i)) & 0xF]));
    return *this;
  }
  // Keeps the string terminated after every character. Characters past the capacity are dropped.
  void Put(CHAR16 ch) {
    if (n + 1 < sizeof c / sizeof c[0]) c[n++] = ch;
    c[n] = 0;
  }
  const CHAR16* Str() {
    c[n] = 0;
    return c;
  }
};

// Bytes under construction (packages, device paths, variable data).
struct Bytes {
  // A 2 KB build buffer. U8 ignores bytes past the end, so an oversized package comes out
  // truncated.
  UINT8 b[2048];
  UINTN n = 0;
  Bytes& U8(UINT8 v) {
    if (n < sizeof b) b[n++] = v;
    return *this;
  }
  // Multi-byte values are written little-endian, as HII packages, device paths and variable data
  // expect.
  Bytes& U16(UINT16 v) { return U8(UINT8(v)).U8(UINT8(v >> 8)); }
  Bytes& U32(UINT32 v) { return U16(UINT16(v)).U16(UINT16(v >> 16)); }
  // Writes the GUID's in-memory bytes, which is the form packages and device paths carry.
  Bytes& Guid(const EFI_GUID& g) {
    const auto* p = reinterpret_cast<const UINT8*>(&g);
    for (int i = 0; i < 16; ++i) U8(p[i]);
    return *this;
  }
  // Writes the characters plus the terminating NUL that the IFR store names need.
  Bytes& Ascii(const char* s) {
    while (*s) U8(UINT8(*s++));
    return U8(0);
  }
  // Writes each UCS-2 unit little-endian and then a 16-bit terminator.
  Bytes& Ucs2(const char16_t* s) {
    while (*s) U16(*s++);
    return U16(0);
  }
  // Overwrites four bytes at an earlier offset, little-endian, without moving `n`. It is used to
  // fill in lengths once they are known.
  void Patch32(UINTN at, UINT32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = UINT8(v >> (8 * i));
  }
};

// --- HII package building

// Starts a package; EndPackage fills in its length.
UINTN BeginPackage(Bytes& out, UINT8 type) {
  // A package header is one 32-bit word with the length in the low 24 bits and the type in the top
  // byte. Here the type goes in with a length of 0, to be patched later.
  UINTN at = out.n;
  out.U32(UINT32(type) << 24);
  return at;
}
void EndPackage(Bytes& out, UINTN at) {
  // Reads the type back from byte at+3 (the top byte of the little-endian word). The length counts
  // from the header to the current end. For example, a package that starts at 20 with n now 80
  // gets length 60.
  UINT32 type = UINT32(out.b[at + 3]) << 24;
  out.Patch32(at, type | UINT32(out.n - at));
}

// A package list header is the list GUID followed by a 32-bit total length, patched later at
// offset at+16.
UINTN BeginList(Bytes& out, const EFI_GUID& guid) {
  UINTN at = out.n;
  out.Guid(guid).U32(0);
  return at;
}
void EndList(Bytes& out, UINTN at) {
  // Every list ends with an END package, which is a header of 4 bytes and nothing else. The total
  // length includes that END package.
  out.U32(UINT32(EFI_HII_PACKAGE_END) << 24 | 4);  // the END package
  out.Patch32(at + 16, UINT32(out.n - at));
}

// A string package: language tag (primary;secondaries), language-name id 1,
// then the strings in id order.
void AddStringPackage(Bytes& out, const char* language, const char16_t* const* strings, int count) {
  // The fixed header is followed by the ASCII language tag and its NUL. The string blocks begin
  // right after, so HdrSize and StringInfoOffset are equal. For "en-US" both are
  // sizeof(EFI_HII_STRING_PACKAGE_HDR) + 6.
  UINTN at = BeginPackage(out, EFI_HII_PACKAGE_STRINGS);
  UINTN languageLength = 0;
  while (language[languageLength]) ++languageLength;
  UINT32 headerSize = UINT32(sizeof(EFI_HII_STRING_PACKAGE_HDR) + languageLength + 1);
  out.U32(headerSize).U32(headerSize);      // HdrSize, StringInfoOffset
  for (int i = 0; i < 16; ++i) out.U16(0);  // LanguageWindow
  // Strings get ids 1, 2, ... in array order, so strings[0] must be the language's display name.
  out.U16(1);                               // LanguageName: string 1
  out.Ascii(language);
  // Each string is one UCS-2 block. The block order fixes the ids, and no ids are skipped.
  for (int i = 0; i < count; ++i) {
    out.U8(EFI_HII_SIBT_STRING_UCS2);
    out.Ucs2(strings[i]);
  }
  out.U8(EFI_HII_SIBT_END);
  EndPackage(out, at);
}

// IFR opcodes: Op writes the header with a length EndOp fills in.
UINTN Op(Bytes& out, UINT8 opcode) {
  // An IFR opcode header is the opcode byte and a length byte. The length is left at 0 until
  // EndOp.
  UINTN at = out.n;
  out.U8(opcode).U8(0);
  return at;
}
void EndOp(Bytes& out, UINTN at, bool scope) {
  // The length sits in the low 7 bits and 0x80 marks an opening scope, so an opcode built here
  // must stay under 128 bytes.
  out.b[at + 1] = UINT8((out.n - at) | (scope ? 0x80 : 0));
}
void End(Bytes& out) {
  // Closes the innermost open scope: each EndOp(..., true) needs one matching End.
  EndOp(out, Op(out, 0x29), false);  // EFI_IFR_END
}

// ---------------------------------------------------------------------------
// The storages of the conformance form set

constexpr EFI_GUID kListGuid = {0x3f1c7a52, 0x0d4e, 0x4b8a, {0x9c, 0x61, 0x52, 0x7e, 0x0b, 0x93, 0xd4, 0x1a}};
// These GUIDs only have to differ from each other and from anything else in the database. They
// name the package lists, the storages, the drivers' vendor paths, the variable namespace and the
// event group.
constexpr EFI_GUID kNotifyListGuid = {0x8e2d4b17, 0x6a35, 0x4f0c, {0xa4, 0x9b, 0x13, 0xc8, 0x5d, 0x27, 0xe6, 0x40}};
constexpr EFI_GUID kStringListGuid = {0x51a9e3c4, 0x7b28, 0x4d6f, {0x8e, 0x0a, 0xc2, 0x35, 0x97, 0x4b, 0x1d, 0x6e}};
constexpr EFI_GUID kFormSetGuid = {0xc4b0e1d9, 0x2f63, 0x4a7e, {0xb5, 0x18, 0x6d, 0x40, 0x9a, 0x2c, 0x83, 0xf7}};
constexpr EFI_GUID kPlatformSetupClass = {0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};
constexpr EFI_GUID kBufferGuid = {0x2a7d5c90, 0x41e8, 0x4c3b, {0x9f, 0x02, 0x7b, 0x6e, 0xd1, 0x58, 0x34, 0xa9}};
constexpr EFI_GUID kNameValueGuid = {0x6b34e0f1, 0x9c57, 0x4e2d, {0x83, 0xa6, 0x0f, 0x41, 0xb7, 0x2c, 0x95, 0xd8}};
// Used twice: as the EFI variable store's GUID in the form, and as the vendor GUID of the real
// variable read by EmitEfiStoreVariable.
constexpr EFI_GUID kEfiStoreGuid = {0xd09a6e43, 0x15bc, 0x4f71, {0xa2, 0x8d, 0x64, 0xf3, 0x09, 0xe5, 0xb1, 0x27}};
constexpr EFI_GUID kUnusedGuid = {0x7e5f2b08, 0xa3c6, 0x4d19, {0xbe, 0x74, 0x2d, 0x81, 0x6a, 0xf0, 0x4c, 0x93}};
constexpr EFI_GUID kDriverPathGuid = {0x94c2f6a1, 0x3d70, 0x4b5e, {0x81, 0xcf, 0x5a, 0x0e, 0x27, 0xb9, 0x63, 0xd4}};
constexpr EFI_GUID kNotifyPathGuid = {0x1b8e7d35, 0xc942, 0x4a06, {0x97, 0x3f, 0xe8, 0x52, 0x0c, 0x6d, 0xa1, 0xb4}};
constexpr EFI_GUID kVariableGuid = {0xe3d17c5a, 0x6f29, 0x48b4, {0x8d, 0x35, 0x49, 0xa0, 0x7e, 0x12, 0xcb, 0x86}};
constexpr EFI_GUID kImageListGuid = {0xa7c3e9f2, 0x5b16, 0x4d80, {0x9e, 0x4c, 0x28, 0xf1, 0x6d, 0xb3, 0x07, 0x5a}};
constexpr EFI_GUID kEventGroupGuid = {0x5f0a9c2e, 0x8d14, 0x4e73, {0xb6, 0xd9, 0x31, 0x7c, 0x48, 0xe5, 0x02, 0xaf}};

// Must match the ASCII names in the VARSTORE opcodes of AddFormPackage, because configuration
// headers carry the NAME built from these.
constexpr char16_t kBufferName[] = u"BufStore";
constexpr char16_t kEfiStoreName[] = u"EfiStore";
constexpr char16_t kUnusedName[] = u"Unused";

// Builds 24 bytes: a 20-byte vendor node (4-byte header plus the GUID) and a 4-byte end node. The
// driver path arrays are 24 bytes to hold exactly this.
void AddVendorPath(Bytes& out, const EFI_GUID& guid) {
  out.U8(HARDWARE_DEVICE_PATH).U8(HW_VENDOR_DP).U16(20).Guid(guid);
  out.U8(END_DEVICE_PATH_TYPE).U8(END_ENTIRE_DEVICE_PATH_SUBTYPE).U16(4);
}

// The form set: a buffer store (4 bytes: a 1-byte question at 0, a 2-byte
// question at 2), a name/value store (one 2-byte question named "Speed"), an
// EFI variable store (a 1-byte question at 0) and a buffer store no question
// uses; every question has a standard default.
void AddFormPackage(Bytes& out, bool withStores) {
  // The whole form set is one package. EndPackage at the end patches its length after all the
  // opcodes are written.
  UINTN package = BeginPackage(out, EFI_HII_PACKAGE_FORMS);
  // The form set carries its GUID, title string 1, help string 1, a class-GUID count of 1 and the
  // class GUID. It opens a scope closed by the last End.
  UINTN formSet = Op(out, 0x0E);                                         // EFI_IFR_FORM_SET
  out.Guid(kFormSetGuid).U16(1).U16(1).U8(1).Guid(kPlatformSetupClass);  // title, help, one class GUID
  EndOp(out, formSet, true);
  // Both string references use id 1, which the string packages here always hold.
  UINTN op = Op(out, 0x5C);  // EFI_IFR_DEFAULTSTORE: name 1, standard defaults (id 0)
  out.U16(1).U16(0);
  EndOp(out, op, false);
  // Without stores the package holds only the default store and an empty form. The notification
  // cases use this, since they care only that a forms package exists.
  if (withStores) {
    // Buffer store id 1, 4 bytes, which matches gDriver.buffer.
    op = Op(out, 0x24);  // EFI_IFR_VARSTORE: id 1, 4 bytes
    out.Guid(kBufferGuid).U16(1).U16(4).Ascii("BufStore");
    EndOp(out, op, false);
    // The name/value store has no size or name of its own. Its questions name their values by
    // string id.
    op = Op(out, 0x25);  // EFI_IFR_VARSTORE_NAME_VALUE: id 2
    out.U16(2).Guid(kNameValueGuid);
    EndOp(out, op, false);
    // The EFI variable store declares NV|BS and 1 byte. The variable that RoutingCases creates
    // uses the same attributes.
    op = Op(out, 0x26);  // EFI_IFR_VARSTORE_EFI: id 3, NV|BS, 1 byte
    out.U16(3)
        .Guid(kEfiStoreGuid)
        .U32(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
        .U16(1)
        .Ascii("EfiStore");
    EndOp(out, op, false);
    // Declared but never used by a question. routing.unused.extract-header-only asks for it.
    op = Op(out, 0x24);  // EFI_IFR_VARSTORE: id 4, 8 bytes, no question uses it
    out.Guid(kUnusedGuid).U16(4).U16(8).Ascii("Unused");
    EndOp(out, op, false);
  }
  // Form id 1 with title string 1. It opens a scope that holds the numeric questions.
  UINTN form = Op(out, 0x01);  // EFI_IFR_FORM: id 1, title 1
  out.U16(1).U16(1);
  EndOp(out, form, true);
  if (withStores) {
    // `info` is a byte offset for the buffer and EFI stores. For the name/value store it is a
    // string id: question 3's info 2 is string 2, "Speed", in RoutingCases' string package.
    struct Question {
      UINT16 id, store, info;  // info: offset, or the string id of the name
      UINT8 width;             // 1 or 2 bytes
      UINT16 defaultValue;
    };
    // The questions are: 1 is a byte at offset 0 of the buffer store, default 5. 2 is a word at
    // offset 2, default 0x1234. 3 is "Speed" in the name/value store, default 7. 4 is a byte at
    // offset 0 of the EFI store, default 9.
    const Question questions[] = {{1, 1, 0, 1, 5}, {2, 1, 2, 2, 0x1234}, {3, 2, 2, 2, 7}, {4, 3, 0, 1, 9}};
    for (const Question& q : questions) {
      UINTN numeric = Op(out, 0x07);                               // EFI_IFR_NUMERIC
      // After the question header comes the question-flags byte (0). The next byte written is the
      // numeric flags, whose size field is 0 for 8-bit and 1 for 16-bit values.
      out.U16(1).U16(1).U16(q.id).U16(q.store).U16(q.info).U8(0);  // prompt, help, question id, store, info, flags
      if (q.width == 1) {
        out.U8(0).U8(0).U8(0xFF).U8(1);  // 1-byte value: min, max, step
      } else {
        out.U8(1).U16(0).U16(0xFFFF).U16(1);  // 2-byte value
      }
      // The numeric question opens a scope, so the DEFAULT opcode nests inside it until End closes
      // it.
      EndOp(out, numeric, true);
      UINTN def = Op(out, 0x5B);  // EFI_IFR_DEFAULT: standard defaults
      // Default id 0 ties the value to the standard default store declared above. Then come the
      // value type and the value in the question's width.
      out.U16(0);
      if (q.width == 1) {
        out.U8(0).U8(UINT8(q.defaultValue));  // EFI_IFR_TYPE_NUM_SIZE_8
      } else {
        out.U8(1).U16(q.defaultValue);  // EFI_IFR_TYPE_NUM_SIZE_16
      }
      EndOp(out, def, false);
      End(out);  // numeric
    }
  }
  End(out);  // form
  End(out);  // form set
  EndPackage(out, package);
}

// The header of a configuration string for a storage of the conformance
// driver: GUID and PATH as lower-case hex of their bytes, NAME as 4 hex
// digits per character.
void AddConfigHeader(Text16& t, const EFI_GUID& guid, const char16_t* name, const EFI_GUID& pathGuid) {
  // GUID and PATH are the raw bytes in two hex digits each, and NAME is four digits per character.
  // "BufStore" starts "00420075", the GUID part is the 32 characters at positions 5 to 36, and a
  // null name leaves NAME empty.
  t.Add("GUID=");
  const auto* g = reinterpret_cast<const UINT8*>(&guid);
  for (int i = 0; i < 16; ++i) t.Hex(g[i], 2);
  t.Add("&NAME=");
  for (const char16_t* c = name; c && *c; ++c) t.Hex(*c, 4);
  t.Add("&PATH=");
  Bytes path;
  AddVendorPath(path, pathGuid);
  // The 24-byte vendor path becomes 48 hex digits. It must match the path installed on the driver
  // handle for routing to reach the driver.
  for (UINTN i = 0; i < path.n; ++i) t.Hex(path.b[i], 2);
}

// ---------------------------------------------------------------------------
// The conformance driver: a handle with a device path and
// EFI_HII_CONFIG_ACCESS_PROTOCOL that answers for the buffer store and the
// name/value store, and writes each call into a log.

struct ConformanceDriver {
  // The function table installed on the handle. The driver functions ignore the `This` pointer
  // they receive and work on gDriver directly.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access;
  EFI_HANDLE handle;
  // The device path interface installed on the handle. It lives here because the installed pointer
  // must stay valid until uninstall.
  UINT8 path[24];
  UINT8 buffer[4];
  UINT16 speed;
  // Up to 8 logged calls per case. EmitDriverLog empties the log.
  Line log[8];
  int logCount;
};
ConformanceDriver gDriver;

// Calls beyond the eighth are dropped without notice.
void DriverLog(const char* what, const CHAR16* text) {
  if (gDriver.logCount >= 8) return;
  Line& l = gDriver.log[gDriver.logCount++];
  l.Clear();
  l.Add(what).Add(" ").Add16(text);
}

// Emits the driver calls the last case caused, one line each.
void EmitDriverLog(const char* caseName) {
  // Each call is emitted on its own line under the case's name, then the log resets for the next
  // case.
  for (int i = 0; i < gDriver.logCount; ++i) {
    Line& l = Case(caseName);
    l.Add("driver ").Add(gDriver.log[i].Text());
    Emit(l);
  }
  gDriver.logCount = 0;
}

// Checks only the GUID= part, with case ignored, so upper-case GUID digits still match. NAME and
// PATH are not examined.
bool IsStore(const CHAR16* config, const EFI_GUID& guid) {
  Text16 prefix;
  prefix.Add("GUID=");
  const auto* g = reinterpret_cast<const UINT8*>(&guid);
  for (int i = 0; i < 16; ++i) prefix.Hex(g[i], 2);
  return StartsWithNoCase(config, prefix.Str());
}

// Uses boot-services pool because the routing protocol's callers release results with FreePool.
// Returns null when allocation fails.
EFI_STRING PoolCopy(const CHAR16* s) {
  UINTN size = (Len16(s) + 1) * sizeof(CHAR16);
  void* p = nullptr;
  if (EFI_ERROR(gContext->bs->AllocatePool(EfiBootServicesData, size, &p))) return nullptr;
  Copy(p, s, size);
  return static_cast<EFI_STRING>(p);
}

// Answers requests for the buffer store and the name/value store. The buffer store is delegated to
// the routing protocol's BlockToConfig, while name/value results are built by hand.
EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* request, EFI_STRING* progress,
                                EFI_STRING* results) {
  // The call is logged before the parameters are checked, so rejected calls also show in the case
  // output.
  DriverLog("extract", request ? request : u"(null)");
  if (!progress || !results) return EFI_INVALID_PARAMETER;
  *progress = const_cast<EFI_STRING>(request);
  Text16 out;
  // A null request means everything: both stores, joined by '&'.
  if (!request) {
    // Everything the driver keeps: the buffer store, then the name/value store.
    AddConfigHeader(out, kBufferGuid, kBufferName, kDriverPathGuid);
    out.Add("&OFFSET=0&WIDTH=4&VALUE=");
    // The bytes go out from the highest offset down, so 11 22 33 44 prints as 44332211.
    for (int i = 3; i >= 0; --i) out.Hex(gDriver.buffer[i], 2);
    out.Add("&");
    AddConfigHeader(out, kNameValueGuid, nullptr, kDriverPathGuid);
    out.Add("&Speed=").Hex(gDriver.speed, 4);
    *results = PoolCopy(out.Str());
    return *results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  // A header-only request gets the whole 4-byte range added. Progress jumps to the end only when
  // BlockToConfig succeeds.
  if (IsStore(request, kBufferGuid)) {
    Text16 full;
    full.Add16(request);
    if (Find16(request, u"&OFFSET=") < 0) full.Add("&OFFSET=0&WIDTH=4");
    EFI_STRING blockProgress = nullptr;
    EFI_STATUS s = gContext->routing->BlockToConfig(gContext->routing, full.Str(), gDriver.buffer,
                                                    sizeof gDriver.buffer, results, &blockProgress);
    if (!EFI_ERROR(s)) *progress = const_cast<EFI_STRING>(request) + Len16(request);
    return s;
  }
  if (IsStore(request, kNameValueGuid)) {
    // The header ends at the first '&' after "&PATH=". For a header followed by "&Speed", `names`
    // points at "&Speed".
    INTN path = Find16(request, u"&PATH=");
    if (path < 0) return EFI_INVALID_PARAMETER;
    INTN body = Find16(request + path + 1, u"&");
    UINTN headerEnd = body < 0 ? Len16(request) : UINTN(path + 1 + body);
    for (UINTN i = 0; i < headerEnd; ++i) out.Put(request[i]);
    const CHAR16* names = request + headerEnd;
    // No names means every name, and exactly "&Speed" means that one. Anything else is
    // EFI_NOT_FOUND with progress at the first unknown name.
    if (!*names) {
      out.Add("&Speed=").Hex(gDriver.speed, 4);
    } else if (SameText16(names, u"&Speed")) {
      out.Add("&Speed=").Hex(gDriver.speed, 4);
    } else {
      *progress = const_cast<EFI_STRING>(names);
      return EFI_NOT_FOUND;
    }
    *results = PoolCopy(out.Str());
    *progress = const_cast<EFI_STRING>(request) + Len16(request);
    return *results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

// Applies a configuration: buffer-store values go through ConfigToBlock into gDriver.buffer, and
// name/value input updates gDriver.speed.
EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* config, EFI_STRING* progress) {
  DriverLog("route", config);
  if (!config || !progress) return EFI_INVALID_PARAMETER;
  *progress = const_cast<EFI_STRING>(config);
  if (IsStore(config, kBufferGuid)) {
    UINTN size = sizeof gDriver.buffer;
    // ConfigToBlock sets progress itself, so its position is reported unchanged.
    EFI_STATUS s = gContext->routing->ConfigToBlock(gContext->routing, config, gDriver.buffer, &size, progress);
    return s;
  }
  if (IsStore(config, kNameValueGuid)) {
    // Reads hex digits after "&Speed=" (7 characters) up to '&' or the end, keeping the low 16
    // bits. For example, "0009" gives 9.
    INTN at = Find16(config, u"&Speed=");
    if (at < 0) return EFI_NOT_FOUND;
    UINT16 v = 0;
    for (const CHAR16* c = config + at + 7; *c && *c != u'&'; ++c) {
      CHAR16 d = Lower(*c);
      v = UINT16(v << 4 | (d >= u'a' ? d - u'a' + 10 : d - u'0'));
    }
    gDriver.speed = v;
    *progress = const_cast<EFI_STRING>(config) + Len16(config);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The browser callback is part of the protocol, but no case calls it.
EFI_STATUS EFIAPI DriverCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                 EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

// Where progress points: "end", "null", "start" or "@<index>".
void AddProgress(Line& l, const CHAR16* text, const CHAR16* progress) {
  // "end" means progress sits on the terminator, "@n" means n characters in (so the start prints
  // as @0), and "outside" means anywhere beyond the string.
  l.Add(" progress=");
  if (!progress) {
    l.Add("null");
  } else if (progress == text + Len16(text)) {
    l.Add("end");
  } else if (progress >= text && progress < text + Len16(text)) {
    l.Add("@").Dec(UINT64(progress - text));
  } else {
    l.Add("outside");
  }
}

// Sends the request through the routing protocol. It prints status, progress and (on success)
// results, frees the results, then emits the driver calls the request caused.
void Extract(const char* name, const CHAR16* request) {
  EFI_STRING progress = nullptr;
  EFI_STRING results = nullptr;
  EFI_STATUS s = gContext->routing->ExtractConfig(gContext->routing, request, &progress, &results);
  Line& l = Case(name);
  l.Status(s);
  AddProgress(l, request, progress);
  if (!EFI_ERROR(s)) l.Add(" results=").Add16(results);
  Emit(l);
  if (!EFI_ERROR(s) && results) gContext->bs->FreePool(results);
  EmitDriverLog(name);
}

// Like Extract for RouteConfig, which has no results to print.
void Route(const char* name, const CHAR16* config) {
  EFI_STRING progress = nullptr;
  EFI_STATUS s = gContext->routing->RouteConfig(gContext->routing, config, &progress);
  Line& l = Case(name);
  l.Status(s);
  AddProgress(l, config, progress);
  Emit(l);
  EmitDriverLog(name);
}

// Reads at most 8 bytes. Only the low byte of the attributes is printed, which holds NV, BS and
// RT.
void EmitEfiStoreVariable(const char* name) {
  UINT8 data[8];
  UINTN size = sizeof data;
  UINT32 attributes = 0;
  EFI_STATUS s = gContext->rt->GetVariable(const_cast<CHAR16*>(kEfiStoreName), const_cast<EFI_GUID*>(&kEfiStoreGuid),
                                           &attributes, &size, data);
  Line& l = Case(name);
  l.Status(s);
  if (!EFI_ERROR(s)) {
    l.Add(" attributes=").Hex(attributes, 2).Add(" data=");
    for (UINTN i = 0; i < size; ++i) l.Hex(data[i], 2);
  }
  Emit(l);
}

// BlockToConfig and ConfigToBlock on the buffer store's header (no driver
// involved): the answers, where progress stops, the sizes reported.
void BlockConversionCases() {
  // Eight known bytes, so each converted VALUE can be matched to its offset.
  Context& c = *gContext;
  const UINT8 block[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xA7, 0xB8};
  struct ToConfig {
    const char* name;
    const char* body;
  };
  // Each body is added to the buffer store's header. past-the-block asks for bytes 7 and 8 of an
  // 8-byte block, and header-only asks with no body at all.
  const ToConfig toConfig[] = {
      {"convert.block-to-config", "&OFFSET=0&WIDTH=2&OFFSET=6&WIDTH=2"},
      {"convert.block-to-config.width-zero", "&OFFSET=0&WIDTH=0"},
      {"convert.block-to-config.no-width", "&OFFSET=0&WIDTH=1&OFFSET=2"},
      {"convert.block-to-config.past-the-block", "&OFFSET=7&WIDTH=2"},
      {"convert.block-to-config.value-in-request", "&OFFSET=0&WIDTH=1&VALUE=00"},
      {"convert.block-to-config.header-only", ""},
  };
  for (const ToConfig& tc : toConfig) {
    Text16 t;
    AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
    t.Add(tc.body);
    EFI_STRING config = nullptr;
    EFI_STRING progress = nullptr;
    EFI_STATUS s = c.routing->BlockToConfig(c.routing, t.Str(), block, sizeof block, &config, &progress);
    Line& l = Case(tc.name).Status(s);
    AddProgress(l, t.Str(), progress);
    if (!EFI_ERROR(s) && config) {
      // Only the part from the first "&OFFSET" is printed, leaving out the long hex header.
      INTN body = Find16(config, u"&OFFSET");
      l.Add(" body=").Add16(body >= 0 ? config + body : u"");
      c.bs->FreePool(config);
    }
    Emit(l);
  }
  struct ToBlock {
    const char* name;
    const char* body;
    UINTN size;
  };
  // too-small needs bytes 6 to 9 of an 8-byte block. long-value has 3 hex digits for a 1-byte
  // width. name-value has no OFFSET at all.
  const ToBlock toBlock[] = {
      {"convert.config-to-block", "&OFFSET=1&WIDTH=2&VALUE=beef", 8},
      {"convert.config-to-block.too-small", "&OFFSET=6&WIDTH=4&VALUE=01020304", 8},
      {"convert.config-to-block.long-value", "&OFFSET=0&WIDTH=1&VALUE=123", 8},
      {"convert.config-to-block.missing-value", "&OFFSET=0&WIDTH=1", 8},
      {"convert.config-to-block.name-value", "&Speed=0005", 8},
  };
  for (const ToBlock& tb : toBlock) {
    Text16 t;
    AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
    t.Add(tb.body);
    // The block starts zeroed, so any byte ConfigToBlock left alone prints as 00.
    UINT8 out[8] = {};
    UINTN size = tb.size;
    EFI_STRING progress = nullptr;
    EFI_STATUS s = c.routing->ConfigToBlock(c.routing, t.Str(), out, &size, &progress);
    Line& l = Case(tb.name).Status(s);
    AddProgress(l, t.Str(), progress);
    l.Add(" size=").Dec(size).Add(" block=");
    for (UINT8 b : out) l.Hex(b, 2);
    Emit(l);
  }
  // GetAltConfig picks one configuration out of a response with defaults.
  Text16 response;
  AddConfigHeader(response, kBufferGuid, kBufferName, kDriverPathGuid);
  response.Add("&OFFSET=0&WIDTH=1&VALUE=01&");
  AddConfigHeader(response, kBufferGuid, kBufferName, kDriverPathGuid);
  response.Add("&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=05&");
  AddConfigHeader(response, kBufferGuid, kBufferName, kDriverPathGuid);
  response.Add("&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=7f");
  Bytes path;
  AddVendorPath(path, kDriverPathGuid);
  struct Alt {
    const char* name;
    bool withId;
    UINT16 id;
  };
  const Alt alts[] = {{"convert.get-alt-config.current", false, 0},
                      {"convert.get-alt-config.standard", true, 0},
                      {"convert.get-alt-config.manufacturing", true, 1},
                      {"convert.get-alt-config.missing", true, 2}};
  for (const Alt& a : alts) {
    EFI_STRING out = nullptr;
    UINT16 id = a.id;
    EFI_STATUS s =
        c.routing->GetAltConfig(c.routing, response.Str(), &kBufferGuid, kBufferName,
                                reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.b), a.withId ? &id : nullptr, &out);
    Line& l = Case(a.name).Status(s);
    if (!EFI_ERROR(s) && out) {
      // Skips the header by finding "&PATH=" and then the '&' after it. The rest, including any
      // ALTCFG, is printed.
      INTN body = Find16(out, u"&PATH=");
      INTN rest = body >= 0 ? Find16(out + body + 1, u"&") : -1;
      l.Add(" body=").Add16(rest >= 0 ? out + body + 1 + rest : u"");
      c.bs->FreePool(out);
    }
    Emit(l);
  }
}

void RoutingCases() {
  Context& c = *gContext;
  // The initializer is positional: ExtractConfig, RouteConfig, Callback.
  gDriver.access = {DriverExtract, DriverRoute, DriverCallback};
  // Known starting values, so extract results show 44332211 and Speed=0003 until a route changes
  // them.
  gDriver.buffer[0] = 0x11;
  gDriver.buffer[1] = 0x22;
  gDriver.buffer[2] = 0x33;
  gDriver.buffer[3] = 0x44;
  gDriver.speed = 3;
  Bytes path;
  AddVendorPath(path, kDriverPathGuid);
  // The interface pointer is gDriver.path, since the local Bytes ends with this function.
  Copy(gDriver.path, path.b, path.n);
  gDriver.handle = nullptr;
  EFI_STATUS s =
      c.bs->InstallMultipleProtocolInterfaces(&gDriver.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, gDriver.path,
                                              &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gDriver.access, nullptr);
  Line& l = Case("routing.driver-installed");
  Emit(l.Status(s));
  // Without the driver none of the routing cases can run.
  if (EFI_ERROR(s)) return;

  // Being static, the buffer must be reset with n = 0 on each call.
  static Bytes list;
  list.n = 0;
  UINTN at = BeginList(list, kListGuid);
  // String 1 is the language name, and string 2 "Speed" names question 3 in the name/value store.
  const char16_t* const strings[] = {u"English", u"Speed"};
  AddStringPackage(list, "en-US", strings, 2);
  AddFormPackage(list, true);
  EndList(list, at);
  EFI_HII_HANDLE hii = nullptr;
  // The list is tied to the driver handle, whose device path is what the PATH in each header
  // refers to.
  s = c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.b), gDriver.handle,
                                 &hii);
  Emit(Case("routing.list-added").Status(s));
  // Undoes the installation so no handle is left behind after a failure.
  if (EFI_ERROR(s)) {
    c.bs->UninstallMultipleProtocolInterfaces(gDriver.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, gDriver.path,
                                              &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gDriver.access, nullptr);
    return;
  }
  // Drops any driver calls made while the list was being added, so the first case's log holds only
  // its own calls.
  gDriver.logCount = 0;

  Text16 t;
  // Buffer store: a whole request, a header only, an upper-case header.
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  t.Add("&OFFSET=0&WIDTH=4");
  Extract("routing.buffer.extract-request", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  Extract("routing.buffer.extract-header-only", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  t.Add("&OFFSET=2&WIDTH=2");
  Extract("routing.buffer.extract-one-question", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  t.Add("&OFFSET=2&WIDTH=2");
  // Positions 5 to 36 are the 32 GUID digits right after "GUID=". Only a to f change, and digits
  // stay as they are.
  for (UINTN i = 5; i < 37; ++i) {
    if (t.c[i] >= u'a' && t.c[i] <= u'f') t.c[i] = CHAR16(t.c[i] - 32);  // GUID digits upper case
  }
  Extract("routing.buffer.extract-uppercase-guid", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  // WIDTH without "=", so the request body cannot be parsed.
  t.Add("&OFFSET=0&WIDTH");
  Extract("routing.buffer.extract-malformed-body", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  // Writes 0xbeef over offsets 0 and 1. extract-after-route then shows whether the driver's buffer
  // changed.
  t.Add("&OFFSET=0&WIDTH=2&VALUE=beef");
  Route("routing.buffer.route", t.Str());
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  t.Add("&OFFSET=0&WIDTH=4");
  Extract("routing.buffer.extract-after-route", t.Str());

  // Name/value store.
  t.n = 0;
  AddConfigHeader(t, kNameValueGuid, nullptr, kDriverPathGuid);
  Extract("routing.namevalue.extract-header-only", t.Str());
  t.n = 0;
  AddConfigHeader(t, kNameValueGuid, nullptr, kDriverPathGuid);
  t.Add("&Speed");
  Extract("routing.namevalue.extract-name", t.Str());
  t.n = 0;
  AddConfigHeader(t, kNameValueGuid, nullptr, kDriverPathGuid);
  t.Add("&Speed=0009");
  Route("routing.namevalue.route", t.Str());

  // EFI variable store: missing variable, then present.
  c.rt->SetVariable(const_cast<CHAR16*>(kEfiStoreName), const_cast<EFI_GUID*>(&kEfiStoreGuid), 0, 0, nullptr);
  t.n = 0;
  AddConfigHeader(t, kEfiStoreGuid, kEfiStoreName, kDriverPathGuid);
  Extract("routing.efistore.extract-missing", t.Str());
  // `t` is not reset: the body is added to the header from the extract just before.
  t.Add("&OFFSET=0&WIDTH=1&VALUE=2a");
  Route("routing.efistore.route-missing", t.Str());
  EmitEfiStoreVariable("routing.efistore.variable-after-route-missing");
  UINT8 value = 0x17;
  // One byte 0x17 with the attributes the EFI varstore declares.
  s = c.rt->SetVariable(const_cast<CHAR16*>(kEfiStoreName), const_cast<EFI_GUID*>(&kEfiStoreGuid),
                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &value);
  Emit(Case("routing.efistore.variable-created").Status(s));
  t.n = 0;
  AddConfigHeader(t, kEfiStoreGuid, kEfiStoreName, kDriverPathGuid);
  Extract("routing.efistore.extract-header-only", t.Str());
  t.Add("&OFFSET=0&WIDTH=1&VALUE=2a");
  Route("routing.efistore.route", t.Str());
  EmitEfiStoreVariable("routing.efistore.variable-after-route");
  // Deleted again, so a later run starts from the same state.
  c.rt->SetVariable(const_cast<CHAR16*>(kEfiStoreName), const_cast<EFI_GUID*>(&kEfiStoreGuid), 0, 0, nullptr);

  // A store no question uses, and one no form declares.
  t.n = 0;
  AddConfigHeader(t, kUnusedGuid, kUnusedName, kDriverPathGuid);
  Extract("routing.unused.extract-header-only", t.Str());
  t.n = 0;
  // kVariableGuid "Nowhere" is declared by no form, in contrast to the unused store that the form
  // declares.
  AddConfigHeader(t, kVariableGuid, u"Nowhere", kDriverPathGuid);
  Extract("routing.undeclared.extract-header-only", t.Str());

  // Two requests at once: the second fails.
  t.n = 0;
  AddConfigHeader(t, kBufferGuid, kBufferName, kDriverPathGuid);
  // Two configuration requests are joined by '&'. The second names the undeclared store.
  t.Add("&OFFSET=0&WIDTH=1&");
  AddConfigHeader(t, kVariableGuid, u"Nowhere", kDriverPathGuid);
  t.Add("&OFFSET=0&WIDTH=1");
  Extract("routing.multi.second-fails", t.Str());

  // ExportConfig: other drivers' storages come too; report only ours.
  EFI_STRING all = nullptr;
  // Cleared so that only the calls ExportConfig makes get emitted.
  gDriver.logCount = 0;
  s = c.routing->ExportConfig(c.routing, &all);
  Line& e = Case("routing.export");
  e.Status(s);
  if (!EFI_ERROR(s) && all) {
    Text16 want;
    AddConfigHeader(want, kBufferGuid, kBufferName, kDriverPathGuid);
    // Only presence is reported, because the export also holds every other driver's storages and
    // its length and order are unknown.
    e.Add(" buffer-store=").Add(Find16(all, want.Str()) >= 0 ? "yes" : "no");
    want.n = 0;
    AddConfigHeader(want, kNameValueGuid, nullptr, kDriverPathGuid);
    e.Add(" namevalue-store=").Add(Find16(all, want.Str()) >= 0 ? "yes" : "no");
    c.bs->FreePool(all);
  }
  Emit(e);
  EmitDriverLog("routing.export");

  // The list is removed before the driver, the reverse of the order they were added in.
  s = c.database->RemovePackageList(c.database, hii);
  Emit(Case("routing.list-removed").Status(s));
  s = c.bs->UninstallMultipleProtocolInterfaces(gDriver.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, gDriver.path,
                                                &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gDriver.access, nullptr);
  Emit(Case("routing.driver-removed").Status(s));
}

// ---------------------------------------------------------------------------
// Package notifications

struct NotifyLog {
  // Up to 24 notification lines. `calledBack` makes only the first notification call into the
  // database.
  Line lines[24];
  int count;
  bool calledBack;
};
NotifyLog gNotify;

// "?" covers values outside the four kinds, which show up only if a kind arrives that was not
// registered.
const char* KindName(EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  switch (kind) {
    case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
      return "new";
    case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
      return "remove";
    case EFI_HII_DATABASE_NOTIFY_EXPORT_PACK:
      return "export";
    case EFI_HII_DATABASE_NOTIFY_ADD_PACK:
      return "add";
    default:
      return "?";
  }
}

EFI_STATUS RecordNotify(const char* who, UINT8 type, EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  // Raising to TPL_HIGH_LEVEL returns the current TPL, and the level is restored at once. It is
  // the TPL the notification runs at, printed as tpl=.
  EFI_TPL tpl = gContext->bs->RaiseTPL(TPL_HIGH_LEVEL);
  gContext->bs->RestoreTPL(tpl);
  if (gNotify.count >= 24) return EFI_SUCCESS;
  Line& l = gNotify.lines[gNotify.count++];
  l.Clear();
  l.Add(who).Add(" ").Add(KindName(kind)).Add(" type=").Dec(type).Add(" tpl=").Dec(tpl);
  if (!gNotify.calledBack) {
    // The first notification calls back into the database.
    gNotify.calledBack = true;
    UINTN length = 0;
    // A zero length with a null buffer only asks for the size. The status shows how the database
    // answers a call made from inside its own notification.
    EFI_STATUS s =
        gContext->database->ListPackageLists(gContext->database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, nullptr);
    l.Add(" list-from-inside=").Status(s);
  }
  return EFI_SUCCESS;
}

// There is one function per registration, so each line names which registration fired.
EFI_STATUS EFIAPI NotifyFormsNew(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                 EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("forms-new", type, kind);
}
EFI_STATUS EFIAPI NotifyFormsRemove(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                    EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("forms-remove", type, kind);
}
EFI_STATUS EFIAPI NotifyStringsAdd(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                   EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("strings-add", type, kind);
}
EFI_STATUS EFIAPI NotifyStringsRemove(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                      EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("strings-remove", type, kind);
}
EFI_STATUS EFIAPI NotifyFormsAdd(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                 EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("forms-add", type, kind);
}
EFI_STATUS EFIAPI NotifyStringsNew(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                   EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("strings-new", type, kind);
}
EFI_STATUS EFIAPI NotifyPathNew(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("path-new", type, kind);
}
EFI_STATUS EFIAPI NotifyPathRemove(UINT8 type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                   EFI_HII_DATABASE_NOTIFY_TYPE kind) {
  return RecordNotify("path-remove", type, kind);
}

void EmitNotifyLog(const char* name) {
  // "none" is printed when nothing fired. The log is then reset for the next case.
  if (gNotify.count == 0) Emit(Case(name).Add("none"));
  for (int i = 0; i < gNotify.count; ++i) Emit(Case(name).Add(gNotify.lines[i].Text()));
  gNotify.count = 0;
}

void NotificationCases() {
  Context& c = *gContext;
  struct Registration {
    UINT8 type;
    EFI_HII_DATABASE_NOTIFY fn;
    EFI_HII_DATABASE_NOTIFY_TYPE kind;
    EFI_HANDLE handle;
  };
  // Each entry registers one package type and one kind. RegisterPackageNotify fills `handle`,
  // which the unregister loop uses.
  Registration regs[] = {
      {EFI_HII_PACKAGE_FORMS, NotifyFormsNew, EFI_HII_DATABASE_NOTIFY_NEW_PACK, nullptr},
      {EFI_HII_PACKAGE_FORMS, NotifyFormsRemove, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, nullptr},
      {EFI_HII_PACKAGE_STRINGS, NotifyStringsAdd, EFI_HII_DATABASE_NOTIFY_ADD_PACK, nullptr},
      {EFI_HII_PACKAGE_STRINGS, NotifyStringsNew, EFI_HII_DATABASE_NOTIFY_NEW_PACK, nullptr},
      {EFI_HII_PACKAGE_DEVICE_PATH, NotifyPathNew, EFI_HII_DATABASE_NOTIFY_NEW_PACK, nullptr},
      {EFI_HII_PACKAGE_DEVICE_PATH, NotifyPathRemove, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, nullptr},
      {EFI_HII_PACKAGE_STRINGS, NotifyStringsRemove, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, nullptr},
      {EFI_HII_PACKAGE_FORMS, NotifyFormsAdd, EFI_HII_DATABASE_NOTIFY_ADD_PACK, nullptr},
  };
  // One line holds the status of every registration in table order, then the two-kinds result.
  Line& r = Case("notify.register");
  for (Registration& reg : regs) {
    EFI_STATUS s = c.database->RegisterPackageNotify(c.database, reg.type, nullptr, reg.fn, reg.kind, &reg.handle);
    r.Status(s).Add(" ");
  }
  EFI_HANDLE twoKinds = nullptr;
  // Asks for two notify kinds ORed in one registration. It is unregistered only if it was
  // accepted.
  EFI_STATUS s =
      c.database->RegisterPackageNotify(c.database, EFI_HII_PACKAGE_FORMS, nullptr, NotifyFormsNew,
                                        EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK, &twoKinds);
  r.Add("two-kinds=").Status(s);
  Emit(r);
  if (!EFI_ERROR(s)) c.database->UnregisterPackageNotify(c.database, twoKinds);

  // A driver handle with a device path: the list gets a device path package.
  static UINT8 notifyPath[24];
  Bytes path;
  AddVendorPath(path, kNotifyPathGuid);
  Copy(notifyPath, path.b, path.n);
  EFI_HANDLE driver = nullptr;
  // The handle carries only a device path. Adding the list with it gives the list a device path
  // package that the path registrations can see.
  c.bs->InstallMultipleProtocolInterfaces(&driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, notifyPath, nullptr);

  static Bytes list;
  list.n = 0;
  UINTN at = BeginList(list, kNotifyListGuid);
  const char16_t* const strings[] = {u"English", u"Hello"};
  AddStringPackage(list, "en-US", strings, 2);
  // A forms package without stores and a second string package for fr-FR, so one add touches
  // forms, strings twice, and the device path.
  AddFormPackage(list, false);
  const char16_t* const french[] = {u"Francais", u"Bonjour"};
  AddStringPackage(list, "fr-FR", french, 2);
  EndList(list, at);
  // Resetting the log also resets `calledBack`, so the first notification of this add makes the
  // call into the database.
  gNotify = {};
  EFI_HII_HANDLE hii = nullptr;
  s = c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.b), driver, &hii);
  Emit(Case("notify.add-list").Status(s));
  EmitNotifyLog("notify.add-list");

  // Update with a new string package for en-US and a form package.
  static Bytes update;
  update.n = 0;
  at = BeginList(update, kNotifyListGuid);
  const char16_t* const updated[] = {u"English", u"Hi"};
  // The update carries en-US strings and a forms package. The log shows which remove and add
  // notifications the update causes.
  AddStringPackage(update, "en-US", updated, 2);
  AddFormPackage(update, false);
  EndList(update, at);
  s = c.database->UpdatePackageList(c.database, hii, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(update.b));
  Emit(Case("notify.update-list").Status(s));
  EmitNotifyLog("notify.update-list");

  // NewString of a new language adds a string package.
  EFI_STRING_ID id = 0;
  // de-DE is not in the list, so the string protocol must create a string package for it.
  s = c.string->NewString(c.string, hii, &id, "de-DE", u"Deutsch", u"Hallo", nullptr);
  Emit(Case("notify.new-string-new-language").Status(s));
  EmitNotifyLog("notify.new-string-new-language");

  s = c.database->RemovePackageList(c.database, hii);
  Emit(Case("notify.remove-list").Status(s));
  EmitNotifyLog("notify.remove-list");

  Line& u = Case("notify.unregister");
  // Unregisters every handle, then regs[1] again after it is already gone.
  for (Registration& reg : regs) u.Status(c.database->UnregisterPackageNotify(c.database, reg.handle)).Add(" ");
  u.Add("again=").Status(c.database->UnregisterPackageNotify(c.database, regs[1].handle));
  Emit(u);
  c.bs->UninstallMultipleProtocolInterfaces(driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, notifyPath, nullptr);
}

// ---------------------------------------------------------------------------
// Font

void FreeImage(EFI_IMAGE_OUTPUT* image) {
  // Frees the bitmap, then the structure. A null image is allowed.
  if (!image) return;
  if (image->Image.Bitmap) gContext->bs->FreePool(image->Image.Bitmap);
  gContext->bs->FreePool(image);
}

// A null *image asks the font protocol to allocate the output. The rows and their count come back
// too.
void StringToImageCase(const char* name, EFI_HII_OUT_FLAGS flags, const CHAR16* text) {
  EFI_IMAGE_OUTPUT* image = nullptr;
  EFI_HII_ROW_INFO* rows = nullptr;
  UINTN rowCount = 0;
  EFI_STATUS s =
      gContext->font->StringToImage(gContext->font, flags, text, nullptr, &image, 0, 0, &rows, &rowCount, nullptr);
  Line& l = Case(name);
  l.Status(s);
  if (!EFI_ERROR(s) && image) {
    l.Add(" image=").Dec(image->Width).Add("x").Dec(image->Height);
    l.Add(" rows=").Dec(rowCount);
    if (rows && rowCount) l.Add(" row0-width=").Dec(rows[0].LineWidth).Add(" row0-height=").Dec(rows[0].LineHeight);
  }
  Emit(l);
  // The image is freed only on success. The row array is freed whenever one came back.
  if (!EFI_ERROR(s)) FreeImage(image);
  if (rows) gContext->bs->FreePool(rows);
}

// The image is printed even when the status is an error, so a partial result shows up.
void GlyphCase(const char* name, CHAR16 ch) {
  EFI_IMAGE_OUTPUT* image = nullptr;
  UINTN baseline = 0;
  EFI_STATUS s = gContext->font->GetGlyph(gContext->font, ch, nullptr, &image, &baseline);
  Line& l = Case(name);
  l.Status(s);
  if (image) {
    l.Add(" image=").Dec(image->Width).Add("x").Dec(image->Height).Add(" baseline=").Dec(baseline);
  } else {
    l.Add(" image=null");
  }
  Emit(l);
  FreeImage(image);
}

void FontCases() {
  StringToImageCase("font.string-to-image.null-image", 0, u"AB");
  StringToImageCase("font.string-to-image.null-image-transparent", EFI_HII_OUT_FLAG_TRANSPARENT, u"AB");
  // The middle character is U+4E00, probed for how a missing glyph is handled with and without
  // IGNORE_IF_NO_GLYPH.
  StringToImageCase("font.string-to-image.missing-glyph", 0, u"A\u4e00B");
  StringToImageCase("font.string-to-image.missing-glyph-ignored", EFI_HII_OUT_FLAG_IGNORE_IF_NO_GLYPH, u"A\u4e00B");
  GlyphCase("font.get-glyph.ascii", u'A');
  GlyphCase("font.get-glyph.missing", 0x4E00);

  // Which narrow characters the system font draws, as ranges.
  Line& l = Case("font.glyph-ranges");
  // Scans every UCS-2 code point from 1 upward. The extra pass at 0x10000 counts as "no glyph",
  // which closes a range still open at 0xFFFF.
  UINT32 first = 0;
  bool inRange = false;
  for (UINT32 ch = 1; ch <= 0x10000; ++ch) {
    bool has = false;
    if (ch < 0x10000) {
      EFI_IMAGE_OUTPUT* image = nullptr;
      UINTN baseline = 0;
      // Each glyph is fetched and freed right away. Only EFI_SUCCESS counts as present, so a range
      // like "0020-007e " is printed.
      EFI_STATUS s = gContext->font->GetGlyph(gContext->font, CHAR16(ch), nullptr, &image, &baseline);
      has = s == EFI_SUCCESS;
      FreeImage(image);
    }
    if (has && !inRange) {
      first = ch;
      inRange = true;
    } else if (!has && inRange) {
      l.Hex(first, 4).Add("-").Hex(ch - 1, 4).Add(" ");
      inRange = false;
    }
  }
  Emit(l);
}

// ---------------------------------------------------------------------------
// Strings

void StringCases() {
  Context& c = *gContext;
  static Bytes list;
  list.n = 0;
  UINTN at = BeginList(list, kStringListGuid);
  const char16_t* const english[] = {u"English", u"Hello"};
  // "en-US;fr-CA" gives the package a primary language and a secondary one.
  AddStringPackage(list, "en-US;fr-CA", english, 2);
  const char16_t* const french[] = {u"Francais", u"Bonjour"};
  AddStringPackage(list, "fr-FR", french, 2);
  EndList(list, at);
  EFI_HII_HANDLE hii = nullptr;
  EFI_STATUS s =
      c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.b), nullptr, &hii);
  Emit(Case("string.list-added").Status(s));
  if (EFI_ERROR(s)) return;
  // The same list again, from the same (no) driver.
  EFI_HII_HANDLE again = nullptr;
  // The same bytes are added a second time from no driver. If accepted, the copy is removed at
  // once so later cases see one list.
  s = c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.b), nullptr, &again);
  Emit(Case("string.same-list-again").Status(s));
  if (!EFI_ERROR(s)) c.database->RemovePackageList(c.database, again);

  CHAR8 languages[128];
  UINTN size = sizeof languages;
  s = c.string->GetLanguages(c.string, hii, languages, &size);
  Line& l = Case("string.get-languages-with-secondaries").Status(s);
  // The reported size is printed, showing whether the terminator is counted.
  if (!EFI_ERROR(s)) l.Add(" languages=").Ascii(languages).Add(" size=").Dec(size);
  Emit(l);

  size = sizeof languages;
  s = c.string->GetSecondaryLanguages(c.string, hii, "en-US", languages, &size);
  Line& l2 = Case("string.get-secondary-languages").Status(s);
  if (!EFI_ERROR(s)) l2.Add(" languages=").Ascii(languages).Add(" size=").Dec(size);
  Emit(l2);

  size = sizeof languages;
  s = c.string->GetSecondaryLanguages(c.string, hii, "fr-FR", languages, &size);
  Line& l3 = Case("string.get-secondary-languages-none").Status(s);
  if (!EFI_ERROR(s)) l3.Add(" languages=").Ascii(languages).Add(" size=").Dec(size);
  Emit(l3);

  CHAR16 text[64];
  size = sizeof text;
  // String 2 in fr-CA, a secondary language of the en-US package, not of the fr-FR one.
  s = c.string->GetString(c.string, "fr-CA", hii, 2, text, &size, nullptr);
  Line& l4 = Case("string.get-string-secondary-language").Status(s);
  if (!EFI_ERROR(s)) l4.Add(" text=").Add16(text);
  Emit(l4);

  size = sizeof text;
  // String id 0 and id 9 (past the two strings) probe lookups that have no string.
  s = c.string->GetString(c.string, "en-US", hii, 0, text, &size, nullptr);
  Emit(Case("string.get-string-id-0").Status(s));

  size = sizeof text;
  s = c.string->GetString(c.string, "en-US", hii, 9, text, &size, nullptr);
  Emit(Case("string.get-string-missing-id").Status(s));

  s = c.string->SetString(c.string, hii, 9, "en-US", u"Nine", nullptr);
  Emit(Case("string.set-string-missing-id").Status(s));

  s = c.string->SetString(c.string, hii, 0, "en-US", u"Zero", nullptr);
  Emit(Case("string.set-string-id-0").Status(s));

  EFI_STRING_ID id = 0;
  // A new language with a null language name. The printed id shows which id the new string got.
  EFI_STATUS s5 = c.string->NewString(c.string, hii, &id, "de-DE", nullptr, u"Hallo", nullptr);
  Line& l5 = Case("string.new-string-new-language-without-name").Status(s5);
  if (!EFI_ERROR(s5)) l5.Add(" id=").Dec(id);
  Emit(l5);
  size = sizeof languages;
  s = c.string->GetLanguages(c.string, hii, languages, &size);
  Line& l6 = Case("string.languages-after-new-language").Status(s);
  if (!EFI_ERROR(s)) l6.Add(" languages=").Ascii(languages);
  Emit(l6);
  if (!EFI_ERROR(s5)) {
    size = sizeof text;
    // Reads the new id in en-US, where it was never set, to see what that language holds for it.
    s = c.string->GetString(c.string, "en-US", hii, id, text, &size, nullptr);
    Line& l7 = Case("string.new-string-in-other-language").Status(s);
    if (!EFI_ERROR(s)) l7.Add(" text=").Add16(text);
    Emit(l7);
  }

  EFI_IMAGE_OUTPUT* image = nullptr;
  // No language is given (null), so StringIdToImage must pick one itself.
  s = c.font->StringIdToImage(c.font, 0, hii, 2, nullptr, nullptr, &image, 0, 0, nullptr, nullptr, nullptr);
  Line& l8 = Case("string.string-id-to-image-no-language").Status(s);
  if (!EFI_ERROR(s) && image) l8.Add(" image=").Dec(image->Width).Add("x").Dec(image->Height);
  Emit(l8);
  if (!EFI_ERROR(s)) FreeImage(image);

  s = c.database->RemovePackageList(c.database, hii);
  Emit(Case("string.list-removed").Status(s));
}

// ---------------------------------------------------------------------------
// Images

// Width x height, flags and the pixels (blue, green, red hex each) of an image.
void AddImage(Line& l, const EFI_IMAGE_INPUT& image) {
  // At most 8 pixels are printed, each as blue, green, red. A comma follows each pixel except the
  // image's last.
  l.Add(" image=").Dec(image.Width).Add("x").Dec(image.Height).Add(" flags=").Dec(image.Flags).Add(" pixels=");
  for (UINTN i = 0; i < UINTN(image.Width) * image.Height && i < 8; ++i) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = image.Bitmap[i];
    l.Hex(p.Blue, 2).Hex(p.Green, 2).Hex(p.Red, 2).Add(i + 1 < UINTN(image.Width) * image.Height ? "," : "");
  }
}

void GetImageCase(const char* name, EFI_HII_HANDLE hii, EFI_IMAGE_ID id) {
  EFI_IMAGE_INPUT image{};
  EFI_STATUS s = gContext->images->GetImage(gContext->images, hii, id, &image);
  Line& l = Case(name).Status(s);
  if (!EFI_ERROR(s)) {
    AddImage(l, image);
    // The bitmap that GetImage allocated belongs to the caller and is freed here.
    gContext->bs->FreePool(image.Bitmap);
  }
  Emit(l);
}

void ImageCases() {
  Context& c = *gContext;
  // An image package: image 1 is 1-bit 3x2 with palette 1 (blue, red),
  // image 2 is skipped, image 3 duplicates image 1; then the palettes.
  static Bytes list;
  list.n = 0;
  UINTN at = BeginList(list, kImageListGuid);
  // One image package. ImageInfoOffset 12 means the blocks start after the 4-byte header and the
  // two 4-byte offsets.
  UINTN package = BeginPackage(list, EFI_HII_PACKAGE_IMAGES);
  UINTN offsets = list.n;
  list.U32(12).U32(0);                     // ImageInfoOffset, PaletteInfoOffset (patched)
  list.U8(EFI_HII_IIBT_IMAGE_1BIT).U8(1);  // palette 1
  // Width 3, height 2, each row padded to a byte: 0xA0 is 101 and 0x40 is 010. Each bit picks
  // entry 0 or 1 of palette 1.
  list.U16(3).U16(2).U8(0xA0).U8(0x40);    // rows 101 and 010
  // SKIP1 with count 1 gives image id 2 no image, so ids keep counting.
  list.U8(EFI_HII_IIBT_SKIP1).U8(1);       // image 2 skipped
  list.U8(EFI_HII_IIBT_DUPLICATE).U16(1);  // image 3 = image 1
  list.U8(EFI_HII_IIBT_END);
  // The palette offset is measured from the package header and points right after the END block.
  list.Patch32(offsets + 4, UINT32(list.n - package));
  list.U16(1);                                            // one palette
  list.U16(6).U8(0xFF).U8(0).U8(0).U8(0).U8(0).U8(0xFF);  // 6 bytes: blue, red
  EndPackage(list, package);
  EndList(list, at);
  EFI_HII_HANDLE hii = nullptr;
  EFI_STATUS s =
      c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.b), nullptr, &hii);
  Emit(Case("image.list-added").Status(s));
  if (EFI_ERROR(s)) return;
  GetImageCase("image.get-1bit", hii, 1);
  GetImageCase("image.get-skipped", hii, 2);
  GetImageCase("image.get-duplicate", hii, 3);
  GetImageCase("image.get-past-the-end", hii, 4);
  GetImageCase("image.get-id-0", hii, 0);

  // A 2x1 image with flags 0. It is used for NewImage and for DrawImage.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixels[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  EFI_IMAGE_INPUT input{0, 2, 1, pixels};
  EFI_IMAGE_ID id = 0;
  s = c.images->NewImage(c.images, hii, &id, &input);
  Line& n = Case("image.new-image").Status(s);
  if (!EFI_ERROR(s)) n.Add(" id=").Dec(id);
  Emit(n);
  if (!EFI_ERROR(s)) GetImageCase("image.get-new-image", hii, id);

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL one = {9, 8, 7, 0};
  EFI_IMAGE_INPUT single{0, 1, 1, &one};
  // After replacing image 1, reading id 3 shows whether the duplicate follows the new image or
  // kept the old one.
  s = c.images->SetImage(c.images, hii, 1, &single);
  Emit(Case("image.set-image-1").Status(s));
  GetImageCase("image.get-1-after-set", hii, 1);
  GetImageCase("image.get-duplicate-after-set", hii, 3);
  // Id 2 was skipped, so this probes setting an image that does not exist.
  s = c.images->SetImage(c.images, hii, 2, &single);
  Emit(Case("image.set-skipped").Status(s));

  EFI_IMAGE_OUTPUT* out = nullptr;
  // A null *out asks DrawImage to allocate the output image.
  s = c.images->DrawImage(c.images, EFI_HII_DRAW_FLAG_DEFAULT, &input, &out, 0, 0);
  Line& d = Case("image.draw-null-image").Status(s);
  if (!EFI_ERROR(s) && out) d.Add(" image=").Dec(out->Width).Add("x").Dec(out->Height);
  Emit(d);
  if (!EFI_ERROR(s)) FreeImage(out);
  out = nullptr;
  s = c.images->DrawImageId(c.images, EFI_HII_DRAW_FLAG_DEFAULT, hii, 1, &out, 0, 0);
  Line& d2 = Case("image.draw-id-null-image").Status(s);
  if (!EFI_ERROR(s) && out) d2.Add(" image=").Dec(out->Width).Add("x").Dec(out->Height);
  Emit(d2);
  if (!EFI_ERROR(s)) FreeImage(out);

  // A list without an image package.
  static Bytes plain;
  plain.n = 0;
  at = BeginList(plain, kStringListGuid);
  const char16_t* const english[] = {u"English"};
  AddStringPackage(plain, "en-US", english, 1);
  EndList(plain, at);
  EFI_HII_HANDLE other = nullptr;
  // The status is not checked. The cases below report what happens with this list either way.
  c.database->NewPackageList(c.database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(plain.b), nullptr, &other);
  GetImageCase("image.get-without-image-package", other, 1);
  id = 0;
  s = c.images->NewImage(c.images, other, &id, &input);
  Line& n2 = Case("image.new-image-without-image-package").Status(s);
  if (!EFI_ERROR(s)) n2.Add(" id=").Dec(id);
  Emit(n2);
  c.database->RemovePackageList(c.database, other);
  s = c.database->RemovePackageList(c.database, hii);
  Emit(Case("image.list-removed").Status(s));
}

// ---------------------------------------------------------------------------
// Variables

EFI_STATUS SetVar(const CHAR16* name, const EFI_GUID& guid, UINT32 attributes, UINTN size, const void* data) {
  // SetVariable takes non-const pointers, so the const arguments are cast.
  return gContext->rt->SetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&guid), attributes, size,
                                   const_cast<void*>(data));
}

// Our variables in enumeration order.
void EmitOurVariables(const char* name) {
  // Starts from an empty name and feeds each returned name and GUID back in. The guard caps the
  // walk at 4096 names, and only kVariableGuid names are printed.
  Line& l = Case(name);
  CHAR16 varName[128];
  varName[0] = 0;
  EFI_GUID guid{};
  for (int guard = 0; guard < 4096; ++guard) {
    // The size is reset every round because the call overwrites it.
    UINTN size = sizeof varName;
    EFI_STATUS s = gContext->rt->GetNextVariableName(&size, varName, &guid);
    if (s == EFI_NOT_FOUND) break;
    if (EFI_ERROR(s)) {
      l.Status(s);
      break;
    }
    if (SameGuid(guid, kVariableGuid)) l.Add16(varName).Add(" ");
  }
  Emit(l);
}

void VariableCases() {
  Context& c = *gContext;
  constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT64 storage = 0, remaining = 0, maximum = 0;
  // The maximum from the NV|BS query is kept for the size cases below.
  EFI_STATUS s = c.rt->QueryVariableInfo(kNvBs, &storage, &remaining, &maximum);
  Line& q = Case("variable.query-info").Status(s);
  if (!EFI_ERROR(s)) q.Add(" maximum-variable-size=").Dec(maximum);
  Emit(q);
  s = c.rt->QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE, &storage, &remaining, &maximum);
  Emit(Case("variable.query-info-nv-only").Status(s));

  // Runs only when a maximum was reported and it is under 1 MiB, which bounds the allocation. The
  // data is i mod 256.
  if (maximum && maximum < 0x100000) {
    void* big = nullptr;
    if (!EFI_ERROR(c.bs->AllocatePool(EfiBootServicesData, UINTN(maximum), &big))) {
      for (UINTN i = 0; i < maximum; ++i) static_cast<UINT8*>(big)[i] = UINT8(i);
      s = SetVar(u"ConfSize", kVariableGuid, kNvBs, UINTN(maximum), big);
      Emit(Case("variable.size-at-maximum").Status(s));
      // 0x80 below the maximum probes whether the limit counts header and name along with the
      // data.
      s = SetVar(u"ConfSize", kVariableGuid, kNvBs, UINTN(maximum) - 0x80, big);
      Emit(Case("variable.size-below-maximum-by-header-and-name").Status(s));
      SetVar(u"ConfSize", kVariableGuid, 0, 0, nullptr);
      c.bs->FreePool(big);
    }
  }

  UINT8 one = 1;
  // Non-volatile without boot-service access.
  s = SetVar(u"ConfNvOnly", kVariableGuid, EFI_VARIABLE_NON_VOLATILE, 1, &one);
  Emit(Case("variable.nv-only-attributes").Status(s));
  s = SetVar(u"ConfRtOnly", kVariableGuid, EFI_VARIABLE_RUNTIME_ACCESS, 1, &one);
  Emit(Case("variable.rt-without-bs").Status(s));

  s = SetVar(u"ConfUnknown", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1,
             &one);
  Emit(Case("variable.global-unknown-name").Status(s));
  if (!EFI_ERROR(s)) SetVar(u"ConfUnknown", EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  const UINT8 garbage[4] = {1, 0, 0, 0};
  // Four bytes hold only the Attributes field of a load option.
  s = SetVar(u"Boot7A7B", EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof garbage, garbage);
  Emit(Case("variable.global-boot-malformed").Status(s));
  if (!EFI_ERROR(s)) SetVar(u"Boot7A7B", EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  Bytes option;  // active, a 4-byte path list (the end node), description "X"
  // Attributes 1 (active), FilePathListLength 4, "X" with its terminator, then the 4-byte end
  // node: 14 bytes in all.
  option.U32(1).U16(4).Ucs2(u"X").U8(END_DEVICE_PATH_TYPE).U8(END_ENTIRE_DEVICE_PATH_SUBTYPE).U16(4);
  s = SetVar(u"Boot7A7B", EFI_GLOBAL_VARIABLE, kNvBsRt, option.n, option.b);
  Emit(Case("variable.global-boot-well-formed").Status(s));
  if (!EFI_ERROR(s)) SetVar(u"Boot7A7B", EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  // The same option under a name with lower-case hex digits.
  s = SetVar(u"Boot7a7b", EFI_GLOBAL_VARIABLE, kNvBsRt, option.n, option.b);
  Emit(Case("variable.global-boot-lower-case-hex").Status(s));
  if (!EFI_ERROR(s)) SetVar(u"Boot7a7b", EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  s = SetVar(u"Driver7A7B", EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof garbage, garbage);
  Emit(Case("variable.global-driver-malformed").Status(s));
  if (!EFI_ERROR(s)) SetVar(u"Driver7A7B", EFI_GLOBAL_VARIABLE, 0, 0, nullptr);

  // A rewrite with other data moves the variable to the end of the enumeration.
  UINT8 two[2] = {2, 2};
  // A, B and C are created in order. A then gets different data, B the same data, and C an append,
  // with the order printed after each step.
  SetVar(u"ConfA", kVariableGuid, kNvBs, 1, &one);
  SetVar(u"ConfB", kVariableGuid, kNvBs, 1, &one);
  SetVar(u"ConfC", kVariableGuid, kNvBs, 1, &one);
  EmitOurVariables("variable.order-created");
  SetVar(u"ConfA", kVariableGuid, kNvBs, 2, two);
  EmitOurVariables("variable.order-after-rewrite");
  SetVar(u"ConfB", kVariableGuid, kNvBs, 1, &one);
  EmitOurVariables("variable.order-after-same-data");
  SetVar(u"ConfC", kVariableGuid, kNvBs | EFI_VARIABLE_APPEND_WRITE, 1, &one);
  EmitOurVariables("variable.order-after-append");
  const CHAR16* const names[] = {u"ConfA", u"ConfB", u"ConfC"};
  // Size 0 with no attributes deletes all three. order-after-delete then shows none of them.
  for (const CHAR16* name : names) SetVar(name, kVariableGuid, 0, 0, nullptr);
  EmitOurVariables("variable.order-after-delete");
}

// ---------------------------------------------------------------------------
// Events

char gEventOrder[16];
// The letters of events that ran, with at most 15 kept plus the terminator.
int gEventCount;

void EFIAPI RecordEvent(EFI_EVENT, void* context) {
  // The context points to one character naming the event. The string stays terminated after each
  // call.
  if (gEventCount < 15) gEventOrder[gEventCount++] = *static_cast<const char*>(context);
  gEventOrder[gEventCount] = 0;
}

void EventCases() {
  Context& c = *gContext;
  struct Create {
    const char* name;
    UINT32 type;
    EFI_TPL tpl;
    bool notify;
  };
  // Each row probes one type and TPL pair, with or without a notify function. Events that are
  // created are closed at once.
  const Create creates[] = {
      {"event.create.signal-callback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true},
      {"event.create.signal-notify", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true},
      {"event.create.signal-application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true},
      {"event.create.signal-high-level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true},
      {"event.create.signal-tpl-5", EVT_NOTIFY_SIGNAL, 5, true},
      {"event.create.signal-tpl-0", EVT_NOTIFY_SIGNAL, 0, true},
      {"event.create.signal-tpl-32", EVT_NOTIFY_SIGNAL, 32, true},
      {"event.create.signal-without-function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false},
      {"event.create.signal-and-wait", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true},
      {"event.create.unknown-type-bit", 0x00000001, TPL_CALLBACK, true},
      {"event.create.timer-only", EVT_TIMER, TPL_APPLICATION, false},
      {"event.create.plain", 0, TPL_APPLICATION, false},
      {"event.create.timer-wait-callback", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_CALLBACK, true},
  };
  // Static, so the context pointer stays valid after the function returns.
  static const char kX = 'x';
  for (const Create& cr : creates) {
    EFI_EVENT event = nullptr;
    EFI_STATUS s =
        c.bs->CreateEvent(cr.type, cr.tpl, cr.notify ? RecordEvent : nullptr, const_cast<char*>(&kX), &event);
    Emit(Case(cr.name).Status(s));
    if (!EFI_ERROR(s)) c.bs->CloseEvent(event);
  }

  // Members of one group: four at TPL_CALLBACK in creation order a..d, one at
  // TPL_NOTIFY (n) created last. Signalling any member signals all.
  static const char kNames[] = "abcdn";
  EFI_EVENT events[5] = {};
  Line& g = Case("event.group.create");
  for (int i = 0; i < 5; ++i) {
    // a to d at TPL_CALLBACK and n at TPL_NOTIFY, all in kEventGroupGuid's group.
    EFI_STATUS s = c.bs->CreateEventEx(EVT_NOTIFY_SIGNAL, i == 4 ? TPL_NOTIFY : TPL_CALLBACK, RecordEvent,
                                       const_cast<char*>(&kNames[i]), &kEventGroupGuid, &events[i]);
    g.Status(s).Add(" ");
  }
  Emit(g);
  gEventCount = 0;
  gEventOrder[0] = 0;
  // Signals member c only. The order string lists every group member whose function ran, in the
  // order they ran.
  EFI_STATUS s = c.bs->SignalEvent(events[2]);
  Emit(Case("event.group.signal-member-c").Status(s).Add(" order=").Add(gEventOrder));
  gEventCount = 0;
  gEventOrder[0] = 0;
  // At TPL_NOTIFY none of the group's functions can run before RestoreTPL. The recorded order is
  // therefore the order they are released at restore.
  EFI_TPL old = c.bs->RaiseTPL(TPL_NOTIFY);
  c.bs->SignalEvent(events[0]);
  c.bs->RestoreTPL(old);
  Emit(Case("event.group.signal-raised-then-restored").Add(" order=").Add(gEventOrder));
  for (EFI_EVENT e : events)
    if (e) c.bs->CloseEvent(e);
}

// ---------------------------------------------------------------------------

template <typename P>
EFI_STATUS Locate(EFI_BOOT_SERVICES* bs, const EFI_GUID& guid, P** out) {
  // *out is set even on failure. The `hii` chain in RunConformance checks the status, not the
  // pointer.
  void* p = nullptr;
  EFI_STATUS s = bs->LocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr, &p);
  *out = static_cast<P*>(p);
  return s;
}

}  // namespace

void RunConformance(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable, ConformanceEmit emit, void* context) {
  // Static, so the context and its 8 KB line outlive each case. The fields are set fresh on every
  // run.
  static Context c;
  c.image = image;
  c.st = systemTable;
  c.bs = systemTable->BootServices;
  c.rt = systemTable->RuntimeServices;
  c.emit = emit;
  c.emitContext = context;
  gContext = &c;
  // Short-circuits in this order. After the first missing protocol the later pointers are not
  // looked up.
  bool hii = !EFI_ERROR(Locate(c.bs, EFI_HII_DATABASE_PROTOCOL_GUID, &c.database)) &&
             !EFI_ERROR(Locate(c.bs, EFI_HII_STRING_PROTOCOL_GUID, &c.string)) &&
             !EFI_ERROR(Locate(c.bs, EFI_HII_FONT_PROTOCOL_GUID, &c.font)) &&
             !EFI_ERROR(Locate(c.bs, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &c.routing));
  Emit(Case("hii-protocols").Add(hii ? "present" : "missing"));
  if (hii) {
    RoutingCases();
    BlockConversionCases();
    NotificationCases();
    FontCases();
    StringCases();
    // The image protocol is optional. Without it only the image cases are skipped.
    bool images = !EFI_ERROR(Locate(c.bs, EFI_HII_IMAGE_PROTOCOL_GUID, &c.images));
    Emit(Case("image-protocol").Add(images ? "present" : "missing"));
    if (images) ImageCases();
  }
  // The variable and event cases need only boot and runtime services, so they run with or without
  // HII.
  VariableCases();
  EventCases();
  // Cleared so that no callback left registered after the run finds a dangling context.
  gContext = nullptr;
}
