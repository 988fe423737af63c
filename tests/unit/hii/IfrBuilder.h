// Builds IFR form packages, package lists and setup data images for the form
// engine's tests, byte by byte, so that a test states exactly what the
// firmware would be given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dxe/hii/FormRecords.h"
#include "platform/host/hii/StringPackage.h"
#include "uefi/hii/Ifr.h"
#include "uefi/hii/Packages.h"

namespace formtest {

// Appends the GUID's 16 bytes in the order they sit in memory, so the first three fields come out
// in host byte order.
inline void PutGuid(std::vector<uint8_t>& out, const EFI_GUID& g) {
  const auto* p = reinterpret_cast<const uint8_t*>(&g);
  out.insert(out.end(), p, p + 16);
}
// Little-endian, low byte first: 0x1234 becomes 34 12.
inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Built from two Put16 calls, low half first, so 0x11223344 becomes 44 33 22 11; Put64 splits the
// same way.
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
inline void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, uint32_t(v));
  Put32(out, uint32_t(v >> 32));
}

// Q writes these fields in the order prompt, help, id, varStore, offset, flags, not in declaration
// order; tests set them with designated initializers, so any they leave out stay zero.
struct Question {
  uint16_t id = 0;
  uint16_t varStore = 0;
  uint16_t offset = 0;  // or the name token of a name/value store
  uint16_t prompt = 0;
  uint16_t help = 0;
  uint8_t flags = 0;
};

