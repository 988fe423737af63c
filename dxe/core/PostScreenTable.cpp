// The table of the POST screen protocol and the state behind it. The
// operations are defined where their work is done: the handshake and the
// POST screen operations in dxe/bootflow, the boxes in dxe/ui.
#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"

PostScreenState PostScreen;

namespace {

constexpr POST_SCREEN_PROTOCOL kPostScreenOperations = {
    .RunPostHandshake = RunPostHandshake,
    .ShowPostLine = ShowPostLine,
    .ShowPostText = ShowPostText,
    .DrawLogoText = DrawLogoText,
    .ShowMessageBox = ShowMessageBox,
    .LeaveLogoScreen = LeaveLogoScreen,
    .SetPostTextPosition = SetPostTextPosition,
    .GetPostTextPosition = GetPostTextPosition,
    .StartProgressBar = StartProgressBar,
    .AdvanceProgressBar = AdvanceProgressBar,
    .GetBootPhase = GetBootPhase,
    .ShowTimedInfoBox = ShowTimedInfoBox,
    .SetPostTextAttribute = SetPostTextAttribute,
    .ShowSelectionPopup = ShowSelectionPopup,
    .ShowEditPopup = ShowEditPopup,
    .ShowProgressBox = ShowProgressBox,
    .GetPostTextAttribute = GetPostTextAttribute,
    .ShowKeyedTextBox = ShowKeyedTextBox,
};

}  // namespace

POST_SCREEN_PROTOCOL PostScreenProtocol = kPostScreenOperations;

void ResetPostScreenState() {
  PostScreen = PostScreenState{};
  PostScreenProtocol = kPostScreenOperations;
}

UINT32 EFIAPI GetBootPhase() {
  return UINT32(Driver.BootPhase);
}

[[nodiscard]] EFI_STATUS EFIAPI SetPostTextAttribute(UINT8 Attribute) {
  PostScreen.PostTextAttribute = Attribute;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI GetPostTextAttribute(UINT8* Attribute) {
  if (Attribute == nullptr) return EFI_INVALID_PARAMETER;
  *Attribute = PostScreen.PostTextAttribute;
  return EFI_SUCCESS;
}
