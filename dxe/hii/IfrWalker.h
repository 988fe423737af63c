// Bounded reading of IFR. A form package comes from other drivers (or from a
// hostile one), so nothing in it is trusted: before the scan uses a package,
// ValidateFormPackage walks it once and refuses it when an opcode length is
// zero or runs past the package, when a scope END is missing or extra, when
// nesting goes deeper than kMaxIfrScopeDepth, or when an opcode the browser
// reads is shorter than its fixed part. Later walks (IfrCursor) still read
// through bounds-checked views only.
#pragma once

#include "dxe/hii/GrowBuffer.h"
#include "support/ByteReader.h"
#include "support/Span.h"
#include "uefi/Base.h"

// Deepest scope nesting accepted. Real form sets nest a few levels; the
// bound keeps the scope stacks fixed in size.
inline constexpr UINTN kMaxIfrScopeDepth = 100;

// Bytes of the form package header before the first opcode.
inline constexpr UINTN kFormPackageHeaderSize = 4;

// One opcode of a form package: a view of its Length bytes. Field reads past
// the opcode's end give 0 (and the Has* checks say whether a field is there).
struct IfrOp {
  const UINT8* Data = nullptr;
  UINTN Offset = 0;  // from the start of the form package, header included
  UINT8 OpCode = 0;
  UINT8 Length = 0;
  bool Scope = false;

  bool Has(UINTN at, UINTN width) const { return at <= Length && width <= UINTN(Length) - at; }
  UINT8 U8(UINTN at) const { return Has(at, 1) ? Data[at] : 0; }
  UINT16 U16(UINTN at) const;
  UINT32 U32(UINTN at) const;
  UINT64 U64(UINTN at) const;
  EFI_GUID Guid(UINTN at) const;  // zero GUID when not there
  ByteReader Reader() const { return ByteReader(Data, Length); }
};

// Why validation refused a package (for build tools' messages).
enum class IfrFault : UINT8 {
  None,
  Header,        // not a form package, or its length field is not its size
  LoneByte,      // a byte at the end too few for an opcode header
  BadLength,     // an opcode length under 2 or past the package
  ShortOpcode,   // shorter than the fields the browser reads
  ShortFormMap,  // a FORM_MAP without room for one method
  ExtraEnd,      // an END that closes no scope
  FormInForm,    // a form inside a form
  TooDeep,       // nesting past kMaxIfrScopeDepth
  Unclosed,      // a scope without its END
};

// What validation learned about a package.
struct FormPackageInfo {
  UINT32 FormCount;    // FORM and FORM_MAP opcodes of the form set (not of a second FORM_SET in it)
  UINT32 OpcodeCount;  // every opcode
  UINT16 Class;        // from the GUID opcodes directly inside the form set
  UINT16 Subclass;
  IfrFault Fault;      // on refusal: what was wrong
  UINT32 FaultOffset;  // and the offset of the opcode at fault
};

// Checks the whole package (header included; its length field must equal
// Package.size()). EFI_SUCCESS, or EFI_VOLUME_CORRUPTED for a malformed
// stream, EFI_INVALID_PARAMETER for a FORM_MAP too short for one method,
// EFI_UNSUPPORTED for a package that is not a form package. When FormIds is
// given, the u16 IDs of the form set's forms are appended to it in order
// (EFI_OUT_OF_RESOURCES when that fails).
[[nodiscard]] EFI_STATUS ValidateFormPackage(Span<const UINT8> Package, FormPackageInfo* Info,
                                             GrowBuffer* FormIds = nullptr);

// Steps through the opcodes of a package, one at a time, from the first
// opcode. Stops (Next false) at the end or at the first opcode that does not
// fit, so it never reads outside the package even on an unchecked one.
class IfrCursor {
 public:
  explicit IfrCursor(Span<const UINT8> Package) : package_(Package), offset_(kFormPackageHeaderSize) {}
  // Starts at Offset (an opcode boundary the caller got from an earlier op).
  IfrCursor(Span<const UINT8> Package, UINTN Offset) : package_(Package), offset_(Offset) {}
  bool Next(IfrOp* Op) {
    UINTN size = package_.size();
    if (offset_ + 2 > size || offset_ + 2 < offset_) return false;
    const UINT8* at = package_.data() + offset_;
    UINT8 length = UINT8(at[1] & 0x7f);
    if (length < 2 || length > size - offset_) return false;
    Op->Data = at;
    Op->Offset = offset_;
    Op->OpCode = at[0];
    Op->Length = length;
    Op->Scope = (at[1] & 0x80) != 0;
    offset_ += length;
    return true;
  }
  // Moves past the rest of the scope opened by Op (which Next just returned):
  // everything up to and including its END. False when the END is missing.
  bool SkipScope(const IfrOp& Op);
  UINTN Offset() const { return offset_; }

 private:
  Span<const UINT8> package_;
  UINTN offset_;
};

// The expression that follows a scope opener such as SUPPRESS_IF: true when
// an EQ_ID_VAL comparing against Value appears before the scope's first
// statement or question.
bool ConditionComparesWith(Span<const UINT8> Package, const IfrOp& Condition, UINT16 Value);

bool IsConditionOpcode(UINT8 OpCode);  // SUPPRESS_IF, GRAYOUT_IF, DISABLE_IF
