// EFI_FORM_BROWSER2_PROTOCOL (UEFI 2.x chapter 35.6 "Form Browser2
// Protocol"): shows forms of HII package lists and gives drivers access to
// the browser's uncommitted copy of their storage.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/IfrValue.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiConfigAccess.h"

inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

// The screen area the browser may use (columns and rows, right and bottom
// exclusive).
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 4 * sizeof(UINTN));

struct EFI_FORM_BROWSER2_PROTOCOL {
  // Handle: HandleCount package lists to show. FormSetGuid null: the first
  // form set; FormId 0: its first form. ScreenDimensions and ActionRequest
  // may be null.
  EFI_STATUS(EFIAPI* SendForm)
  (const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handle, UINTN HandleCount, EFI_GUID* FormSetGuid,
   EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR* ScreenDimensions, EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  // RetrieveData TRUE: the browser's current <ConfigResp> body (without the
  // header) for the storage named by VariableGuid/VariableName (both null:
  // the storage of the question being called back) goes to ResultsData;
  // FALSE: ResultsData updates that copy. ResultsDataSize is in bytes.
  EFI_STATUS(EFIAPI* BrowserCallback)
  (const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
   const EFI_GUID* VariableGuid, const CHAR16* VariableName);
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 2 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_FORM_BROWSER2_PROTOCOL> = &EFI_FORM_BROWSER2_PROTOCOL_GUID;
