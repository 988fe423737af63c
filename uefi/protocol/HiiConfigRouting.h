// EFI_HII_CONFIG_ROUTING_PROTOCOL (UEFI 2.x chapter 35.4 "Configuration
// Routing Protocol"): moves configuration strings between callers and the
// EFI_HII_CONFIG_ACCESS_PROTOCOL of the driver that owns a storage, and
// converts between configuration strings and raw storage blocks.
//
// Configuration strings are UCS-2: "GUID=<hex>&NAME=<hex>&PATH=<hex>"
// headers followed by "&OFFSET=<hex>&WIDTH=<hex>[&VALUE=<hex>]" elements or
// "&<name>[=<value>]" pairs. Returned strings are pool allocations the caller
// frees with FreePool. On a parse error *Progress points at the first
// character that could not be handled.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/hii/Packages.h"

inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  // Request: one or more <ConfigRequest>s joined by '&'. Results: the
  // matching <ConfigAltResp>s joined by '&'.
  EFI_STATUS(EFIAPI* ExtractConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request, EFI_STRING* Progress, EFI_STRING* Results);
  // Every storage of every form set in the database.
  EFI_STATUS(EFIAPI* ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration, EFI_STRING* Progress);
  // ConfigRequest: header + OFFSET/WIDTH pairs; Config receives header +
  // OFFSET/WIDTH/VALUE triples read from Block.
  EFI_STATUS(EFIAPI* BlockToConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigRequest, const UINT8* Block, UINTN BlockSize,
   EFI_STRING* Config, EFI_STRING* Progress);
  // Writes the OFFSET/WIDTH/VALUE triples of ConfigResp into Block. On
  // success *BlockSize is the index of the highest byte written; when a
  // triple lies past *BlockSize, EFI_BUFFER_TOO_SMALL with *BlockSize set to
  // the size needed.
  EFI_STATUS(EFIAPI* ConfigToBlock)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp, UINT8* Block, UINTN* BlockSize,
   EFI_STRING* Progress);
  // The <ConfigResp> of alternative configuration AltCfgId (null: the
  // current configuration) for the storage named by Guid, Name and DevicePath.
  EFI_STATUS(EFIAPI* GetAltConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp, const EFI_GUID* Guid, const CHAR16* Name,
   const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const UINT16* AltCfgId, EFI_STRING* AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_HII_CONFIG_ROUTING_PROTOCOL> = &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
