#include "tools/setupdata/FormTables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "uefi/hii/Ifr.h"
#include "uefi/hii/Packages.h"

namespace setupdata {
namespace {

constexpr size_t kMaxScopeDepth = 64;

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Package {
 public:
  explicit Package(const std::vector<uint8_t>& bytes) : p_(bytes) {}
  size_t Size() const { return p_.size(); }
  uint8_t Op(size_t at) const { return p_[at]; }
  size_t Length(size_t at) const { return IfrOpLength(p_[at + 1]); }
  bool Scope(size_t at) const { return IfrOpScope(p_[at + 1]); }
  // Field of Width bytes at Offset inside the opcode at At, checked against
  // the opcode's own length.
  void Check(size_t at, size_t offset, size_t width) const {
    if (offset + width > Length(at) || at + offset + width > p_.size())
      throw Bad("opcode at offset " + std::to_string(at) + " is too short");
  }
  // A little-endian number of up to 8 bytes.
  uint64_t Get(size_t at, size_t offset, size_t width) const {
    Check(at, offset, width);
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t(p_[at + offset + i]) << (8 * i);
    return v;
  }
  EFI_GUID Guid(size_t at, size_t offset) const {
    Check(at, offset, 16);
    EFI_GUID g;
    std::memcpy(&g, &p_[at + offset], 16);
    return g;
  }
  std::string Ascii(size_t at, size_t offset) const {
    std::string s;
    for (size_t i = at + offset; i < at + Length(at); ++i) {
      if (p_[i] == 0) return s;
      s.push_back(char(p_[i]));
    }
    throw Bad("varstore name without its NUL");
  }

  // Every opcode from the first, with its scope depth; throws for an opcode
  // that leaves the package, a zero length, an unbalanced END or nesting
  // past the bound.
  template <typename Visit>
  void Walk(Visit visit) const {
    size_t depth = 0;
    for (size_t at = sizeof(EFI_HII_PACKAGE_HEADER); at < p_.size();) {
      if (p_.size() - at < 2) throw Bad("a lone byte at the end of the form package");
      size_t length = Length(at);
      if (length < 2 || length > p_.size() - at)
        throw Bad("opcode at offset " + std::to_string(at) + " has length " + std::to_string(length));
      if (Op(at) == EFI_IFR_END_OP) {
        if (depth == 0) throw Bad("END without a scope at offset " + std::to_string(at));
        --depth;
      }
      visit(at, depth);
      // An END closes a scope; a scope bit on it opens none.
      if (Scope(at) && Op(at) != EFI_IFR_END_OP && ++depth > kMaxScopeDepth) throw Bad("scopes nested too deep");
      at += length;
    }
    if (depth != 0) throw Bad("a scope of the form package is not closed");
  }

 private:
  const std::vector<uint8_t>& p_;
};

bool IsCondition(uint8_t op) {
  return op == EFI_IFR_SUPPRESS_IF_OP || op == EFI_IFR_GRAY_OUT_IF_OP || op == EFI_IFR_DISABLE_IF_OP ||
         op == EFI_IFR_INCONSISTENT_IF_OP || op == EFI_IFR_NO_SUBMIT_IF_OP;
}

std::optional<uint16_t> ControlTypeOf(uint8_t op) {
  switch (op) {
    case EFI_IFR_SUBTITLE_OP:
      return kControlSubtitle;
    case EFI_IFR_TEXT_OP:
      return kControlText;
    case EFI_IFR_ONE_OF_OP:
      return kControlOneOf;
    case EFI_IFR_CHECKBOX_OP:
      return kControlCheckbox;
    case EFI_IFR_NUMERIC_OP:
      return kControlNumeric;
    case EFI_IFR_PASSWORD_OP:
      return kControlPassword;
    case EFI_IFR_ACTION_OP:
      return kControlAction;
    case EFI_IFR_RESET_BUTTON_OP:
      return kControlResetButton;
    case EFI_IFR_REF_OP:
      return kControlRef;
    case EFI_IFR_DATE_OP:
      return kControlDate;
    case EFI_IFR_TIME_OP:
      return kControlTime;
    case EFI_IFR_STRING_OP:
      return kControlString;
    case EFI_IFR_ORDERED_LIST_OP:
      return kControlOrderedList;
    default:
      return std::nullopt;
  }
}

// Bytes of a value of IFR type Type in a DEFAULT opcode of Length bytes.
size_t ValueSize(uint8_t type, size_t length) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_BUFFER:
      return length > 5 ? length - 5 : 0;
    case EFI_IFR_TYPE_REF:
      return 22;
    default:
      return 0;
  }
}

