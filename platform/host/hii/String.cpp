// EFI_HII_STRING_PROTOCOL of the host platform.
#include <cstring>
#include <optional>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiState.h"

namespace hosthii {
namespace {

// ReadText asks BoundedStrLen for up to kMaxText + 1 characters, so any result above kMaxText
// means the input is refused; empty text is accepted.
constexpr size_t kMaxText = 1 << 20;  // characters; longer input is refused
// strnlen scans at most kMaxTag + 1 bytes, so tags of 1 to 256 bytes pass and a longer or empty
// tag is refused.
constexpr size_t kMaxTag = 256;       // bytes of a language tag

// Callers turn a false result into EFI_INVALID_LANGUAGE when looking strings up and into
// EFI_INVALID_PARAMETER when changing them.
bool ReadTag(const CHAR8* tag, std::string& out) {
  size_t n = strnlen(tag, kMaxTag + 1);
  if (n == 0 || n > kMaxTag) return false;
  out.assign(tag, n);
  return true;
}

bool ReadText(const CHAR16* text, std::u16string& out) {
  size_t n = BoundedStrLen(text, kMaxText + 1);
  if (n > kMaxText) return false;
  out.assign(text, n);
  return true;
}

// Only the primary language is matched, meaning the part of the language field before the first
// ';', and ASCII case is ignored: a field "en-US;fr" is found for "EN-us" but not for "fr". The
// first match in list order wins.
Package* StringPackageFor(PackageList& list, std::string_view language) {
  for (Package& p : list.packages) {
    if (p.strings && SameLanguage(p.strings->PrimaryLanguage(), language)) return &p;
  }
  return nullptr;
}

// The font id of font in table, adding a font block when it is new; -1 when
// all 256 ids are taken.
int FontIdFor(StringTable& table, const EFI_FONT_INFO* font) {
  HiiFontDef def;
  def.size = font->FontSize;
  def.style = font->FontStyle;
  def.name.assign(font->FontName, BoundedStrLen(font->FontName, 1024));
  // An existing block with the same size, style and name is reused, so adding one font twice takes
  // one id.
  for (const auto& [id, d] : table.fonts) {
    if (d.size == def.size && d.style == def.style && d.name == def.name) return id;
  }
  // Otherwise the lowest free id is taken, and the table is changed here, so callers pass a copy
  // they can drop on failure.
  for (int id = 0; id < 256; ++id) {
    if (!table.fonts.count(UINT8(id))) {
      table.fonts[UINT8(id)] = std::move(def);
      return id;
    }
  }
  return -1;
}

// Re-encodes a package after its table changed; false when it no longer fits
// a package length.
bool Reencode(Package& p) {
  // On failure p.bytes is left untouched; callers run this on copies and discard them when it
  // returns false.
  std::vector<UINT8> bytes = EncodeStringPackage(*p.strings);
  if (bytes.size() > EFI_HII_PACKAGE_MAX_LENGTH) return false;
  p.bytes = std::move(bytes);
  return true;
}

// Each entry point recovers the HiiState behind This and forwards to it, reordering nothing but
// the protocol's argument list; a null result from From fails with EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI StrNewString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE list, EFI_STRING_ID* id,
                               const CHAR8* language, const CHAR16* languageName, const CHAR16* text,
                               const EFI_FONT_INFO* font) {
  HiiState* s = HiiState::From(This);
  return s ? s->NewString(list, id, language, languageName, text, font) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* language, EFI_HII_HANDLE list,
                               EFI_STRING_ID id, EFI_STRING out, UINTN* size, EFI_FONT_INFO** font) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetString(language, list, id, out, size, font) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrSetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE list, EFI_STRING_ID id,
                               const CHAR8* language, const CHAR16* text, const EFI_FONT_INFO* font) {
  HiiState* s = HiiState::From(This);
  return s ? s->SetString(list, id, language, text, font) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE list, CHAR8* out, UINTN* size) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetLanguages(list, out, size) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE list,
                                           const CHAR8* primary, CHAR8* out, UINTN* size) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetSecondaryLanguages(list, primary, out, size) : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_HII_STRING_PROTOCOL MakeStringProtocol() {
  // The initializer is positional, so its order must follow the members of
  // EFI_HII_STRING_PROTOCOL.
  return EFI_HII_STRING_PROTOCOL{StrNewString, StrGetString, StrSetString, StrGetLanguages, StrGetSecondaryLanguages};
}

