// The UEFI variable store of the host platform.
//
// Behaves as the reference firmware's store does: attributes must match on
// rewrite (APPEND_WRITE aside), DataSize 0 or Attributes 0 deletes,
// APPEND_WRITE appends, attributes without BOOTSERVICE_ACCESS are refused, a
// record (name and data) larger than the store's largest variable gives
// EFI_INVALID_PARAMETER and a full store EFI_OUT_OF_RESOURCES. Under
// EFI_GLOBAL_VARIABLE only the names the UEFI standard defines are accepted,
// with their attributes and sizes, load options and key options must be
// well-formed, and the firmware's own read-only variables give
// EFI_WRITE_PROTECTED. Enumeration walks the volatile variables, then the
// non-volatile ones, each in the order they were last written: a variable
// rewritten with a different value (or appended to) moves to the end, one
// rewritten with the same value keeps its place.
//
// Tests inject faults: the store reports full, or one name fails to write
// with EFI_DEVICE_ERROR.
//
// Text file format (LoadFile/SaveFile), one variable per line:
//
//   # comment
//   <guid> <name> <attributes> <kind> <value>
//
//   guid        xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, or "global" for
//               EFI_GLOBAL_VARIABLE
//   name        the variable name (no spaces)
//   attributes  NV, BS, RT, AW (authenticated), TA (time-based
//               authenticated) joined with "+", or a hex number (0x7)
//   kind/value  hex   <bytes as hex digits, spaces allowed>
//               utf16 "<text>"   (UTF-16LE with a terminating null)
//               ascii "<text>"   (with a terminating null)
//               file  <path>     (raw bytes of a regular file of at most
//                                  1 MiB, relative to the variables
//                                  file's folder)
//
//   global BootOrder NV+BS+RT hex 0000 0100
//   global PlatformLang NV+BS+RT ascii "en-US"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "uefi/RuntimeServices.h"

namespace host {

class HostPlatform;

class VariableStore {
 public:
  struct Variable {
    EFI_GUID guid;
    std::u16string name;
    UINT32 attributes;
    std::vector<uint8_t> data;
  };

  // Largest record (a header, the name and the data) of each store, in bytes.
  struct Limits {
    size_t maxVariableSize;          // non-volatile
    size_t maxVolatileVariableSize;  // volatile
  };
  // Bytes of a record's header within those limits; QueryVariableInfo
  // reports the limit less the header.
  static constexpr size_t kRecordHeader = 60;

  VariableStore(HostPlatform& platform, size_t capacity, Limits limits)
      : platform_(platform), capacity_(capacity), limits_(limits) {}

  // ---- runtime services -----------------------------------------------------
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining, UINT64* maxSize);

  // ---- test API -------------------------------------------------------------
  // Sets a variable directly (no checks, no faults).
  void Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data);
  std::optional<std::vector<uint8_t>> Get(std::u16string_view name, const EFI_GUID& guid) const;
  const Variable* Find(std::u16string_view name, const EFI_GUID& guid) const;
  const std::vector<Variable>& All() const { return vars_; }
  void Erase(std::u16string_view name, const EFI_GUID& guid);
  // Non-volatile variables only: what survives a reset.
  std::vector<Variable> NonVolatile() const;
  void MarkReadOnly(std::u16string_view name, const EFI_GUID& guid);
  size_t UsedBytes() const;
  void SetCapacity(size_t bytes) { capacity_ = bytes; }

  // Faults.
  void SetStoreFull(bool full) { full_ = full; }
  void FailWritesOf(std::u16string_view name) { failing_.insert(std::u16string(name)); }
  void ClearFaults() {
    full_ = false;
    failing_.clear();
  }
  // Writes seen through SetVariable, successful or not, in order.
  struct Write {
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::vector<uint8_t> data;
    EFI_STATUS status;
  };
  const std::vector<Write>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  // Text files (format above). Load returns false with a message on error.
  bool LoadFile(const std::string& path, std::string* error);
  bool LoadText(const std::string& text, const std::string& baseDir, std::string* error);
  std::string SaveText() const;

 private:
  Variable* FindMutable(std::u16string_view name, const EFI_GUID& guid);
  static size_t Footprint(const Variable& v) { return 64 + (v.name.size() + 1) * 2 + v.data.size(); }
  EFI_STATUS CheckGlobal(std::u16string_view name, UINT32 attributes, const uint8_t* data, UINTN dataSize) const;
  // Largest name plus data a variable with these attributes may have.
  size_t MaxVariableSize(UINT32 attributes) const;
  std::vector<const Variable*> EnumerationOrder() const;

  HostPlatform& platform_;
  size_t capacity_;
  Limits limits_;
  std::vector<Variable> vars_;
  std::set<std::pair<std::u16string, std::string>> readOnly_;
  std::set<std::u16string> failing_;
  bool full_ = false;
  std::vector<Write> writes_;
};

}  // namespace host