// A control being built: the record's fields and its defaults.
struct Pending {
  size_t at = 0;
  ControlRecord record{};
  std::vector<uint8_t> mfg, std;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> defaults;
  std::vector<ControlRecord> checks;  // INCONSISTENT_IF / NO_SUBMIT_IF in its scope
};

std::vector<uint8_t> Bytes(const Package& pkg, size_t at, size_t offset, size_t size, size_t width) {
  std::vector<uint8_t> v(width, 0);
  for (size_t i = 0; i < width && i < size; ++i) v[i] = uint8_t(pkg.Get(at, offset + i, 1));
  return v;
}

std::vector<uint8_t> Serialize(const Pending& c) {
  size_t w = c.record.Width;
  std::vector<uint8_t> out(ControlRecordSize(w, c.defaults.size()), 0);
  ControlRecord record = c.record;
  record.DefaultCount = uint8_t(c.defaults.size());
  std::memcpy(out.data(), &record, sizeof record);
  // Values shorter than the width stay zero-extended.
  auto put = [&](size_t at, const std::vector<uint8_t>& value) {
    std::copy_n(value.begin(), std::min(w, value.size()), out.begin() + long(at));
  };
  put(ControlMfgDefaultOffset(), c.mfg);
  put(ControlStdDefaultOffset(w), c.std);
  for (size_t i = 0; i < c.defaults.size(); ++i) {
    size_t at = ControlDefaultEntryOffset(w, i);
    out[at] = uint8_t(c.defaults[i].first);
    out[at + 1] = uint8_t(c.defaults[i].first >> 8);
    put(at + 2, c.defaults[i].second);
  }
  return out;
}

bool SameName(const VariableRecord& v, const std::string& name) {
  for (size_t i = 0; i < kVariableNameChars; ++i) {
    CHAR16 expected = i < name.size() ? CHAR16(static_cast<unsigned char>(name[i])) : 0;
    if (v.Name[i] != expected) return false;
    if (expected == 0) return true;
  }
  return false;
}

}  // namespace

bool FirstFormPackage(const std::vector<uint8_t>& list, std::vector<uint8_t>* formPackage, std::string* error) {
  size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  if (list.size() < at) {
    *error = "shorter than a package list header";
    return false;
  }
  while (at + sizeof(EFI_HII_PACKAGE_HEADER) <= list.size()) {
    size_t length = size_t(list[at]) | size_t(list[at + 1]) << 8 | size_t(list[at + 2]) << 16;
    uint8_t type = list[at + 3];
    if (length < 4 || length > list.size() - at) break;
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_FORMS) {
      formPackage->assign(list.begin() + long(at), list.begin() + long(at + length));
      return true;
    }
    at += length;
  }
  *error = "no form package in the package list";
  return false;
}

