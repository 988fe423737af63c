// IFR expressions from outside: the input is the IFR that follows a VALUE
// opener in a small fixed form set (a few questions over a fixed store, a
// RULE whose expression is the input itself, strings in the HII database).
// The input is evaluated, used as the condition of a control placed at an
// offset the input chooses, as the default of a question and as the
// condition around options. Nothing may be read outside the package, every
// run must end, and the pool must be balanced afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/Expression.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"
#include "uefi/RuntimeServices.h"
#include "uefi/SystemTable.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using Bytes = std::vector<uint8_t>;

EFI_STATUS EFIAPI NoVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, VOID*) {
  return EFI_NOT_FOUND;
}

// Questions of the fixed form set (after the 4-byte package header):
// 1 ONE_OF u8 at 0, 2 NUMERIC u16 at 2, 3 CHECKBOX at 4, 4 STRING at 8.
Bytes Question(uint8_t code, uint16_t id, uint16_t offset, uint8_t length, bool scope) {
  Bytes b{code, uint8_t(length | (scope ? 0x80 : 0)), 0, 0, 0, 0, uint8_t(id), 0, 1, 0, uint8_t(offset), 0, 0};
  b.resize(length, 0);
  return b;
}

struct World {
  hosthii::testing::MiniBootServices boot;
  std::unique_ptr<hosthii::HostHii> hii;
  EFI_HANDLE hiiProtocols = nullptr;
  EFI_HII_HANDLE handle = nullptr;
  EFI_RUNTIME_SERVICES runtime{};
  EFI_SYSTEM_TABLE system{};
  UINTN runs = 0;

  void Start() {
    hii = std::make_unique<hosthii::HostHii>(boot.Table());
    hiiProtocols = nullptr;
    Check(!EFI_ERROR(hii->InstallOn(boot.Table(), &hiiProtocols)));
    // A package list holding only a string package.
    std::vector<std::u16string> texts = {u"Hello World", u"World", u"0x1F", u"true", u"a,b,c", u","};
    Bytes strings(46, 0);
    const char language[] = "en-US";
    UINT32 hdrSize = 46 + sizeof language;
    std::memcpy(strings.data() + 4, &hdrSize, 4);
    std::memcpy(strings.data() + 8, &hdrSize, 4);
    strings.insert(strings.end(), language, language + sizeof language);
    for (const auto& t : texts) {
      strings.push_back(0x14);  // UCS-2 string block
      for (char16_t c : t) strings.insert(strings.end(), {uint8_t(c), uint8_t(c >> 8)});
      strings.insert(strings.end(), {0, 0});
    }
    strings.push_back(0);  // end block
    UINT32 length = UINT32(strings.size()) | UINT32(0x04) << 24;
    std::memcpy(strings.data(), &length, 4);
    Bytes list(20, 0);
    list[0] = 0x5a;
    list.insert(list.end(), strings.begin(), strings.end());
    list.insert(list.end(), {4, 0, 0, 0xDF});
    UINT32 listLength = UINT32(list.size());
    std::memcpy(list.data() + 16, &listLength, 4);
    handle = nullptr;
    Check(!EFI_ERROR(hii->Database()->NewPackageList(
        hii->Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle)));
  }
  World() {
    runtime.GetVariable = NoVariable;
    system.RuntimeServices = &runtime;
    system.BootServices = boot.Table();
    Start();
  }
  // Every string an expression makes stays in the database; start afresh now
  // and then so that a long run does not grow without end.
  void Refresh() {
    if (++runs % 100 != 0) return;
    Check(!EFI_ERROR(hii->UninstallFrom(boot.Table(), hiiProtocols)));
    hii.reset();
    Start();
  }
};

World* world = nullptr;
Bytes package;
Bytes store;
VariableRecord variable;
std::vector<ControlRecord> controls;
PageRecord page;

UINTN PageCount() {
  return 1;
}
const PageRecord* Page(UINTN i) {
  return i == 0 ? &page : nullptr;
}
const ControlRecord* PageControl(const PageRecord*, UINTN i) {
  return i < controls.size() ? &controls[i] : nullptr;
}
Span<const UINT8> Package(UINT64 h) {
  return h == UINT64(UINTN(world->handle)) ? Span<const UINT8>(package.data(), package.size()) : Span<const UINT8>();
}
UINTN VariableCount() {
  return 1;
}
const VariableRecord* Variable(UINTN i) {
  return i == 0 ? &variable : nullptr;
}
const FormSetIdentity* Identity(UINTN) {
  return nullptr;
}
// The fixed store is variable 0; writes stay inside it.
void ReadValue(UINT32 v, UINTN offset, UINTN width, UINT8* out) {
  std::memset(out, 0, width);
  for (UINTN i = 0; v == 0 && i < width && offset + i < store.size(); ++i) out[i] = store[offset + i];
}
EFI_STATUS WriteValue(UINT32 v, UINTN offset, UINTN width, const UINT8* data) {
  if (v != 0 || offset > store.size() || width > store.size() - offset) return EFI_INVALID_PARAMETER;
  std::memcpy(store.data() + offset, data, width);
  return EFI_SUCCESS;
}

