#include "tools/setupdata/FormTables.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <type_traits>

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/RuntimeParse.h"
#include "uefi/hii/Ifr.h"
#include "uefi/hii/Packages.h"

namespace setupdata {
namespace {

// The parser runs on pool memory and reads the driver's service pointers.
// A host program has no firmware: for the time of one form set the tool
// lends the parser the C heap as its pool and no other service, and puts
// back whatever driver state the process had (tests run drivers on host
// platforms in the same process).
EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size != 0 ? size : 1);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI HeapFreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoProtocol(const EFI_GUID*, VOID*, VOID** interface) {
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

static_assert(std::is_trivially_copyable_v<DriverState>);

class PoolScope {
 public:
  PoolScope() : saved_(Driver) {
    std::memset(&services_, 0, sizeof services_);
    services_.AllocatePool = HeapAllocatePool;
    services_.FreePool = HeapFreePool;
    services_.LocateProtocol = NoProtocol;
    std::memset(&Driver, 0, sizeof Driver);
    Driver.BootServices = &services_;
  }
  ~PoolScope() { Driver = saved_; }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  DriverState saved_;
  EFI_BOOT_SERVICES services_;
};

// Tables that are freed with everything they own.
struct TablesDeleter {
  void operator()(FormTables* tables) const { DestroyFormTables(tables); }
};
using TablesPtr = std::unique_ptr<FormTables, TablesDeleter>;

// The handle the form set has while it is parsed; the image holds 0.
constexpr UINT64 kBuildHandle = 0x5e7da7a;

std::string At(UINT32 offset) {
  return " at offset " + std::to_string(offset);
}

// What was wrong with a package the driver's validation refused.
std::string FaultText(const FormPackageInfo& info, Span<const UINT8> package) {
  const UINT32 at = info.FaultOffset;
  switch (info.Fault) {
    case IfrFault::Header:
      return "not a form package";
    case IfrFault::LoneByte:
      return "a lone byte at the end of the form package";
    case IfrFault::BadLength:
      return "opcode" + At(at) + " has length " + std::to_string(package[at + 1] & 0x7F);
    case IfrFault::ShortOpcode:
      return "opcode" + At(at) + " is too short";
    case IfrFault::ShortFormMap:
      return "FORM_MAP" + At(at) + " is shorter than 22 bytes";
    case IfrFault::ExtraEnd:
      return "END without a scope" + At(at);
    case IfrFault::FormInForm:
      return "a form inside a form" + At(at);
    case IfrFault::TooDeep:
      return "scopes nested too deep" + At(at);
    case IfrFault::Unclosed:
      return "a scope of the form package is not closed";
    case IfrFault::None:
      break;
  }
  return "out of memory";
}

bool SameName(const VariableRecord& a, const VariableRecord& b) {
  for (size_t i = 0; i < kVariableNameChars; ++i) {
    if (a.Name[i] != b.Name[i]) return false;
    if (a.Name[i] == 0) return true;
  }
  return true;
}

std::string Narrow(const CHAR16* name) {
  std::string s;
  for (size_t i = 0; i < kVariableNameChars && name[i] != 0; ++i) s.push_back(name[i] < 0x80 ? char(name[i]) : '?');
  return s;
}

// What the image cannot carry, a question naming a store the form set does
// not declare (the driver would show it read-only; at build time it is a
// mistake in the source), and a store whose size the forms and the board's
// variable list disagree on. These are checks of the input; how IFR becomes
// records is the driver's parser alone.
bool CheckStores(Span<const UINT8> package, const ImageSource& source, std::string* error) {
  std::set<UINT16> declared;
  IfrCursor cursor(package);
  IfrOp op;
  while (cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_VARSTORE_OP) declared.insert(op.U16(18));
    if (op.OpCode == EFI_IFR_VARSTORE_EFI_OP || op.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP) declared.insert(op.U16(2));
  }
  for (IfrCursor questions(package); questions.Next(&op);) {
    if (!IsIfrQuestionOpcode(op.OpCode) || op.U16(8) == 0 || declared.count(op.U16(8)) != 0) continue;
    *error = "question " + std::to_string(op.U16(6)) + " names varstore " + std::to_string(op.U16(8)) +
             ", which the form set does not declare";
    return false;
  }
  cursor = IfrCursor(package);
  while (cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
      *error = "name/value stores cannot be carried by the image (parsed at run time instead)";
      return false;
    }
    if (op.OpCode != EFI_IFR_VARSTORE_OP && op.OpCode != EFI_IFR_VARSTORE_EFI_OP) continue;
    const bool efi = op.OpCode == EFI_IFR_VARSTORE_EFI_OP;
    VariableRecord v{};
    v.Guid = op.Guid(efi ? 4 : 2);
    const UINT16 size = op.U16(efi ? 24 : 20);
    for (UINTN at = efi ? 26 : 22, n = 0; at < op.Length && op.Data[at] != 0; ++at, ++n) {
      if (n + 1 >= kVariableNameChars) {
        *error = "store name at offset " + std::to_string(op.Offset) + " is too long";
        return false;
      }
      v.Name[n] = op.Data[at];
    }
    for (const VariableRecord& known : source.variables) {
      if (std::memcmp(&known.Guid, &v.Guid, sizeof(EFI_GUID)) != 0 || !SameName(known, v)) continue;
      if (known.Size != 0 && size != known.Size) {
        *error = "store " + Narrow(v.Name) + " is " + std::to_string(size) + " bytes in the forms, " +
                 std::to_string(known.Size) + " in the variable list";
        return false;
      }
    }
  }
  return true;
}

