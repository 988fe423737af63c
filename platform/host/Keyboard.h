// Console input from a script of keys: EFI_SIMPLE_TEXT_INPUT_PROTOCOL and
// EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL over one queue, as a console splitter
// offers them.
//
// A test presses keys at virtual times; a key becomes readable when the clock
// reaches its time (registered key notifications run then). The WaitForKey
// events are wait events whose notification signals them while a key is
// readable, so a key read through one protocol leaves no stale signal. The simple protocol skips keys that carry only
// shift state and turns Ctrl+letter into the control character; the extended one returns every key with its shift and
// toggle state.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "platform/host/Events.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace host {

class HostPlatform;

class Keyboard final : public TimeSource {
 public:
  explicit Keyboard(HostPlatform& platform);
  ~Keyboard();
  // Creates the WaitForKey events (after the event system exists).
  void Initialize();

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* SimpleTextIn() { return &in_.api; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* SimpleTextInEx() { return &inEx_.api; }

  // ---- protocol operations --------------------------------------------------
  EFI_STATUS Reset();
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA* key);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE* state);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION fn, void** handle);
  EFI_STATUS UnregisterKeyNotify(void* handle);

  // ---- test API -------------------------------------------------------------
  // Queues a key readable `delay` after the current virtual time (or after the
  // previously pressed key, whichever is later, so that keys keep their order).
  void Press(UINT16 scan, CHAR16 ch = 0, UINT32 shift = 0, uint64_t delay = 0);
  void PressChar(CHAR16 ch, uint64_t delay = 0) { Press(SCAN_NULL, ch, 0, delay); }
  void PressAt(const EFI_KEY_DATA& key, uint64_t time);
  // Types a string, one key every `interval`.
  void Type(std::u16string_view text, uint64_t interval = 0);
  // Keys pressed but not read yet (scripted and available).
  size_t Pending() const { return script_.size() + ready_.size(); }
  uint64_t KeysRead() const { return keysRead_; }
  EFI_KEY_TOGGLE_STATE ToggleState() const { return toggle_; }

  // TimeSource.
  std::optional<uint64_t> NextDue() const override;
  void Fire(uint64_t now) override;

 private:
  struct InWrapper {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL api;
    Keyboard* self;
  };
  struct InExWrapper {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL api;
    Keyboard* self;
  };
  struct Scripted {
    uint64_t time;
    EFI_KEY_DATA key;
  };
  struct Notify {
    EFI_KEY_DATA key;
    EFI_KEY_NOTIFY_FUNCTION fn;
  };
  void Pump();
  static void EFIAPI WaitNotify(EFI_EVENT event, void* context);

  HostPlatform& platform_;
  InWrapper in_{};
  InExWrapper inEx_{};
  std::deque<Scripted> script_;
  std::deque<EFI_KEY_DATA> ready_;
  std::map<uint64_t, Notify> notifies_;
  std::deque<Notify> notifyQueue_;  // arrived keys whose notifications wait for the TPL
  uint64_t nextNotify_ = 1;
  uint64_t lastScriptTime_ = 0;
  uint64_t keysRead_ = 0;
  EFI_KEY_TOGGLE_STATE toggle_ = EFI_TOGGLE_STATE_VALID;
};

}  // namespace host
