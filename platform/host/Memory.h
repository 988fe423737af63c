// Boot-services memory: pool and pages with per-allocation accounting, leak
// reports, failure injection and poisoning.
//
// Every allocation records its size, memory type, a sequence number and the
// return address of the call (the caller's code). New pool memory is filled
// with 0xA5 (firmware pool is not zeroed; code that assumes zeroes shows up)
// and freed memory with 0xDF before it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uefi/BootServices.h"

namespace host {

class HostPlatform;

struct Allocation {
  void* address = nullptr;
  size_t size = 0;  // bytes (pages * 4096 for page allocations)
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  uint64_t sequence = 0;   // 1 for the first allocation of the platform
  void* caller = nullptr;  // return address inside the caller
  std::string tag;         // SetTag() at the time of the allocation
  bool pages = false;
};

class Memory {
 public:
  explicit Memory(HostPlatform& platform) : platform_(platform) {}
  ~Memory();

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer, void* caller);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory, void* caller);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                          UINT32* descriptorVersion);

  // Pool memory the platform hands to a caller who must free it
  // (LocateHandleBuffer, ProtocolsPerHandle ...). Null when injection fails it.
  void* AllocateForCaller(size_t size, const char* service);

  // ---- test API ---------------------------------------------------------------
  // A mark: allocations made after it are "new" for LeakReport(mark).
  uint64_t Mark() const { return sequence_; }
  std::vector<Allocation> Live(uint64_t sinceMark = 0) const;
  // Empty when nothing allocated after `sinceMark` is still live; else one
  // line per block: sequence, size, type, caller (symbol when known), tag.
  std::string LeakReport(uint64_t sinceMark = 0) const;
  size_t LiveBytes() const;
  uint64_t AllocationCount() const { return sequence_; }
  // The nth allocation from now (1 = the next) fails with
  // EFI_OUT_OF_RESOURCES, and so do the `count - 1` after it.
  void FailAllocation(uint64_t nth, uint64_t count = 1);
  uint64_t FailedAllocations() const { return failed_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool IsLivePool(const void* p) const { return blocks_.count(const_cast<void*>(p)) != 0; }
  // Sees every pool block as it is freed, before the poison overwrites it
  // (tests of code that must wipe secrets first).
  std::function<void(const uint8_t* data, size_t size)> onFreePool;

 private:
  bool ShouldFail();
  static std::string Describe(const Allocation& a);

  HostPlatform& platform_;
  std::map<void*, Allocation> blocks_;
  uint64_t sequence_ = 0;
  uint64_t failFrom_ = 0, failTo_ = 0;  // sequence range (of attempts) that fails
  uint64_t attempts_ = 0;
  uint64_t failed_ = 0;
  uint64_t mapKey_ = 1;
  std::string tag_;
};

}  // namespace host
