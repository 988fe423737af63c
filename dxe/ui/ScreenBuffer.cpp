#include "dxe/ui/ScreenBuffer.h"

#include "dxe/core/Pool.h"

ScreenState Screen;

void ResetScreenState() {
  Screen = ScreenState{};
}

EFI_STATUS ScreenInit() {
  ReleaseScreenBuffers();
  Screen.Shadow = static_cast<ScreenBuffer*>(AllocZeroPool(sizeof(ScreenBuffer)));
  Screen.Buffer = static_cast<ScreenBuffer*>(AllocPool(sizeof(ScreenBuffer)));
  if (Screen.Shadow == nullptr || Screen.Buffer == nullptr) {
    ReleaseScreenBuffers();
    return EFI_OUT_OF_RESOURCES;
  }
  ClearBuffer(0x07);
  return EFI_SUCCESS;
}

void ClearBuffer(UINT8 Attribute) {
  if (Screen.Buffer == nullptr) return;
  Screen.Buffer->Signature = kScreenBufferSignature;
  for (UINTN i = 0; i < kScreenCells; ++i) {
    Screen.Buffer->Attributes[i] = Attribute;
    Screen.Buffer->Characters[i] = u' ';
  }
}

void ReleaseScreenBuffers() {
  FreeAndClear(&Screen.Buffer);
  FreeAndClear(&Screen.Shadow);
}
