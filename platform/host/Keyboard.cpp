/*
 * Drives the two console-input protocols from one key script. Tests queue keys with virtual times
 * in script_, and Pump moves each key whose time has come into ready_. Pump runs on every read or
 * reset, from the wait-event notification, and from Fire when the event system's clock reaches
 * NextDue. Each protocol table sits first in a wrapper that also holds the Keyboard pointer, and
 * the EFIAPI thunks recover the object from the table address. Initialize must run before the
 * WaitForKey events are used.
 */
#include "platform/host/Keyboard.h"

#include "platform/host/Platform.h"

namespace host {
namespace {

constexpr uintptr_t kNotifyBase = 0xAB00'0000'0000'0000ull;

// The cast works because api is the wrapper's first member, so the protocol pointer is also the
// wrapper's address; W has the same layout as InWrapper.
Keyboard& SelfIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p) {
  struct W {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL api;
    Keyboard* self;
  };
  return *reinterpret_cast<W*>(p)->self;
}
Keyboard& SelfEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p) {
  struct W {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL api;
    Keyboard* self;
  };
  return *reinterpret_cast<W*>(p)->self;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p, BOOLEAN) {
  return SelfIn(p).Reset();
}
EFI_STATUS EFIAPI InRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p, EFI_INPUT_KEY* k) {
  return SelfIn(p).ReadKeyStroke(k);
}
EFI_STATUS EFIAPI ExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p, BOOLEAN) {
  return SelfEx(p).Reset();
}
EFI_STATUS EFIAPI ExRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p, EFI_KEY_DATA* k) {
  return SelfEx(p).ReadKeyStrokeEx(k);
}
EFI_STATUS EFIAPI ExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p, EFI_KEY_TOGGLE_STATE* s) {
  return SelfEx(p).SetState(s);
}
EFI_STATUS EFIAPI ExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p, EFI_KEY_DATA* k, EFI_KEY_NOTIFY_FUNCTION f,
                             VOID** h) {
  return SelfEx(p).RegisterKeyNotify(k, f, h);
}
EFI_STATUS EFIAPI ExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* p, VOID* h) {
  return SelfEx(p).UnregisterKeyNotify(h);
}

// A want key that lacks the VALID bit matches any shift or toggle state. For example, 'a'
// registered without EFI_SHIFT_STATE_VALID fires for both plain and shifted 'a'.
bool Matches(const EFI_KEY_DATA& want, const EFI_KEY_DATA& got) {
  if (want.Key.ScanCode != got.Key.ScanCode || want.Key.UnicodeChar != got.Key.UnicodeChar) return false;
  if ((want.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) &&
      want.KeyState.KeyShiftState != got.KeyState.KeyShiftState)
    return false;
  if ((want.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) &&
      want.KeyState.KeyToggleState != got.KeyState.KeyToggleState)
    return false;
  return true;
}

}  // namespace

Keyboard::Keyboard(HostPlatform& platform) : platform_(platform) {
  in_.self = this;
  in_.api.Reset = InReset;
  in_.api.ReadKeyStroke = InRead;
  inEx_.self = this;
  inEx_.api.Reset = ExReset;
  inEx_.api.ReadKeyStrokeEx = ExRead;
  inEx_.api.SetState = ExSetState;
  inEx_.api.RegisterKeyNotify = ExRegister;
  inEx_.api.UnregisterKeyNotify = ExUnregister;
}

Keyboard::~Keyboard() {
  // Unhooks Fire and NextDue so the event system stops calling into this object after it is
  // destroyed.
  platform_.Events().RemoveTimeSource(this);
}

void Keyboard::Initialize() {
  auto& ev = platform_.Events();
  ev.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, nullptr, &in_.api.WaitForKey);
  ev.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, nullptr, &inEx_.api.WaitForKeyEx);
  ev.MarkInternal(in_.api.WaitForKey);
  ev.MarkInternal(inEx_.api.WaitForKeyEx);
  // The event system can now ask NextDue for the next key time and call Fire when the clock
  // reaches it.
  ev.AddTimeSource(this);
}

void EFIAPI Keyboard::WaitNotify(EFI_EVENT event, void* context) {
  auto* self = static_cast<Keyboard*>(context);
  self->Pump();
  // The event is signalled only while a key is readable, so a key that was already read leaves no
  // signal behind.
  if (!self->ready_.empty()) self->platform_.Events().Signal(event);
}

void Keyboard::Pump() {
  uint64_t now = platform_.Now();
  // Checking only the front is correct because PressAt keeps script_ sorted by time.
  while (!script_.empty() && script_.front().time <= now) {
    EFI_KEY_DATA key = script_.front().key;
    script_.pop_front();
    ready_.push_back(key);
    for (auto& [id, n] : notifies_)
      if (Matches(n.key, key)) notifyQueue_.push_back({key, n.fn});
  }
  // Key notifications run at TPL_CALLBACK: now, or once the TPL allows.
  if (notifyQueue_.empty() || platform_.Events().CurrentTpl() > TPL_CALLBACK) return;
  // Any queued notifications stay in notifyQueue_ when the TPL is above TPL_CALLBACK, and the next
  // Pump at a low enough TPL runs them in arrival order.
  EFI_TPL old = platform_.Events().RaiseTpl(TPL_CALLBACK);
  while (!notifyQueue_.empty()) {
    Notify n = notifyQueue_.front();
    notifyQueue_.pop_front();
    n.fn(&n.key);
  }
  platform_.Events().RestoreTpl(old);
}

