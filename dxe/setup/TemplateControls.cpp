// Template controls: a special control whose key is 0xFFFF stands for a
// list (the boot order, the languages, …) and is replaced, each time its
// page is built, by one copy per entry. A copy is the template's record
// marked as a copy with its position as its key; selecting it runs the
// template's action for that entry, and it is labelled with the entry's
// name. A one-of template of the language kind offers the language list.
#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/setup/Languages.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/setup/SpecialControls.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Frame.h"
#include "uefi/hii/Ifr.h"
#include "support/String16.h"

namespace {

// A language list is one question: the languages are its options.
constexpr CHAR16 kLanguageCodesName[] = u"PlatformLangCodes";
// More entries than any list of boot options or drivers could hold: a
// counter beyond it is not believed.
constexpr UINTN kMaxCopies = 256;
// The question ID that tells an owner its list is about to be built.
constexpr UINT16 kListAboutToBeBuilt = 0xFFFE;

bool NamesLanguageCodes(const VariableRecord& Variable) {
  return StrLen16(Variable.Name, kVariableNameChars) == StrLen16(kLanguageCodesName, kVariableNameChars) &&
         __builtin_memcmp(Variable.Name, kLanguageCodesName, sizeof kLanguageCodesName - sizeof(CHAR16)) == 0;
}

// How many entries the list of Match has: one for the language list, else
// the counter at the start of the compared question's store.
UINTN EntryCount(const SpecialMatch& Match) {
  const VariableRecord* variable = SetupVariable(Match.Question->Variable);
  if (variable == nullptr) return 0;
  if (NamesLanguageCodes(*variable)) return 1;
  Span<const UINT8> value = CachedValue(Match.Question->Variable);
  if (value.size() < sizeof(UINT16)) return 0;
  UINTN count = UINTN(value[0] | value[1] << 8);
  return count < kMaxCopies ? count : kMaxCopies;
}

// Entries a list skips: options the boot order hides.
bool Skipped(const SpecialMatch& Match, UINTN Position) {
  if ((Match.Flags & kSpecialByKind) == 0) return false;
  if (Match.Kind == kKindBootOrderEntry) return BootNowName(Position, TRUE) == nullptr;
  return false;
}

bool IsLanguageCopy(const ControlRecord* Control) {
  SpecialMatch match;
  return Control != nullptr && Control->Reserved1 == kTemplateCopyMark && FindSpecial(*Control, &match) &&
         (match.Flags & kSpecialByKind) != 0 && match.Kind == kKindLanguage;
}

bool LanguageListOptions(const ControlRecord* Control, QuestionOption* Options, UINTN Capacity, UINTN* Count) {
  if (!IsLanguageCopy(Control)) return false;
  RefreshLanguageTable();
  *Count = Languages.Count;
  for (UINTN i = 0; i < Languages.Count && i < Capacity && Options != nullptr; ++i) {
    Options[i] = QuestionOption{
        .Prompt = Languages.Entries[i].NameToken, .OwnString = TRUE, .Type = EFI_IFR_TYPE_NUM_SIZE_8, .Value = i};
  }
  return true;
}

EFI_STATUS AddTemplateCopies(Frame* Main, const ControlRecord* Record) {
  SpecialMatch match;
  if (Record == nullptr || Record->Reserved1 == kTemplateCopyMark || !FindSpecial(*Record, &match) ||
      match.Key != kTemplateKey)
    return EFI_UNSUPPORTED;
  // The owner may make its list first (its counter, its entries' names).
  if ((match.Flags & kSpecialCallFirst) != 0) (void)CallSpecialOwner(*Record, match, kListAboutToBeBuilt, false);
  UINTN count = EntryCount(match);
  // A copy is the whole record: the controls read the defaults after its
  // header.
  UINTN size = ControlRecordSize(Record->Width, Record->DefaultCount);
  PoolPtr<UINT8> bytes(static_cast<UINT8*>(AllocPool(size)));
  if (!bytes) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(bytes.get(), Record, size);
  auto* copy = reinterpret_cast<ControlRecord*>(bytes.get());
  copy->Reserved1 = kTemplateCopyMark;
  for (UINTN position = 0; position < count; ++position) {
    if (Skipped(match, position)) continue;
    copy->Reserved2[0] = UINT16(position);
    (void)Main->AddControl(copy);  // an entry that cannot be shown is left out; the list shows the rest
  }
  return EFI_SUCCESS;
}

}  // namespace

void BeginTemplateControls() {
  Ui.AddPageControl = AddTemplateCopies;
  GeneratedQuestionOptions = LanguageListOptions;
}

void EndTemplateControls() {
  Ui.AddPageControl = nullptr;
  GeneratedQuestionOptions = nullptr;
}
