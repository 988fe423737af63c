#include "dxe/hii/FormBrowser.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/SubsystemServices.h"
#include "dxe/hii/ConfigStrings.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/FormSetLinks.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"
#include "support/Guid.h"
#include "support/String16.h"
#include "uefi/hii/Ifr.h"

BrowserRunState BrowserRun;

namespace {

// Message-box kinds of the POST screen protocol's ShowMessageBox.
constexpr UINT8 kBoxOk = 1;
constexpr UINT8 kBoxYesNo = 3;
constexpr UINT8 kBoxYes = 0;  // the first button

bool IsHexDigit(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
UINT8 HexValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return UINT8(c - u'0');
  if (c >= u'a' && c <= u'f') return UINT8(c - u'a' + 10);
  return UINT8(c - u'A' + 10);
}

// Position of What in the Length characters of Text, or Length.
UINTN Find(const CHAR16* text, UINTN length, const CHAR16* what) {
  for (UINTN at = 0; at < length; ++at) {
    UINTN i = 0;
    while (what[i] != 0 && at + i < length && text[at + i] == what[i]) ++i;
    if (what[i] == 0) return at;
  }
  return length;
}

// Marks the browser as inside a driver callback for the scope, with the
// control's store current; the outer mark is back when it ends.
class CallbackMark {
 public:
  CallbackMark(UINT64 handle, UINTN variable) : saved_(BrowserRun) {
    BrowserRun.InsideCallback = TRUE;
    BrowserRun.CurrentHandle = handle;
    BrowserRun.CurrentVariable = variable;
  }
  ~CallbackMark() {
    BrowserRun.InsideCallback = saved_.InsideCallback;
    BrowserRun.CurrentHandle = saved_.CurrentHandle;
    BrowserRun.CurrentVariable = saved_.CurrentVariable;
  }

 private:
  BrowserRunState saved_;
};

void ShowBox(EFI_STRING_ID titleToken, const CHAR16* titleText, EFI_STRING_ID textToken, const CHAR16* text, UINT8 kind,
             UINT8* result) {
  PoolPtr<CHAR16> title(GetHiiString(kOwnHiiHandle, titleToken, nullptr));
  PoolPtr<CHAR16> message(GetHiiString(kOwnHiiHandle, textToken, nullptr));
  if (result != nullptr) *result = 0xFF;
  // Through the POST screen protocol's table: the platform may have
  // replaced the box.
  (void)PostScreenProtocol.ShowMessageBox(title ? title.get() : titleText, message ? message.get() : text, kind,
                                          result);  // without a console the refusal still stands
}

// ---- SendForm.

// The boot flow's phases in which the POST screen (the POST wait with its
// hot keys, the boot menu) owns the console.
constexpr UINT64 kPostWaitPhase = 3;
constexpr UINT64 kBootMenuPhase = 6;

bool PostScreenOwnsConsole() {
  return Driver.BootPhase == kPostWaitPhase || Driver.BootPhase == kBootMenuPhase;
}

EFI_STATUS RunSendForm(EFI_HII_HANDLE* handles, UINTN count, const BrowserSessionRequest& session,
                       EFI_BROWSER_ACTION_REQUEST* actionRequest) {
  const EFI_GUID* formSetGuid = session.FormSetGuid;
  // The form sets the given ones lead into come along, so that their links
  // can be followed.
  PoolPtr<EFI_HII_HANDLE> all;
  UINTN allCount = 0;
  EFI_STATUS status = AddLinkedFormSets(handles, count, all.out(), &allCount);
  if (EFI_ERROR(status)) return status;
  FormScanRequest request = {
      .Mode = formSetGuid != nullptr ? FormEntryMode::SendFormWithGuid : FormEntryMode::SendFormAll,
      .Handles = all.get(),
      .HandleCount = allCount,
      .FormSetGuid = formSetGuid,
      .GivenCount = count};
  // The cache the driver keeps outside setup is put back as it was at the
  // end (BuildFormTables grows it for the new stores).
  bool hadCache = ValueCacheLoaded();
  status = BuildFormTables(&request);
  all.reset();
  auto restore = [hadCache] {
    ReleaseFormTables();
    ReleaseValueCache();
    if (hadCache) (void)LoadValueCache();  // a cache that cannot be read again is read at the next use
  };
  if (EFI_ERROR(status)) {
    restore();
    return status;
  }
  ResolveFormSetLinks();
  if (ActiveFormTables->FormSetCount <= 1) {  // only the root menu: none of the handles has forms
    restore();
    return EFI_NOT_FOUND;
  }
  // Every store of this run is read afresh: values an earlier run left in
  // the cache are not the owner's.
  status = LoadValueCache();
  if (EFI_ERROR(status)) {
    restore();
    return status;
  }

  // The pages wait for keys: input runs at the application level.
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(TPL_APPLICATION);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in != nullptr) (void)in->Reset(in, FALSE);  // stale keys are not the user's answer to this form
  StopPostKeyPoll();                              // the forms own the keys now, not the POST hot keys