std::optional<uint64_t> Keyboard::NextDue() const {
  if (script_.empty()) return std::nullopt;
  return script_.front().time;
}

void Keyboard::Fire(uint64_t) {
  // The time argument is ignored because Pump reads the clock itself.
  Pump();
}

void Keyboard::PressAt(const EFI_KEY_DATA& key, uint64_t time) {
  // Clamping keeps script_ in time order. For example, if the last key is at 100, the clock is at
  // 50 and the request is 80, the key is scheduled at 100.
  time = std::max({time, platform_.Now(), lastScriptTime_});
  lastScriptTime_ = time;
  script_.push_back({time, key});
}

void Keyboard::Press(UINT16 scan, CHAR16 ch, UINT32 shift, uint64_t delay) {
  EFI_KEY_DATA k{};
  k.Key.ScanCode = scan;
  k.Key.UnicodeChar = ch;
  // Every scripted key carries EFI_SHIFT_STATE_VALID, so a notification that checks shift state
  // compares against a defined value.
  k.KeyState.KeyShiftState = shift ? (shift | EFI_SHIFT_STATE_VALID) : EFI_SHIFT_STATE_VALID;
  k.KeyState.KeyToggleState = toggle_;
  PressAt(k, std::max(platform_.Now(), lastScriptTime_) + delay);
}

void Keyboard::Type(std::u16string_view text, uint64_t interval) {
  // Newline becomes a carriage return, the character Enter produces. Each character lands
  // `interval` after the one before it.
  for (char16_t c : text) Press(SCAN_NULL, c == u'\n' ? CHAR_CARRIAGE_RETURN : c, 0, interval);
}

EFI_STATUS Keyboard::Reset() {
  // Pumping first means keys already due are discarded as well, while keys scripted for later
  // survive the reset.
  Pump();
  ready_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS Keyboard::ReadKeyStrokeEx(EFI_KEY_DATA* key) {
  if (!key) return platform_.Reject(EFI_INVALID_PARAMETER, "ReadKeyStrokeEx with a null KeyData");
  Pump();
  if (ready_.empty()) {
    platform_.NoteIdlePoll();
    return EFI_NOT_READY;
  }
  *key = ready_.front();
  ready_.pop_front();
  // The toggle state reported is the one current at read time, not the one recorded when the key
  // was pressed.
  key->KeyState.KeyToggleState = toggle_;
  ++keysRead_;
  return EFI_SUCCESS;
}

EFI_STATUS Keyboard::ReadKeyStroke(EFI_INPUT_KEY* key) {
  if (!key) return platform_.Reject(EFI_INVALID_PARAMETER, "ReadKeyStroke with a null Key");
  Pump();
  // Keys with neither a scan code nor a character (a lone shift) are not
  // visible through the simple protocol.
  while (!ready_.empty() && ready_.front().Key.ScanCode == SCAN_NULL && ready_.front().Key.UnicodeChar == 0)
    ready_.pop_front();
  if (ready_.empty()) {
    platform_.NoteIdlePoll();
    return EFI_NOT_READY;
  }
  EFI_KEY_DATA k = ready_.front();
  ready_.pop_front();
  ++keysRead_;
  *key = k.Key;
  UINT32 shift = k.KeyState.KeyShiftState;
  if ((shift & EFI_SHIFT_STATE_VALID) && (shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED))) {
    CHAR16 c = key->UnicodeChar;
    // Ctrl maps letters to control characters, so Ctrl+c and Ctrl+C both give 3 (c - 'a' + 1).
    // Other characters pass through unchanged.
    if (c >= u'a' && c <= u'z') key->UnicodeChar = CHAR16(c - u'a' + 1);
    if (c >= u'A' && c <= u'Z') key->UnicodeChar = CHAR16(c - u'A' + 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Keyboard::SetState(const EFI_KEY_TOGGLE_STATE* state) {
  if (!state) return platform_.Reject(EFI_INVALID_PARAMETER, "SetState with a null state");
  if (!(*state & EFI_TOGGLE_STATE_VALID)) return EFI_UNSUPPORTED;
  toggle_ = *state;
  return EFI_SUCCESS;
}

EFI_STATUS Keyboard::RegisterKeyNotify(const EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION fn, void** handle) {
  if (!key || !fn || !handle) return platform_.Reject(EFI_INVALID_PARAMETER, "RegisterKeyNotify with a null argument");
  // Registering the same key and function again returns the first handle.
  for (auto& [id, n] : notifies_)
    if (n.fn == fn && Matches(n.key, *key) && Matches(*key, n.key)) {
      *handle = reinterpret_cast<void*>(kNotifyBase + id * 16);
      return EFI_SUCCESS;
    }
  uint64_t id = nextNotify_++;
  notifies_[id] = {*key, fn};
  *handle = reinterpret_cast<void*>(kNotifyBase + id * 16);
  return EFI_SUCCESS;
}

EFI_STATUS Keyboard::UnregisterKeyNotify(void* handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  // A handle decodes back to its id as (v - kNotifyBase) / 16. For example, id 2 is kNotifyBase +
  // 32. Values below the base, values off the 16-byte step and ids already erased are all
  // rejected. A duplicate registration shares its id, so one unregister removes it for both
  // callers.
  if (v < kNotifyBase || (v - kNotifyBase) % 16 || !notifies_.erase((v - kNotifyBase) / 16))
    return platform_.Reject(EFI_INVALID_PARAMETER, "UnregisterKeyNotify of an unknown handle");
  return EFI_SUCCESS;
}

}  // namespace host