UINTN StoreCount(Span<const UINT8> package) {
  UINTN count = 0;
  IfrOp op;
  for (IfrCursor cursor(package); cursor.Next(&op);)
    if (op.OpCode == EFI_IFR_VARSTORE_OP || op.OpCode == EFI_IFR_VARSTORE_EFI_OP) ++count;
  return count;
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
  PoolScope pool;
  const Span<const UINT8> package(bytes.data(), bytes.size());
  FormPackageInfo info;
  EFI_STATUS status = ValidateFormPackage(package, &info);
  if (EFI_ERROR(status)) {
    *error = FaultText(info, package);
    return false;
  }
  if (bytes.size() < kFormPackageHeaderSize + 2 || bytes[kFormPackageHeaderSize] != EFI_IFR_FORM_SET_OP) {
    *error = "the form package does not start with FORM_SET";
    return false;
  }
  if (!CheckStores(package, *source, error)) return false;
  // The driver shows a message box at its limits; the tool has no screen
  // and refuses what could reach them.
  if (info.OpcodeCount >= kMaxPageControls) {
    *error = "more opcodes than one page may hold controls";
    return false;
  }
  if (source->variables.size() + info.OpcodeCount >= kMaxSupportedVariables &&
      source->variables.size() + StoreCount(package) + 1 >= kMaxSupportedVariables) {
    *error = "more stores than the driver supports";
    return false;
  }

  Identity identity;
  identity.packageLength = uint32_t(bytes.size());
  identity.record = FormSetIdentity{.Guid = FormSetGuidOf(package), .Class = info.Class, .Subclass = info.Subclass};
  for (const Identity& other : source->identities)
    if (std::memcmp(&other.record, &identity.record, sizeof identity.record) == 0) {
      *error = "a form set with the same GUID, class and subclass is already in the image";
      return false;
    }

  // The driver's parser builds the records, on tables that already hold the
  // image's pages (so page IDs come out as the image's) and its variables
  // (so the board's stores keep their fixed indices).
  TablesPtr tables(static_cast<FormTables*>(AllocZeroPool(sizeof(FormTables))));
  if (!tables) {
    *error = "out of memory";
    return false;
  }
  tables->Request.Mode = FormEntryMode::SetupDataImage;
  const size_t pageBase = source->pages.size();
  for (size_t i = 0; i < pageBase && !EFI_ERROR(status); ++i)
    status = AppendPage(tables.get(), PageRecord{}, nullptr, 0);
  for (const VariableRecord& v : source->variables) {
    UINT32 index;
    if (!EFI_ERROR(status)) status = AppendVariable(tables.get(), v, &index);
  }
  UINT8* copy = static_cast<UINT8*>(AllocPool(bytes.size()));
  if (EFI_ERROR(status) || copy == nullptr) {
    FreeAndClear(&copy);
    *error = "out of memory";
    return false;
  }
  std::memcpy(copy, bytes.data(), bytes.size());
  HiiFormSetEntry entry{.Package = copy, .Handle = kBuildHandle, .Class = info.Class, .Subclass = info.Subclass};
  status = ParseFormSet(tables.get(), &entry);
  struct Free {
    UINT8* p;
    ~Free() { FreeAndClear(&p); }
  } freeCopy{copy};
  if (EFI_ERROR(status)) {
    *error = status == EFI_OUT_OF_RESOURCES ? "out of memory, or more pages than page IDs" : "the parser failed";
    return false;
  }

  // Records as the image holds them: no handles, package offsets instead of
  // pointers into this copy of the package.
  const UINT64 base = UINT64(UINTN(copy));
  auto toOffset = [&](UINT64 pointer) { return pointer >= base && pointer < base + bytes.size() ? pointer - base : 0; };
  const uint16_t identityIndex = uint16_t(source->identities.size());
  for (UINT32 p = UINT32(pageBase); p < OffsetCount(tables->PageList); ++p) {
    const PageRecord* record = PageAt(tables.get(), p);
    Page page;
    page.header = *record;
    page.header.Handle = 0;
    page.header.Identity = identityIndex;
    page.header.ControlCount = 0;
    for (UINT32 c = 0; c < record->ControlCount; ++c) {
      const ControlRecord* control = ControlAt(tables.get(), FormPageControlOffset(record, c));
      if (control == nullptr) continue;
      const auto* raw = reinterpret_cast<const uint8_t*>(control);
      std::vector<uint8_t> out(raw, raw + ControlRecordSize(control->Width, control->DefaultCount));
      ControlRecord header = *control;
      header.Handle = 0;
      header.Ifr = toOffset(header.Ifr);
      header.Condition = toOffset(header.Condition);
      std::memcpy(out.data(), &header, sizeof header);
      source->controls.push_back(std::move(out));
      page.controls.push_back(uint32_t(source->controls.size() - 1));
    }
    source->pages.push_back(std::move(page));
  }

  // Variables: the board's keep their index and take the varstore ID their
  // questions use; stores new to the image follow.
  const UINT32 variables = VariableCountOf(*tables);
  source->variables.resize(variables);
  for (UINT32 i = 0; i < variables; ++i) {
    VariableRecord v = *VariableAt(tables.get(), i);
    v.HiiHandle = 0;
    source->variables[i] = v;
  }
  for (size_t i = pageBase; i < source->pages.size(); ++i)
    for (uint32_t c : source->pages[i].controls) {
      ControlRecord control;
      std::memcpy(&control, source->controls[c].data(), sizeof control);
      if (control.Width == 0 || control.Ifr == 0 || control.Variable >= variables) continue;
      const uint8_t* op = bytes.data() + control.Ifr;
      if (!IsIfrQuestionOpcode(op[0]) || control.Ifr + 10 > bytes.size()) continue;
      uint16_t storeId = uint16_t(op[8] | op[9] << 8);
      VariableRecord& v = source->variables[control.Variable];
      if (v.VarStoreId == 0) v.VarStoreId = storeId;
    }
  source->identities.push_back(identity);
  return true;
}

}  // namespace setupdata