EFI_STATUS HiiState::GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING out,
                               UINTN* size, EFI_FONT_INFO** font) {
  // A null out is allowed only with *size 0, which asks for the needed size; string id 0 is never
  // valid.
  if (!language || !size || (!out && *size != 0) || id == 0) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  std::string tag;
  if (!ReadTag(language, tag)) return EFI_INVALID_LANGUAGE;
  Package* p = StringPackageFor(*list, tag);
  if (!p) {
    // The id exists, only not in this language: tell the caller to try another.
    for (const Package& q : list->packages) {
      if (q.strings && q.strings->strings.count(id)) return EFI_INVALID_LANGUAGE;
    }
    return EFI_NOT_FOUND;
  }
  auto it = p->strings->strings.find(id);
  if (it == p->strings->strings.end()) return EFI_NOT_FOUND;
  const HiiStringEntry& e = it->second;
  // Bytes including the terminating NUL: "Hi" needs (2 + 1) * 2 = 6.
  UINTN need = (e.text.size() + 1) * sizeof(CHAR16);
  // When too small, nothing is written to out or font and only *size is updated.
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The font is resolved before the text is copied, so an allocation failure returns with out
  // unwritten; *font stays null when the string has no font id or no block for it.
  if (font) {
    *font = nullptr;
    auto f = e.fontId >= 0 ? p->strings->fonts.find(UINT8(e.fontId)) : p->strings->fonts.end();
    if (f != p->strings->fonts.end()) {
      // EFI_FONT_INFO ends in the name, so the block is the fixed part plus the name and its NUL;
      // it comes from Allocate and is handed to the caller through *font.
      size_t bytes = offsetof(EFI_FONT_INFO, FontName) + (f->second.name.size() + 1) * sizeof(CHAR16);
      auto* info = static_cast<EFI_FONT_INFO*>(Allocate(bytes));
      if (!info) return EFI_OUT_OF_RESOURCES;
      info->FontStyle = f->second.style;
      info->FontSize = f->second.size;
      std::memcpy(info->FontName, f->second.name.c_str(), (f->second.name.size() + 1) * sizeof(CHAR16));
      *font = info;
    }
  }
  std::memcpy(out, e.text.c_str(), need);
  *size = need;
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::NewString(EFI_HII_HANDLE handle, EFI_STRING_ID* id, const CHAR8* language,
                               const CHAR16* languageName, const CHAR16* text, const EFI_FONT_INFO* font) {
  if (!id || !language || !text) return EFI_INVALID_PARAMETER;
  if (notifying) return RefuseChangeInsideNotification("NewString");
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  std::string tag;
  std::u16string value, name;
  if (!ReadTag(language, tag) || !ReadText(text, value)) return EFI_INVALID_PARAMETER;
  // languageName is optional here but becomes required below when the tag has no package yet.
  if (languageName && !ReadText(languageName, name)) return EFI_INVALID_PARAMETER;

  // One id across the list: it must be new in every language.
  UINT32 newId = 1;
  // newId is one past the highest lastId of any string package, or 1 when there is none: with
  // lastIds 5 and 9 the new string gets 10 in every language.
  for (const Package& p : list->packages) {
    if (p.strings && p.strings->lastId + 1 > newId) newId = p.strings->lastId + 1;
  }
  bool needPackage = StringPackageFor(*list, tag) == nullptr;
  // A new language's package must be able to name its language.
  if (needPackage && !languageName) return EFI_INVALID_PARAMETER;
  // A new package also stores its language name under newId + 1, so both must fit in 16 bits: with
  // a highest lastId of 0xFFFE, newId is 0xFFFF, and a new language is refused while an existing
  // one is not.
  if (newId + (needPackage ? 1 : 0) > 0xFFFF) return EFI_OUT_OF_RESOURCES;

  // Work on copies so that a failure leaves the list as it was.
  std::vector<Package> updated = list->packages;
  for (Package& p : updated) {
    if (!p.strings) continue;
    // Each table is replaced by a fresh copy before it is changed, so the tables reachable from
    // list->packages stay as they were until the assignment below.
    p.strings = std::make_shared<StringTable>(*p.strings);
    int fontId = -1;
    // Font ids belong to each table, so one font may get a different id in each package.
    if (font && (fontId = FontIdFor(*p.strings, font)) < 0) return EFI_OUT_OF_RESOURCES;
    // The same text goes into every existing language, so the new id resolves whichever language
    // is asked for.
    p.strings->strings[EFI_STRING_ID(newId)] = HiiStringEntry{value, fontId};
    p.strings->lastId = newId;
    if (!Reencode(p)) return EFI_OUT_OF_RESOURCES;
  }
  std::optional<Package> created;
  if (needPackage) {
    // The new package's language field is just the given tag, with no secondary languages.
    Package p;
    p.strings = std::make_shared<StringTable>();
    StringTable& t = *p.strings;
    t.language = tag;
    int fontId = -1;
    if (font && (fontId = FontIdFor(t, font)) < 0) return EFI_OUT_OF_RESOURCES;
    t.strings[EFI_STRING_ID(newId)] = HiiStringEntry{value, fontId};
    t.lastId = newId;
    if (languageName) {
      // The language name is an ordinary string with no font, and lastId then covers it so the
      // next NewString starts past it.
      t.strings[EFI_STRING_ID(newId + 1)] = HiiStringEntry{name, -1};
      t.languageName = EFI_STRING_ID(newId + 1);
      t.lastId = newId + 1;
    }
    if (!Reencode(p)) return EFI_OUT_OF_RESOURCES;
    created = std::move(p);
  }
  // Only now is the list changed: first the updated packages, then the new one.
  list->packages = std::move(updated);
  if (created) {
    list->packages.push_back(*created);
    // A notification goes out only for the created package, after it is in the list; the updated
    // packages trigger none.
    Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, *list, *created);
  }
  *id = EFI_STRING_ID(newId);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language, const CHAR16* text,
                               const EFI_FONT_INFO* font) {
  if (!language || !text || id == 0) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  std::string tag;
  std::u16string value;
  if (!ReadTag(language, tag) || !ReadText(text, value)) return EFI_INVALID_PARAMETER;
  Package* p = StringPackageFor(*list, tag);
  // The id must be at or below the package's lastId; an id in that range that holds no string,
  // such as one skipped in the package, is created.
  if (!p || id == 0 || id > p->strings->lastId) return EFI_NOT_FOUND;
  // The change is made on a copy of the package and its table and written back only after it
  // re-encodes.
  Package copy = *p;
  copy.strings = std::make_shared<StringTable>(*p->strings);
  // A null font stores -1, so setting a string without a font drops any font it had.
  int fontId = -1;
  if (font && (fontId = FontIdFor(*copy.strings, font)) < 0) return EFI_OUT_OF_RESOURCES;
  copy.strings->strings[id] = HiiStringEntry{std::move(value), fontId};
  if (!Reencode(copy)) return EFI_OUT_OF_RESOURCES;
  *p = std::move(copy);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::GetLanguages(EFI_HII_HANDLE handle, CHAR8* out, UINTN* size) {
  if (!size || (!out && *size != 0)) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  std::string all;
  // With packages for "en-US" and "fr-FR;fr" the result is "en-US;fr-FR;fr"; with no string
  // packages it is the empty string, which needs one byte.
  for (const Package& p : list->packages) {
    if (!p.strings) continue;
    // Each package's whole language field: its primary language followed by
    // its secondary languages, as the reference firmware lists them.
    if (!all.empty()) all += ';';
    all += p.strings->language;
  }
  UINTN need = all.size() + 1;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The reference firmware leaves *size as the caller gave it on success.
  std::memcpy(out, all.c_str(), need);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8* primary, CHAR8* out, UINTN* size) {
  if (!primary || !size || (!out && *size != 0)) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  std::string tag;
  if (!ReadTag(primary, tag)) return EFI_INVALID_LANGUAGE;
  Package* p = StringPackageFor(*list, tag);
  if (!p) return EFI_INVALID_LANGUAGE;
  // For a language field "en-US;en-GB;fr" this is "en-GB;fr".
  std::string secondary = p->strings->SecondaryLanguages();
  // A package without secondary languages answers as an unknown primary
  // language does on the reference firmware.
  if (secondary.empty()) return EFI_INVALID_LANGUAGE;
  UINTN need = secondary.size() + 1;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, secondary.c_str(), need);
  return EFI_SUCCESS;
}

// Copies a string's text with no size handshake; a null language takes the first string package in
// list order instead of matching a tag.
EFI_STATUS HiiState::LookupString(EFI_HII_HANDLE handle, const CHAR8* language, EFI_STRING_ID id, std::u16string& out) {
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  const Package* p = nullptr;
  if (language) {
    std::string tag;
    if (!ReadTag(language, tag)) return EFI_INVALID_LANGUAGE;
    p = StringPackageFor(*list, tag);
    if (!p) return EFI_INVALID_LANGUAGE;
  } else {
    for (const Package& q : list->packages) {
      if (q.strings) {
        p = &q;
        break;
      }
    }
    if (!p) return EFI_NOT_FOUND;
  }
  // Unlike GetString, an id missing in the chosen language is not looked for in other languages.
  auto it = p->strings->strings.find(id);
  if (it == p->strings->strings.end()) return EFI_NOT_FOUND;
  out = it->second.text;
  return EFI_SUCCESS;
}

}  // namespace hosthii
