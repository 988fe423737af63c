// The form model: the records of the page, control and variable tables that
// the setup screens read, in the one layout shared by the build-time setup
// data image and the tables built from IFR at run time. The image writer
// (tools) and the run-time parser (dxe/hii) both produce these bytes, so any
// change here is a change of the image format.
//
// All multi-byte fields are little-endian. Every table is an offset list: a
// u32 count followed by count u32 offsets into a separate record area.
#pragma once

#include <stddef.h>

#include "support/Span.h"
#include "uefi/Base.h"

// ---- Offset lists.

inline constexpr UINTN kOffsetListHeader = 4;

// The count of the offset list in List, clamped to the entries that are
// actually there (a list is outside data when it comes from the image).
inline UINT32 OffsetListCount(Span<const UINT8> list) {
  if (list.size() < kOffsetListHeader) return 0;
  const UINT8* p = list.data();
  UINT32 count = UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
  UINTN room = (list.size() - kOffsetListHeader) / 4;
  return count <= room ? count : UINT32(room);
}
// Entry Index of the offset list in List; false when it is not there.
inline bool OffsetListEntry(Span<const UINT8> list, UINTN index, UINT32* offset) {
  *offset = 0;
  if (index >= OffsetListCount(list)) return false;
  const UINT8* p = list.data() + kOffsetListHeader + 4 * index;
  *offset = UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
  return true;
}

// ---- FormSetIdentity: which form set a page belongs to. The image keeps one
// per form set it was built from, together with the length its form package
// had at build time.

struct FormSetIdentity {
  EFI_GUID Guid;
  UINT16 Class;     // from the form set's class GUID opcode
  UINT16 Subclass;  // from the form set's subclass GUID opcode
};
static_assert(sizeof(FormSetIdentity) == 20);
static_assert(offsetof(FormSetIdentity, Class) == 16);
static_assert(offsetof(FormSetIdentity, Subclass) == 18);

// ---- PageRecord: one per IFR form (or form map). A page record is its
// 36-byte header followed by ControlCount u32 offsets of ControlRecords in the
// control area; a page without controls still has one (zero) slot. Page
// records are 4-byte aligned in their area.

#pragma pack(push, 4)
struct PageRecord {
  UINT64 Handle;        // HII handle; 0 = not present, kPageHandleRemoved = form set removed
  UINT16 Identity;      // index into the form-set identity list
  UINT16 FormId;        // IFR form ID (or form-map form ID)
  UINT16 MainTitle;     // title bar token while the page is current; 0 = default title
  UINT16 Title;         // page title token
  UINT16 PageId;        // index of this page in the final page list
  UINT16 ParentPageId;  // page that leads here; 0 = top level
  UINT32 Flags;         // kPage*
  UINT8 Reserved[8];
  UINT32 ControlCount;
  // UINT32 Controls[ControlCount] follow (at least one slot).
};
#pragma pack(pop)
static_assert(offsetof(PageRecord, Handle) == 0);
static_assert(offsetof(PageRecord, Identity) == 8);
static_assert(offsetof(PageRecord, FormId) == 10);
static_assert(offsetof(PageRecord, MainTitle) == 12);
static_assert(offsetof(PageRecord, Title) == 14);
static_assert(offsetof(PageRecord, PageId) == 16);
static_assert(offsetof(PageRecord, ParentPageId) == 18);
static_assert(offsetof(PageRecord, Flags) == 20);
static_assert(offsetof(PageRecord, ControlCount) == 32);
inline constexpr UINTN kPageRecordHeaderSize = 36;
static_assert(sizeof(PageRecord) == kPageRecordHeaderSize);
// Bytes of a page record with Count controls (one slot at least).
constexpr UINTN PageRecordSize(UINT32 count) {
  return kPageRecordHeaderSize + 4 * UINTN(count == 0 ? 1 : count);
}
static_assert(PageRecordSize(0) == 40);

inline constexpr UINT64 kPageHandleRemoved = 0xFFFF;

// Page flags.
inline constexpr UINT32 kPageNotTopLevel = 0x01;      // not offered as a root-menu tab
inline constexpr UINT32 kPageModal = 0x10;            // MODAL_TAG seen in the form
inline constexpr UINT32 kPageDeviceConfig = 0x20;     // listed among the device configuration entries
inline constexpr UINT32 kPageStandardFormMap = 0x40;  // FORM_MAP with the standard method

// ---- ControlRecord: one per question, statement or check on a page. The
// 64-byte header is followed by the defaults: manufacturing default (W
// bytes), standard default (W bytes), then DefaultCount entries of a u16
// default ID and W value bytes. Records in a control area are 8-byte aligned.
//
// In the image, Ifr and Condition hold byte offsets from the start of the
// form set's form package (its package header included; 0 = none); the
// run-time tables hold pointers into the private copy of that package.