// The image's special-control list: one record of another store, one
// offset past the list.
Span<const UINT8> SpecialControls() {
  static const uint8_t list[12 + 128] = {2, 0, 0, 0, 12, 0, 0, 0, 0xF0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  return Span<const UINT8>(list, sizeof list);
}

const ExpressionForms kForms = {.PageCount = PageCount,
                                .Page = Page,
                                .PageControl = PageControl,
                                .Package = Package,
                                .VariableCount = VariableCount,
                                .Variable = Variable,
                                .Identity = Identity,
                                .ReadValue = ReadValue,
                                .WriteValue = WriteValue,
                                .SpecialControls = SpecialControls};

ControlRecord Control(uint16_t type, uint16_t id, size_t ifr, size_t condition, uint16_t width) {
  ControlRecord r{};
  r.Handle = UINT64(UINTN(world->handle));
  r.ControlType = type;
  r.QuestionId = id;
  r.Width = r.Width2 = width;
  r.Ifr = ifr == 0 ? 0 : UINT64(UINTN(package.data() + ifr));
  r.Condition = condition == 0 ? 0 : UINT64(UINTN(package.data() + condition));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (world == nullptr) {
    world = new World();
    Driver = DriverState{};
    Driver.SystemTable = &world->system;
    Driver.BootServices = world->boot.Table();
    Driver.RuntimeServices = &world->runtime;
    ActiveExpressionForms = &kForms;
  }
  world->Refresh();
  if (size > 4096) return 0;

  // Package: header, the questions, a NUMERIC whose scope holds a DEFAULT
  // with a VALUE, and the input, which should hold the VALUE's expression
  // and the ENDs.
  Bytes ifr;
  size_t q1 = 4;
  Bytes b = Question(EFI_IFR_ONE_OF_OP, 1, 0, 17, false);
  ifr.insert(ifr.end(), b.begin(), b.end());
  size_t q2 = q1 + ifr.size();
  b = Question(EFI_IFR_NUMERIC_OP, 2, 2, 20, true);
  ifr.insert(ifr.end(), b.begin(), b.end());
  ifr.insert(ifr.end(), {EFI_IFR_DEFAULT_OP, 0x85, 0, 0, EFI_IFR_TYPE_OTHER});
  size_t value = q1 + ifr.size();
  ifr.insert(ifr.end(), {EFI_IFR_VALUE_OP, 0x82});
  size_t input = q1 + ifr.size();
  ifr.insert(ifr.end(), data, data + size);
  package.assign(4, 0);
  UINT32 length = UINT32(ifr.size() + 4) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
  std::memcpy(package.data(), &length, 4);
  package.insert(package.end(), ifr.begin(), ifr.end());
  // An opcode boundary or not: the control's own opcode anywhere in the input.
  size_t target = size == 0 ? 0 : input + data[0] % size;

  store.assign(32, 0);
  store[0] = 5;
  store[2] = 0x34;
  store[4] = 1;
  store[8] = 'a';
  variable = VariableRecord{};
  variable.VarStoreId = 1;
  variable.HiiHandle = UINT64(UINTN(world->handle));
  page = PageRecord{};
  page.Handle = UINT64(UINTN(world->handle));
  controls = {Control(kControlOneOf, 1, q1, 0, 1), Control(kControlNumeric, 2, q2, 0, 2),
              Control(kControlRule, 1, input, input, 0), Control(kControlOneOf, 3, target, input, 1)};
  page.ControlCount = UINT32(controls.size());
  // The first byte also picks the access attribute and the form-map flag.
  if (size > 0) controls[3].Flags = (data[0] & 0x06) | ((data[0] & 0x08) ? kControlFlagFormMapExpressions : 0);

  size_t before = world->boot.OutstandingAllocations();
  ExpressionContext context{.Forms = &kForms,
                            .Package = Span<const UINT8>(package.data(), package.size()),
                            .Handle = UINT64(UINTN(world->handle)),
                            .Page = &page,
                            .Question = &controls[1],
                            .RuleDepth = 0,
                            .Steps = nullptr};
  ExpressionValue result;
  (void)Evaluate(context, package.data() + value, &result);
  (void)Evaluate(context, package.data() + input, &result);
  (void)ControlStateForAccess(&controls[3], kAccessUser);
  if (target != 0) (void)OptionVisible(&controls[0], package.data() + target);
  UINT8 bytes[8];
  UINTN width = 0;
  (void)DefaultFromExpression(&controls[1], bytes, sizeof bytes, &width);
  Check(width <= 2);
  (void)CheckSubmit();
  Check(world->boot.OutstandingAllocations() == before);
  return 0;
}
