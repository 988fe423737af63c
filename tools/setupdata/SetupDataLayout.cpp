/*
 * Serializes an ImageSource into one little-endian setup data image. The image starts with a
 * 0x48-byte header holding the signature, version, total size and root GUID, followed by seven
 * 8-aligned sections: screen record, pages, control area, variables, package lengths, special
 * controls and form set identities. The Writer appends bytes and fills in reserved slots once
 * later positions are known, so the header's size and section offsets are written last.
 * SourceFromVariableList turns a parsed board variable list into a source with a single root page,
 * and ReadBoardSource parses the text first.
 */
#include "tools/setupdata/SetupDataLayout.h"

#include <cstring>

namespace setupdata {

namespace {

// The seven section offsets are stored one U32 each from 0x28 to 0x43, which stays inside this
// header.
constexpr size_t kHeaderSize = 0x48;
constexpr size_t kScreenRecordSize = 16;
constexpr size_t kSpecialRecordSize = 128;
constexpr uint32_t kImageSignature = 0x4D494453;  // "SDIM"
constexpr uint32_t kImageVersion = 2;

class Writer {
 public:
  size_t Size() const { return bytes_.size(); }
  // Pads with zeros to a multiple of `alignment` counted from the image start, not from the
  // current section.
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
  void Zero(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // Rewrites four bytes already written, low byte first; `at + 3` must lie inside the buffer.
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// An offset list: count, then one offset per record (relative to the list
// or to the image start); the records follow the list.
template <typename Record, typename Emit>
void OffsetList(Writer& out, const std::vector<Record>& records, size_t recordAlignment, bool relativeToList,
                Emit emit) {
  // Example: two records with the list at 0x100 give a count at 0x100 and slots at 0x104 and
  // 0x108. The first record is aligned to 0x110, so its slot holds 0x10 when relative to the list
  // and 0x110 otherwise.
  size_t list = out.Size();
  out.U32(uint32_t(records.size()));
  size_t slots = out.Size();
  out.Zero(4 * records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    out.Align(recordAlignment);
    size_t at = out.Size();
    out.PatchU32(slots + 4 * i, uint32_t(at - (relativeToList ? list : 0)));
    emit(records[i]);
  }
}

}  // namespace

std::vector<uint8_t> BuildImage(const ImageSource& source, std::string* error) {
  if (source.pages.empty()) {
    *error = "the image needs a root page";
    return {};
  }
  // Controls are laid out first (in memory) so that pages can name them by
  // their offset in the control area.
  std::vector<uint32_t> controlOffsets;
  size_t area = 0;
  for (const auto& control : source.controls) {
    // Rounds up to the control alignment; with an alignment of 8, a 13-byte control at 0 puts the
    // next one at 16.
    area = (area + kControlRecordAlignment - 1) / kControlRecordAlignment * kControlRecordAlignment;
    controlOffsets.push_back(uint32_t(area));
    area += control.size();
  }
  // Every control index a page names is checked here, because the page list below indexes
  // controlOffsets with it unchecked.
  for (const Page& page : source.pages)
    for (uint32_t c : page.controls)
      if (c >= source.controls.size()) {
        *error = "page " + std::to_string(page.header.PageId) + " names control " + std::to_string(c) + " of " +
                 std::to_string(source.controls.size());
        return {};
      }

  Writer out;
  out.U32(kImageSignature);
  out.U32(kImageVersion);
  out.U32(0);  // image size, patched below
  out.Zero(0x14 - out.Size());
  out.Bytes(&source.rootGuid, sizeof(EFI_GUID));
  out.Zero(kHeaderSize - out.Size());
  size_t offsets[7];

  out.Align(8);
  offsets[0] = out.Size();
  // Eight zero bytes, then three 16-bit tokens (14 bytes in all), padded to the 16-byte record.
  out.Zero(8);
  out.U16(source.screen.titleToken);
  out.U16(source.screen.versionToken);
  out.U16(source.screen.thirdToken);
  out.Zero(kScreenRecordSize - 14);

  out.Align(8);
  offsets[1] = out.Size();
  // Page slots hold offsets from the image start; the variable and special lists below use offsets
  // from their list.
  OffsetList(out, source.pages, 8, false, [&](const Page& page) {
    PageRecord header = page.header;
    header.ControlCount = uint32_t(page.controls.size());
    out.Bytes(&header, sizeof header);
    if (page.controls.empty()) out.U32(0);  // a page with no control still has one slot
    for (uint32_t c : page.controls) out.U32(controlOffsets[c]);
  });

  out.Align(8);
  offsets[2] = out.Size();
  if (source.controls.empty()) {
    out.Zero(kControlRecordHeaderSize);  // the run-time area always copies a first record
  } else {
    for (const auto& control : source.controls) {
      out.Align(kControlRecordAlignment);
      out.Bytes(control.data(), control.size());
    }
  }

  out.Align(8);
  offsets[3] = out.Size();
  OffsetList(out, source.variables, 8, true, [&](const VariableRecord& v) { out.Bytes(&v, sizeof v); });

  out.Align(8);
  offsets[4] = out.Size();
  // One length per identity, in the same order as the identity list, with no count or offsets.
  for (const auto& identity : source.identities) out.U32(identity.packageLength);

  out.Align(8);
  offsets[5] = out.Size();
  OffsetList(out, source.specials, 8, true, [&](const SpecialControl& s) {
    size_t start = out.Size();
    out.Bytes(&s.guid, sizeof(EFI_GUID));
    // Text is cut or zero-padded to exactly kVariableNameChars UTF-16 units.
    for (size_t i = 0; i < kVariableNameChars; ++i) out.U16(i < s.text.size() ? uint16_t(s.text[i]) : 0);
    out.U8(s.flags);
    out.Zero(3);
    out.U32(s.kind);
    out.Zero(kSpecialRecordSize - (out.Size() - start));
  });

  out.Align(8);
  offsets[6] = out.Size();
  {
    size_t list = out.Size();
    out.U32(uint32_t(source.identities.size()));
    size_t slots = out.Size();
    out.Zero(4 * source.identities.size());
    size_t first = out.Size();
    for (size_t i = 0; i < source.identities.size(); ++i) {
      // Identity records are packed back to back after the slots. For example, with three
      // identities the first lies 16 bytes after the list, so the slots hold 16, 16 + size and 16
      // + 2 × size.
      out.PatchU32(slots + 4 * i, uint32_t(first + sizeof(FormSetIdentity) * i - list));
      out.Bytes(&source.identities[i].record, sizeof(FormSetIdentity));
    }
  }
  out.Align(8);

  for (int i = 0; i < 7; ++i) out.PatchU32(0x28 + 4 * i, uint32_t(offsets[i]));
  // The size is taken after the final alignment, so it counts the trailing padding.
  out.PatchU32(8, uint32_t(out.Size()));
  return out.Take();
}

bool SourceFromVariableList(const formc::VariableList& list, ImageSource* source, std::string* error) {
  *source = ImageSource{};
  source->rootGuid = list.rootGuid;
  Page root;
  root.header.ParentPageId = 0;
  source->pages.push_back(root);
  for (const formc::BoardVariable& b : list.variables) {
    VariableRecord v{};
    v.Guid = b.guid;
    // Names are cut to kVariableNameChars − 1 characters, so the zeroed record keeps a terminating
    // zero.
    for (size_t i = 0; i < b.name.size() && i + 1 < kVariableNameChars; ++i) v.Name[i] = CHAR16(b.name[i]);
    v.Attributes = b.attributes;
    v.Flags = b.flags;
    v.Size = b.size;
    source->variables.push_back(v);
  }
  for (const formc::SpecialEntry& e : list.specials) {
    SpecialControl s;
    // If several variables share the name, the last one's GUID wins; if none matches, the GUID
    // keeps its default value.
    for (const formc::BoardVariable& b : list.variables)
      if (b.name == e.variable) s.guid = b.guid;
    s.text.assign(e.text.begin(), e.text.end());
    s.flags = e.flags;
    s.kind = e.kind;
    source->specials.push_back(s);
  }
  (void)error;
  return true;
}

bool ReadBoardSource(const std::string& text, ImageSource* source, std::string* error) {
  formc::VariableList list;
  std::vector<std::string> errors;
  // Only the first parse message is passed on.
  if (!formc::ParseVariableList(text, "variable list", &list, &errors)) {
    *error = errors.at(0);
    return false;
  }
  return SourceFromVariableList(list, source, error);
}

}  // namespace setupdata
