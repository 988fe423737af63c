#include "dxe/hii/IfrWalker.h"

#include "uefi/hii/Ifr.h"
#include "uefi/hii/Packages.h"

namespace {

// The fixed part of the opcodes the browser reads fields from. A shorter
// opcode would make those reads fall outside it, so the package is refused.
constexpr UINT8 MinimumLength(UINT8 op) {
  switch (op) {
    case EFI_IFR_FORM_SET_OP:
      return 23;
    case EFI_IFR_FORM_OP:
      return 6;
    case EFI_IFR_FORM_MAP_OP:
      return 4;  // one method more is checked apart
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
      return 6;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      return 14;
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return 14;
    case EFI_IFR_PASSWORD_OP:
      return 17;
    case EFI_IFR_STRING_OP:
      return 16;
    case EFI_IFR_ORDERED_LIST_OP:
      return 15;
    case EFI_IFR_ACTION_OP:
      return 13;
    case EFI_IFR_RESET_BUTTON_OP:
      return 8;
    case EFI_IFR_REF_OP:
      return 15;
    case EFI_IFR_ONE_OF_OPTION_OP:
      return 6;
    case EFI_IFR_DEFAULT_OP:
      return 5;
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
      return 4;
    case EFI_IFR_RULE_OP:
      return 3;
    case EFI_IFR_VARSTORE_OP:
      return 22;
    case EFI_IFR_VARSTORE_EFI_OP:
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      return 20;
    case EFI_IFR_VARSTORE_DEVICE_OP:
      return 4;
    case EFI_IFR_GUID_OP:
    case EFI_IFR_REFRESH_ID_OP:
      return 18;
    case EFI_IFR_REFRESH_OP:
      return 3;
    case EFI_IFR_EQ_ID_VAL_OP:
      return 6;
    default:
      return 2;
  }
}

// Extended opcodes of the GUID opcodes that give the form set's class and
// subclass (u16 after the extended opcode).
constexpr UINT8 kExtendedOpClass = 3;
constexpr UINT8 kExtendedOpSubclass = 4;
constexpr UINT8 kClassOpLength = 21;

// A FORM_MAP needs at least one method (title and GUID).
constexpr UINT8 kFormMapMinimum = 4 + 18;

// Per opcode: its minimum length, and whether validation notes something
// about it (form set, class GUIDs, forms, scope ends).
constexpr UINT8 kCheckNoted = 0x80;
constexpr UINT8 kCheckLengthMask = 0x7F;
struct OpcodeChecks {
  UINT8 Entry[256];
};
constexpr OpcodeChecks MakeOpcodeChecks() {
  OpcodeChecks checks{};
  for (UINTN op = 0; op < 256; ++op) {
    UINT8 entry = MinimumLength(UINT8(op));
    if (op == EFI_IFR_FORM_SET_OP || op == EFI_IFR_GUID_OP || op == EFI_IFR_FORM_OP || op == EFI_IFR_FORM_MAP_OP ||
        op == EFI_IFR_END_OP)
      entry |= kCheckNoted;
    checks.Entry[op] = entry;
  }
  return checks;
}
constexpr OpcodeChecks kOpcodeChecks = MakeOpcodeChecks();

}  // namespace

UINT16 IfrOp::U16(UINTN at) const {
  return Has(at, 2) ? UINT16(Data[at] | Data[at + 1] << 8) : 0;
}
UINT32 IfrOp::U32(UINTN at) const {
  return Has(at, 4) ? UINT32(U16(at)) | UINT32(U16(at + 2)) << 16 : 0;
}
UINT64 IfrOp::U64(UINTN at) const {
  return Has(at, 8) ? UINT64(U32(at)) | UINT64(U32(at + 4)) << 32 : 0;
}
EFI_GUID IfrOp::Guid(UINTN at) const {
  if (!Has(at, 16)) return EFI_GUID{};
  ByteReader r(Data + at, 16);
  return r.Guid();
}

bool IsConditionOpcode(UINT8 op) {
  return op == EFI_IFR_SUPPRESS_IF_OP || op == EFI_IFR_GRAY_OUT_IF_OP || op == EFI_IFR_DISABLE_IF_OP;
}

bool IfrCursor::SkipScope(const IfrOp& opener) {
  if (!opener.Scope) return true;
  UINTN depth = 1;
  IfrOp op;
  while (depth > 0) {
    if (!Next(&op)) return false;
    if (op.OpCode == EFI_IFR_END_OP)
      --depth;
    else if (op.Scope)
      ++depth;
  }
  return true;
}

