// EFI_HII_CONFIG_ROUTING_PROTOCOL of the host platform: finds the driver that
// owns a storage named by a <ConfigHdr> and calls its
// EFI_HII_CONFIG_ACCESS_PROTOCOL, and converts between configuration strings
// and storage blocks.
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
constexpr size_t kMaxDevicePath = 64 * 1024;

// IFR opcodes that declare storages.
constexpr UINT8 kIfrVarStore = 0x24;
constexpr UINT8 kIfrVarStoreNameValue = 0x25;
constexpr UINT8 kIfrVarStoreEfi = 0x26;

UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}

std::string AsciiAt(const UINT8* p, size_t max) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), max);
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool SameName(const std::string& ascii, const std::u16string& ucs2) {
  if (ascii.size() != ucs2.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (CHAR16(UINT8(ascii[i])) != ucs2[i]) return false;
  }
  return true;
}

std::u16string Widen(const std::string& ascii) {
  std::u16string s;
  for (char c : ascii) s.push_back(CHAR16(UINT8(c)));
  return s;
}

EFI_STRING At(const CHAR16* base, size_t index) {
  return const_cast<EFI_STRING>(base + index);
}

struct Target {
  EFI_HANDLE driver = nullptr;
  std::optional<Storage> storage;
};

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

EFI_HII_CONFIG_ROUTING_PROTOCOL MakeConfigRoutingProtocol() {
  return EFI_HII_CONFIG_ROUTING_PROTOCOL{RtExtractConfig, RtExportConfig,  RtRouteConfig,
                                         RtBlockToConfig, RtConfigToBlock, RtGetAltConfig};
}

std::vector<Storage> HiiState::StoragesOf(const PackageList& list) {
  std::vector<Storage> out;
  for (const Package& p : list.packages) {
    if (p.Type() != EFI_HII_PACKAGE_FORMS) continue;
    const UINT8* b = p.bytes.data();
    size_t size = p.bytes.size();
    size_t pos = sizeof(EFI_HII_FORM_PACKAGE_HDR);
    // A malformed opcode ends the walk: what came before it still counts.
    while (size - pos >= 2) {
      UINT8 op = b[pos];
      size_t len = b[pos + 1] & 0x7F;
      if (len < 2 || len > size - pos) break;
      const UINT8* o = b + pos;
      Storage s{};
      if (op == kIfrVarStore && len >= 23) {
        s.kind = Storage::Kind::Buffer;
        std::memcpy(&s.guid, o + 2, sizeof s.guid);
        s.size = Read16(o + 20);
        s.name = AsciiAt(o + 22, len - 22);
        out.push_back(s);
      } else if (op == kIfrVarStoreEfi && len >= 24) {
        s.kind = Storage::Kind::Efi;
        std::memcpy(&s.guid, o + 4, sizeof s.guid);
        if (len >= 27) {
          s.size = Read16(o + 24);
          s.name = AsciiAt(o + 26, len - 26);
        }
        out.push_back(s);
      } else if (op == kIfrVarStoreNameValue && len >= 20) {
        s.kind = Storage::Kind::NameValue;
        std::memcpy(&s.guid, o + 4, sizeof s.guid);
        out.push_back(s);
      }
      pos += len;
    }
  }
  return out;
}

