/*
 * Implements UEFI variable services on an in-memory list, vars_, kept in write order, with test
 * hooks and a line-based text format for loading and saving. GetNextVariableName walks volatile
 * records before non-volatile ones. SetVariable runs its checks in a fixed order, then deletes,
 * appends or rewrites, and logs every call with its final status in writes_. Space used is the sum
 * of Footprint over all records, compared with capacity_ and reported by QueryVariableInfo. Put,
 * Erase and LoadText change vars_ directly, bypassing every check and the log.
 */
#include "platform/host/Variables.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/Events.h"
#include "platform/host/Platform.h"
#include "uefi/DevicePath.h"

namespace host {
namespace {

constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 TA = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kKnownAttributes = NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | TA | EFI_VARIABLE_APPEND_WRITE;

// Returns max when no NUL appears in the first max units; callers read that as a missing
// terminator.
size_t NameLength(const CHAR16* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Only upper-case hex digits count, so "Boot000A" matches the Boot#### rule and "Boot000a" matches
// no rule.
bool IsHex4(std::u16string_view s) {
  if (s.size() != 4) return false;
  for (char16_t c : s)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

// What the value of a global variable must look like.
enum class Shape {
  kAny,
  kLoadOption,  // EFI_LOAD_OPTION: attributes, path length, description, device path
  kDevicePath,  // device path instances filling the value exactly
  kAsciiz,      // ASCII text with its terminating null
};

// The variables the reference firmware accepts under EFI_GLOBAL_VARIABLE,
// with the attributes the UEFI standard requires of them; any other name is
// refused. It knows the standard's list as of its release: names added later
// (AuditMode, DeployedMode, dbrDefault, devdbDefault, devAuthBoot, the
// CryptoIndications family) are refused as unknown, as it refuses them.
// Read-only variables are the ones the firmware itself publishes.
struct GlobalRule {
  std::u16string_view name;  // a trailing "####" matches four upper-case hex digits
  UINT32 attributes;
  UINTN sizeMultiple;  // data size must be a multiple (0: any)
  UINTN minSize;       // data size at least (0: any)
  UINTN maxSize;       // data size at most (0: any)
  Shape shape;
  bool readOnly;
};
// A zero in a size column sets no limit: Timeout must be exactly 2 bytes, BootOrder any multiple
// of 2.
constexpr GlobalRule kGlobalRules[] = {
    {u"Boot####", NV | BS | RT, 0, 0, 0, Shape::kLoadOption, false},
    {u"BootCurrent", BS | RT, 0, 2, 2, Shape::kAny, false},
    {u"BootNext", NV | BS | RT, 0, 2, 2, Shape::kAny, false},
    {u"BootOrder", NV | BS | RT, 2, 0, 0, Shape::kAny, false},
    {u"BootOptionSupport", BS | RT, 0, 4, 4, Shape::kAny, true},
    {u"ConIn", NV | BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"ConInDev", BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"ConOut", NV | BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"ConOutDev", BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"dbDefault", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"dbtDefault", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"dbxDefault", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"Driver####", NV | BS | RT, 0, 0, 0, Shape::kLoadOption, false},
    {u"DriverOrder", NV | BS | RT, 2, 0, 0, Shape::kAny, false},
    {u"ErrOut", NV | BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"ErrOutDev", BS | RT, 0, 0, 0, Shape::kDevicePath, false},
    {u"HwErrRecSupport", NV | BS | RT, 0, 2, 2, Shape::kAny, true},
    {u"KEK", NV | BS | RT | TA, 0, 0, 0, Shape::kAny, false},
    {u"KEKDefault", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"Key####", NV | BS | RT, 0, 10, 0, Shape::kAny, false},
    {u"Lang", NV | BS | RT, 0, 4, 0, Shape::kAny, false},
    {u"LangCodes", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"OsIndications", NV | BS | RT, 0, 8, 8, Shape::kAny, false},
    {u"OsIndicationsSupported", BS | RT, 0, 8, 8, Shape::kAny, true},
    {u"OsRecoveryOrder", BS | RT | TA, 0, 0, 0, Shape::kAny, false},
    {u"PK", NV | BS | RT | TA, 0, 0, 0, Shape::kAny, false},
    {u"PKDefault", BS | RT, 0, 0, 0, Shape::kAny, true},
    {u"PlatformLang", NV | BS | RT, 0, 0, 0, Shape::kAsciiz, false},
    {u"PlatformLangCodes", BS | RT, 0, 0, 0, Shape::kAsciiz, true},
    {u"PlatformRecovery####", BS | RT, 0, 0, 0, Shape::kLoadOption, false},
    {u"SecureBoot", BS | RT, 0, 1, 1, Shape::kAny, true},
    {u"SetupMode", BS | RT, 0, 1, 1, Shape::kAny, true},
    {u"SignatureSupport", BS | RT, 16, 0, 0, Shape::kAny, true},
    {u"SysPrep####", NV | BS | RT, 0, 0, 0, Shape::kLoadOption, false},
    {u"SysPrepOrder", NV | BS | RT, 2, 0, 0, Shape::kAny, false},
    {u"Timeout", NV | BS | RT, 0, 2, 2, Shape::kAny, false},
    {u"VendorKeys", BS | RT, 0, 1, 1, Shape::kAny, true},
};

// A "####" rule needs its prefix plus exactly four digits. "BootOrder" has nine characters, not
// eight, so it skips Boot#### and matches its own entry by name.
const GlobalRule* FindRule(std::u16string_view name) {
  for (auto& r : kGlobalRules) {
    if (r.name.size() > 4 && r.name.substr(r.name.size() - 4) == u"####") {
      auto prefix = r.name.substr(0, r.name.size() - 4);
      if (name.size() == prefix.size() + 4 && name.substr(0, prefix.size()) == prefix &&
          IsHex4(name.substr(prefix.size())))
        return &r;
    } else if (name == r.name) {
      return &r;
    }
  }
  return nullptr;
}

// One device path within `size` bytes: nodes of at least 4 bytes (a file
// path node holds at least its terminating null), instance ends allowed,
// ended by an end-of-entire-path node of exactly 4 bytes. Returns the path's
// size, 0 when it is malformed.
size_t DevicePathLength(const uint8_t* path, size_t size) {
  // The loop guard and the nodeLength check keep every read inside size. A lone 4-byte end node
  // returns 4. The same node followed by two spare bytes still returns 4, which kDevicePath
  // refuses because it wants the whole value.
  for (size_t off = 0; off + 4 <= size;) {
    size_t nodeLength = size_t(path[off + 2]) | size_t(path[off + 3]) << 8;
    if (nodeLength < 4 || nodeLength > size - off) return 0;
    if (path[off] == MEDIA_DEVICE_PATH && path[off + 1] == MEDIA_FILEPATH_DP && nodeLength < 6) return 0;
    if (path[off] == END_DEVICE_PATH_TYPE && path[off + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return nodeLength == 4 ? off + 4 : 0;
    off += nodeLength;
  }
  return 0;
}

// An EFI_LOAD_OPTION: UINT32 attributes, UINT16 FilePathListLength, a
// null-terminated description, FilePathListLength bytes of device paths (the
// first one must end within them), then optional data.
bool IsLoadOption(const uint8_t* data, size_t size) {
  if (size < 6) return false;
  size_t pathLength = size_t(data[4]) | size_t(data[5]) << 8;
  size_t at = 6;
  // The description is scanned in two-byte units from offset 6 up to a zero unit; without one
  // inside size the value is not a load option.
  for (;; at += 2) {
    if (at + 2 > size) return false;
    if (data[at] == 0 && data[at + 1] == 0) break;
  }
  at += 2;
  // The smallest accepted value is 12 bytes: 6 of header, a 2-byte empty description and a 4-byte
  // end node, with FilePathListLength 4. Bytes past the path list are not examined.
  if (pathLength < 4 || pathLength > size - at) return false;
  return DevicePathLength(data + at, pathLength) != 0;
}

bool HasShape(Shape shape, const uint8_t* data, size_t size) {
  switch (shape) {
    case Shape::kAny:
      return true;
    case Shape::kLoadOption:
      return IsLoadOption(data, size);
    case Shape::kDevicePath:
      return size > 0 && DevicePathLength(data, size) == size;
    case Shape::kAsciiz:
      // Only the last byte is checked; earlier NULs or bytes above 0x7F pass.
      return size > 0 && data[size - 1] == 0;
  }
  return false;
}

// An all-blank string gives an empty result, which also covers the npos from find_last_not_of.
std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Strips one quote at each end with no escape handling, so inner quotes are kept as they are.
bool ParseQuoted(const std::string& rest, std::string* out) {
  std::string t = Trim(rest);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  *out = t.substr(1, t.size() - 2);
  return true;
}

}  // namespace

VariableStore::Variable* VariableStore::FindMutable(std::u16string_view name, const EFI_GUID& guid) {
  for (auto& v : vars_)
    if (v.guid == guid && v.name == name) return &v;
  return nullptr;
}

// FindMutable changes nothing, so the const_cast only shares the search.
const VariableStore::Variable* VariableStore::Find(std::u16string_view name, const EFI_GUID& guid) const {
  return const_cast<VariableStore*>(this)->FindMutable(name, guid);
}

size_t VariableStore::UsedBytes() const {
  size_t n = 0;
  for (auto& v : vars_) n += Footprint(v);
  return n;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                      void* data) {
  if (!name || !guid || !dataSize)
    return platform_.Reject(EFI_INVALID_PARAMETER, "GetVariable with a null name, GUID or DataSize");
  // An empty name is reported as not found without a rejection.
  if (name[0] == 0) return EFI_NOT_FOUND;
  const Variable* v = Find(name, *guid);
  if (!v) return EFI_NOT_FOUND;
  // Attributes are filled in before the size check, so a probe with a zero DataSize still returns
  // them.
  if (attributes) *attributes = v->attributes;
  if (*dataSize < v->data.size()) {
    *dataSize = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // A zero-length value may be read with a null Data.
  if (!data && !v->data.empty()) return platform_.Reject(EFI_INVALID_PARAMETER, "GetVariable with a null Data");
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *dataSize = v->data.size();
  return EFI_SUCCESS;
}

std::vector<const VariableStore::Variable*> VariableStore::EnumerationOrder() const {
  // The volatile store is walked before the non-volatile one, each in the
  // order its records were written.
  std::vector<const Variable*> out;
  for (bool nv : {false, true})
    for (auto& v : vars_)
      if (bool(v.attributes & NV) == nv) out.push_back(&v);
  return out;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  if (!nameSize || !name || !guid)
    return platform_.Reject(EFI_INVALID_PARAMETER, "GetNextVariableName with a null argument");
  // *nameSize is in bytes: a 2-byte buffer holding just a NUL starts the walk, while 0 or 1 leaves
  // no room for a terminator and is refused.
  size_t maxChars = *nameSize / 2;
  size_t len = NameLength(name, maxChars);
  if (len == maxChars) return EFI_INVALID_PARAMETER;  // no terminator within VariableNameSize
  auto order = EnumerationOrder();
  size_t next = 0;
  if (len > 0) {
    std::u16string_view current(name, len);
    // The GUID must match as well; a name that exists only under another GUID ends the walk with
    // EFI_INVALID_PARAMETER.
    size_t i = 0;
    while (i < order.size() && !(order[i]->guid == *guid && order[i]->name == current)) ++i;
    if (i == order.size()) return EFI_INVALID_PARAMETER;  // not an existing variable
    next = i + 1;
  }
  if (next >= order.size()) return EFI_NOT_FOUND;
  const Variable& v = *order[next];
  // Bytes including the NUL: "Boot0001" needs (8 + 1) * 2 = 18.
  UINTN need = (v.name.size() + 1) * 2;
  if (*nameSize < need) {
    *nameSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.c_str(), need);
  *guid = v.guid;
  *nameSize = need;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::CheckGlobal(std::u16string_view name, UINT32 attributes, const uint8_t* data,
                                      UINTN dataSize) const {
  const GlobalRule* r = FindRule(name);
  if (!r) return EFI_INVALID_PARAMETER;
  // Apart from the append flag, the attributes must equal the rule's exactly; BS | RT for Timeout
  // is refused because the rule wants NV too.
  if ((attributes & ~EFI_VARIABLE_APPEND_WRITE) != r->attributes) return EFI_INVALID_PARAMETER;
  if (!(r->attributes & TA)) {  // an authenticated payload's shape is the signer's business
    if (r->sizeMultiple && dataSize % r->sizeMultiple) return EFI_INVALID_PARAMETER;
    if (dataSize < r->minSize || (r->maxSize && dataSize > r->maxSize)) return EFI_INVALID_PARAMETER;
    if (!HasShape(r->shape, data, dataSize)) return EFI_INVALID_PARAMETER;
  }
  // Write protection is reported only after the value passes the other checks: SecureBoot with 2
  // bytes gets EFI_INVALID_PARAMETER, with 1 byte EFI_WRITE_PROTECTED.
  return r->readOnly ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                      const void* data) {
  if (!name || !guid || name[0] == 0)
    return platform_.Reject(EFI_INVALID_PARAMETER, "SetVariable with a null or empty name or a null GUID");
  // Names longer than 1024 units are cut there, in the log record and in the store alike.
  std::u16string n(name, NameLength(name, 1024));
  Write record{n, *guid, attributes, {}, EFI_SUCCESS};
  if (data && dataSize && dataSize < (1u << 24))
    record.data.assign((const uint8_t*)data, (const uint8_t*)data + dataSize);
  // Every later return goes through finish, so writes_ holds one record per call carrying the
  // status the caller saw.
  auto finish = [&](EFI_STATUS s) {
    record.status = s;
    writes_.push_back(std::move(record));
    return s;
  };
  if (dataSize && !data) return finish(platform_.Reject(EFI_INVALID_PARAMETER, "SetVariable with a null Data"));
  if (attributes & ~kKnownAttributes) return finish(EFI_INVALID_PARAMETER);
  // Attributes that name a store or a write mode but no access are refused
  // outright (only 0 means "delete"); RT needs BS as well.
  if (attributes != 0 && !(attributes & BS)) return finish(EFI_INVALID_PARAMETER);
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && !(attributes & NV)) return finish(EFI_INVALID_PARAMETER);
  if (attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return finish(EFI_UNSUPPORTED);
  // The append flag is never stored; stored is what a new record keeps and what an existing record
  // is compared with.
  bool append = attributes & EFI_VARIABLE_APPEND_WRITE;
  UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;

  // Time-based authenticated writes carry an EFI_VARIABLE_AUTHENTICATION_2
  // header (time stamp, then a WIN_CERTIFICATE whose dwLength covers the
  // certificate). The host checks its shape, not its signature.
  const uint8_t* payload = static_cast<const uint8_t*>(data);
  UINTN payloadSize = dataSize;
  if (attributes & TA) {
    // The header needs a 16-byte time stamp plus a certificate of at least 24 bytes, whose length
    // is read at offset 16. With dataSize 50 and a length of 30, the payload is the last 4 bytes.
    if (dataSize < 16 + 24) return finish(EFI_SECURITY_VIOLATION);
    UINT32 certLength;
    std::memcpy(&certLength, payload + 16, 4);
    if (certLength < 24 || certLength > dataSize - 16) return finish(EFI_SECURITY_VIOLATION);
    payload += 16 + certLength;
    payloadSize -= 16 + certLength;
  }

  Variable* v = FindMutable(n, *guid);
  // A non-append write with no payload, or one with attributes 0, is a delete; a zero-size append
  // is not.
  bool erase = !append && (payloadSize == 0 || stored == 0);
  // The record (name and data, after any append) must fit the store's
  // largest variable.
  size_t total = (n.size() + 1) * 2 + payloadSize + (append && v ? v->data.size() : 0);
  // Deletes skip this limit and the global rules. The record size counts the name's bytes with its
  // NUL plus the data: "Timeout" with 2 bytes gives (7 + 1) * 2 + 2 = 18.
  if (!erase && total > MaxVariableSize(stored)) return finish(EFI_INVALID_PARAMETER);
  if (*guid == EFI_GLOBAL_VARIABLE && !erase) {
    EFI_STATUS s = CheckGlobal(n, stored, payload, payloadSize);
    if (EFI_ERROR(s)) return finish(s);
  }
  // Read-only marks are keyed by name and GUID, failing names by name alone, so a failing name
  // fails under every GUID.
  if (readOnly_.count({n, GuidToString(*guid)})) return finish(EFI_WRITE_PROTECTED);
  if (failing_.count(n)) return finish(EFI_DEVICE_ERROR);

  // A write must repeat an existing record's attributes exactly; only a delete, with attributes 0,
  // may differ.
  if (v && stored != 0 && stored != v->attributes) return finish(EFI_INVALID_PARAMETER);
  if (erase) {
    if (!v) return finish(EFI_NOT_FOUND);
    vars_.erase(vars_.begin() + (v - vars_.data()));
    return finish(EFI_SUCCESS);
  }
  // Appending nothing to a missing variable succeeds without creating it.
  if (append && payloadSize == 0 && !v) return finish(EFI_SUCCESS);
  // Writing the same value again changes nothing.
  if (v && !append && v->data.size() == payloadSize && std::memcmp(v->data.data(), payload, payloadSize) == 0)
    return finish(EFI_SUCCESS);
  // The capacity check counts the new record in place of the old one, so shrinking a large
  // variable succeeds even in a nearly full store.
  size_t oldFoot = v ? Footprint(*v) : 0;
  Variable next = v ? *v : Variable{*guid, n, stored, {}};
  if (!append) next.data.clear();
  next.data.insert(next.data.end(), payload, payload + payloadSize);
  // full_ fails every write that gets this far; deletes and unchanged rewrites have already
  // returned.
  if (full_ || UsedBytes() - oldFoot + Footprint(next) > capacity_) return finish(EFI_OUT_OF_RESOURCES);
  // A changed variable is written anew at the end of its store (the old
  // record is only marked deleted), so enumeration meets it last.
  if (v) vars_.erase(vars_.begin() + (v - vars_.data()));
  vars_.push_back(std::move(next));
  return finish(EFI_SUCCESS);
}

// Both limits include kRecordHeader. A limit at or below the header leaves 0, and SetVariable then
// refuses every write that is not a delete.
size_t VariableStore::MaxVariableSize(UINT32 attributes) const {
  size_t limit = (attributes & NV) ? limits_.maxVariableSize : limits_.maxVolatileVariableSize;
  return limit > kRecordHeader ? limit - kRecordHeader : 0;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining, UINT64* maxSize) {
  // Attributes of 0, unknown bits or no BS are refused as in SetVariable; NV only chooses which
  // size limit is reported.
  if (!maxStorage || !remaining || !maxSize || attributes == 0) return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnownAttributes) || !(attributes & BS)) return EFI_INVALID_PARAMETER;
  *maxStorage = capacity_;
  size_t used = UsedBytes();
  *remaining = full_ || used >= capacity_ ? 0 : capacity_ - used;
  *maxSize = std::min<UINT64>(*maxStorage, MaxVariableSize(attributes));
  return EFI_SUCCESS;
}

// An existing record keeps its place in enumeration order; there are no checks and no log entry.
void VariableStore::Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data) {
  if (Variable* v = FindMutable(name, guid)) {
    v->attributes = attributes;
    v->data = std::move(data);
    return;
  }
  vars_.push_back({guid, std::u16string(name), attributes, std::move(data)});
}

std::optional<std::vector<uint8_t>> VariableStore::Get(std::u16string_view name, const EFI_GUID& guid) const {
  const Variable* v = Find(name, guid);
  if (!v) return std::nullopt;
  return v->data;
}

void VariableStore::Erase(std::u16string_view name, const EFI_GUID& guid) {
  if (Variable* v = FindMutable(name, guid)) vars_.erase(vars_.begin() + (v - vars_.data()));
}

// Returns copies in write order, leaving out the volatile records.
std::vector<VariableStore::Variable> VariableStore::NonVolatile() const {
  std::vector<Variable> out;
  for (auto& v : vars_)
    if (v.attributes & NV) out.push_back(v);
  return out;
}

void VariableStore::MarkReadOnly(std::u16string_view name, const EFI_GUID& guid) {
  readOnly_.insert({std::u16string(name), GuidToString(guid)});
}

// Relative "file" values resolve against the folder of path, or "." for a bare file name.
bool VariableStore::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  size_t slash = path.find_last_of('/');
  return LoadText(ss.str(), slash == std::string::npos ? "." : path.substr(0, slash), error);
}

bool VariableStore::LoadText(const std::string& text, const std::string& baseDir, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  // lineNo counts every line, blank and comment lines included, so errors name the line as it
  // stands in the file.
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string guidText, name, attrText, kind;
    if (!(f >> guidText >> name >> attrText >> kind)) return fail("expected <guid> <name> <attributes> <kind> <value>");
    // The first four fields split on whitespace; the rest of the line, spaces included, is kept
    // for the value.
    std::string rest;
    std::getline(f, rest);
    // Names are printable UTF-8 without spaces (a NUL would end the name).
    bool printable = Utf16ToUtf8(Utf8ToUtf16(name)) == name;
    // Besides surviving the round trip unchanged, a name must hold no space, control byte or DEL.
    for (char c : name) printable = printable && uint8_t(c) > 0x20 && c != 0x7F;
    if (!printable) return fail("a variable name must be printable UTF-8");
    EFI_GUID guid;
    if (guidText == "global")
      guid = EFI_GLOBAL_VARIABLE;
    else if (!ParseGuid(guidText, &guid))
      return fail("bad GUID " + guidText);
    UINT32 attrs = 0;
    // Attributes are either 0x followed by hex digits and nothing else, or names joined with '+',
    // such as "NV+BS+RT". A bare "0x" takes the name branch and fails as an unknown attribute.
    if (attrText.size() > 2 && attrText[0] == '0' && (attrText[1] == 'x' || attrText[1] == 'X')) {
      char* end = nullptr;
      attrs = UINT32(std::strtoul(attrText.c_str() + 2, &end, 16));
      if (!end || *end) return fail("bad attributes " + attrText);
    } else {
      std::istringstream parts(attrText);
      std::string p;
      while (std::getline(parts, p, '+')) {
        if (p == "NV")
          attrs |= NV;
        else if (p == "BS")
          attrs |= BS;
        else if (p == "RT")
          attrs |= RT;
        else if (p == "AW")
          attrs |= EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
        else if (p == "TA")
          attrs |= TA;
        else if (p == "HR")
          attrs |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
        else
          return fail("unknown attribute " + p);
      }
    }
    std::vector<uint8_t> data;
    if (kind == "hex") {
      int nibble = -1;
      // Blanks are ignored and digits pair high nibble first: "0a 0B" gives 0x0A 0x0B.
      for (char c : rest) {
        int d;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        else if (c == ' ' || c == '\t' || c == '\r')
          continue;
        else
          return fail("bad hex digit");
        if (nibble < 0) {
          nibble = d;
        } else {
          data.push_back(uint8_t(nibble * 16 + d));
          nibble = -1;
        }
      }
      if (nibble >= 0) return fail("odd number of hex digits");
    } else if (kind == "utf16" || kind == "ascii") {
      std::string s;
      if (!ParseQuoted(rest, &s)) return fail("expected a quoted string");
      // ascii adds one NUL byte; utf16 adds a NUL unit and stores units in host byte order, so
      // "ab" becomes 6 bytes.
      if (kind == "ascii") {
        data.assign(s.begin(), s.end());
        data.push_back(0);
      } else {
        std::u16string u = Utf8ToUtf16(s);
        u.push_back(0);
        data.resize(u.size() * 2);
        std::memcpy(data.data(), u.data(), data.size());
      }
    } else if (kind == "file") {
      std::string p = Trim(rest);
      if (p.empty()) return fail("expected a file name");
      std::string full = p[0] == '/' ? p : baseDir + "/" + p;
      std::error_code ec;
      // Regular files of a sane size only (not a device that never ends).
      if (!std::filesystem::is_regular_file(full, ec) || std::filesystem::file_size(full, ec) > (1u << 20))
        return fail("not a regular file of at most 1 MiB: " + p);
      std::ifstream in(full, std::ios::binary);
      if (!in) return fail("cannot open " + p);
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      return fail("unknown kind " + kind);
    }
    // A later line for the same name and GUID replaces the earlier value in place. A failing line
    // returns at once, leaving the variables from the lines before it stored.
    Put(Utf8ToUtf16(name), guid, attrs, std::move(data));
  }
  return true;
}

// Writes every record, volatile ones included, in vars_ order, each value as lower-case hex.
std::string VariableStore::SaveText() const {
  std::ostringstream s;
  for (auto& v : vars_) {
    s << (v.guid == EFI_GLOBAL_VARIABLE ? std::string("global") : GuidToString(v.guid)) << " " << Utf16ToUtf8(v.name)
      << " " << Hex(v.attributes) << " hex ";
    static const char* digits = "0123456789abcdef";
    for (uint8_t b : v.data) s << digits[b >> 4] << digits[b & 15];
    s << "\n";
  }
  return s.str();
}

}  // namespace host