EFI_STATUS ValidateFormPackage(Span<const UINT8> package, FormPackageInfo* info, GrowBuffer* formIds) {
  *info = FormPackageInfo{};
  auto refuse = [info](IfrFault fault, UINTN offset, EFI_STATUS status) {
    info->Fault = fault;
    info->FaultOffset = UINT32(offset);
    return status;
  };
  ByteReader header(package);
  UINT32 lengthAndType = header.U32();
  if (!header.Ok()) return refuse(IfrFault::Header, 0, EFI_VOLUME_CORRUPTED);
  if ((lengthAndType >> 24) != EFI_HII_PACKAGE_FORMS) return refuse(IfrFault::Header, 0, EFI_UNSUPPORTED);
  if ((lengthAndType & 0xFFFFFF) != package.size()) return refuse(IfrFault::Header, 0, EFI_VOLUME_CORRUPTED);

  // Every opcode of every form package passes through here on each setup
  // entry, so the common case (an opcode that only needs its length checked
  // and maybe opens a scope) stays a few table lookups; the opcodes that
  // carry what the scan learns here take the slower branch.
  const UINT8* bytes = package.data();
  const UINTN size = package.size();
  UINTN at = kFormPackageHeaderSize;
  UINTN depth = 0;
  UINTN formDepth = 0;     // depth at which the open form's scope began; 0 = none
  UINTN foreignDepth = 0;  // depth of a second FORM_SET's scope; 0 = none
  UINT32 opcodes = 0;
  bool sawFormSet = false, sawSubclass = false;
  while (at < size) {
    if (size - at < 2) return refuse(IfrFault::LoneByte, at, EFI_VOLUME_CORRUPTED);
    const UINT8 code = bytes[at];
    const UINT8 lengthByte = bytes[at + 1];
    const UINTN length = lengthByte & 0x7F;
    const UINT8 check = kOpcodeChecks.Entry[code];
    if (length < 2 || length > size - at) return refuse(IfrFault::BadLength, at, EFI_VOLUME_CORRUPTED);
    ++opcodes;
    const bool scope = (lengthByte & 0x80) != 0;
    if (code == EFI_IFR_END_OP && depth != 0 && depth != formDepth && depth != foreignDepth) {
      --depth;  // the most common noted opcode, on its short way
    } else if ((check & kCheckNoted) != 0) {
      IfrOp op{.Data = bytes + at, .Offset = at, .OpCode = code, .Length = UINT8(length), .Scope = scope};
      if (code == EFI_IFR_FORM_SET_OP) {
        if (sawFormSet && foreignDepth == 0 && scope) foreignDepth = depth + 1;
        sawFormSet = true;
      }
      // Class and subclass: GUID opcodes directly inside the form set, up
      // to the subclass.
      if (code == EFI_IFR_GUID_OP && depth == 1 && foreignDepth == 0 && !sawSubclass && length >= kClassOpLength) {
        if (op.U8(18) == kExtendedOpClass) info->Class = op.U16(19);
        if (op.U8(18) == kExtendedOpSubclass) {
          info->Subclass = op.U16(19);
          sawSubclass = true;
        }
      }
      if (length < (check & kCheckLengthMask)) return refuse(IfrFault::ShortOpcode, at, EFI_VOLUME_CORRUPTED);
      if (code == EFI_IFR_FORM_MAP_OP && length < kFormMapMinimum)
        return refuse(IfrFault::ShortFormMap, at, EFI_INVALID_PARAMETER);
      if (code == EFI_IFR_END_OP) {
        if (depth == 0) return refuse(IfrFault::ExtraEnd, at, EFI_VOLUME_CORRUPTED);
        if (depth == formDepth) formDepth = 0;
        if (depth == foreignDepth) foreignDepth = 0;
        --depth;
      }
      if (code == EFI_IFR_FORM_OP || code == EFI_IFR_FORM_MAP_OP) {
        if (formDepth != 0) return refuse(IfrFault::FormInForm, at, EFI_VOLUME_CORRUPTED);
        if (foreignDepth == 0) {
          ++info->FormCount;
          UINT16 id = op.U16(2);
          if (formIds != nullptr && EFI_ERROR(Append(formIds, &id, sizeof id, 64 * sizeof id)))
            return EFI_OUT_OF_RESOURCES;
        }
        if (scope) formDepth = depth + 1;
      }
    } else if (length < check) {
      return refuse(IfrFault::ShortOpcode, at, EFI_VOLUME_CORRUPTED);
    }
    // An END closes a scope; a scope bit on it opens none (as every walker
    // of the package reads it).
    if (scope && code != EFI_IFR_END_OP && ++depth > kMaxIfrScopeDepth)
      return refuse(IfrFault::TooDeep, at, EFI_VOLUME_CORRUPTED);
    at += length;
  }
  info->OpcodeCount = opcodes;
  return depth == 0 ? EFI_SUCCESS : refuse(IfrFault::Unclosed, size, EFI_VOLUME_CORRUPTED);
}

bool ConditionComparesWith(Span<const UINT8> package, const IfrOp& condition, UINT16 value) {
  IfrCursor cursor(package, condition.Offset + condition.Length);
  IfrOp op;
  while (cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_EQ_ID_VAL_OP && op.U16(4) == value) return true;
    if (op.OpCode == EFI_IFR_END_OP || IsIfrQuestionOpcode(op.OpCode) || op.OpCode == EFI_IFR_SUBTITLE_OP ||
        op.OpCode == EFI_IFR_TEXT_OP || IsConditionOpcode(op.OpCode))
      return false;
    if (op.Scope && !cursor.SkipScope(op)) return false;
  }
  return false;
}
