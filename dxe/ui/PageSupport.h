// What pages and frames need of the controls and of the input: the control
// interface a frame drives, the input action record and its action codes,
// and the creation of a control for a control record. Pages and frames
// reach controls and input only through this header.
#pragma once

#include "dxe/core/Pool.h"
#include "dxe/hii/FormRecords.h"
#include "support/New.h"
#include "uefi/Base.h"
#include "uefi/hii/Packages.h"

// Objects of the UI live in pool memory: built in place, torn down by their
// own Destroy (no operator delete exists in the driver).
template <typename T, typename... Args>
T* NewPoolObject(Args&&... args) {
  VOID* block = AllocZeroPool(sizeof(T));
  return block != nullptr ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}
template <typename T>
void DeletePoolObject(T* Object) {
  if (Object == nullptr) return;
  Object->~T();
  VOID* block = Object;
  FreeAndClear(&block);
}

// ---- Input actions.

enum ActionKind : UINT16 { ActionNone = 0, ActionKey = 1, ActionTimer = 2 };

// The 20-byte key record of the extended key-code protocol.
struct KeyRecord {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  UINT8 ToggleState;
  UINT8 Reserved[3];
  UINT32 KeyCode;
  UINT32 Carried;
};
static_assert(sizeof(KeyRecord) == 20);

struct Action {
  UINT16 Kind;
  KeyRecord Key;
  UINT32 Ticks;
};

inline void ClearAction(Action* A) {
  A->Kind = ActionNone;
  A->Key = KeyRecord{};
  A->Ticks = 0;
}

enum ActionCode : UINT8 {
  ActionCodeNone = 0,
  ActionCodeLeft = 1,
  ActionCodeRight = 2,
  ActionCodeUp = 3,
  ActionCodeDown = 4,
  ActionCodePageUp = 5,
  ActionCodePageDown = 6,
  ActionCodeSelect = 9,
  ActionCodeEscape = 13,
  ActionCodeHome = 18,
  ActionCodeEnd = 19,
};

// The action code of a key action (0 for anything else).
UINT8 ActionCodeOf(const Action& A);

// ---- Controls.

// Condition states of a control: shown, grayed (visible, not focusable);
// any other value hides it.
inline constexpr UINT8 kConditionShown = 0;
inline constexpr UINT8 kConditionGrayed = 3;

class Control {
 public:
  // Releases what the control owns and the control itself.
  virtual void Destroy() = 0;
  // Focus: true takes it (EFI_UNSUPPORTED when the control cannot have it),
  // false drops it.
  virtual EFI_STATUS SetFocus(BOOLEAN Focus) = 0;
  virtual EFI_STATUS Draw() = 0;
  virtual EFI_STATUS HandleAction(Action* A) = 0;
  virtual UINT16 GetHeight() { return 1; }
  virtual UINT8 ConditionState() { return kConditionShown; }
  virtual BOOLEAN InEditMode() { return FALSE; }
  // Texts that show a string of the HII package list Handle (title bar,
  // menu bar, key legend) take it here; other controls ignore it.
  virtual void SetString(EFI_HII_HANDLE Handle, UINT16 Token) {
    (void)Handle;
    (void)Token;
  }
  // Prompt and value columns the control needs (setup style widths).
  virtual UINT16 PromptColumns() { return 0; }
  virtual UINT16 ValueColumns() { return 0; }

  void SetPosition(UINT16 Column, UINT16 Row) {
    left = Column;
    top = Row;
  }
  void SetDimensions(UINT16 Width, UINT16 Height) {
    width = Width;
    height = Height;
  }
  void SetAttributes(UINT8 Foreground, UINT8 Background) {
    if (Foreground != 0) foreground = Foreground;
    if (Background != 0) background = Background;
  }

  ControlRecord record = {};
  UINT16 left = 0, top = 0, width = 0, height = 0;
  UINT8 foreground = 0, background = 0;
  UINT8 focus = 0;
  UINT32 frameType = 0;

 protected:
  ~Control() = default;
};

// The kind of the menu bar's tab control (a synthetic record).
inline constexpr UINT16 kMenuBarControlKind = 14;

using ControlFactory = EFI_STATUS (*)(const ControlRecord* Record, Control** Out);

// Makes the control for Record through the control registry:
// EFI_UNSUPPORTED for a kind without a registered class (nothing created),
// another error when creating or initialising failed.
EFI_STATUS CreateControlForRecord(const ControlRecord* Record, Control** Out);

// Registers (or, with a null factory, removes) the class of a control kind.
void RegisterControlClass(UINT16 Kind, ControlFactory Factory);
void ResetControlRegistry();