// Opcodes are appended in call order with no checks; each scope-opening call needs a matching
// End() from the caller, or the package's nesting is wrong.
class Ifr {
 public:
  // Any opcode: body is everything after the two header bytes.
  Ifr& Op(uint8_t op, const std::vector<uint8_t>& body, bool scope = false) {
    // Adds 4 so the offset counts the package header that Package() puts in front of these bytes.
    last_ = bytes_.size() + 4;
    bytes_.push_back(op);
    // The length byte counts the two header bytes as well: Text's 6-byte body gives 8. Bit 7 marks
    // an opcode that opens a scope.
    bytes_.push_back(uint8_t(((body.size() + 2) & 0x7f) | (scope ? 0x80 : 0)));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  // A two-byte END opcode with no body; it closes the scope opened most recently.
  Ifr& End() { return Op(EFI_IFR_END_OP, {}); }

  // Body: GUID, title, help, a one-byte class count, then the class GUIDs. With no classes the
  // count byte is 0 and the body is 21 bytes.
  Ifr& FormSet(const EFI_GUID& guid, uint16_t title, uint16_t help = 0, std::vector<EFI_GUID> classes = {}) {
    std::vector<uint8_t> b;
    PutGuid(b, guid);
    Put16(b, title);
    Put16(b, help);
    b.push_back(uint8_t(classes.size()));
    for (const auto& c : classes) PutGuid(b, c);
    return Op(EFI_IFR_FORM_SET_OP, b, true);
  }
  // GUID opcodes with the class (3) and subclass (4) extended opcodes.
  Ifr& ClassOp(uint8_t extended, uint16_t value) {
    // Body: a fixed GUID, the extended opcode byte, then the 16-bit value; no scope is opened.
    std::vector<uint8_t> b;
    PutGuid(b, EFI_GUID{0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}});
    b.push_back(extended);
    Put16(b, value);
    return Op(EFI_IFR_GUID_OP, b);
  }
  // Form ID then title; opens a scope that holds the form's statements until End().
  Ifr& Form(uint16_t id, uint16_t title) {
    std::vector<uint8_t> b;
    Put16(b, id);
    Put16(b, title);
    return Op(EFI_IFR_FORM_OP, b, true);
  }
  // Form ID, followed by one title and GUID pair for each method.
  Ifr& FormMap(uint16_t id, const std::vector<std::pair<uint16_t, EFI_GUID>>& methods) {
    std::vector<uint8_t> b;
    Put16(b, id);
    for (const auto& [title, guid] : methods) {
      Put16(b, title);
      PutGuid(b, guid);
    }
    return Op(EFI_IFR_FORM_MAP_OP, b, true);
  }
  // GUID, ID, size, then the name as NUL-terminated bytes; the ID comes after the GUID here but
  // before it in VarStoreEfi and VarStoreNameValue.
  Ifr& VarStore(const EFI_GUID& guid, uint16_t id, uint16_t size, const std::string& name) {
    std::vector<uint8_t> b;
    PutGuid(b, guid);
    Put16(b, id);
    Put16(b, size);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return Op(EFI_IFR_VARSTORE_OP, b);
  }
  // ID, GUID, 32-bit attributes, size, then the NUL-terminated name.
  Ifr& VarStoreEfi(const EFI_GUID& guid, uint16_t id, uint32_t attributes, uint16_t size, const std::string& name) {
    std::vector<uint8_t> b;
    Put16(b, id);
    PutGuid(b, guid);
    Put32(b, attributes);
    Put16(b, size);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return Op(EFI_IFR_VARSTORE_EFI_OP, b);
  }
  Ifr& VarStoreNameValue(const EFI_GUID& guid, uint16_t id) {
    std::vector<uint8_t> b;
    Put16(b, id);
    PutGuid(b, guid);
    return Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, b);
  }
  // Prompt, then a zero help token and zero flags; Text adds a zero second text token.
  Ifr& Subtitle(uint16_t prompt) { return Op(EFI_IFR_SUBTITLE_OP, {uint8_t(prompt), uint8_t(prompt >> 8), 0, 0, 0}); }
  Ifr& Text(uint16_t prompt) { return Op(EFI_IFR_TEXT_OP, {uint8_t(prompt), uint8_t(prompt >> 8), 0, 0, 0, 0}); }

  // A question opcode: header, then Extra.
  Ifr& Q(uint8_t op, const Question& q, const std::vector<uint8_t>& extra, bool scope) {
    // The question header is 11 bytes: five 16-bit fields and the flags byte. Extra follows it
    // unchanged.
    std::vector<uint8_t> b;
    Put16(b, q.prompt);
    Put16(b, q.help);
    Put16(b, q.id);
    Put16(b, q.varStore);
    Put16(b, q.offset);
    b.push_back(q.flags);
    b.insert(b.end(), extra.begin(), extra.end());
    return Op(op, b, scope);
  }
  Ifr& OneOf(const Question& q, uint8_t sizeFlags) {
    std::vector<uint8_t> e{sizeFlags};
    // Flags byte, then min, max and step, each 1 << (sizeFlags & 3) bytes and all zero. Size bits
    // 1 give 2-byte values and 7 extra bytes.
    e.resize(1 + 3 * (size_t(1) << (sizeFlags & 3)));
    return Q(EFI_IFR_ONE_OF_OP, q, e, true);
  }
  Ifr& Numeric(const Question& q, uint8_t sizeFlags, uint64_t min, uint64_t max, bool scope = true) {
    std::vector<uint8_t> e{sizeFlags};
    // Min, max and a step of 1, each little-endian at the width in the low two flag bits. A flag
    // value with those bits clear gives one byte each, so 4 extra bytes.
    size_t size = size_t(1) << (sizeFlags & 3);
    for (uint64_t v : {min, max, uint64_t(1)})
      for (size_t i = 0; i < size; ++i) e.push_back(uint8_t(v >> (8 * i)));
    return Q(EFI_IFR_NUMERIC_OP, q, e, scope);
  }
  Ifr& Checkbox(const Question& q, uint8_t flags, bool scope = false) {
    // The extra part is just the checkbox flags byte; by default no scope is opened, so no End()
    // is needed.
    return Q(EFI_IFR_CHECKBOX_OP, q, {flags}, scope);
  }
  Ifr& Option(uint16_t prompt, uint8_t flags, uint8_t type, uint64_t value) {
    std::vector<uint8_t> b;
    Put16(b, prompt);
    b.push_back(flags);
    b.push_back(type);
    // Types 0 to 3 take 1 << type bytes (type 2 gives 4). Any other type gets one byte.
    size_t size = type <= 3 ? size_t(1) << type : 1;
    for (size_t i = 0; i < size; ++i) b.push_back(uint8_t(value >> (8 * i)));
    return Op(EFI_IFR_ONE_OF_OPTION_OP, b);
  }
  Ifr& Default(uint16_t id, uint8_t type, uint64_t value) {
    std::vector<uint8_t> b;
    // Default store ID, type, then the value with Option's width rule. FormSetA's default of 3
    // with a 1-byte type is one byte.
    Put16(b, id);
    b.push_back(type);
    size_t size = type <= 3 ? size_t(1) << type : 1;
    for (size_t i = 0; i < size; ++i) b.push_back(uint8_t(value >> (8 * i)));
    return Op(EFI_IFR_DEFAULT_OP, b);
  }
  Ifr& Ref(const Question& q, uint16_t formId) {
    // The question header followed by the 16-bit target form ID; it never opens a scope.
    return Q(EFI_IFR_REF_OP, q, {uint8_t(formId), uint8_t(formId >> 8)}, false);
  }
  // Opens a scope: the condition opcode (True, EqIdVal) and the statements it hides go inside,
  // closed by End().
  Ifr& SuppressIf() { return Op(EFI_IFR_SUPPRESS_IF_OP, {}, true); }
  Ifr& True() { return Op(EFI_IFR_TRUE_OP, {}); }
  Ifr& EqIdVal(uint16_t question, uint16_t value) {
    // Question ID then the value to compare, both 16-bit.
    return Op(EFI_IFR_EQ_ID_VAL_OP, {uint8_t(question), uint8_t(question >> 8), uint8_t(value), uint8_t(value >> 8)});
  }

  // Package offset of the opcode added last (package header included).
  size_t Last() const { return last_; }
  // The form package: header, then the opcodes.
  std::vector<uint8_t> Package() const {
    std::vector<uint8_t> out;
    // Low 24 bits hold the package length including this 4-byte header, and the top byte holds the
    // type: 20 opcode bytes give length 24.
    Put32(out, uint32_t(bytes_.size() + 4) | uint32_t(EFI_HII_PACKAGE_FORMS) << 24);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  // Opcodes only; the package header is added by Package().
  std::vector<uint8_t> bytes_;
  size_t last_ = 0;
};

