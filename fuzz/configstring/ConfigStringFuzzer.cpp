// Configuration strings from outside (drivers, browsers, stored settings)
// through the host configuration-routing protocol: the block conversions,
// alternative-configuration lookup and routing to a driver's
// EFI_HII_CONFIG_ACCESS_PROTOCOL. The pool must stay balanced and Progress
// must stay inside the string.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

// Any broken property aborts, so the fuzzer keeps the input that caused it.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Set to the current run's HostHii before its routing calls. Extract and Route reach the protocol
// only through this pointer.
EFI_HII_CONFIG_ROUTING_PROTOCOL* gRouting = nullptr;
// The driver's storage. It matches the 16-byte "Setup" buffer the forms declare and is refilled
// with 0x5A on every run.
UINT8 gStore[16];

// A driver that answers through the routing protocol's own conversions.
EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* request, EFI_STRING* progress,
                          EFI_STRING* results) {
  // Answers a request by converting gStore with the same routing protocol that is under test.
  return gRouting->BlockToConfig(gRouting, request, gStore, sizeof gStore, results, progress);
}
EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* config, EFI_STRING* progress) {
  // ConfigToBlock takes the size through a pointer, so a local copy keeps gStore's real size
  // unchanged.
  UINTN size = sizeof gStore;
  return gRouting->ConfigToBlock(gRouting, config, gStore, &size, progress);
}
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  // Browser callbacks are not exercised. Only extract and route matter here.
  return EFI_UNSUPPORTED;
}

// A package list whose forms declare a 16-byte buffer storage "Setup" of
// the GUID 00..0f, on a driver whose device path is a single end node.
std::vector<UINT8> FormsList() {
  // The opcode's length byte, 28, counts the 2-byte header, the 16-byte GUID and the 10 bytes
  // added below.
  std::vector<UINT8> ifr = {0x24, 28};
  for (int i = 0; i < 16; ++i) ifr.push_back(UINT8(i));
  ifr.insert(ifr.end(), {1, 0, 16, 0, 'S', 'e', 't', 'u', 'p', 0});
  // A zeroed 20-byte list header. Its length, at offset 16, is written once the list is complete.
  std::vector<UINT8> list(20, 0);
  UINT32 formLen = UINT32(ifr.size() + 4);
  // The forms package's length is ifr.size() + 4 = 32, which fits in the low byte of its 3-byte
  // field.
  list.insert(list.end(), {UINT8(formLen), 0, 0, 0x02});
  list.insert(list.end(), ifr.begin(), ifr.end());
  list.insert(list.end(), {4, 0, 0, 0xDF});
  UINT32 total = UINT32(list.size());
  std::memcpy(list.data() + 16, &total, 4);
  return list;
}

bool Inside(const CHAR16* p, const std::u16string& s) {
  // The end bound is inclusive, so a Progress left on the terminator counts as inside.
  return p >= s.c_str() && p <= s.c_str() + s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd trailing byte is dropped. The text is cut at its first NUL so that c_str() ends where
  // the text ends.
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  text = text.substr(0, text.find(u'\0'));

  // Declared outside the block, so the pool is counted after HostHii is destroyed.
  hosthii::testing::MiniBootServices bs;
  {
    hosthii::HostHii hii(bs.Table());
    gRouting = hii.ConfigRouting();
    std::memset(gStore, 0x5A, sizeof gStore);
    EFI_HII_CONFIG_ACCESS_PROTOCOL access{Extract, Route, Callback};
    static const UINT8 kEnd[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    // The driver's handle gets its device path and then the access protocol. NewPackageList ties
    // the forms to that handle.
    EFI_HANDLE driver = bs.NewHandle(EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(kEnd));
    bs.Table()->InstallProtocolInterface(&driver, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &access);
    std::vector<UINT8> list = FormsList();
    EFI_HII_HANDLE h = nullptr;
    Check(hii.Database()->NewPackageList(hii.Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                         driver, &h) == EFI_SUCCESS);

    EFI_BOOT_SERVICES* t = bs.Table();
    EFI_HII_CONFIG_ROUTING_PROTOCOL* r = hii.ConfigRouting();
    const CHAR16* s = text.c_str();
    UINT8 block[64];
    // Known contents, so the round trip can compare whole buffers.
    std::memset(block, 0xA5, sizeof block);

    EFI_STRING progress = nullptr;
    EFI_STRING out = nullptr;
    if (r->BlockToConfig(r, s, block, sizeof block, &out, &progress) == EFI_SUCCESS) {
      // What BlockToConfig writes, ConfigToBlock reads back to the same bytes.
      UINT8 back[64];
      // back starts as a copy of block, so bytes the config does not name also compare equal.
      std::memcpy(back, block, sizeof back);
      UINTN n = sizeof back;
      EFI_STRING p2 = nullptr;
      Check(r->ConfigToBlock(r, out, back, &n, &p2) == EFI_SUCCESS);
      Check(std::memcmp(back, block, sizeof back) == 0);
      t->FreePool(out);
    }
    // Checked even when BlockToConfig fails.
    Check(Inside(progress, text));
    UINTN n = sizeof block;
    progress = nullptr;
    // The status is ignored. Only where Progress points is checked, and null is allowed.
    r->ConfigToBlock(r, s, block, &n, &progress);
    Check(progress == nullptr || Inside(progress, text));
    // Size 0 with no block. Nothing is checked beyond the run surviving.
    n = 0;
    r->ConfigToBlock(r, s, nullptr, &n, &progress);

    // With and without an alternative ID pointer.
    UINT16 alt = 0;
    out = nullptr;
    if (r->GetAltConfig(r, s, nullptr, nullptr, nullptr, &alt, &out) == EFI_SUCCESS) t->FreePool(out);
    out = nullptr;
    if (r->GetAltConfig(r, s, nullptr, nullptr, nullptr, nullptr, &out) == EFI_SUCCESS) t->FreePool(out);

    out = nullptr;
    // These go through Extract and Route into gStore.
    if (r->ExtractConfig(r, s, &progress, &out) == EFI_SUCCESS) t->FreePool(out);
    Check(Inside(progress, text));
    r->RouteConfig(r, s, &progress);
    Check(Inside(progress, text));

    hosthii::ConfigHeader header;
    size_t errorAt = 0;
    // The header and block parsers are run directly. Only crashes and sanitizer reports count.
    if (auto end = hosthii::ParseConfigHeader(text, header, &errorAt)) {
      std::vector<hosthii::BlockElement> elements;
      size_t stopAt = 0;
      hosthii::ParseBlockElements(text, *end, false, false, elements, &stopAt, &errorAt);
    }
  }
  // Every pool block must be freed exactly once, with no frees of unknown pointers.
  Check(bs.OutstandingAllocations() == 0 && bs.BadFrees() == 0);
  return 0;
}
