#include "tools/setupdata/SetupDataLayout.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace setupdata {

namespace {

constexpr size_t kHeaderSize = 0x48;
constexpr size_t kScreenRecordSize = 16;
constexpr size_t kVariableNameChars = 40;
constexpr size_t kIdentitySize = 20;
constexpr uint32_t kImageSignature = 0x4D494453;  // "SDIM"
constexpr uint32_t kImageVersion = 1;

class Writer {
 public:
  size_t Size() const { return bytes_.size(); }
  void Align(size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
  }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void U64(uint64_t v) {
    U32(uint32_t(v));
    U32(uint32_t(v >> 32));
  }
  void Zero(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void GuidBytes(const Guid& g) {
    U32(g.data1);
    U16(g.data2);
    U16(g.data3);
    for (uint8_t b : g.data4) U8(b);
  }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// An offset list: count, then one offset per record relative to Base; the
// records follow the list.
template <typename Record, typename Emit>
void OffsetList(Writer& out, const std::vector<Record>& records, size_t recordAlignment, bool relativeToList,
                size_t imageStart, Emit emit) {
  size_t list = out.Size();
  out.U32(uint32_t(records.size()));
  size_t slots = out.Size();
  out.Zero(4 * records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    out.Align(recordAlignment);
    size_t at = out.Size();
    out.PatchU32(slots + 4 * i, uint32_t(at - (relativeToList ? list : imageStart)));
    emit(records[i]);
  }
}

}  // namespace

bool ParseGuid(const std::string& text, Guid* guid) {
  unsigned a, b, c, d[8];
  char tail;
  if (text.size() != 36 || std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &a, &b, &c, &d[0],
                                       &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &tail) != 11)
    return false;
  guid->data1 = a;
  guid->data2 = uint16_t(b);
  guid->data3 = uint16_t(c);
  for (int i = 0; i < 8; ++i) guid->data4[i] = uint8_t(d[i]);
  return true;
}

std::vector<uint8_t> BuildImage(const ImageSource& source, std::string* error) {
  for (size_t i = 0; i < source.variables.size(); ++i) {
    if (source.variables[i].index != i) {
      *error = "variable indices must run 0, 1, 2 ... without gaps (index " +
               std::to_string(source.variables[i].index) + " at position " + std::to_string(i) + ")";
      return {};
    }
    if (source.variables[i].name.size() >= kVariableNameChars) {
      *error = "variable name longer than 39 characters at index " + std::to_string(i);
      return {};
    }
  }
  if (source.pages.empty()) {
    *error = "the image needs a root page";
    return {};
  }

  Writer out;
  out.U32(kImageSignature);
  out.U32(kImageVersion);
  out.U32(0);  // image size, patched below
  out.Zero(0x14 - out.Size());
  out.GuidBytes(source.rootGuid);
  out.Zero(kHeaderSize - out.Size());
  size_t offsets[7];

  out.Align(8);
  offsets[0] = out.Size();
  out.Zero(8);
  out.U16(source.screen.titleToken);
  out.U16(source.screen.versionToken);
  out.U16(source.screen.thirdToken);
  out.Zero(kScreenRecordSize - 14);

  out.Align(8);
  offsets[1] = out.Size();
  OffsetList(out, source.pages, 8, false, 0, [&](const Page& page) {
    out.U64(0);
    out.U16(page.identity);
    out.U16(page.formId);
    out.U16(page.mainTitle);
    out.U16(page.title);
    out.U16(page.pageId);
    out.U16(page.parentPageId);
    out.U32(page.flags);
    out.U32(0);
    out.U32(uint32_t(page.controls.size()));
    if (page.controls.empty()) out.U32(0);  // a page with no control still has one slot
    for (uint32_t c : page.controls) out.U32(c);
  });

  out.Align(8);
  offsets[2] = out.Size();
  if (source.controls.empty()) {
    out.Zero(kControlHeaderSize);  // the run-time area always copies a first record
  } else {
    for (const auto& control : source.controls) {
      out.Align(8);
      out.Bytes(control);
    }
  }

  out.Align(8);
  offsets[3] = out.Size();
  OffsetList(out, source.variables, 8, true, 0, [&](const Variable& v) {
    out.GuidBytes(v.guid);
    for (size_t i = 0; i < kVariableNameChars; ++i) out.U16(i < v.name.size() ? uint16_t(v.name[i]) : 0);
    out.U32(v.attributes);
    out.U32(v.varStoreId);
    out.U32(v.flags);
    out.U32(0);
    out.U64(0);
    out.U16(v.size);
    out.Zero(6);
  });

  out.Align(8);
  offsets[4] = out.Size();
  for (const auto& identity : source.identities) out.U32(identity.packageLength);

  out.Align(8);
  offsets[5] = out.Size();
  out.U32(0);  // special controls: none yet

  out.Align(8);
  offsets[6] = out.Size();
  {
    size_t list = out.Size();
    out.U32(uint32_t(source.identities.size()));
    size_t slots = out.Size();
    out.Zero(4 * source.identities.size());
    size_t first = out.Size();
    for (size_t i = 0; i < source.identities.size(); ++i) {
      out.PatchU32(slots + 4 * i, uint32_t(first + kIdentitySize * i - list));
      out.GuidBytes(source.identities[i].guid);
      out.U16(source.identities[i].classId);
      out.U16(source.identities[i].subclass);
    }
  }
  out.Align(8);

  for (int i = 0; i < 7; ++i) out.PatchU32(0x28 + 4 * i, uint32_t(offsets[i]));
  out.PatchU32(8, uint32_t(out.Size()));
  return out.Take();
}

bool ReadBoardSource(const std::string& text, ImageSource* source, std::string* error) {
  *source = ImageSource{};
  source->pages.push_back(Page{});
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (keyword == "root-guid") {
      std::string guid;
      if (!(words >> guid) || !ParseGuid(guid, &source->rootGuid)) return fail("expected root-guid <guid>");
    } else if (keyword == "variable") {
      std::string index, name, guid, size, attributes, flags = "0";
      if (!(words >> index >> name >> guid >> size >> attributes))
        return fail("expected variable <index> <name> <guid> <size> <attributes> [flags]");
      words >> flags;
      Variable v;
      try {
        v.index = uint32_t(std::stoul(index, nullptr, 0));
        unsigned long sizeValue = std::stoul(size, nullptr, 0);
        if (sizeValue > 0xFFFF) return fail("size above 65535");
        v.size = uint16_t(sizeValue);
        v.attributes = uint32_t(std::stoul(attributes, nullptr, 0));
        v.flags = uint32_t(std::stoul(flags, nullptr, 0));
      } catch (...) {
        return fail("bad number");
      }
      if (!ParseGuid(guid, &v.guid)) return fail("bad GUID " + guid);
      v.name.assign(name.begin(), name.end());
      source->variables.push_back(v);
    } else {
      return fail("unknown keyword " + keyword);
    }
  }
  return true;
}

}  // namespace setupdata