// An English string package with the given texts.
inline std::vector<uint8_t> Strings(const std::vector<std::pair<uint16_t, std::u16string>>& texts) {
  hosthii::StringTable table;
  table.language = "en-US";
  // A repeated ID keeps the text given last.
  for (const auto& [id, text] : texts) table.strings[id].text = text;
  return hosthii::EncodeStringPackage(table);
}

// A package list: header with a list GUID, the packages, the END package.
inline std::vector<uint8_t> PackageList(const std::vector<std::vector<uint8_t>>& packages, uint8_t tag = 0) {
  std::vector<uint8_t> out;
  // The tag is both added to the first GUID field and used as the last byte, so lists built with
  // different tags get different GUIDs.
  PutGuid(out, EFI_GUID{0x5a3e0000u + tag, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, tag}});
  // Placeholder for the list length, filled in at offset 16 once every package has been appended.
  Put32(out, 0);
  for (const auto& p : packages) out.insert(out.end(), p.begin(), p.end());
  // The END package: a bare 4-byte header of length 4.
  Put32(out, 4u | uint32_t(EFI_HII_PACKAGE_END) << 24);
  uint32_t size = uint32_t(out.size());
  // The total includes the 20-byte list header and the END package; it is written in host byte
  // order.
  std::memcpy(&out[16], &size, 4);
  return out;
}

// A setup data image in the driver's layout.
struct TestPage {
  uint16_t identity = 0;
  uint16_t formId = 0;
  uint16_t title = 0;
  uint16_t parent = 0;
  uint32_t flags = 0;
  // Control indices into TestImage::controls.
  std::vector<size_t> controls;  // indices into TestImage::controls
};

struct TestControl {
  uint16_t type = 0;
  uint32_t variable = 0;
  uint64_t ifr = 0;  // package offset
  uint16_t dest = kNoDestPage;
  uint16_t width = 0;
  uint32_t flags = kControlFlagUsable;
};

struct TestImage {
  EFI_GUID rootGuid{0x0f3a1c52, 0x9e2d, 0x4b7a, {0x8c, 0x61, 0x5d, 0x2e, 0x9a, 0x7b, 0x3c, 0x40}};
  // Page 0 (the root) and control 0 (a blank record) are present before a test adds any.
  std::vector<TestPage> pages{TestPage{}};  // page 0: the root
  std::vector<TestControl> controls{TestControl{}};
  std::vector<VariableRecord> variables;
  std::vector<FormSetIdentity> identities;
  std::vector<uint32_t> lengths;