  BrowserRun.ResetRequested = FALSE;
  BrowserRun.FormSubmitted = FALSE;
  BrowserRun.SetupRunning = TRUE;
  ArmRefreshEvents();
  status = RunBrowserSession(session);
  BrowserRun.SetupRunning = FALSE;

  if (old > TPL_APPLICATION) (void)bs->RaiseTPL(old);
  if (BrowserRun.ResetRequested && actionRequest != nullptr) *actionRequest = EFI_BROWSER_ACTION_REQUEST_RESET;
  BrowserRun.ResetRequested = FALSE;
  DropFormChanges();
  CloseRefreshEvents(0);
  restore();
  return status;
}

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE* handles, UINTN count,
                           EFI_GUID* formSetGuid, EFI_FORM_ID formId, const EFI_SCREEN_DESCRIPTOR* screen,
                           EFI_BROWSER_ACTION_REQUEST* actionRequest) {
  if (BrowserRun.SetupRunning || BrowserRun.InsideCallback || CurrentDriverStore().Inside || PostScreenOwnsConsole()) {
    ShowBox(STR_SENDFORM_UNSUPPORTED_TITLE, u"SendForm Unsupported", STR_SENDFORM_UNSUPPORTED,
            u"SendForm Not suppored Nestedly or from Valid Setup Context!", kBoxOk, nullptr);
    return EFI_UNSUPPORTED;
  }
  if (handles == nullptr || count == 0) return EFI_INVALID_PARAMETER;
  if (actionRequest != nullptr) *actionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  BrowserSessionRequest session = {.FormSetGuid = formSetGuid, .FormId = formId, .ScreenDimensions = screen};
  return RunSendForm(handles, count, session, actionRequest);
}

// ---- BrowserCallback.

