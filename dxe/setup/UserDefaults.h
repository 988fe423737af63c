// The record layout of the user defaults variable: u32 record count, then
// per record u32 variable index, u16 value size S, the variable's GUID, its
// UTF-16 name in 80 bytes, and S value bytes.
#pragma once

#include "support/ByteReader.h"
#include "uefi/Base.h"

inline constexpr UINTN kUserDefaultsNameBytes = 80;

struct UserDefaultsRecord {
  UINT32 Index;
  EFI_GUID Guid;
  const UINT8* Name;  // kUserDefaultsNameBytes bytes inside the store
  Span<const UINT8> Value;
};

// The next record of Reader (placed after the count); false when no whole
// record is left.
bool NextUserDefaultsRecord(ByteReader* Reader, UserDefaultsRecord* Record);