struct ControlRecord {
  UINT64 Handle;           // HII handle of the form set owning the IFR
  UINT32 Variable;         // index into the variable list (0 = no storage)
  UINT16 QuestionId;       // IFR question ID; RULE: rule ID
  UINT16 DevicePathToken;  // VARSTORE_DEVICE inside the question, else 0
  UINT8 DefaultCount;      // N
  UINT8 Reserved0;
  UINT16 RefQuestionId;  // REF carrying a question ID: that ID
  UINT16 ControlType;    // kControl* codes (12 bits used)
  UINT16 PageId;         // page holding the control
  UINT16 DestPageId;     // REF: target page; kNoDestPage otherwise
  UINT16 Reserved1;
  UINT32 Flags;         // kControlFlag*
  UINT16 Help;          // help token
  UINT16 Reserved2[3];  // 0 when built at run time
  UINT64 Ifr;           // the question/statement opcode (0 for the checks)
  UINT64 Condition;     // outermost enclosing condition opcode, or 0
  UINT16 Width;         // W, storage width in bytes
  UINT16 Width2;        // W again
  UINT16 Prompt;        // prompt token
  UINT16 Reserved3;
  // UINT8 MfgDefault[W], StdDefault[W], then N * {UINT16 DefaultId; UINT8 Value[W]}
};
static_assert(offsetof(ControlRecord, Handle) == 0);
static_assert(offsetof(ControlRecord, Variable) == 8);
static_assert(offsetof(ControlRecord, QuestionId) == 12);
static_assert(offsetof(ControlRecord, DevicePathToken) == 14);
static_assert(offsetof(ControlRecord, DefaultCount) == 16);
static_assert(offsetof(ControlRecord, RefQuestionId) == 18);
static_assert(offsetof(ControlRecord, ControlType) == 20);
static_assert(offsetof(ControlRecord, PageId) == 22);
static_assert(offsetof(ControlRecord, DestPageId) == 24);
static_assert(offsetof(ControlRecord, Flags) == 28);
static_assert(offsetof(ControlRecord, Help) == 32);
static_assert(offsetof(ControlRecord, Ifr) == 40);
static_assert(offsetof(ControlRecord, Condition) == 48);
static_assert(offsetof(ControlRecord, Width) == 56);
static_assert(offsetof(ControlRecord, Width2) == 58);
static_assert(offsetof(ControlRecord, Prompt) == 60);
inline constexpr UINTN kControlRecordHeaderSize = 64;
static_assert(sizeof(ControlRecord) == kControlRecordHeaderSize);
inline constexpr UINTN kControlRecordAlignment = 8;

// Bytes of a control record with storage width Width and Defaults entries.
constexpr UINTN ControlRecordSize(UINTN width, UINTN defaults) {
  return kControlRecordHeaderSize + 2 * width + defaults * (width + 2);
}
constexpr UINTN ControlMfgDefaultOffset() {
  return kControlRecordHeaderSize;
}
constexpr UINTN ControlStdDefaultOffset(UINTN width) {
  return kControlRecordHeaderSize + width;
}
// Offset of default-store entry Index (its u16 default ID; the value follows).
constexpr UINTN ControlDefaultEntryOffset(UINTN width, UINTN index) {
  return kControlRecordHeaderSize + 2 * width + index * (width + 2);
}
static_assert(ControlRecordSize(2, 3) == 64 + 4 + 12);

inline constexpr UINT16 kNoDestPage = 0xFFFF;

// ControlType codes (the control classes that draw them are chosen from
// these).
inline constexpr UINT16 kControlEmpty = 0;           // LOCKED / MODAL_TAG outside a question
inline constexpr UINT16 kControlRef = 1;             // REF
inline constexpr UINT16 kControlText = 3;            // TEXT
inline constexpr UINT16 kControlDate = 4;            // DATE
inline constexpr UINT16 kControlTime = 5;            // TIME
inline constexpr UINT16 kControlOneOf = 6;           // ONE_OF, and CHECKBOX parsed at run time
inline constexpr UINT16 kControlSubtitle = 8;        // SUBTITLE
inline constexpr UINT16 kControlInconsistentIf = 9;  // INCONSISTENT_IF check (not shown)
inline constexpr UINT16 kControlCheckbox = 10;       // CHECKBOX on image pages
inline constexpr UINT16 kControlNumeric = 11;        // NUMERIC
inline constexpr UINT16 kControlPassword = 13;       // PASSWORD
inline constexpr UINT16 kControlOrderedList = 15;    // ORDERED_LIST
inline constexpr UINT16 kControlString = 19;         // STRING
inline constexpr UINT16 kControlNoSubmitIf = 22;     // NO_SUBMIT_IF check (not shown)
inline constexpr UINT16 kControlAction = 27;         // ACTION
inline constexpr UINT16 kControlResetButton = 28;    // RESET_BUTTON
inline constexpr UINT16 kControlRule = 29;           // RULE
inline constexpr UINT16 kControlSwitch = 31;         // CHECKBOX on image pages drawn as a switch
inline constexpr UINT16 kControlTypeMask = 0x0FFF;

