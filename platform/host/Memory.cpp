/*
 * Backs the pool and page boot services with host heap memory, keeping every live block in an
 * address-keyed map with its size, type, sequence number, caller and tag. Each allocation checks
 * TPL, arguments and type, asks the attempt counter whether to inject a failure, poisons the new
 * block and records it. Each free looks the block up by exact address, poisons it and releases it.
 * Page allocations and frees also bump the map key that GetMemoryMap reports, and Live, LiveBytes
 * and LeakReport read the same map.
 */
#include "platform/host/Memory.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/host/Events.h"
#include "platform/host/Platform.h"

namespace host {
namespace {

constexpr uint8_t kFreshPoison = 0xA5;
// Written over a block just before std::free, so a read through a stale pointer sees this pattern
// until the heap reuses the memory.
constexpr uint8_t kFreedPoison = 0xDF;

// Serves both pool and page requests: any standard type below EfiMaxMemoryType except
// conventional, persistent and unusable memory, so EfiBootServicesData passes and
// EfiConventionalMemory is rejected.
bool ValidPoolType(EFI_MEMORY_TYPE type) {
  // OEM (0x70000000..0x7fffffff) and OS (0x80000000..) types are allowed.
  if (type >= 0x70000000u) return true;
  return type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
         type != EfiUnusableMemory;
}

// Label for leak reports; OEM, OS and any type without a case print as "other".
const char* TypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiLoaderData:
      return "LoaderData";
    case EfiLoaderCode:
      return "LoaderCode";
    case EfiBootServicesData:
      return "BootServicesData";
    case EfiBootServicesCode:
      return "BootServicesCode";
    case EfiRuntimeServicesData:
      return "RuntimeServicesData";
    case EfiRuntimeServicesCode:
      return "RuntimeServicesCode";
    case EfiACPIReclaimMemory:
      return "ACPIReclaim";
    case EfiACPIMemoryNVS:
      return "ACPINVS";
    case EfiReservedMemoryType:
      return "Reserved";
    default:
      return "other";
  }
}

}  // namespace

// Releases blocks still live without poisoning them; leaks show only through LeakReport before
// destruction.
Memory::~Memory() {
  for (auto& [p, a] : blocks_) std::free(p);
}

// Counts each attempt that passed the argument checks; with the window [failFrom_, failTo_) an
// attempt fails when its new count lies inside it. Attempts, not sequence numbers, are counted, so
// an injected failure also uses up a number.
bool Memory::ShouldFail() {
  ++attempts_;
  if (attempts_ >= failFrom_ && attempts_ < failTo_) {
    ++failed_;
    return true;
  }
  return false;
}

// Turns a relative request into an absolute window and replaces any earlier one: after 10
// attempts, FailAllocation(2, 3) sets [12, 15), so attempts 12, 13 and 14 fail. nth 1 hits the
// very next attempt because ShouldFail increments before comparing.
void Memory::FailAllocation(uint64_t nth, uint64_t count) {
  failFrom_ = attempts_ + nth;
  failTo_ = failFrom_ + count;
}

