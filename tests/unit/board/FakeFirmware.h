// A minimal firmware for the board's service tests: pool, a protocol table
// keyed by (handle, GUID), a variable store, and a console that records
// calls. Only what the board's services call is there.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "uefi/SystemTable.h"

// Its tables hold captureless lambdas that reach the instance through self_. So only one
// FakeFirmware may be live at a time, and the services must be called while it exists.
class FakeFirmware {
 public:
  struct Variable {
    UINT32 attributes;
    std::vector<UINT8> data;
  };

  FakeFirmware() {
    self_ = this;
    bs_.AllocatePool = [](EFI_MEMORY_TYPE, UINTN size, VOID** buffer) EFIAPI -> EFI_STATUS {
      *buffer = std::malloc(size ? size : 1);
      ++self_->liveAllocations;
      return EFI_SUCCESS;
    };
    bs_.FreePool = [](VOID* buffer) EFIAPI -> EFI_STATUS {
      std::free(buffer);
      --self_->liveAllocations;
      return EFI_SUCCESS;
    };
    bs_.SetMem = [](VOID* buffer, UINTN size, UINT8 value) EFIAPI { std::memset(buffer, value, size); };
    bs_.CopyMem = [](VOID* d, const VOID* s, UINTN n) EFIAPI { std::memmove(d, s, n); };
    bs_.InstallProtocolInterface = [](EFI_HANDLE* handle, const EFI_GUID* guid, EFI_INTERFACE_TYPE, VOID* interface)
                                       EFIAPI -> EFI_STATUS {
      // A null handle gets a fresh one from nextHandle, the first being 0x1001. Installing the
      // same GUID twice on one handle fails with EFI_INVALID_PARAMETER.
      if (!*handle) *handle = reinterpret_cast<EFI_HANDLE>(++self_->nextHandle);
      auto key = Key(*handle, *guid);
      if (self_->protocols.count(key)) return EFI_INVALID_PARAMETER;
      self_->protocols[key] = interface;
      return EFI_SUCCESS;
    };
    bs_.UninstallProtocolInterface = [](EFI_HANDLE handle, const EFI_GUID* guid, VOID* interface) EFIAPI -> EFI_STATUS {
      auto it = self_->protocols.find(Key(handle, *guid));
      // Removal needs both the GUID and the same interface pointer. A mismatch gives EFI_NOT_FOUND
      // and leaves the entry in place.
      if (it == self_->protocols.end() || it->second != interface) return EFI_NOT_FOUND;
      self_->protocols.erase(it);
      return EFI_SUCCESS;
    };
    bs_.HandleProtocol = [](EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) EFIAPI -> EFI_STATUS {
      auto it = self_->protocols.find(Key(handle, *guid));
      if (it == self_->protocols.end()) return EFI_UNSUPPORTED;
      *interface = it->second;
      return EFI_SUCCESS;
    };
    bs_.LocateProtocol = [](const EFI_GUID* guid, VOID*, VOID** interface) EFIAPI -> EFI_STATUS {
      // Returns the first matching entry in map order, which sorts by handle value, whatever
      // handle it is on.
      for (auto& [key, value] : self_->protocols) {
        if (key.second == GuidText(*guid)) {
          *interface = value;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    };
    rt_.GetVariable = [](const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data)
                          EFIAPI -> EFI_STATUS {
      auto it = self_->variables.find(VarKey(name, *guid));
      if (it == self_->variables.end()) return EFI_NOT_FOUND;
      if (attributes) *attributes = it->second.attributes;
      // Attributes are reported even when the buffer is too small. The needed size is then written
      // back and the data is left untouched, so callers can size their buffer and call again.
      if (*size < it->second.data.size()) {
        *size = it->second.data.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      *size = it->second.data.size();
      std::memcpy(data, it->second.data.data(), *size);
      return EFI_SUCCESS;
    };
    rt_.SetVariable = [](const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data)
                          EFIAPI -> EFI_STATUS {
      auto key = VarKey(name, *guid);
      auto it = self_->variables.find(key);
      // Zero size or zero attributes deletes the variable. Deleting one that does not exist gives
      // EFI_NOT_FOUND.
      if (size == 0 || attributes == 0) {
        if (it == self_->variables.end()) return EFI_NOT_FOUND;
        self_->variables.erase(it);
        return EFI_SUCCESS;
      }
      // Like real firmware: an existing variable keeps its attributes.
      if (it != self_->variables.end() && it->second.attributes != attributes) return EFI_INVALID_PARAMETER;
      auto* bytes = static_cast<const UINT8*>(data);
      self_->variables[key] = Variable{attributes, std::vector<UINT8>(bytes, bytes + size)};
      return EFI_SUCCESS;
    };
    out_.ClearScreen = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) EFIAPI -> EFI_STATUS {
      self_->consoleCalls += "clear;";
      return EFI_SUCCESS;
    };
    out_.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN visible) EFIAPI -> EFI_STATUS {
      self_->consoleCalls += visible ? "cursor-on;" : "cursor-off;";
      return EFI_SUCCESS;
    };
    st_.BootServices = &bs_;
    st_.RuntimeServices = &rt_;
    st_.ConOut = &out_;
  }
  ~FakeFirmware() { self_ = nullptr; }

  EFI_SYSTEM_TABLE* st() { return &st_; }

  // A GUID is compared by its 16 raw bytes, held in a std::string so it can serve as a map key.
  static std::string GuidText(const EFI_GUID& g) { return std::string(reinterpret_cast<const char*>(&g), 16); }
  static std::pair<EFI_HANDLE, std::string> Key(EFI_HANDLE h, const EFI_GUID& g) { return {h, GuidText(g)}; }
  static std::string VarKey(const CHAR16* name, const EFI_GUID& g) {
    std::string key;
    // Keeps the low byte of each CHAR16, which is enough for the ASCII names the tests use.
    for (; *name; ++name) key += char(*name);
    return key + ":" + GuidText(g);
  }

  std::map<std::pair<EFI_HANDLE, std::string>, void*> protocols;
  std::map<std::string, Variable> variables;
  std::string consoleCalls;
  // Handles are these numbers cast to pointers. The fake only compares them and never dereferences
  // them.
  UINTN nextHandle = 0x1000;
  int liveAllocations = 0;

 private:
  // static inline, so the lambdas can reach it without a capture. The destructor clears it.
  static inline FakeFirmware* self_ = nullptr;
  EFI_BOOT_SERVICES bs_{};
  EFI_RUNTIME_SERVICES rt_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out_{};
  EFI_SYSTEM_TABLE st_{};
};
