// The scalar types the HII protocols and the IFR share (UEFI 2.x chapter 33
// and 34): handles of package lists and the ids of strings, images, forms,
// questions, variable stores and default stores. Aliases only, so a header
// that repeats one of them with the same type stays compatible.
#pragma once

#include "../Base.h"

using EFI_HII_HANDLE = VOID*;
using EFI_STRING = CHAR16*;
using EFI_STRING_ID = UINT16;
using EFI_IMAGE_ID = UINT16;
using EFI_ANIMATION_ID = UINT16;
using EFI_QUESTION_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;