bool AddFormSet(const std::vector<uint8_t>& bytes, ImageSource* source, std::string* error) {
  try {
    Package pkg(bytes);
    if (bytes.size() < 6 || bytes[3] != EFI_HII_PACKAGE_FORMS ||
        (size_t(bytes[0]) | size_t(bytes[1]) << 8 | size_t(bytes[2]) << 16) != bytes.size())
      throw Bad("not a form package");
    if (pkg.Op(4) != EFI_IFR_FORM_SET_OP) throw Bad("the form package does not start with FORM_SET");

    // First pass: identity, stores, forms and the links between them.
    Identity identity;
    identity.packageLength = uint32_t(bytes.size());
    identity.record.Guid = pkg.Guid(4, 2);
    std::map<uint16_t, uint32_t> bindings;            // varstore ID -> variable index
    std::vector<uint16_t> formIds;                    // FORM / FORM_MAP / REF targets, first appearance
    std::vector<uint16_t> pageForms;                  // FORM / FORM_MAP in order: page k
    std::vector<std::pair<uint16_t, uint16_t>> refs;  // (referring form, target)
    uint16_t currentForm = 0;
    bool subclassSeen = false;
    auto note = [&](uint16_t id) {
      for (uint16_t f : formIds)
        if (f == id) return;
      formIds.push_back(id);
    };
    pkg.Walk([&](size_t at, size_t depth) {
      uint8_t op = pkg.Op(at);
      if (op == EFI_IFR_GUID_OP && depth == 1 && !subclassSeen && pkg.Length(at) >= 21) {
        EFI_GUID g = pkg.Guid(at, 2);
        if (std::memcmp(&g, &EFI_IFR_FRAMEWORK_GUID, sizeof g) == 0) {
          uint8_t extend = uint8_t(pkg.Get(at, 18, 1));
          if (extend == EFI_IFR_EXTEND_OP_CLASS) identity.record.Class = uint16_t(pkg.Get(at, 19, 2));
          if (extend == EFI_IFR_EXTEND_OP_SUBCLASS) {
            identity.record.Subclass = uint16_t(pkg.Get(at, 19, 2));
            subclassSeen = true;
          }
        }
      }
      if (op == EFI_IFR_VARSTORE_OP || op == EFI_IFR_VARSTORE_EFI_OP || op == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
        VariableRecord v{};
        std::string name;
        uint16_t id;
        if (op == EFI_IFR_VARSTORE_OP) {
          v.Guid = pkg.Guid(at, 2);
          id = uint16_t(pkg.Get(at, 18, 2));
          v.Size = uint16_t(pkg.Get(at, 20, 2));
          name = pkg.Ascii(at, 22);
        } else if (op == EFI_IFR_VARSTORE_EFI_OP) {
          id = uint16_t(pkg.Get(at, 2, 2));
          v.Guid = pkg.Guid(at, 4);
          v.Attributes = uint32_t(pkg.Get(at, 20, 4));
          v.Size = uint16_t(pkg.Get(at, 24, 2));
          name = pkg.Ascii(at, 26);
          v.Flags = kVariableEfiStore;
        } else {
          throw Bad("name/value stores cannot be carried by the image (parsed at run time instead)");
        }
        if (name.size() + 1 > kVariableNameChars) throw Bad("store name " + name + " is too long");
        for (size_t i = 0; i < name.size(); ++i) v.Name[i] = CHAR16(static_cast<unsigned char>(name[i]));
        v.VarStoreId = id;
        uint32_t index = uint32_t(source->variables.size());
        for (size_t i = 0; i < source->variables.size(); ++i)
          if (std::memcmp(&source->variables[i].Guid, &v.Guid, sizeof(EFI_GUID)) == 0 &&
              SameName(source->variables[i], name))
            index = uint32_t(i);
        if (index == source->variables.size()) {
          source->variables.push_back(v);
        } else {
          VariableRecord& existing = source->variables[index];
          if (existing.VarStoreId == 0) existing.VarStoreId = id;
          if (existing.Size != 0 && v.Size != existing.Size)
            throw Bad("store " + name + " is " + std::to_string(v.Size) + " bytes in the forms, " +
                      std::to_string(existing.Size) + " in the variable list");
        }
        bindings[id] = index;
      }
      if (op == EFI_IFR_FORM_OP || op == EFI_IFR_FORM_MAP_OP) {
        currentForm = uint16_t(pkg.Get(at, 2, 2));
        for (uint16_t f : pageForms)
          if (f == currentForm) throw Bad("form " + std::to_string(currentForm) + " defined twice");
        note(currentForm);
        pageForms.push_back(currentForm);
      }
      if (op == EFI_IFR_REF_OP && pkg.Length(at) >= 15) {
        uint16_t target = uint16_t(pkg.Get(at, 13, 2));
        if (target == 0) target = currentForm;
        note(target);
        refs.emplace_back(currentForm, target);
      }
    });
    for (const Identity& other : source->identities)
      if (std::memcmp(&other.record, &identity.record, sizeof identity.record) == 0)
        throw Bad("a form set with the same GUID, class and subclass is already in the image");

    // Pages and their parents (the form page map).
    uint16_t pageBase = uint16_t(source->pages.size());
    std::map<uint16_t, uint16_t> pageOf, parentOf;
    for (size_t k = 0; k < pageForms.size(); ++k) pageOf[pageForms[k]] = uint16_t(pageBase + k);
    for (const auto& [from, to] : refs) {
      if (!pageOf.count(to) || !pageOf.count(from)) continue;
      if (to == pageForms.at(0) || parentOf.count(to)) continue;
      parentOf[to] = pageOf[from];
    }
    // A chain that leads back to its start hangs under the first form.
    for (uint16_t form : pageForms) {
      uint16_t page = pageOf[form];
      uint16_t walk = form;
      for (size_t steps = 0; parentOf.count(walk) && steps <= pageForms.size(); ++steps) {
        uint16_t parentPage = parentOf[walk];
        if (parentPage == page) {
          parentOf[form] = pageOf[pageForms.at(0)];
          break;
        }
        walk = pageForms.at(parentPage - pageBase);
      }
    }

    // Second pass: the controls of each form.
    uint16_t identityIndex = uint16_t(source->identities.size());
    struct Open {
      size_t at;
      uint8_t op;
    };
    std::vector<Open> scopes;
    std::optional<Pending> pending;
    size_t pendingDepth = 0;
    Page* page = nullptr;
    bool lockedSeen = false;
    auto emit = [&](Pending& c) {
      source->controls.push_back(Serialize(c));
      page->controls.push_back(uint32_t(source->controls.size() - 1));
      for (const ControlRecord& check : c.checks) {
        Pending p;
        p.record = check;
        source->controls.push_back(Serialize(p));
        page->controls.push_back(uint32_t(source->controls.size() - 1));
      }
    };
    auto outerCondition = [&]() -> uint64_t {
      for (const Open& o : scopes)
        if (IsCondition(o.op)) return o.at;
      return 0;
    };
    pkg.Walk([&](size_t at, size_t depth) {
      uint8_t op = pkg.Op(at);
      if (op == EFI_IFR_END_OP) {
        Open closing = scopes.back();
        scopes.pop_back();
        if (pending && depth == pendingDepth) {
          emit(*pending);
          pending.reset();
        }
        if ((closing.op == EFI_IFR_FORM_OP || closing.op == EFI_IFR_FORM_MAP_OP) && page != nullptr) page = nullptr;
        return;
      }
      if (pending) {
        // Inside a question: its defaults and modifiers.
        ControlRecord& r = pending->record;
        size_t w = r.Width;
        if (op == EFI_IFR_ONE_OF_OPTION_OP && depth == pendingDepth + 1 && pkg.Op(pending->at) == EFI_IFR_ONE_OF_OP) {
          uint8_t flags = uint8_t(pkg.Get(at, 4, 1));
          size_t size = ValueSize(uint8_t(pkg.Get(at, 5, 1)), pkg.Length(at));
          if (flags & EFI_IFR_OPTION_DEFAULT) pending->std = Bytes(pkg, at, 6, size, w);
          if (flags & EFI_IFR_OPTION_DEFAULT_MFG) pending->mfg = Bytes(pkg, at, 6, size, w);
        } else if (op == EFI_IFR_DEFAULT_OP && depth == pendingDepth + 1) {
          uint16_t id = uint16_t(pkg.Get(at, 2, 2));
          std::vector<uint8_t> value(w, 0);
          if (pkg.Scope(at)) {
            r.Flags |= kControlFlagDefaultExpression;
          } else {
            value = Bytes(pkg, at, 5, ValueSize(uint8_t(pkg.Get(at, 4, 1)), pkg.Length(at)), w);
          }
          if (id == kDefaultIdStandard) pending->std = value;
          if (id == kDefaultIdManufacturing) pending->mfg = value;
          pending->defaults.emplace_back(id, value);
        } else if (op == EFI_IFR_LOCKED_OP) {
          r.Flags |= kControlFlagReadOnly;
          lockedSeen = true;
        } else if (op == EFI_IFR_REFRESH_OP) {
          uint32_t seconds = uint32_t(pkg.Get(at, 2, 1));
          uint32_t ticks = seconds >= 52 ? 255 : seconds * 5;
          r.Flags = (r.Flags & ~kControlFlagRefreshMask) | ticks << kControlFlagRefreshShift;
        } else if (op == EFI_IFR_REFRESH_ID_OP) {
          r.Flags |= kControlFlagRefreshGroup;
        } else if (op == EFI_IFR_VARSTORE_DEVICE_OP) {
          r.DevicePathToken = uint16_t(pkg.Get(at, 2, 2));
        } else if (op == EFI_IFR_GUID_OP && r.ControlType == kControlCheckbox && pkg.Length(at) >= 18) {
          EFI_GUID g = pkg.Guid(at, 2);
          if (std::memcmp(&g, &kCheckboxSwitchGuid, sizeof g) == 0) r.ControlType = kControlSwitch;
        } else if ((op == EFI_IFR_INCONSISTENT_IF_OP || op == EFI_IFR_NO_SUBMIT_IF_OP) && depth == pendingDepth + 1) {
          ControlRecord check{};
          check.Variable = r.Variable;
          check.QuestionId = r.QuestionId;
          check.ControlType = op == EFI_IFR_INCONSISTENT_IF_OP ? kControlInconsistentIf : kControlNoSubmitIf;
          check.PageId = r.PageId;
          check.DestPageId = kNoDestPage;
          check.Flags = kControlFlagUsable;
          check.Condition = at;
          check.Prompt = uint16_t(pkg.Get(at, 2, 2));
          pending->checks.push_back(check);
        }
        if (pkg.Scope(at)) scopes.push_back({at, op});
        return;
      }
      if (op == EFI_IFR_FORM_OP || op == EFI_IFR_FORM_MAP_OP) {
        uint16_t form = uint16_t(pkg.Get(at, 2, 2));
        Page p;
        p.header.Identity = identityIndex;
        p.header.FormId = form;
        p.header.PageId = pageOf[form];
        p.header.ParentPageId = parentOf.count(form) ? parentOf[form] : 0;
        p.header.Flags = p.header.ParentPageId != 0 ? kPageNotTopLevel : 0;
        if (op == EFI_IFR_FORM_OP) {
          p.header.Title = uint16_t(pkg.Get(at, 4, 2));
        } else {
          if (pkg.Length(at) < 22) throw Bad("FORM_MAP shorter than 22 bytes");
          for (size_t m = 4; m + 18 <= pkg.Length(at); m += 18) {
            EFI_GUID method = pkg.Guid(at, m + 2);
            if (std::memcmp(&method, &EFI_HII_STANDARD_FORM_GUID, sizeof method) == 0) {
              p.header.Title = uint16_t(pkg.Get(at, m, 2));
              p.header.Flags |= kPageStandardFormMap;
            }
          }
        }
        source->pages.push_back(p);
        page = &source->pages.back();
      } else if (page != nullptr && op == EFI_IFR_MODAL_TAG_OP) {
        page->header.Flags |= kPageModal;
      } else if (page != nullptr && (op == EFI_IFR_LOCKED_OP || op == EFI_IFR_MODAL_TAG_OP)) {
        if (op == EFI_IFR_LOCKED_OP) lockedSeen = true;
      } else if (page != nullptr && ControlTypeOf(op)) {
        Pending c;
        c.at = at;
        ControlRecord& r = c.record;
        r.ControlType = *ControlTypeOf(op);
        r.PageId = page->header.PageId;
        r.DestPageId = kNoDestPage;
        r.Flags = kControlFlagUsable;
        r.Ifr = at;
        r.Condition = outerCondition();
        r.Prompt = uint16_t(pkg.Get(at, 2, 2));
        r.Help = uint16_t(pkg.Get(at, 4, 2));
        if (IsIfrQuestionOpcode(op)) {
          r.QuestionId = uint16_t(pkg.Get(at, 6, 2));
          uint16_t store = uint16_t(pkg.Get(at, 8, 2));
          if (store != 0) {
            auto it = bindings.find(store);
            if (it == bindings.end())
              throw Bad("question " + std::to_string(r.QuestionId) + " names varstore " + std::to_string(store) +
                        ", which the form set does not declare");
            r.Variable = it->second;
          }
          uint8_t qflags = uint8_t(pkg.Get(at, 12, 1));
          if (qflags & EFI_IFR_FLAG_RESET_REQUIRED) r.Flags |= kControlFlagResetRequired;
          if ((qflags & EFI_IFR_FLAG_READ_ONLY) || lockedSeen) r.Flags |= kControlFlagReadOnly;
          if (qflags & EFI_IFR_FLAG_CALLBACK) r.Flags |= kControlFlagInteractive;
        }
        switch (op) {
          case EFI_IFR_ONE_OF_OP:
          case EFI_IFR_NUMERIC_OP:
            r.Width = uint16_t(IfrNumericValueSize(uint8_t(pkg.Get(at, 13, 1))));
            break;
          case EFI_IFR_CHECKBOX_OP: {
            r.Width = 1;
            uint8_t flags = uint8_t(pkg.Get(at, 13, 1));
            c.std = {uint8_t((flags & EFI_IFR_CHECKBOX_DEFAULT) ? 1 : 0)};
            c.mfg = {uint8_t((flags & EFI_IFR_CHECKBOX_DEFAULT_MFG) ? 1 : 0)};
            break;
          }
          case EFI_IFR_PASSWORD_OP:
            r.Width = uint16_t(2 * pkg.Get(at, 15, 2));
            break;
          case EFI_IFR_STRING_OP:
            r.Width = uint16_t(2 * pkg.Get(at, 14, 1));
            break;
          case EFI_IFR_DATE_OP:
          case EFI_IFR_TIME_OP:
            r.Width = op == EFI_IFR_DATE_OP ? 4 : 3;
            if ((pkg.Get(at, 13, 1) & EFI_QF_DATE_STORAGE) == QF_DATE_STORAGE_TIME)
              r.Flags |= 5u << kControlFlagRefreshShift;
            break;
          case EFI_IFR_ORDERED_LIST_OP: {
            // Containers times the width of the options' values.
            size_t item = 1;
            size_t next = at + pkg.Length(at);
            if (pkg.Scope(at) && next + 6 <= bytes.size() && pkg.Op(next) == EFI_IFR_ONE_OF_OPTION_OP)
              item = std::max<size_t>(1, ValueSize(uint8_t(pkg.Get(next, 5, 1)), pkg.Length(next)));
            r.Width = uint16_t(pkg.Get(at, 13, 1) * item);
            break;
          }
          case EFI_IFR_REF_OP: {
            uint16_t target = uint16_t(pkg.Get(at, 13, 2));
            if (target == 0) target = page->header.FormId;
            if (pageOf.count(target)) r.DestPageId = pageOf[target];
            if (pkg.Length(at) > 16) r.RefQuestionId = uint16_t(pkg.Get(at, 15, 2));
            break;
          }
          default:
            break;
        }
        r.Width2 = r.Width;
        c.std.resize(r.Width, 0);
        c.mfg.resize(r.Width, 0);
        if (pkg.Scope(at)) {
          pending = std::move(c);
          pendingDepth = depth;
        } else {
          emit(c);
        }
      }
      if (pkg.Scope(at)) scopes.push_back({at, op});
    });
    source->identities.push_back(identity);
  } catch (const Bad& e) {
    *error = e.what();
    return false;
  }
  return true;
}

}  // namespace setupdata