// TPL, null buffer and type errors go through Reject as violations; injected failures and oversize
// requests only return EFI_OUT_OF_RESOURCES.
EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, void* caller) {
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePool called above TPL_NOTIFY");
  if (buffer == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePool with a null Buffer");
  if (!ValidPoolType(type))
    return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePool of invalid memory type " + Hex(type));
  if (ShouldFail()) return EFI_OUT_OF_RESOURCES;
  // Above 1 << 34 bytes (16 GiB) fails; this check comes after ShouldFail, so such a request still
  // uses an attempt.
  if (size > (UINTN(1) << 34)) return EFI_OUT_OF_RESOURCES;
  // Zero-sized requests get a distinct block, as firmware pools do.
  void* p = std::malloc(size ? size : 1);
  if (!p) return EFI_OUT_OF_RESOURCES;
  // Only the requested bytes are poisoned; the one-byte block of a zero-size request is left as
  // malloc returned it.
  std::memset(p, kFreshPoison, size);
  Allocation a;
  a.address = p;
  a.size = size;
  a.type = type;
  // Incremented only on success, so Mark() and AllocationCount() count successful allocations.
  a.sequence = ++sequence_;
  a.caller = caller;
  a.tag = tag_;
  blocks_[p] = std::move(a);
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePool(void* buffer) {
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "FreePool called above TPL_NOTIFY");
  auto it = blocks_.find(buffer);
  // Page blocks also count here as violations: they must be released through FreePages.
  if (buffer == nullptr || it == blocks_.end() || it->second.pages)
    return platform_.Reject(EFI_INVALID_PARAMETER, "FreePool of a pointer that is not a live pool block: " +
                                                       Hex(reinterpret_cast<uintptr_t>(buffer)));
  // Runs before the poison, so the hook sees the block's final contents.
  if (onFreePool) onFreePool(static_cast<const uint8_t*>(buffer), it->second.size);
  std::memset(buffer, kFreedPoison, it->second.size);
  std::free(buffer);
  blocks_.erase(it);
  return EFI_SUCCESS;
}

void* Memory::AllocateForCaller(size_t size, const char* service) {
  void* p = nullptr;
  if (AllocatePool(EfiBootServicesData, size, &p, nullptr) != EFI_SUCCESS) return nullptr;
  // Retags the block with the service name after any active tag, e.g. tag "case A" and service
  // "LocateHandleBuffer" give "case A / LocateHandleBuffer".
  blocks_[p].tag = tag_.empty() ? service : tag_ + " / " + service;
  return p;
}

EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory, void* caller) {
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePages called above TPL_NOTIFY");
  if (memory == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePages with a null Memory");
  if (allocateType >= MaxAllocateType || !ValidPoolType(type))
    return platform_.Reject(EFI_INVALID_PARAMETER, "AllocatePages with an invalid type");
  // These limits and AllocateAddress are answered before ShouldFail, so they use no attempt.
  if (pages == 0 || pages > (UINTN(1) << 22)) return EFI_OUT_OF_RESOURCES;
  // The host cannot place memory at a chosen address.
  if (allocateType == AllocateAddress) return EFI_NOT_FOUND;
  if (ShouldFail()) return EFI_OUT_OF_RESOURCES;
  size_t bytes = pages * EFI_PAGE_SIZE;
  void* p = std::aligned_alloc(EFI_PAGE_SIZE, bytes);
  if (!p) return EFI_OUT_OF_RESOURCES;
  // On input *memory is the highest acceptable address; a block whose last byte lies above it is
  // released and EFI_NOT_FOUND returned, after an attempt was already counted.
  if (allocateType == AllocateMaxAddress && reinterpret_cast<uintptr_t>(p) + bytes - 1 > *memory) {
    std::free(p);
    return EFI_NOT_FOUND;
  }
  std::memset(p, kFreshPoison, bytes);
  Allocation a;
  a.address = p;
  a.size = bytes;
  a.type = type;
  a.sequence = ++sequence_;
  a.caller = caller;
  a.tag = tag_;
  a.pages = true;
  blocks_[p] = std::move(a);
  *memory = reinterpret_cast<uintptr_t>(p);
  // Only page changes move the key, as pool blocks never appear in the map.
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(memory));
  auto it = blocks_.find(p);
  // Only whole allocations can be freed on the host.
  if (it == blocks_.end() || !it->second.pages)
    return platform_.Reject(EFI_NOT_FOUND, "FreePages of memory that was not allocated as pages: " + Hex(memory));
  // Freeing 1 page of a 3-page block is a violation, not a partial free.
  if (it->second.size != pages * EFI_PAGE_SIZE)
    return platform_.Reject(EFI_INVALID_PARAMETER, "FreePages with a page count other than the allocation's");
  std::memset(p, kFreedPoison, it->second.size);
  std::free(p);
  blocks_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                                UINT32* descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  // A plausible map: conventional memory below 640 KiB and above 1 MiB, and
  // one descriptor per page allocation.
  std::vector<EFI_MEMORY_DESCRIPTOR> d;
  // 0xA0 pages of 4 KiB from address 0 make 640 KiB; 0x7F00 pages from 1 MiB make 127 MiB.
  d.push_back({EfiConventionalMemory, 0, 0, 0xA0, 0xF});
  d.push_back({EfiConventionalMemory, 0x100000, 0, 0x7F00, 0xF});
  for (auto& [p, a] : blocks_)
    if (a.pages) d.push_back({a.type, reinterpret_cast<uintptr_t>(p), 0, a.size / EFI_PAGE_SIZE, 0xF});
  UINTN need = d.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorSize) *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorVersion) *descriptorVersion = 1;
  // Descriptor size and version are already written, so a caller can size its buffer from this
  // reply; with one page block, 3 descriptors are needed.
  if (*mapSize < need) {
    *mapSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a null map with *mapSize 0 gets EFI_BUFFER_TOO_SMALL.
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(map, d.data(), need);
  *mapSize = need;
  if (mapKey) *mapKey = mapKey_;
  return EFI_SUCCESS;
}

std::vector<Allocation> Memory::Live(uint64_t sinceMark) const {
  std::vector<Allocation> out;
  for (auto& [p, a] : blocks_)
    if (a.sequence > sinceMark) out.push_back(a);
  // The map is ordered by address, so blocks are re-sorted oldest first.
  std::sort(out.begin(), out.end(), [](auto& x, auto& y) { return x.sequence < y.sequence; });
  return out;
}

size_t Memory::LiveBytes() const {
  size_t n = 0;
  for (auto& [p, a] : blocks_) n += a.size;
  return n;
}

// Gives e.g. "#7 pool 32 bytes BootServicesData from 0x... (Sym) [tag]"; dladdr supplies the
// nearest symbol when it knows one, otherwise that part is dropped.
std::string Memory::Describe(const Allocation& a) {
  std::ostringstream s;
  s << "#" << a.sequence << " " << (a.pages ? "pages " : "pool ") << a.size << " bytes " << TypeName(a.type);
  if (a.caller) {
    Dl_info info{};
    s << " from " << Hex(reinterpret_cast<uintptr_t>(a.caller));
    if (dladdr(a.caller, &info) && info.dli_sname) s << " (" << info.dli_sname << ")";
  }
  if (!a.tag.empty()) s << " [" << a.tag << "]";
  return s.str();
}

std::string Memory::LeakReport(uint64_t sinceMark) const {
  std::string out;
  for (auto& a : Live(sinceMark)) out += Describe(a) + "\n";
  return out;
}

}  // namespace host
