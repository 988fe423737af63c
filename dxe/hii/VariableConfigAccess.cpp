/*
 * Answers HII config requests straight from EFI variables. ExtractVariableConfig reads the GUID
 * and NAME from a <ConfigHdr>, reads that variable, and turns it into a <ConfigResp> with the
 * routing protocol's BlockToConfig. RouteVariableConfig reads the variable, or starts an empty
 * one, merges the configuration into it with ConfigToBlock, and writes it back with SetVariable.
 * The routing protocol is looked up on first use and kept in the driver state.
 */
#include "dxe/hii/VariableConfigAccess.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/ConfigStrings.h"
#include "dxe/hii/FormRecords.h"
#include "support/String16.h"

namespace {

// Capacity, in CHAR16s, of the NAME buffer filled by ParseGuidAndName.
constexpr UINTN kNameChars = 128;

EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() {
  if (Driver.HiiConfigRouting == nullptr) (void)LocateProtocol(&Driver.HiiConfigRouting);  // null stays null
  return Driver.HiiConfigRouting;
}

// Each ASCII character of Word is widened and compared. A Text shorter than Word mismatches at its
// terminator, so the loop never reads past Text's end.
bool StartsWith(const CHAR16* Text, const char* Word) {
  for (UINTN i = 0; Word[i] != 0; ++i)
    if (Text[i] != CHAR16(UINT8(Word[i]))) return false;
  return true;
}

// The rest of a <ConfigHdr> after its NAME: "&PATH=" and its digits, when
// there.
const CHAR16* SkipPath(const CHAR16* Tail) {
  if (!StartsWith(Tail, "&PATH=")) return Tail;
  Tail += 6;
  // Skips the hex digits of the device path: "&PATH=0a1b&OFFSET=0" leaves Tail at "&OFFSET=0".
  while ((*Tail >= u'0' && *Tail <= u'9') || (*Tail >= u'a' && *Tail <= u'f') || (*Tail >= u'A' && *Tail <= u'F'))
    ++Tail;
  return Tail;
}

EFI_STATUS EFIAPI ExtractVariableConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                        EFI_STRING* Progress, EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<EFI_STRING>(Request);
  *Results = nullptr;
  EFI_GUID guid{};
  CHAR16 name[kNameChars];
  UINTN rest = 0;
  if (EFI_ERROR(ParseGuidAndName(Request, kMaxConfigChars, &guid, name, kNameChars, &rest)))
    return EFI_INVALID_PARAMETER;
  const CHAR16* tail = SkipPath(Request + rest);
  // Only offset/width blocks may follow the header. Progress is left on the first character that
  // breaks this.
  if (*tail != 0 && !StartsWith(tail, "&OFFSET=")) {
    *Progress = const_cast<EFI_STRING>(tail);
    return EFI_INVALID_PARAMETER;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (routing == nullptr) return EFI_NOT_FOUND;
  UINTN size = 0;
  PoolPtr<UINT8> data(static_cast<UINT8*>(ReadVariable(name, &guid, nullptr, &size)));
  if (!data) return EFI_NOT_FOUND;
  ConfigText request;
  request.Append(Request);
  // A bare header asks for the whole variable.
  if (*tail == 0) {
    request.AppendAscii("&OFFSET=0&WIDTH=");
    request.AppendNumber(size);
  }
  if (request.Failed()) return EFI_OUT_OF_RESOURCES;
  EFI_STRING progress = nullptr;
  EFI_STATUS status = routing->BlockToConfig(routing, request.Text(), data.get(), size, Results, &progress);
  // On success, Progress points at the request's terminating null.
  if (!EFI_ERROR(status)) *Progress = const_cast<EFI_STRING>(Request + StrLen16(Request, kMaxConfigChars));
  return status;
}

EFI_STATUS EFIAPI RouteVariableConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                                      EFI_STRING* Progress) {
  if (Progress == nullptr || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<EFI_STRING>(Configuration);
  EFI_GUID guid{};
  CHAR16 name[kNameChars];
  UINTN rest = 0;
  if (EFI_ERROR(ParseGuidAndName(Configuration, kMaxConfigChars, &guid, name, kNameChars, &rest)))
    return EFI_INVALID_PARAMETER;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (routing == nullptr) return EFI_NOT_FOUND;
  UINT32 attributes = 0;
  UINTN size = 0;
  PoolPtr<UINT8> data(static_cast<UINT8*>(ReadVariable(name, &guid, &attributes, &size)));
  if (!data) {
    // A variable that does not exist yet is made with the usual attributes.
    attributes = kVariableDefaultAttributes;
    size = 0;
    // An absent variable gets one zeroed byte so ConfigToBlock has a non-null buffer. Capacity
    // stays 0, so the first attempt reports the size it needs.
    data = PoolPtr<UINT8>::Zeroed(1);
    if (!data) return EFI_OUT_OF_RESOURCES;
  }

  // The config may reach past the variable's end: grow to what it needs.
  UINTN capacity = size;
  EFI_STATUS status = EFI_SUCCESS;
  // Up to four attempts. A too-small or device-error status reallocates to the reported blockSize.
  // A size that does not grow, or exceeds kMaxConfigChars, is refused, so the loop cannot repeat
  // the same size or allocate without bound.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UINTN blockSize = capacity;
    EFI_STRING progress = nullptr;
    status = routing->ConfigToBlock(routing, Configuration, data.get(), &blockSize, &progress);
    if (status != EFI_BUFFER_TOO_SMALL && status != EFI_DEVICE_ERROR) break;
    if (blockSize <= capacity || blockSize > kMaxConfigChars) return EFI_INVALID_PARAMETER;
    auto* grown = static_cast<UINT8*>(ReallocPool(data.get(), size, blockSize));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    data.release();  // freed by the reallocation
    data.reset(grown);
    capacity = size = blockSize;
  }
  // After four unsuccessful attempts, the last status is returned.
  if (EFI_ERROR(status)) return status;
  // Writes the whole merged buffer. It keeps the variable's own attributes, or the defaults for a
  // new variable.
  status = Driver.RuntimeServices->SetVariable(name, &guid, attributes, size, data.get());
  if (!EFI_ERROR(status)) *Progress = const_cast<EFI_STRING>(Configuration + StrLen16(Configuration, kMaxConfigChars));
  return status;
}

EFI_STATUS EFIAPI VariableCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                   EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

// Members are in protocol order: ExtractConfig, RouteConfig, Callback.
EFI_HII_CONFIG_ACCESS_PROTOCOL Access = {ExtractVariableConfig, RouteVariableConfig, VariableCallback};

}  // namespace

// Every call returns the same static instance.
EFI_HII_CONFIG_ACCESS_PROTOCOL* VariableConfigAccess() {
  return &Access;
}
