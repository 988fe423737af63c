// The question value exchanged between a form browser and a driver's
// EFI_HII_CONFIG_ACCESS_PROTOCOL.Callback (UEFI 2.x chapter 33.3.8 "Forms
// Package", EFI_IFR_TYPE_VALUE), with the date, time and reference records it
// can hold. The IFR opcode definitions include this header.
#pragma once

#include "uefi/hii/Packages.h"

using EFI_QUESTION_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;

// Packed: these records sit unaligned inside IFR opcodes (a one-of option's
// value starts at byte 6), so their sizes are those of the bytes in a package.
#pragma pack(push, 1)

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
static_assert(sizeof(EFI_HII_TIME) == 3);

struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
static_assert(sizeof(EFI_HII_DATE) == 4);

struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
static_assert(offsetof(EFI_HII_REF, FormSetGuid) == 4);
static_assert(offsetof(EFI_HII_REF, DevicePath) == 20);
static_assert(sizeof(EFI_HII_REF) == 22);

// The member in use is named by the accompanying EFI_IFR_TYPE_* code. Buffer
// values (ordered lists) are passed in place, starting at buffer[0].
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;  // EFI_IFR_TYPE_STRING and EFI_IFR_TYPE_ACTION
  EFI_HII_REF ref;
  UINT8 buffer[1];
};
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

#pragma pack(pop)