  std::vector<uint8_t> Build() const {
    // A fixed 0x48-byte zeroed header. The root GUID goes at 0x14, and section offsets are patched
    // in at 0x28 (screen record), 0x2C (pages), 0x30 (controls), 0x34 (variables), 0x38 (lengths),
    // 0x3C and 0x40 (identities).
    std::vector<uint8_t> out(0x48, 0);
    std::memcpy(&out[0x14], &rootGuid, 16);
    auto align = [&](size_t a) {
      while (out.size() % a) out.push_back(0);
    };
    // Writes a 32-bit value in host byte order over bytes that are already there, so the target
    // must have been reserved first.
    auto patch = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    patch(0x28, uint32_t(out.size()));
    out.resize(out.size() + 16, 0);  // screen record
    align(8);
    // Control area first, so page lists can name offsets.
    std::vector<uint8_t> area;
    std::vector<uint32_t> controlOffsets;
    // Each control starts 8-aligned within the area. Its record is followed by 2 * width zero
    // bytes, and both width fields get the same value.
    for (const auto& c : controls) {
      while (area.size() % 8) area.push_back(0);
      controlOffsets.push_back(uint32_t(area.size()));
      ControlRecord r{};
      r.ControlType = c.type;
      r.Variable = c.variable;
      r.Ifr = c.ifr;
      r.DestPageId = c.dest;
      r.Width = r.Width2 = c.width;
      r.Flags = c.flags;
      const auto* p = reinterpret_cast<const uint8_t*>(&r);
      area.insert(area.end(), p, p + sizeof r);
      area.resize(area.size() + 2 * c.width, 0);
    }
    patch(0x2C, uint32_t(out.size()));
    size_t list = out.size();
    // A count, then one 4-byte offset per page, filled in as each page is written. These offsets
    // are absolute in the image, while the variable and identity offsets are relative to their
    // list's start.
    Put32(out, uint32_t(pages.size()));
    out.resize(out.size() + 4 * pages.size(), 0);
    for (size_t i = 0; i < pages.size(); ++i) {
      align(4);
      patch(list + 4 + 4 * i, uint32_t(out.size()));
      const TestPage& p = pages[i];
      // Each page is written as: 8 zero bytes, identity, form ID, a zero word, title, page ID (its
      // index), parent, flags, 8 zero bytes, control count, then control offsets relative to the
      // control area.
      Put64(out, 0);
      Put16(out, p.identity);
      Put16(out, p.formId);
      Put16(out, 0);
      Put16(out, p.title);
      Put16(out, uint16_t(i));
      Put16(out, p.parent);
      Put32(out, p.flags);
      out.resize(out.size() + 8, 0);
      Put32(out, uint32_t(p.controls.size()));
      // A page with no controls still gets one zero word after its count.
      if (p.controls.empty()) Put32(out, 0);
      for (size_t c : p.controls) Put32(out, controlOffsets[c]);
    }
    align(8);
    // The control area goes after the page lists and is 8-aligned, so the 8-aligned offsets within
    // the area stay 8-aligned in the image.
    patch(0x30, uint32_t(out.size()));
    out.insert(out.end(), area.begin(), area.end());
    align(8);
    patch(0x34, uint32_t(out.size()));
    list = out.size();
    Put32(out, uint32_t(variables.size()));
    out.resize(out.size() + 4 * variables.size(), 0);
    // The offset table is padded before the records, so each record starts 8-aligned; its offset
    // is taken from the list start.
    align(8);
    for (size_t i = 0; i < variables.size(); ++i) {
      patch(list + 4 + 4 * i, uint32_t(out.size() - list));
      const auto* p = reinterpret_cast<const uint8_t*>(&variables[i]);
      out.insert(out.end(), p, p + sizeof(VariableRecord));
    }
    align(8);
    patch(0x38, uint32_t(out.size()));
    for (uint32_t l : lengths) Put32(out, l);
    align(8);
    // This section is a single zero word.
    patch(0x3C, uint32_t(out.size()));
    Put32(out, 0);
    align(8);
    patch(0x40, uint32_t(out.size()));
    list = out.size();
    Put32(out, uint32_t(identities.size()));
    out.resize(out.size() + 4 * identities.size(), 0);
    for (size_t i = 0; i < identities.size(); ++i) {
      patch(list + 4 + 4 * i, uint32_t(out.size() - list));
      const auto* p = reinterpret_cast<const uint8_t*>(&identities[i]);
      out.insert(out.end(), p, p + sizeof(FormSetIdentity));
    }
    align(8);
    // The image ends 8-aligned.
    return out;
  }
};

}  // namespace formtest
