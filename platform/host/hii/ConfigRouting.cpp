// EFI_HII_CONFIG_ROUTING_PROTOCOL of the host platform: finds the driver that
// owns a storage named by a <ConfigHdr> and calls its
// EFI_HII_CONFIG_ACCESS_PROTOCOL, and converts between configuration strings
// and storage blocks.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiState.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace hosthii {
namespace {

// Configuration strings longer than this are refused rather than scanned.
constexpr size_t kMaxConfig = 16 * 1024 * 1024;
// GetAltConfig passes this as the most bytes DevicePathSize may walk over a caller's device path;
// a size of 0 back is refused with EFI_INVALID_PARAMETER.
constexpr size_t kMaxDevicePath = 64 * 1024;

// IFR opcodes that declare storages.
constexpr UINT8 kIfrVarStore = 0x24;
constexpr UINT8 kIfrVarStoreNameValue = 0x25;
constexpr UINT8 kIfrVarStoreEfi = 0x26;
constexpr UINT8 kIfrDefaultStore = 0x5C;
constexpr UINT8 kIfrDefault = 0x5B;
constexpr UINT8 kIfrOneOfOption = 0x09;
constexpr UINT8 kIfrEnd = 0x29;
// The question opcodes below are exactly the ones IsStorageQuestion accepts; no constant is kept
// for ordered lists.
constexpr UINT8 kIfrOneOf = 0x05;
constexpr UINT8 kIfrCheckBox = 0x06;
constexpr UINT8 kIfrNumeric = 0x07;
constexpr UINT8 kIfrPassword = 0x08;
constexpr UINT8 kIfrDate = 0x1A;
constexpr UINT8 kIfrTime = 0x1B;
constexpr UINT8 kIfrString = 0x1C;

// Questions whose value lives in a storage (ordered lists are left out: their
// width depends on their options).
bool IsStorageQuestion(UINT8 op) {
  // Only these seven opcodes become a StorageQuestion in StoragesOf; any other opcode that opens a
  // scope pushes a {-1, -1} scope instead.
  return op == kIfrOneOf || op == kIfrCheckBox || op == kIfrNumeric || op == kIfrPassword || op == kIfrDate ||
         op == kIfrTime || op == kIfrString;
}

// Bytes a question's value takes in its storage; 0 when the opcode is too
// short to tell.
UINT16 QuestionWidth(const UINT8* o, size_t len) {
  // o[0] is the opcode, and len is the opcode's own length, so every byte read past o[12] is
  // guarded by its own length test.
  switch (o[0]) {
    case kIfrOneOf:
    case kIfrNumeric:
      // The low two bits of the flags byte pick 1, 2, 4 or 8 bytes: flags 0x02 give 1 << 2 = 4.
      return len >= 14 ? UINT16(1u << (o[13] & 3)) : 0;
    case kIfrCheckBox:
      return 1;
    case kIfrPassword:
      // A 16-bit little-endian maximum length in characters, two bytes each: 0x0010 gives 32
      // bytes; the product is cut to 16 bits.
      return len >= 17 ? UINT16(UINT16(o[15] | o[16] << 8) * 2) : 0;
    case kIfrString:
      // o[14] counts characters of two bytes each: 20 gives 40 bytes.
      return len >= 15 ? UINT16(o[14] * 2) : 0;
    case kIfrDate:
      return 4;
    case kIfrTime:
      return 3;
    default:
      return 0;
  }
}

// Little-endian: bytes 0x34 0x12 give 0x1234; the caller must have checked that both bytes lie
// inside the opcode.
UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}

// Stops at the first zero byte or after max bytes, so a name with no terminator inside the opcode
// is not read past the opcode's end.
std::string AsciiAt(const UINT8* p, size_t max) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), max);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Each byte is zero-extended and compared exactly, so the match is case-sensitive and there is no
// case folding.
bool SameName(const std::string& ascii, const std::u16string& ucs2) {
  if (ascii.size() != ucs2.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (CHAR16(UINT8(ascii[i])) != ucs2[i]) return false;
  }
  return true;
}

// Each byte becomes one CHAR16 by zero extension; no multi-byte decoding is done.
std::u16string Widen(const std::string& ascii) {
  std::u16string s;
  for (char c : ascii) s.push_back(CHAR16(UINT8(c)));
  return s;
}

// Progress out-parameters point into the caller's const string, but the protocol types them as
// EFI_STRING, so the constness is cast away here.
EFI_STRING At(const CHAR16* base, size_t index) {
  return const_cast<EFI_STRING>(base + index);
}

// FindTarget always sets driver on success; storage is set only when a package-list storage
// matched the header.
struct Target {
  EFI_HANDLE driver = nullptr;
  std::optional<Storage> storage;
};

