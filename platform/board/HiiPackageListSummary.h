// What a package list exported from the HII database holds: its packages'
// types in order and the form sets of its form packages. The list is outside
// data (any driver's); every length is checked before it is used.
#pragma once

#include "uefi/hii/Packages.h"

namespace board {

struct HiiFormSetRef {
  EFI_GUID guid;
  EFI_STRING_ID title;
};

struct HiiPackageListSummary {
  static constexpr UINTN kMaxPackages = 32;
  static constexpr UINTN kMaxFormSets = 8;
  EFI_GUID listGuid;
  UINT32 length;              // the header's PackageLength
  UINT8 types[kMaxPackages];  // package types in order, the END package last
  UINTN packageCount;         // may exceed kMaxPackages (types then holds the first ones)
  UINTN formPackageCount;
  HiiFormSetRef formSets[kMaxFormSets];
  UINTN formSetCount;  // may exceed kMaxFormSets
};

// Walks the package list in data[0, size): EFI_SUCCESS when its header's
// length equals size and its packages, each at least a header long, lead
// exactly to an END package at the end; EFI_VOLUME_CORRUPTED otherwise (the
// summary then holds what was read up to the fault). Form packages are walked
// opcode by opcode for their FORM_SET opcodes; an opcode shorter than its
// header or running past its package also fails the list.
EFI_STATUS SummarizePackageList(const void* data, UINTN size, HiiPackageListSummary* summary);

// A short upper-case name for a package type ("FORMS", "STRINGS", ...), or
// null for types with no name.
const char* PackageTypeName(UINT8 type);

}  // namespace board