// GUID of the opcode that, inside a CHECKBOX's scope, asks for the switch
// control on image pages.
inline constexpr EFI_GUID kCheckboxSwitchGuid = {
    0x7fde1bf0, 0xd936, 0x4e50, {0xae, 0xf6, 0x56, 0xa1, 0x6d, 0x46, 0x1c, 0xb6}};

// Control flags.
inline constexpr UINT32 kControlFlagUsable = 0x01;  // made into a UI control
inline constexpr UINT32 kControlFlagAccessMask = 0x06;
inline constexpr UINT32 kControlFlagAccessShift = 1;
inline constexpr UINT32 kControlAccessGreyed = 2;  // for a user-level login
inline constexpr UINT32 kControlAccessHidden = 3;  // for a user-level login
inline constexpr UINT32 kControlFlagResetRequired = 0x08;
inline constexpr UINT32 kControlFlagReadOnly = 0x10;
inline constexpr UINT32 kControlFlagInteractive = 0x20;
inline constexpr UINT32 kControlFlagDefaultExpression = 0x40;
inline constexpr UINT32 kControlFlagRefreshMask = 0xFF00;  // refresh interval in 200 ms ticks
inline constexpr UINT32 kControlFlagRefreshShift = 8;
inline constexpr UINT32 kControlFlagRefreshGroup = 0x10000;
inline constexpr UINT32 kControlFlagFormMapExpressions = 0x20000;

constexpr UINT32 ControlRefreshTicks(UINT32 flags) {
  return (flags & kControlFlagRefreshMask) >> kControlFlagRefreshShift;
}

// Default IDs that fill the two fixed default slots.
inline constexpr UINT16 kDefaultIdStandard = 0x0000;
inline constexpr UINT16 kDefaultIdManufacturing = 0x0020;

// ---- VariableRecord: one per storage.

inline constexpr UINTN kVariableNameChars = 40;

struct VariableRecord {
  EFI_GUID Guid;
  CHAR16 Name[kVariableNameChars];  // NUL-terminated; empty for a name/value store
  UINT32 Attributes;                // 0 is read as NV+BS+RT
  UINT32 VarStoreId;
  UINT32 Flags;  // kVariable*
  UINT32 Reserved1;
  UINT64 HiiHandle;  // form set that declared the store
  UINT16 Size;       // bytes of the whole store
  UINT8 Reserved2[6];
};
static_assert(sizeof(VariableRecord) == 128);
static_assert(offsetof(VariableRecord, Name) == 16);
static_assert(offsetof(VariableRecord, Attributes) == 96);
static_assert(offsetof(VariableRecord, VarStoreId) == 100);
static_assert(offsetof(VariableRecord, Flags) == 104);
static_assert(offsetof(VariableRecord, HiiHandle) == 112);
static_assert(offsetof(VariableRecord, Size) == 120);

inline constexpr UINT32 kVariableDefaultAttributes = 7;  // NV+BS+RT

// Variable flags.
inline constexpr UINT32 kVariableNeverWritten = 0x02;
inline constexpr UINT32 kVariableCacheOnly = 0x04;
inline constexpr UINT32 kVariableEfiStore = 0x1000;
inline constexpr UINT32 kVariableNameValueStore = 0x2000;

// Fixed variable indices of the image.
inline constexpr UINT32 kMainSetupVariable = 0;
inline constexpr UINT32 kLanguageVariable = 1;
inline constexpr UINT32 kUserDefaultsVariable = 3;
inline constexpr UINT32 kDeviceSecurityTableVariable = 4;
inline constexpr UINT32 kOrblumSetupVariable = 5;
inline constexpr UINT32 kDeviceSecurityVariable = 6;
inline constexpr UINT32 kBootOrderVariable = 7;
inline constexpr UINT32 kLegacyDevOrderVariable = 8;
inline constexpr UINT32 kBootManagerOptionVariable = 15;
inline constexpr UINT32 kDynamicPageCountVariable = 18;
inline constexpr UINT32 kDriverOrderVariable = 23;
inline constexpr UINT32 kFixedVariableCount = 26;

// ---- Run-time records (never in the image).

// One per HII package list with a usable form package, plus the root menu
// form set last.
struct HiiFormSetEntry {
  UINT8* Package;  // private copy of the form package (header included)
  UINT64 Handle;
  UINT16 Class;
  UINT64 Size;    // bytes of the exported package list
  UINT8 Handled;  // 1 once its pages exist (from the image or parsed)
  UINT16 Subclass;
  // Where Package lies in the buffer it was allocated with (the exported
  // package list it came in); FreeFormSetPackage frees from there.
  UINT32 PackageOffset;
};

// Per form set while it is parsed: which page a form becomes and which
// page leads to it.
struct FormPageMapEntry {
  UINT16 FormId;
  UINT16 ParentPageId;
  UINT16 PageId;
};
static_assert(sizeof(FormPageMapEntry) == 6);

// Varstore ID of a form set to the variable that holds it.
struct VarStoreBinding {
  UINT32 VarStoreId;
  UINT16 VariableIndex;
  UINT64 Handle;
};