// Each thunk recovers the HiiState behind the protocol pointer; when HiiState::From gives null the
// call returns EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI RtExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* request,
                                  EFI_STRING* progress, EFI_STRING* results) {
  HiiState* s = HiiState::From(This);
  return s ? s->ExtractConfig(request, progress, results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* results) {
  HiiState* s = HiiState::From(This);
  return s ? s->ExportConfig(results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtRouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* config,
                                EFI_STRING* progress) {
  HiiState* s = HiiState::From(This);
  return s ? s->RouteConfig(config, progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* request,
                                  const UINT8* block, UINTN blockSize, EFI_STRING* config, EFI_STRING* progress) {
  HiiState* s = HiiState::From(This);
  return s ? s->BlockToConfig(request, block, blockSize, config, progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* response, UINT8* block,
                                  UINTN* blockSize, EFI_STRING* progress) {
  HiiState* s = HiiState::From(This);
  return s ? s->ConfigToBlock(response, block, blockSize, progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI RtGetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* response,
                                 const EFI_GUID* guid, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path,
                                 const UINT16* altId, EFI_STRING* altResponse) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetAltConfig(response, guid, name, path, altId, altResponse) : EFI_INVALID_PARAMETER;
}

}  // namespace

// The functions appear in the protocol's member order: ExtractConfig, ExportConfig, RouteConfig,
// BlockToConfig, ConfigToBlock, GetAltConfig.
EFI_HII_CONFIG_ROUTING_PROTOCOL MakeConfigRoutingProtocol() {
  return EFI_HII_CONFIG_ROUTING_PROTOCOL{RtExtractConfig, RtExportConfig,  RtRouteConfig,
                                         RtBlockToConfig, RtConfigToBlock, RtGetAltConfig};
}

// Walks the IFR opcodes of each forms package once, recording storages, the storage questions that
// refer to them by id, and the defaults met inside each question's scope.
std::vector<Storage> HiiState::StoragesOf(const PackageList& list) {
  std::vector<Storage> out;
  for (const Package& p : list.packages) {
    if (p.Type() != EFI_HII_PACKAGE_FORMS) continue;
    const UINT8* b = p.bytes.data();
    size_t size = p.bytes.size();
    // Opcodes begin right after the form package header.
    size_t pos = sizeof(EFI_HII_FORM_PACKAGE_HDR);
    size_t first = out.size();  // storage ids are per form package
    // Default store ids are collected over the whole package and handed at the end to every
    // storage of that package, including storages declared before the DefaultStore opcode.
    std::vector<UINT16> defaultStores;
    // Open scopes: the storage question they belong to, or -1 / -1.
    struct Scope {
      int storage;
      int question;
    };
    // Mirrors IFR nesting: every opcode with the scope bit pushes one entry and every End pops
    // one, so pushes and pops stay paired.
    std::vector<Scope> scopes;
    // Searches from the innermost scope outward; the pointer is used at once, before out can grow
    // and move its elements.
    auto innermostQuestion = [&]() -> StorageQuestion* {
      for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        if (it->question >= 0) return &out[size_t(it->storage)].questions[size_t(it->question)];
      }
      return nullptr;
    };
    // A malformed opcode ends the walk: what came before it still counts.
    while (size - pos >= 2) {
      UINT8 op = b[pos];
      // The low seven bits give the length and the top bit the scope flag: a length byte of 0x85
      // means 5 bytes that open a scope.
      size_t len = b[pos + 1] & 0x7F;
      bool scope = b[pos + 1] & 0x80;
      // A length below 2 would never advance pos, and one past the package would read beyond it.
      if (len < 2 || len > size - pos) break;
      const UINT8* o = b + pos;
      // Non-question opcodes that open a scope still push this {-1, -1}, so their End does not pop
      // a question's scope.
      Scope opened{-1, -1};
      Storage s{};
      // Reads the GUID at byte 2, the id at 18, the size at 20 and the name from 22; len >= 23
      // leaves room for at least one name byte.
      if (op == kIfrVarStore && len >= 23) {
        s.kind = Storage::Kind::Buffer;
        std::memcpy(&s.guid, o + 2, sizeof s.guid);
        s.id = Read16(o + 18);
        s.size = Read16(o + 20);
        s.name = AsciiAt(o + 22, len - 22);
        out.push_back(s);
      } else if (op == kIfrVarStoreEfi && len >= 24) {
        s.kind = Storage::Kind::Efi;
        s.id = Read16(o + 2);
        std::memcpy(&s.guid, o + 4, sizeof s.guid);
        // The attributes are two 16-bit halves: bytes 07 00 00 00 give 0x00000007.
        s.attributes = UINT32(Read16(o + 20)) | UINT32(Read16(o + 22)) << 16;
        if (len >= 27) {
          s.size = Read16(o + 24);
          s.name = AsciiAt(o + 26, len - 26);
        }
        out.push_back(s);
      } else if (op == kIfrVarStoreNameValue && len >= 20) {
        s.kind = Storage::Kind::NameValue;
        s.id = Read16(o + 2);
        std::memcpy(&s.guid, o + 4, sizeof s.guid);
        out.push_back(s);
      } else if (op == kIfrDefaultStore && len >= 6) {
        defaultStores.push_back(Read16(o + 4));
      } else if (IsStorageQuestion(op) && len >= 13) {
        // storeId 0 means the question uses no storage, which the loop condition skips; info is a
        // byte offset or a string id, depending on the storage kind.
        UINT16 storeId = Read16(o + 8);
        UINT16 info = Read16(o + 10);
        // Only storages of this package are searched, since ids are per form package, and the
        // first one with the id takes the question.
        for (size_t i = first; storeId != 0 && i < out.size(); ++i) {
          if (out[i].id != storeId) continue;
          StorageQuestion q;
          q.width = QuestionWidth(o, len);
          // A width of 0 drops the question, so opened stays {-1, -1} and defaults inside its
          // scope have nowhere to go.
          if (q.width == 0) break;
          if (out[i].kind == Storage::Kind::NameValue) {
            std::u16string name;
            // A name/value question is named by its string in the same package list; when the
            // lookup fails the question is dropped.
            if (EFI_ERROR(LookupString(list.handle, nullptr, info, name))) break;
            q.name = name;
          } else {
            q.offset = info;
          }
          // Flag 0x01 gives default store 0 the value 1, and flag 0x02 gives default store 1 the
          // value 1.
          if (op == kIfrCheckBox && len >= 14) {
            // A check box's defaults are flags of its own.
            if (o[13] & 0x01) q.defaults.push_back({0, 1});
            if (o[13] & 0x02) q.defaults.push_back({1, 1});
          }
          out[i].questions.push_back(q);
          opened = {int(i), int(out[i].questions.size() - 1)};
          break;
        }
      } else if (op == kIfrDefault && len >= 5) {
        StorageQuestion* q = innermostQuestion();
        // The type byte o[4] selects 1, 2, 4 or 8 bytes for 0..3 and 1 byte for 4; with o[4] = 2
        // the four bytes o[5..8] are read little-endian.
        size_t bytes = o[4] <= 3 ? size_t(1) << o[4] : o[4] == 4 ? 1 : 0;  // numbers and booleans only
        if (q && bytes && len >= 5 + bytes) {
          UINT64 value = 0;
          for (size_t k = 0; k < bytes; ++k) value |= UINT64(o[5 + k]) << (8 * k);
          // The default store id comes from bytes 2 and 3.
          q->defaults.push_back({Read16(o + 2), value});
        }
      } else if (op == kIfrOneOfOption && len >= 7) {
        StorageQuestion* q = innermostQuestion();
        // Here the flags are o[4], the type o[5] and the value from o[6]; flag 0x10 makes the
        // option store 0's default and 0x20 store 1's.
        size_t bytes = o[5] <= 3 ? size_t(1) << o[5] : o[5] == 4 ? 1 : 0;
        if (q && bytes && len >= 6 + bytes) {
          UINT64 value = 0;
          for (size_t k = 0; k < bytes; ++k) value |= UINT64(o[6 + k]) << (8 * k);
          if (o[4] & 0x10) q->defaults.push_back({0, value});
          if (o[4] & 0x20) q->defaults.push_back({1, value});
        }
      } else if (op == kIfrEnd) {
        // An End with no open scope is ignored rather than ending the walk.
        if (!scopes.empty()) scopes.pop_back();
      }
      // The push comes after the opcode is handled, so a question's own scope is innermost for the
      // Default and OneOfOption opcodes inside it.
      if (scope) scopes.push_back(opened);
      pos += len;
    }
    for (size_t i = first; i < out.size(); ++i) out[i].defaultStores = defaultStores;
  }
  return out;
}

namespace {

// Finds the driver that owns the storage named by header: a package list of
// that device with a matching storage, else any package list of that
// device, else a handle that carries exactly that device path. A storage is
// matched only when the header spells its GUID and NAME in lower-case hex,
// as the reference firmware compares them as text.
EFI_STATUS FindTarget(HiiState& s, const ConfigHeader& header, bool lowerCase, Target& target) {
  // Walks a copy of the list pointers, so the loop does not depend on s.lists staying unchanged
  // while StoragesOf and DevicePathOf run.
  std::optional<Target> byPath;
  for (const auto& list : std::vector<std::shared_ptr<PackageList>>(s.lists)) {
    if (!list->driverHandle || s.DevicePathOf(*list) != header.path) continue;
    // The first list on the device path is remembered as the fallback, even when a later list on
    // that path has a matching storage.
    if (!byPath) byPath = Target{list->driverHandle, std::nullopt};
    // With upper-case hex in the header no storage is matched, and only the by-path fallback can
    // answer.
    if (!lowerCase) continue;
    for (const Storage& st : s.StoragesOf(*list)) {
      if (!(st.guid == header.guid)) continue;
      // A name/value storage has no name, so its GUID alone decides.
      if (st.kind != Storage::Kind::NameValue && !SameName(st.name, header.name)) continue;
      target.driver = list->driverHandle;
      target.storage = st;
      return EFI_SUCCESS;
    }
  }
  if (byPath) {
    target = *byPath;
    return EFI_SUCCESS;
  }
  // The last fallback needs a non-empty path whose measured size equals its byte count, so the end
  // node sits exactly at the end.
  if (s.bs->LocateDevicePath && !header.path.empty() &&
      DevicePathSize(header.path.data(), header.path.size()) == header.path.size()) {
    // LocateDevicePath moves the path pointer it is given, so it gets a copy, not the header's
    // bytes.
    std::vector<UINT8> copy = header.path;
    auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
    EFI_HANDLE handle = nullptr;
    if (!EFI_ERROR(s.bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &dp, &handle)) && handle &&
        dp->Type == END_DEVICE_PATH_TYPE) {
      target.driver = handle;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Gives null when boot services lack HandleProtocol or the handle carries no config access
// protocol; callers treat both as EFI_NOT_FOUND.
EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessOf(HiiState& s, EFI_HANDLE driver) {
  void* iface = nullptr;
  if (!s.bs->HandleProtocol || EFI_ERROR(s.bs->HandleProtocol(driver, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &iface)))
    return nullptr;
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(iface);
}

// Maps a progress pointer the driver returned into its copy of a piece back
// to the caller's string; outside the copy it falls back to the piece start.
size_t MapProgress(const std::u16string& copy, const CHAR16* driverProgress, size_t pieceBegin, size_t fallback) {
  // A piece that starts at offset 40 of the caller's string, with the driver's pointer 12
  // characters into the copy, maps to 52; a pointer at the copy's terminator is still accepted.
  if (driverProgress >= copy.c_str() && driverProgress <= copy.c_str() + copy.size())
    return pieceBegin + size_t(driverProgress - copy.c_str());
  return fallback;
}

// Whether the GUID and NAME of a header (text up to "&PATH=") hold no
// upper-case hex digit.
bool LowerCaseHeader(std::u16string_view piece) {
  size_t name = piece.find(u"&NAME=");
  size_t path = piece.find(u"&PATH=");
  if (name == std::u16string_view::npos || path == std::u16string_view::npos) return false;
  auto upper = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (piece[i] >= u'A' && piece[i] <= u'F') return true;
    }
    return false;
  };
  // Scanning starts at 5, past "GUID=", and stops at "&NAME="; then NAME's hex from past "&NAME="
  // up to "&PATH=". PATH's digits are not checked.
  return !upper(5, name) && !upper(name + 6, path);
}

// value as exactly `digits` lower-case hex digits.
std::u16string HexFixed(UINT64 value, size_t digits) {
  // Digits beyond the sixteenth stay '0', and high digits that do not fit are cut: HexFixed(0x1A,
  // 4) is "001a" and HexFixed(0x12345, 4) is "2345".
  std::u16string out(digits, u'0');
  for (size_t i = 0; i < digits && i < 16; ++i) out[digits - 1 - i] = u"0123456789abcdef"[(value >> (4 * i)) & 0xF];
  return out;
}

// The request a bare header stands for: one element per question that uses
// the storage, in IFR order.
std::u16string ExpandedBody(const Storage& st) {
  // A buffer question at offset 4 with width 2 adds "&OFFSET=0004&WIDTH=0002"; a name/value
  // question adds "&" and its name.
  std::u16string body;
  for (const StorageQuestion& q : st.questions) {
    if (st.kind == Storage::Kind::NameValue) {
      body += u"&" + q.name;
    } else {
      body += u"&OFFSET=" + HexFixed(q.offset, 4) + u"&WIDTH=" + HexFixed(q.width, 4);
    }
  }
  return body;
}

// Whether a request body asks for question q.
bool Covers(const Storage& st, const StorageQuestion& q, std::u16string_view body,
            const std::vector<BlockElement>& blocks) {
  // The name must be followed by the end, '&' or '=': a body holding "&Speed" does not cover a
  // question named "Spee".
  if (st.kind == Storage::Kind::NameValue) {
    std::u16string want = u"&" + q.name;
    for (size_t at = body.find(want); at != std::u16string_view::npos; at = body.find(want, at + 1)) {
      size_t after = at + want.size();
      if (after == body.size() || body[after] == u'&' || body[after] == u'=') return true;
    }
    return false;
  }
  for (const BlockElement& e : blocks) {
    // The question must lie inside one element: offset 4 width 2 is inside offset 0 width 8, but
    // offset 6 width 4 is not.
    if (q.offset >= e.offset && q.offset + q.width <= e.offset + e.width) return true;
  }
  return false;
}

// The default sections the reference firmware appends to a storage's
// results: per default store, "&<header>&ALTCFG=<id>" and the defaults of
// the requested questions.
std::u16string AltConfigs(const Storage& st, std::u16string_view header, std::u16string_view body,
                          const std::vector<BlockElement>& blocks) {
  // When the package declares no default store, the ids come from the questions' own defaults, in
  // the order they are first seen.
  std::vector<UINT16> ids = st.defaultStores;
  if (ids.empty()) {
    for (const StorageQuestion& q : st.questions) {
      for (const auto& d : q.defaults) {
        if (std::find(ids.begin(), ids.end(), d.first) == ids.end()) ids.push_back(d.first);
      }
    }
  }
  std::u16string out;
  for (UINT16 id : ids) {
    std::u16string section;
    for (const StorageQuestion& q : st.questions) {
      // Defaults are 64-bit values, so wider questions are never reported, and only questions the
      // request asks for are.
      if (q.width > 8 || !Covers(st, q, body, blocks)) continue;
      for (const auto& d : q.defaults) {
        if (d.first != id) continue;
        if (st.kind == Storage::Kind::NameValue) {
          section += u"&" + q.name + u"=" + HexFixed(d.second, size_t(q.width) * 2);
        } else {
          section += u"&OFFSET=" + HexFixed(q.offset, 4) + u"&WIDTH=" + HexFixed(q.width, 4) + u"&VALUE=" +
                     HexFixed(d.second, size_t(q.width) * 2);
        }
        // Only the first default a question has for this store is used.
        break;
      }
    }
    // A store with no default for any requested question adds no section at all.
    if (section.empty()) continue;
    out += u"&";
    out += header;
    // For store 0 a section reads "&<header>&ALTCFG=0000" followed by that store's elements.
    out += u"&ALTCFG=" + HexFixed(id, 4) + section;
  }
  return out;
}

// The variable of an EFI variable storage, or nothing when it is missing.
std::optional<std::vector<UINT8>> ReadStorageVariable(HiiState& s, const Storage& st, UINT32* attributes) {
  // Sizes the variable with a first call that passes no buffer; any status but
  // EFI_BUFFER_TOO_SMALL, success included, counts as missing.
  if (!s.rt || !s.rt->GetVariable) return std::nullopt;
  std::u16string name = Widen(st.name);
  EFI_GUID guid = st.guid;
  UINTN size = 0;
  UINT32 attr = 0;
  EFI_STATUS status = s.rt->GetVariable(name.data(), &guid, &attr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  std::vector<UINT8> data(size);
  if (EFI_ERROR(s.rt->GetVariable(name.data(), &guid, &attr, &size, data.data()))) return std::nullopt;
  // Keeps only the size the second call reported.
  data.resize(size);
  if (attributes) *attributes = attr;
  return data;
}

}  // namespace

EFI_STATUS HiiState::ExtractConfig(const CHAR16* request, EFI_STRING* progress, EFI_STRING* results) {
  // Progress starts at the request's beginning, so every early failure leaves it there.
  if (progress) *progress = const_cast<EFI_STRING>(request);
  if (!request || !progress || !results) return EFI_INVALID_PARAMETER;
  // Measuring up to one past the limit tells a string that is too long, or has no terminator
  // within reach, apart from one of exactly kMaxConfig characters.
  size_t length = BoundedStrLen(request, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  std::u16string_view text(request, length);
  std::u16string out;
  // Each <ConfigRequest> is handled in turn; the first failure returns at once and the answers
  // gathered so far are dropped.
  for (auto [begin, end] : SplitConfigs(text)) {
    // A failure points at the start of the failing request.
    size_t failAt = begin;
    std::u16string piece(text.substr(begin, end - begin));
    ConfigHeader header;
    size_t errorAt = 0;
    auto headerEnd = ParseConfigHeader(piece, header, &errorAt);
    if (!headerEnd) {
      *progress = At(request, failAt);
      return EFI_INVALID_PARAMETER;
    }
    Target target;
    // Only a header with lower-case GUID and NAME hex lets FindTarget match a storage.
    if (EFI_ERROR(FindTarget(*this, header, LowerCaseHeader(piece), target))) {
      *progress = At(request, failAt);
      return EFI_NOT_FOUND;
    }
    std::u16string headerText = piece.substr(0, *headerEnd);
    std::u16string body = piece.substr(*headerEnd);
    // The body is checked before any driver sees it.
    std::vector<BlockElement> blocks;
    // A body is parsed as blocks unless the target is a name/value storage, so a driver found only
    // by path gets block checking too.
    bool blockBody = !body.empty() && (!target.storage || target.storage->kind != Storage::Kind::NameValue);
    if (blockBody) {
      size_t stopAt = 0;
      if (!ParseBlockElements(piece, *headerEnd, false, true, blocks, &stopAt, &errorAt) || stopAt != piece.size()) {
        *progress = At(request, begin + *headerEnd);
        return EFI_INVALID_PARAMETER;
      }
    }
    if (target.storage && body.empty()) {
      // A bare header asks for every question of the storage; a storage no
      // question uses is answered with the bare header.
      if (target.storage->questions.empty()) {
        if (!out.empty()) out += u'&';
        out += headerText;
        continue;
      }
      body = ExpandedBody(*target.storage);
      // The driver and BlockToConfig are given the expanded request; headerEnd still holds, since
      // the header text is an unchanged prefix.
      piece = headerText + body;
      if (target.storage->kind != Storage::Kind::NameValue) {
        size_t stopAt = 0;
        // The status is ignored because the body was just generated in the parser's own format;
        // the call fills blocks for AltConfigs.
        ParseBlockElements(piece, *headerEnd, false, true, blocks, &stopAt, &errorAt);
      }
    }
    std::u16string answer;
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = AccessOf(*this, target.driver);
    // For an EFI variable storage the variable is read first, so a missing variable fails before
    // any driver is asked.
    if (target.storage && target.storage->kind == Storage::Kind::Efi) {
      // Routing answers for a variable itself when the driver does not.
      std::optional<std::vector<UINT8>> data = ReadStorageVariable(*this, *target.storage, nullptr);
      if (!data) {
        *progress = nullptr;  // as the reference firmware leaves it
        return EFI_NOT_FOUND;
      }
      EFI_STRING driverProgress = nullptr;
      EFI_STRING driverResults = nullptr;
      if (access && !EFI_ERROR(access->ExtractConfig(access, piece.c_str(), &driverProgress, &driverResults)) &&
          driverResults) {
        // The driver's answer is taken up to kMaxConfig characters and its buffer is freed.
        answer.assign(driverResults, BoundedStrLen(driverResults, kMaxConfig));
        Free(driverResults);
      } else {
        EFI_STRING config = nullptr;
        EFI_STRING blockProgress = nullptr;
        // Formats the variable's own bytes per requested element; an element reaching past the
        // data makes this fail with EFI_DEVICE_ERROR.
        EFI_STATUS st = BlockToConfig(piece.c_str(), data->data(), data->size(), &config, &blockProgress);
        if (EFI_ERROR(st)) {
          *progress = At(request, failAt);
          return st;
        }
        answer.assign(config, BoundedStrLen(config, kMaxConfig));
        Free(config);
      }
    } else {
      if (!access) {
        *progress = At(request, failAt);
        return EFI_NOT_FOUND;
      }
      EFI_STRING driverProgress = nullptr;
      EFI_STRING driverResults = nullptr;
      EFI_STATUS st = access->ExtractConfig(access, piece.c_str(), &driverProgress, &driverResults);
      if (EFI_ERROR(st)) {
        *progress = At(request, std::min(MapProgress(piece, driverProgress, begin, failAt), end));
        return st;
      }
      // A driver that succeeds without giving results is treated as a device error.
      if (!driverResults) {
        *progress = At(request, failAt);
        return EFI_DEVICE_ERROR;
      }
      answer.assign(driverResults, BoundedStrLen(driverResults, kMaxConfig));
      Free(driverResults);
    }
    // Default sections follow the driver's answer and reuse the header as the caller spelled it.
    if (target.storage) answer += AltConfigs(*target.storage, headerText, body, blocks);
    if (!out.empty()) out += u'&';
    out += answer;
  }
  *results = PoolString(out);
  if (!*results) return EFI_OUT_OF_RESOURCES;
  *progress = At(request, length);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::ExportConfig(EFI_STRING* results) {
  if (!results) return EFI_INVALID_PARAMETER;
  std::u16string out;
  // Every driver with forms is asked once for everything it keeps (a null
  // request), as the reference firmware does.
  std::vector<EFI_HANDLE> asked;
  for (const auto& list : std::vector<std::shared_ptr<PackageList>>(lists)) {
    // Lists without a driver are skipped, as are drivers already asked, since several lists can
    // share one driver.
    if (!list->driverHandle || std::find(asked.begin(), asked.end(), list->driverHandle) != asked.end()) continue;
    // Only drivers that own a forms package are asked.
    bool forms = std::any_of(list->packages.begin(), list->packages.end(),
                             [](const Package& p) { return p.Type() == EFI_HII_PACKAGE_FORMS; });
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = forms ? AccessOf(*this, list->driverHandle) : nullptr;
    if (!access) continue;
    // The driver is recorded before the call, so one that fails is not asked again through another
    // of its lists.
    asked.push_back(list->driverHandle);
    EFI_STRING progress = nullptr;
    EFI_STRING part = nullptr;
    // A driver that cannot report is left out, as firmware does.
    if (EFI_ERROR(access->ExtractConfig(access, nullptr, &progress, &part)) || !part) continue;
    if (!out.empty()) out += u'&';
    out.append(part, BoundedStrLen(part, kMaxConfig));
    Free(part);
  }
  *results = PoolString(out);
  return *results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS HiiState::RouteConfig(const CHAR16* config, EFI_STRING* progress) {
  if (progress) *progress = const_cast<EFI_STRING>(config);
  if (!config || !progress) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(config, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  std::u16string_view text(config, length);
  for (auto [begin, end] : SplitConfigs(text)) {
    size_t failAt = begin;
    std::u16string piece(text.substr(begin, end - begin));
    ConfigHeader header;
    size_t errorAt = 0;
    if (!ParseConfigHeader(piece, header, &errorAt)) {
      *progress = At(config, failAt);
      return EFI_INVALID_PARAMETER;
    }
    Target target;
    if (EFI_ERROR(FindTarget(*this, header, LowerCaseHeader(piece), target))) {
      *progress = At(config, failAt);
      return EFI_NOT_FOUND;
    }
    // The variable is read, overlaid with the response's values by ConfigToBlock, and written back
    // whole.
    if (target.storage && target.storage->kind == Storage::Kind::Efi) {
      // An EFI variable storage is written by routing itself, with the
      // declared attributes; the variable must exist.
      UINT32 attributes = 0;
      std::optional<std::vector<UINT8>> data = ReadStorageVariable(*this, *target.storage, &attributes);
      if (!data) {
        *progress = At(config, failAt);
        return EFI_NOT_FOUND;
      }
      UINTN size = data->size();
      EFI_STRING blockProgress = nullptr;
      // The buffer's capacity is the variable's current size, so an element past its end fails
      // with EFI_BUFFER_TOO_SMALL and the variable never grows.
      EFI_STATUS st = ConfigToBlock(piece.c_str(), data->data(), &size, &blockProgress);
      if (EFI_ERROR(st)) {
        *progress = At(config, failAt);
        return st;
      }
      std::u16string name = Widen(target.storage->name);
      EFI_GUID guid = target.storage->guid;
      // The attributes are those the storage declared in IFR; the size is unchanged from the read.
      st = rt->SetVariable(name.data(), &guid, target.storage->attributes, data->size(), data->data());
      if (EFI_ERROR(st)) {
        *progress = At(config, failAt);
        return st;
      }
      continue;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = AccessOf(*this, target.driver);
    if (!access) {
      *progress = At(config, failAt);
      return EFI_NOT_FOUND;
    }
    EFI_STRING driverProgress = nullptr;
    // Any other target gets the whole piece, header included, through its own access protocol.
    EFI_STATUS st = access->RouteConfig(access, piece.c_str(), &driverProgress);
    if (EFI_ERROR(st)) {
      *progress = At(config, std::min(MapProgress(piece, driverProgress, begin, failAt), end));
      return st;
    }
  }
  *progress = At(config, length);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::BlockToConfig(const CHAR16* request, const UINT8* block, UINTN blockSize, EFI_STRING* config,
                                   EFI_STRING* progress) {
  if (progress) *progress = const_cast<EFI_STRING>(request);
  if (!request || !progress || !config || !block) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(request, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  std::u16string_view text(request, length);
  ConfigHeader header;
  size_t errorAt = 0;
  auto headerEnd = ParseConfigHeader(text, header, &errorAt);
  // A malformed header leaves progress at the request's beginning.
  if (!headerEnd) return EFI_INVALID_PARAMETER;
  std::vector<BlockElement> elements;
  size_t stopAt = 0;
  if (!ParseBlockElements(text, *headerEnd, false, true, elements, &stopAt, &errorAt)) {
    *progress = At(request, errorAt);
    return EFI_INVALID_PARAMETER;
  }
  if (stopAt != length) {  // one <ConfigRequest> only
    *progress = At(request, stopAt);
    return EFI_INVALID_PARAMETER;
  }
  // The header comes back in lower-case hex, whatever case it was sent in.
  std::u16string out = BuildConfigHeader(header.guid, header.name, header.path.data(), header.path.size());
  for (const BlockElement& e : elements) {
    // Checking offset first lets the subtraction never wrap: with blockSize 8, offset 6 and width
    // 4, 4 > 2 fails.
    if (e.offset > blockSize || e.width > blockSize - e.offset) {
      *progress = At(request, length);  // where the reference firmware leaves it
      return EFI_DEVICE_ERROR;
    }
    // Each element's own OFFSET and WIDTH text is copied as the caller sent it, then its value is
    // appended.
    out.append(text.substr(e.begin, e.end - e.begin));
    out += u"&VALUE=";
    out += HexOfBytesReversed(block + e.offset, size_t(e.width));
  }
  *config = PoolString(out);
  if (!*config) return EFI_OUT_OF_RESOURCES;
  *progress = At(request, length);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::ConfigToBlock(const CHAR16* response, UINT8* block, UINTN* blockSize, EFI_STRING* progress) {
  if (progress) *progress = const_cast<EFI_STRING>(response);
  if (!response || !blockSize || !progress) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(response, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  // Either a whole <ConfigResp> or only its body ("OFFSET=..&WIDTH=..&VALUE=..").
  std::u16string text;
  size_t shift = 0;
  size_t start = 0;
  size_t errorAt = 0;
  // A body-only response gets a leading '&' so the parser sees the same shape as after a header;
  // shift maps positions back, so 9 in text is 8 in the response.
  if (length >= 7 && std::u16string_view(response, 7) == u"OFFSET=") {
    text = u"&" + std::u16string(response, length);
    shift = 1;
  } else {
    text.assign(response, length);
    ConfigHeader header;
    auto headerEnd = ParseConfigHeader(text, header, &errorAt);
    if (!headerEnd) return EFI_INVALID_PARAMETER;
    start = *headerEnd;
  }
  std::vector<BlockElement> elements;
  size_t stopAt = 0;
  if (!ParseBlockElements(text, start, true, false, elements, &stopAt, &errorAt)) {
    *progress = At(response, errorAt >= shift ? errorAt - shift : 0);
    return EFI_INVALID_PARAMETER;
  }
  UINT64 extent = 0;
  for (const BlockElement& e : elements) {
    // Refuses an element whose offset plus width would overflow 64 bits.
    if (e.width > ~UINT64(0) - e.offset) {
      *progress = At(response, e.begin >= shift ? e.begin - shift : 0);
      return EFI_INVALID_PARAMETER;
    }
    extent = std::max(extent, e.offset + e.width);
    // An element that does not fit is still counted in extent but not written; a value shorter
    // than its width leaves the remaining bytes zero.
    if (block && e.offset + e.width <= *blockSize) {
      std::memset(block + e.offset, 0, size_t(e.width));
      if (!e.value.empty()) std::memcpy(block + e.offset, e.value.data(), e.value.size());
    }
  }
  // With no block the needed size is still reported, but the status is EFI_INVALID_PARAMETER.
  if (extent > *blockSize || !block) {
    *blockSize = UINTN(extent);
    if (!block) return EFI_INVALID_PARAMETER;
    *progress = At(response, length);  // the whole response was read
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty element list leaves *blockSize as the caller passed it.
  if (extent != 0) *blockSize = UINTN(extent - 1);  // the index of the last byte written
  *progress = At(response, length);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::GetAltConfig(const CHAR16* response, const EFI_GUID* guid, const CHAR16* name,
                                  const EFI_DEVICE_PATH_PROTOCOL* path, const UINT16* altId, EFI_STRING* altResponse) {
  if (!response || !altResponse) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(response, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  std::u16string_view text(response, length);
  std::optional<std::u16string> wantName;
  // The name is compared exactly, case included.
  if (name) wantName = std::u16string(name, BoundedStrLen(name, kMaxConfig));
  std::optional<std::vector<UINT8>> wantPath;
  if (path) {
    const auto* p = reinterpret_cast<const UINT8*>(path);
    // A path whose size cannot be measured within kMaxDevicePath bytes is refused.
    size_t size = DevicePathSize(p, kMaxDevicePath);
    if (size == 0) return EFI_INVALID_PARAMETER;
    wantPath = std::vector<UINT8>(p, p + size);
  }
  // The first matching piece wins; a malformed header in any piece reached before it fails the
  // whole call.
  for (auto [begin, end] : SplitConfigs(text)) {
    std::u16string_view piece = text.substr(begin, end - begin);
    ConfigHeader header;
    size_t errorAt = 0;
    auto headerEnd = ParseConfigHeader(piece, header, &errorAt);
    if (!headerEnd) return EFI_INVALID_PARAMETER;
    if (guid && !(header.guid == *guid)) continue;
    if (wantName && header.name != *wantName) continue;
    if (wantPath && header.path != *wantPath) continue;
    std::u16string_view body = piece.substr(*headerEnd);
    std::optional<UINT16> id;
    constexpr std::u16string_view kAlt = u"&ALTCFG=";
    if (body.substr(0, kAlt.size()) == kAlt) {
      size_t n = 0;
      UINT32 value = 0;
      // Up to five digits are read so a fifth can be refused: "&ALTCFG=0001&OFFSET" gives n = 4
      // and id 1.
      while (kAlt.size() + n < body.size() && n < 5 && HexDigitValue(body[kAlt.size() + n]) >= 0) {
        value = value << 4 | UINT32(HexDigitValue(body[kAlt.size() + n]));
        ++n;
      }
      if (n == 0 || n > 4) return EFI_INVALID_PARAMETER;
      id = UINT16(value);
      body = body.substr(kAlt.size() + n);
    }
    // With altId the piece must carry that ALTCFG id; without it, only a piece with no ALTCFG, the
    // current configuration, matches.
    if (altId ? (!id || *id != *altId) : id.has_value()) continue;
    // The answer is the header followed by the body with its "&ALTCFG=xxxx" removed.
    std::u16string result(piece.substr(0, *headerEnd));
    result += body;
    *altResponse = PoolString(result);
    return *altResponse ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

}  // namespace hosthii