// The store BrowserCallback names: by GUID and name among the buffer
// stores (the current store's handle first), else the current store.
EFI_STATUS FindStore(const EFI_GUID* guid, const CHAR16* name, UINTN* index) {
  if (guid == nullptr) {
    if (BrowserRun.InsideCallback) {
      *index = BrowserRun.CurrentVariable;
    } else {
      *index = CurrentDriverStore().VariableIndex;
    }
    return SetupVariable(*index) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  UINT64 current = BrowserRun.InsideCallback ? BrowserRun.CurrentHandle : CurrentDriverStore().HiiHandle;
  bool found = false;
  bool efiStore = false;
  for (UINTN i = 0, n = SetupVariableCount(); i < n; ++i) {
    VariableRecord* v = SetupVariable(i);
    if (v == nullptr || !CompareGuid(&v->Guid, guid)) continue;
    if (name != nullptr && StrCmp16(v->Name, name) != 0) continue;
    if ((v->Flags & kVariableNameValueStore) != 0) continue;
    if ((v->Flags & kVariableEfiStore) != 0) {
      efiStore = true;
      continue;
    }
    if (!found || v->HiiHandle == current) *index = i;
    found = true;
    if (v->HiiHandle == current) break;
  }
  if (found) return EFI_SUCCESS;
  return efiStore ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* resultsSize, EFI_STRING results,
                                  BOOLEAN retrieve, const EFI_GUID* guid, const CHAR16* name) {
  if (!BrowserRun.InsideCallback && !CurrentDriverStore().Inside) return EFI_UNSUPPORTED;
  if (resultsSize == nullptr || (results == nullptr && (!retrieve || *resultsSize != 0))) return EFI_INVALID_PARAMETER;
  UINTN index = 0;
  EFI_STATUS status = FindStore(guid, name, &index);
  if (EFI_ERROR(status)) return status;
  VariableRecord* record = SetupVariable(index);
  if ((record->Flags & kVariableNameValueStore) != 0) return EFI_UNSUPPORTED;
  ConfigText header;
  status = AppendStoreConfigHeader(index, &header);
  if (EFI_ERROR(status)) return status;

  if (retrieve) {
    Span<const UINT8> value = CachedValue(index);
    UINT8 empty = 0;
    PoolPtr<CHAR16> config;
    status = BlockToConfigForStore(index, header.Text(), value.size() > 0 ? value.data() : &empty, value.size(),
                                   config.out());
    if (EFI_ERROR(status)) return status;
    if (!config) return EFI_NOT_FOUND;
    // The body after the header and its "&".
    const CHAR16* body = config.get() + header.Length();
    if (*body == u'&') ++body;
    UINTN need = (StrLen16(body, kMaxConfigChars) + 1) * sizeof(CHAR16);
    if (*resultsSize < need) {
      *resultsSize = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    __builtin_memcpy(results, body, need);
    *resultsSize = need;
    return EFI_SUCCESS;
  }

  // The body's "&WIDTH=" and "&VALUE=" give the block that replaces the
  // store's value from offset 0.
  PoolPtr<UINT8> block;
  UINTN bytes = 0;
  status = ParseBrowserResults(results, kMaxConfigChars, block.out(), &bytes);
  if (EFI_ERROR(status)) return status;
  return SetValue(index, 0, bytes, block.get());
}

// ---- Callback invocation.

EFI_BROWSER_ACTION UefiAction(BrowserAction action) {
  switch (action) {
    case BrowserAction::Changing:
      return EFI_BROWSER_ACTION_CHANGING;
    case BrowserAction::Retrieve:
      return EFI_BROWSER_ACTION_RETRIEVE;
    case BrowserAction::FormOpen:
      return EFI_BROWSER_ACTION_FORM_OPEN;
    case BrowserAction::FormClose:
      return EFI_BROWSER_ACTION_FORM_CLOSE;
    case BrowserAction::Submitted:
      return EFI_BROWSER_ACTION_SUBMITTED;
    case BrowserAction::DefaultStandard:
      return EFI_BROWSER_ACTION_DEFAULT_STANDARD;
    case BrowserAction::DefaultManufacturing:
      return EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING;
  }
  return EFI_BROWSER_ACTION_CHANGING;
}

bool HasChangedCallback(UINT16 type) {
  switch (type) {
    case kControlOneOf:
    case kControlCheckbox:
    case kControlSwitch:
    case kControlNumeric:
    case kControlPassword:
    case kControlAction:
    case kControlDate:
    case kControlTime:
    case kControlString:
    case kControlOrderedList:
      return true;
    default:
      return false;
  }
}

// The ";"-separated languages of a package list (NUL-terminated), or null.
PoolPtr<CHAR8> LanguagesOf(EFI_HII_HANDLE hii) {
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
  CHAR8 probe = 0;
  UINTN size = 0;
  if (strings == nullptr || strings->GetLanguages(strings, hii, &probe, &size) != EFI_BUFFER_TOO_SMALL) return {};
  PoolPtr<CHAR8> languages = PoolPtr<CHAR8>::Zeroed(size + 1);
  if (languages && EFI_ERROR(strings->GetLanguages(strings, hii, languages.get(), &size))) languages.reset();
  return languages;
}

bool IsTextType(UINT16 type) {
  return type == kControlString || type == kControlPassword;
}

// The value passed to the owner: the control's current cache value in the
// form its type asks for. *Buffer holds what a pointer value points at
// (ordered lists); *Token a temporary string the caller removes.
EFI_STATUS BuildValue(const ControlRecord* c, UINT8* type, EFI_IFR_TYPE_VALUE* value, PoolPtr<UINT8>* buffer,
                      EFI_STRING_ID* token) {
  __builtin_memset(value, 0, sizeof *value);
  *token = 0;
  UINT16 kind = c->ControlType & kControlTypeMask;
  UINTN width = c->Width;
  UINTN offset = QuestionVarOffset(c);
  PoolPtr<UINT8> bytes = PoolPtr<UINT8>::Zeroed(width + 2);
  if (!bytes) return EFI_OUT_OF_RESOURCES;
  if (width > 0 && c->Variable != 0)
    (void)GetValue(c->Variable, offset, width, bytes.get(), false);  // zero when absent
  Span<const UINT8> package;
  IfrOp op;
  bool haveIfr = ControlIfr(c, &package, &op);
  switch (kind) {
    case kControlOneOf:
    case kControlNumeric: {
      UINTN size = width;
      *type = size >= 8   ? EFI_IFR_TYPE_NUM_SIZE_64
              : size >= 4 ? EFI_IFR_TYPE_NUM_SIZE_32
              : size >= 2 ? EFI_IFR_TYPE_NUM_SIZE_16
                          : EFI_IFR_TYPE_NUM_SIZE_8;
      __builtin_memcpy(value, bytes.get(), width < 8 ? width : 8);
      if (haveIfr && op.OpCode == EFI_IFR_CHECKBOX_OP) {  // a run-time checkbox is drawn as a one-of
        *type = EFI_IFR_TYPE_BOOLEAN;
        value->u64 = 0;
        value->b = bytes[0] != 0;
      }
      break;
    }
    case kControlCheckbox:
    case kControlSwitch:
      *type = EFI_IFR_TYPE_BOOLEAN;
      value->b = bytes[0] != 0;
      break;
    case kControlDate:
      *type = EFI_IFR_TYPE_DATE;
      __builtin_memcpy(value, bytes.get(), width < 4 ? width : 4);
      break;
    case kControlTime:
      *type = EFI_IFR_TYPE_TIME;
      __builtin_memcpy(value, bytes.get(), width < 3 ? width : 3);
      break;
    case kControlOrderedList:
      *type = EFI_IFR_TYPE_BUFFER;
      *buffer = static_cast<PoolPtr<UINT8>&&>(bytes);
      break;
    case kControlAction:
      *type = EFI_IFR_TYPE_ACTION;
      value->string = haveIfr ? op.U16(offsetof(EFI_IFR_ACTION, QuestionConfig)) : 0;
      break;
    case kControlRef:
      *type = EFI_IFR_TYPE_REF;
      break;
    case kControlString:
    case kControlPassword: {
      *type = EFI_IFR_TYPE_STRING;
      // The typed text as a new string of the owner's package.
      PoolPtr<CHAR16> text = PoolPtr<CHAR16>::Zeroed(width / 2 + 2);
      if (!text) return EFI_OUT_OF_RESOURCES;
      __builtin_memcpy(text.get(), bytes.get(), width);
      EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
      if (strings == nullptr) return EFI_NOT_READY;
      // NewString names one language and gives the text to all of them:
      // the package's first.
      auto hii = reinterpret_cast<EFI_HII_HANDLE>(c->Handle);
      PoolPtr<CHAR8> languages = LanguagesOf(hii);
      if (!languages) return EFI_NOT_FOUND;
      for (UINTN i = 0; languages[i] != 0; ++i)
        if (languages[i] == ';') languages[i] = 0;
      EFI_STATUS status = strings->NewString(strings, hii, token, languages.get(), nullptr, text.get(), nullptr);
      if (EFI_ERROR(status)) return status;
      value->string = *token;
      break;
    }
    default:
      *type = EFI_IFR_TYPE_UNDEFINED;
      break;
  }
  return EFI_SUCCESS;
}

// A string the owner returned for a text question goes into the cache.
void TakeReturnedString(const ControlRecord* c, EFI_STRING_ID returned) {
  if (returned == 0 || c->Variable == 0) return;
  PoolPtr<CHAR16> text(GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(c->Handle), returned, nullptr));
  if (!text) return;
  PoolPtr<UINT8> bytes = PoolPtr<UINT8>::Zeroed(c->Width);
  if (!bytes) return;
  UINTN length = StrLen16(text.get(), c->Width / 2 + 1) * sizeof(CHAR16);
  __builtin_memcpy(bytes.get(), text.get(), length < c->Width ? length : c->Width);
  // The password stores keep passwords only in their encoded form.
  bool password = (c->ControlType & kControlTypeMask) == kControlPassword;
  bool stored = true;
  if (password && (c->Variable == kOrblumSetupVariable || c->Variable == kDeviceSecurityVariable))
    stored = !EFI_ERROR(EncodeForStore(c->Variable, QuestionVarOffset(c), bytes.get(), c->Width));
  if (stored)
    (void)SetValue(c->Variable, QuestionVarOffset(c), c->Width, bytes.get());  // the cache entry grows as needed
  if (password) {
    // Volatile, so that the wipe is not dropped as a dead store before the free.
    volatile UINT8* b = bytes.get();
    for (UINTN i = 0; i < c->Width; ++i) b[i] = 0;
    volatile CHAR16* t = text.get();
    for (UINTN i = 0; t[i] != 0; ++i) t[i] = 0;
  }
}

// The temporary string handed to the owner is emptied in every language of
// its package (the string protocol cannot delete a string).
void RemoveTemporaryString(UINT64 handle, EFI_STRING_ID token) {
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
  if (token == 0 || strings == nullptr) return;
  auto hii = reinterpret_cast<EFI_HII_HANDLE>(handle);
  PoolPtr<CHAR8> languages = LanguagesOf(hii);
  if (!languages) return;
  CHAR8* start = languages.get();
  for (CHAR8* p = languages.get();; ++p) {
    if (*p != ';' && *p != 0) continue;
    bool end = *p == 0;
    *p = 0;
    if (p > start) (void)strings->SetString(strings, hii, token, start, u"", nullptr);  // nothing else to undo
    if (end) break;
    start = p + 1;
  }
}

EFI_STATUS CallOnce(EFI_HII_CONFIG_ACCESS_PROTOCOL* access, EFI_BROWSER_ACTION action, const ControlRecord* c,
                    EFI_BROWSER_ACTION_REQUEST* request) {
  UINT8 type = EFI_IFR_TYPE_UNDEFINED;
  EFI_IFR_TYPE_VALUE value;
  PoolPtr<UINT8> buffer;
  EFI_STRING_ID token = 0;
  bool form = action == EFI_BROWSER_ACTION_FORM_OPEN || action == EFI_BROWSER_ACTION_FORM_CLOSE;
  EFI_STATUS status = EFI_SUCCESS;
  if (form) {
    __builtin_memset(&value, 0, sizeof value);
  } else {
    status = BuildValue(c, &type, &value, &buffer, &token);
    if (EFI_ERROR(status)) return status;
  }
  *request = EFI_BROWSER_ACTION_REQUEST_NONE;
  auto* passed = buffer ? reinterpret_cast<EFI_IFR_TYPE_VALUE*>(buffer.get()) : &value;
  {
    CallbackMark mark(c->Handle, c->Variable);
    status = access->Callback(access, action, c->QuestionId, type, passed, request);
  }
  if (!EFI_ERROR(status)) {
    if (IsTextType(c->ControlType & kControlTypeMask) && type == EFI_IFR_TYPE_STRING)
      TakeReturnedString(c, passed->string);
    else if (buffer && c->Variable != 0)
      (void)SetValue(c->Variable, QuestionVarOffset(c), c->Width, buffer.get());  // the owner's reorder
  }
  RemoveTemporaryString(c->Handle, token);
  return status;
}

EFI_STATUS ConfigAccessOf(UINT64 handle, EFI_HII_CONFIG_ACCESS_PROTOCOL** access) {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  EFI_HANDLE driver = nullptr;
  if (db == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = db->GetPackageListHandle(db, reinterpret_cast<EFI_HII_HANDLE>(handle), &driver);
  if (EFI_ERROR(status)) return status;
  return Driver.BootServices->HandleProtocol(driver, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                             reinterpret_cast<VOID**>(access));
}

void ForEachInteractive(UINTN pageIndex, BrowserAction action) {
  const PageRecord* page = FormPage(pageIndex);
  if (page == nullptr || page->Handle == 0 || page->Handle == kPageHandleRemoved) return;
  for (UINTN i = 0; i < page->ControlCount; ++i) {
    const ControlRecord* c = FormControl(FormPageControlOffset(page, i));
    if (c == nullptr || c->Handle == 0 || (c->Flags & kControlFlagInteractive) == 0) continue;
    (void)CallDriverCallback(action, c);  // an owner that does not answer keeps the browser's value
  }
}

// Pages reachable from Start through REF controls, each once.
EFI_STATUS ReachablePages(UINTN start, PoolPtr<UINT8>* seen) {
  UINTN count = FormPageCount();
  *seen = PoolPtr<UINT8>::Zeroed(count + 1);
  PoolPtr<UINT16> stack = PoolPtr<UINT16>::Zeroed(count + 1);
  if (!*seen || !stack) return EFI_OUT_OF_RESOURCES;
  if (start >= count) return EFI_SUCCESS;
  UINTN depth = 0;
  stack[depth++] = UINT16(start);
  (*seen)[start] = 1;
  while (depth > 0) {
    const PageRecord* page = FormPage(stack[--depth]);
    for (UINTN i = 0; page != nullptr && i < page->ControlCount; ++i) {
      const ControlRecord* c = FormControl(FormPageControlOffset(page, i));
      if (c == nullptr || c->Handle == 0 || (c->ControlType & kControlTypeMask) != kControlRef) continue;
      UINT16 dest = c->DestPageId;
      if (dest == kNoDestPage || dest >= count || (*seen)[dest]) continue;
      (*seen)[dest] = 1;
      stack[depth++] = dest;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_FORM_BROWSER2_PROTOCOL FormBrowser2 = {SendForm, BrowserCallback};

EFI_STATUS ParseBrowserResults(const CHAR16* results, UINTN maxChars, UINT8** block, UINTN* size) {
  *block = nullptr;
  *size = 0;
  if (results == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = 0;
  while (length < maxChars && results[length] != 0) ++length;
  if (length == maxChars) return EFI_INVALID_PARAMETER;  // not terminated where it should be
  UINTN width = Find(results, length, u"&WIDTH=");
  UINTN value = Find(results, length, u"&VALUE=");
  if (width == length || value == length) return EFI_INVALID_PARAMETER;
  UINTN bytes = 0;
  UINTN at = width + 7;
  for (; at < length && IsHexDigit(results[at]); ++at) {
    bytes = bytes * 16 + HexValue(results[at]);
    if (bytes > kMaxBrowserResultBytes) return EFI_INVALID_PARAMETER;
  }
  UINTN digits = value + 7;
  UINTN count = 0;
  while (digits + count < length && IsHexDigit(results[digits + count])) ++count;
  if (bytes == 0 || count > 2 * bytes) return EFI_INVALID_PARAMETER;
  auto* out = static_cast<UINT8*>(AllocZeroPool(bytes));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  // The last digit is the low nibble of byte 0.
  for (UINTN i = 0; i < count; ++i) {
    UINT8 nibble = HexValue(results[digits + count - 1 - i]);
    out[i / 2] = UINT8(out[i / 2] | (i % 2 == 0 ? nibble : nibble << 4));
  }
  *block = out;
  *size = bytes;
  return EFI_SUCCESS;
}

void ResetBrowserState() {
  BrowserRun = BrowserRunState{};
  ResetRefreshEventsState();
}

EFI_STATUS CallDriverCallback(BrowserAction action, const ControlRecord* c, EFI_BROWSER_ACTION_REQUEST* requestOut) {
  if (requestOut != nullptr) *requestOut = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (c == nullptr || c->Handle == 0) return EFI_INVALID_PARAMETER;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
  EFI_STATUS status = ConfigAccessOf(c->Handle, &access);
  if (EFI_ERROR(status)) return status;
  if (access == nullptr || access->Callback == nullptr) return EFI_UNSUPPORTED;

  // The record may move when the owner changes its forms: keep a copy.
  ControlRecord control = *c;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  status = CallOnce(access, UefiAction(action), &control, &request);
  // An owner that does not handle CHANGING (EFI_UNSUPPORTED) has not refused
  // the change: it may act on CHANGED alone, as many drivers do for their
  // "save and exit" entries.
  bool accepted = !EFI_ERROR(status) || status == EFI_UNSUPPORTED;
  if (accepted && action == BrowserAction::Changing && HasChangedCallback(control.ControlType & kControlTypeMask) &&
      request != EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT && request != EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD) {
    EFI_BROWSER_ACTION_REQUEST changed = EFI_BROWSER_ACTION_REQUEST_NONE;
    (void)CallOnce(access, EFI_BROWSER_ACTION_CHANGED, &control, &changed);  // CHANGING's status is the answer
    if (changed != EFI_BROWSER_ACTION_REQUEST_NONE) request = changed;
  }
  // The owner may have changed its form sets while it ran.
  if (!BrowserRun.InsideCallback) (void)ProcessFormChanges();  // an empty queue is the usual case
  if (requestOut != nullptr) *requestOut = request;
  if (!BrowserRun.InsideCallback) ExecuteActionRequest(request);
  return status;
}

void NotifyFormOpen(UINTN pageIndex) {
  ForEachInteractive(pageIndex, BrowserAction::FormOpen);
}

void NotifyFormClose(UINTN pageIndex) {
  ForEachInteractive(pageIndex, BrowserAction::FormClose);
}

void RetrievePass() {
  // One mark for the whole pass: drivers see a callback context
  // throughout, and requests are not acted on in between.
  {
    CallbackMark mark(0, 0);
    for (UINTN p = 1; p < FormPageCount(); ++p) ForEachInteractive(p, BrowserAction::Retrieve);
  }
  if (!BrowserRun.InsideCallback) (void)ProcessFormChanges();  // what the owners changed meanwhile
}

EFI_STATUS SubmitOrDiscardForm(UINTN pageIndex, bool submit) {
  PoolPtr<UINT8> seen;
  EFI_STATUS status = ReachablePages(pageIndex, &seen);
  if (EFI_ERROR(status)) return status;
  // Per store: its bytes as stored, with the controls' bytes laid over them
  // (submit), so that each store is written once.
  UINTN vars = SetupVariableCount();
  PoolPtr<UINT8*> merged = PoolPtr<UINT8*>::Zeroed(vars + 1);
  PoolPtr<UINTN> sizes = PoolPtr<UINTN>::Zeroed(vars + 1);
  if (!merged || !sizes) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS result = EFI_SUCCESS;
  for (UINTN p = 0, n = FormPageCount(); p < n && !EFI_ERROR(result); ++p) {
    if (!seen[p]) continue;
    const PageRecord* page = FormPage(p);
    for (UINTN i = 0; page != nullptr && i < page->ControlCount; ++i) {
      const ControlRecord* c = FormControl(FormPageControlOffset(page, i));
      if (c == nullptr || c->Handle == 0 || c->Variable == 0 || c->Width == 0 || c->Variable >= vars) continue;
      UINTN offset = QuestionVarOffset(c);
      UINTN v = c->Variable;
      if (merged[v] == nullptr) {
        UINTN size = 0;
        (void)ReadStore(v, &merged[v], &size);  // a missing store reads as zeros
        sizes[v] = size;
      }
      if (offset + c->Width > sizes[v]) {
        auto* grown = static_cast<UINT8*>(ReallocPool(merged[v], sizes[v], offset + c->Width));
        if (grown == nullptr) {
          result = EFI_OUT_OF_RESOURCES;
          break;
        }
        __builtin_memset(grown + sizes[v], 0, offset + c->Width - sizes[v]);
        merged[v] = grown;
        sizes[v] = offset + c->Width;
      }
      if (submit) {
        Span<const UINT8> current = CachedValue(v);
        for (UINTN b = 0; b < c->Width && offset + b < current.size(); ++b) merged[v][offset + b] = current[offset + b];
      } else {
        status = SetValue(v, offset, c->Width, merged[v] + offset);
        if (EFI_ERROR(status)) result = status;
      }
    }
  }
  for (UINTN v = 0; v < vars; ++v) {
    if (merged[v] == nullptr) continue;
    if (submit && !EFI_ERROR(result)) {
      // WriteStore re-reads the entry from storage: the cache's edits of
      // other pages are kept aside and put back.
      PoolPtr<UINT8> edits;
      UINTN editsSize = 0;
      (void)CopyCurrent(v, &editsSize, edits.out());  // null when the entry is empty
      status = WriteStore(v, merged[v], sizes[v]);
      if (EFI_ERROR(status)) result = status;
      if (edits) (void)ReplaceCachedValue(v, edits.release(), editsSize);  // the entry exists
    }
    FreeAndClear(&merged[v]);
  }
  return result;
}

void ExecuteActionRequest(EFI_BROWSER_ACTION_REQUEST request) {
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET: {
      UINT8 answer = 0xFF;
      ShowBox(STR_EXIT_IGNORE_CHANGES, u"Ignore Changes and Exit", STR_EXIT_IGNORE_CHANGES_QUESTION,
              u"Are you sure you want to\r\nIgnore Changes and Exit?", kBoxYesNo, &answer);
      if (answer != kBoxYes) return;
      BrowserRun.ResetOnExit = TRUE;
      BrowserRun.ResetRequested = TRUE;
      BrowserRun.ExitRequested = TRUE;
      return;
    }
    // The owner asked for the browser to be left: no question first, as
    // for the owner's form-level requests below.
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      (void)RunRequestedExit(true);  // a failed save keeps the session
      return;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      (void)RunRequestedExit(false);
      return;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      if (!EFI_ERROR(SubmitOrDiscardForm(BrowserRun.CurrentPage, true))) BrowserRun.FormSubmitted = TRUE;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      (void)SubmitOrDiscardForm(BrowserRun.CurrentPage, false);  // a store that cannot be read keeps the cache
      break;
    default:
      return;
  }
  if (request == EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT || request == EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT)
    BrowserRun.FormExitRequested = TRUE;
  BrowserRun.RedrawRequested = TRUE;
}