namespace {

// Finds the driver that owns the storage named by header: a package list of
// that device with a matching storage, else any package list of that
// device, else a handle that carries exactly that device path.
EFI_STATUS FindTarget(HiiState& s, const ConfigHeader& header, Target& target) {
  std::optional<Target> byPath;
  for (const auto& list : std::vector<std::shared_ptr<PackageList>>(s.lists)) {
    if (!list->driverHandle || s.DevicePathOf(*list) != header.path) continue;
    for (const Storage& st : HiiState::StoragesOf(*list)) {
      if (!(st.guid == header.guid)) continue;
      if (st.kind != Storage::Kind::NameValue && !SameName(st.name, header.name)) continue;
      target.driver = list->driverHandle;
      target.storage = st;
      return EFI_SUCCESS;
    }
    if (!byPath) byPath = Target{list->driverHandle, std::nullopt};
  }
  if (byPath) {
    target = *byPath;
    return EFI_SUCCESS;
  }
  if (s.bs->LocateDevicePath && !header.path.empty() &&
      DevicePathSize(header.path.data(), header.path.size()) == header.path.size()) {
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

EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessOf(HiiState& s, EFI_HANDLE driver) {
  void* iface = nullptr;
  if (!s.bs->HandleProtocol || EFI_ERROR(s.bs->HandleProtocol(driver, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &iface)))
    return nullptr;
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(iface);
}

// Maps a progress pointer the driver returned into its copy of a piece back
// to the caller's string; outside the copy it falls back to the piece start.
size_t MapProgress(const std::u16string& copy, const CHAR16* driverProgress, size_t pieceBegin, size_t fallback) {
  if (driverProgress >= copy.c_str() && driverProgress <= copy.c_str() + copy.size())
    return pieceBegin + size_t(driverProgress - copy.c_str());
  return fallback;
}

}  // namespace

EFI_STATUS HiiState::ExtractConfig(const CHAR16* request, EFI_STRING* progress, EFI_STRING* results) {
  if (progress) *progress = const_cast<EFI_STRING>(request);
  if (!request || !progress || !results) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(request, kMaxConfig + 1);
  if (length > kMaxConfig) return EFI_INVALID_PARAMETER;
  std::u16string_view text(request, length);
  std::u16string out;
  for (auto [begin, end] : SplitConfigs(text)) {
    // A failure points at the '&' before the failing request.
    size_t failAt = begin == 0 ? 0 : begin - 1;
    std::u16string piece(text.substr(begin, end - begin));
    ConfigHeader header;
    size_t errorAt = 0;
    auto headerEnd = ParseConfigHeader(piece, header, &errorAt);
    if (!headerEnd) {
      *progress = At(request, failAt);
      return EFI_INVALID_PARAMETER;
    }
    Target target;
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
    if (EFI_ERROR(FindTarget(*this, header, target)) || !(access = AccessOf(*this, target.driver))) {
      *progress = At(request, failAt);
      return EFI_NOT_FOUND;
    }
    // A bare header asks for the whole storage.
    if (*headerEnd == piece.size() && target.storage && target.storage->kind != Storage::Kind::NameValue &&
        target.storage->size != 0) {
      piece += u"&OFFSET=0&WIDTH=" + HexOfNumber(target.storage->size);
    }
    EFI_STRING driverProgress = nullptr;
    EFI_STRING driverResults = nullptr;
    EFI_STATUS st = access->ExtractConfig(access, piece.c_str(), &driverProgress, &driverResults);
    if (EFI_ERROR(st)) {
      *progress = At(request, std::min(MapProgress(piece, driverProgress, begin, failAt), end));
      return st;
    }
    if (!driverResults) {
      *progress = At(request, failAt);
      return EFI_DEVICE_ERROR;
    }
    if (!out.empty()) out += u'&';
    out.append(driverResults, BoundedStrLen(driverResults, kMaxConfig));
    Free(driverResults);
  }
  *results = PoolString(out);
  if (!*results) return EFI_OUT_OF_RESOURCES;
  *progress = At(request, length);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::ExportConfig(EFI_STRING* results) {
  if (!results) return EFI_INVALID_PARAMETER;
  std::u16string out;
  for (const auto& list : std::vector<std::shared_ptr<PackageList>>(lists)) {
    if (!list->driverHandle) continue;
    std::vector<UINT8> path = DevicePathOf(*list);
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = path.empty() ? nullptr : AccessOf(*this, list->driverHandle);
    if (!access) continue;
    for (const Storage& st : StoragesOf(*list)) {
      std::u16string request = BuildConfigHeader(st.guid, Widen(st.name), path.data(), path.size());
      if (st.kind != Storage::Kind::NameValue && st.size != 0) request += u"&OFFSET=0&WIDTH=" + HexOfNumber(st.size);
      EFI_STRING progress = nullptr;
      EFI_STRING part = nullptr;
      // A storage its driver cannot report is left out, as firmware does.
      if (EFI_ERROR(access->ExtractConfig(access, request.c_str(), &progress, &part)) || !part) continue;
      if (!out.empty()) out += u'&';
      out.append(part, BoundedStrLen(part, kMaxConfig));
      Free(part);
    }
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
    size_t failAt = begin == 0 ? 0 : begin - 1;
    std::u16string piece(text.substr(begin, end - begin));
    ConfigHeader header;
    size_t errorAt = 0;
    if (!ParseConfigHeader(piece, header, &errorAt)) {
      *progress = At(config, failAt);
      return EFI_INVALID_PARAMETER;
    }
    Target target;
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
    if (EFI_ERROR(FindTarget(*this, header, target)) || !(access = AccessOf(*this, target.driver))) {
      *progress = At(config, failAt);
      return EFI_NOT_FOUND;
    }
    EFI_STRING driverProgress = nullptr;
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
  std::u16string out(text.substr(0, *headerEnd));
  for (const BlockElement& e : elements) {
    if (e.offset > blockSize || e.width > blockSize - e.offset) {
      *progress = At(request, e.begin);
      return EFI_DEVICE_ERROR;
    }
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
    if (e.width > ~UINT64(0) - e.offset) {
      *progress = At(response, e.begin >= shift ? e.begin - shift : 0);
      return EFI_INVALID_PARAMETER;
    }
    extent = std::max(extent, e.offset + e.width);
    if (block && e.offset + e.width <= *blockSize) {
      std::memset(block + e.offset, 0, size_t(e.width));
      if (!e.value.empty()) std::memcpy(block + e.offset, e.value.data(), e.value.size());
    }
  }
  if (extent > *blockSize || !block) {
    *blockSize = UINTN(extent);
    return block ? EFI_BUFFER_TOO_SMALL : EFI_INVALID_PARAMETER;
  }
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
  if (name) wantName = std::u16string(name, BoundedStrLen(name, kMaxConfig));
  std::optional<std::vector<UINT8>> wantPath;
  if (path) {
    const auto* p = reinterpret_cast<const UINT8*>(path);
    size_t size = DevicePathSize(p, kMaxDevicePath);
    if (size == 0) return EFI_INVALID_PARAMETER;
    wantPath = std::vector<UINT8>(p, p + size);
  }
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
      while (kAlt.size() + n < body.size() && n < 5 && HexDigitValue(body[kAlt.size() + n]) >= 0) {
        value = value << 4 | UINT32(HexDigitValue(body[kAlt.size() + n]));
        ++n;
      }
      if (n == 0 || n > 4) return EFI_INVALID_PARAMETER;
      id = UINT16(value);
      body = body.substr(kAlt.size() + n);
    }
    if (altId ? (!id || *id != *altId) : id.has_value()) continue;
    std::u16string result(piece.substr(0, *headerEnd));
    result += body;
    *altResponse = PoolString(result);
    return *altResponse ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

}  // namespace hosthii
