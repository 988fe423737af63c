// A small form set for expression tests: IFR bytes built by helpers, a
// package list with the form set's strings in the host platform's HII
// database, a store in the value cache, and the page and control records
// the evaluator looks questions up in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/Expression.h"
#include "dxe/hii/ExpressionStrings.h"
#include "platform/host/Platform.h"
#include "platform/host/Memory.h"
#include "platform/host/TextConsole.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/hosthii/HiiTestSupport.h"

namespace exprtest {

using Bytes = std::vector<uint8_t>;

// ---- IFR helpers.

inline Bytes Op(uint8_t code, Bytes body = {}, bool scope = false) {
  Bytes b{code, uint8_t((body.size() + 2) | (scope ? 0x80 : 0))};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes Le(uint64_t v, int width) {
  Bytes b;
  for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes End() {
  return Op(EFI_IFR_END_OP);
}
inline Bytes True() {
  return Op(EFI_IFR_TRUE_OP);
}
inline Bytes False() {
  return Op(EFI_IFR_FALSE_OP);
}
inline Bytes U8(uint8_t v) {
  return Op(EFI_IFR_UINT8_OP, Le(v, 1));
}
inline Bytes U16(uint16_t v) {
  return Op(EFI_IFR_UINT16_OP, Le(v, 2));
}
inline Bytes U32(uint32_t v) {
  return Op(EFI_IFR_UINT32_OP, Le(v, 4));
}
inline Bytes U64(uint64_t v) {
  return Op(EFI_IFR_UINT64_OP, Le(v, 8));
}
inline Bytes Str(uint16_t token) {
  return Op(EFI_IFR_STRING_REF1_OP, Le(token, 2));
}
inline Bytes EqIdVal(uint16_t question, uint16_t value) {
  return Op(EFI_IFR_EQ_ID_VAL_OP, Cat({Le(question, 2), Le(value, 2)}));
}
inline Bytes QRef(uint16_t question) {
  return Op(EFI_IFR_QUESTION_REF1_OP, Le(question, 2));
}
// A question header: prompt, help, question ID, varstore 1, offset, flags.
inline Bytes QuestionHeader(uint16_t id, uint16_t offset) {
  return Cat({Le(0, 2), Le(0, 2), Le(id, 2), Le(1, 2), Le(offset, 2), Le(0, 1)});
}
// ONE_OF or NUMERIC of Width bytes (1, 2, 4 or 8).
inline Bytes Numeric(uint8_t code, uint16_t id, uint16_t offset, int width, bool scope = false) {
  uint8_t size = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
  return Op(code, Cat({QuestionHeader(id, offset), Le(size, 1), Bytes(3 * width, 0)}), scope);
}
inline Bytes Checkbox(uint16_t id, uint16_t offset) {
  return Op(EFI_IFR_CHECKBOX_OP, Cat({QuestionHeader(id, offset), Le(0, 1)}));
}
inline Bytes StringQuestion(uint16_t id, uint16_t offset, uint8_t maxChars) {
  return Op(EFI_IFR_STRING_OP, Cat({QuestionHeader(id, offset), Le(0, 1), Le(maxChars, 1), Le(0, 1)}));
}

// Strings of the form set, by token (from 1).
inline const std::vector<std::u16string> kStrings = {
    u"Hello World",  // 1
    u"World",        // 2
    u"0x1F",         // 3
    u"true",         // 4
    u"a,b,c",        // 5
    u",",            // 6
    u"hello",        // 7
    u"az",           // 8
    u"Value error",  // 9
};

// One control of the fake form set.
struct FakeControl {
  ControlRecord record{};
};

class ExpressionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::CaptureServices(platform);
    using namespace hosthii::test;
    Bytes list = PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks(kStrings))});
    auto* hii = platform.Hii();
    ASSERT_NE(hii, nullptr);
    ASSERT_EQ(hii->Database()->NewPackageList(
                  hii->Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
              EFI_SUCCESS);
    store.assign(32, 0);
    variable = VariableRecord{};
    variable.VarStoreId = 1;
    variable.HiiHandle = Handle();
    current = this;
    setupForms = ActiveExpressionForms;
    ActiveExpressionForms = &kForms;
    mark = platform.Pool().Mark();
  }
  void TearDown() override {
    // Evaluations own their stacks and texts: nothing of theirs stays.
    EXPECT_EQ(platform.Pool().LeakReport(mark), "");
    current = nullptr;
    ActiveExpressionForms = setupForms;
    ResetDriverState();
  }

  UINT64 Handle() const { return UINT64(UINTN(handle)); }

  // Makes Bytes (after a 4-byte package header) the form set's package.
  void SetPackage(const Bytes& ifr) {
    ForgetControlStateWalk();  // the old package goes, as the form tables' copies do
    package = Cat({Le(ifr.size() + 4, 3), Le(EFI_HII_PACKAGE_FORMS, 1), ifr});
    controls.clear();
    pages.assign(2, PageRecord{});
    for (UINT16 i = 0; i < 2; ++i) {
      pages[i].Handle = Handle();
      pages[i].PageId = i;
    }
  }
  const UINT8* At(size_t offset) const { return package.data() + 4 + offset; }
  // Offset (in the IFR given to SetPackage) of the n-th opcode Code.
  size_t Find(uint8_t code, int n = 0) const {
    size_t pos = 4;
    while (pos + 2 <= package.size()) {
      uint8_t length = package[pos + 1] & 0x7f;
      if (package[pos] == code && n-- == 0) return pos - 4;
      if (length < 2) break;
      pos += length;
    }
    ADD_FAILURE() << "opcode not found";
    return 0;
  }
  // A control on Page for the opcode at IfrOffset, with the condition
  // opcode at ConditionOffset (npos: none).
  ControlRecord* AddControl(uint16_t type, uint16_t id, size_t ifrOffset, size_t conditionOffset, uint16_t width,
                            uint16_t page = 0) {
    ControlRecord r{};
    r.Handle = Handle();
    r.QuestionId = id;
    r.ControlType = type;
    r.PageId = page;
    r.Width = r.Width2 = width;
    r.Ifr = ifrOffset == kNone ? 0 : UINT64(UINTN(At(ifrOffset)));
    r.Condition = conditionOffset == kNone ? 0 : UINT64(UINTN(At(conditionOffset)));
    controls.push_back(r);
    return &controls.back();
  }
  void Pin() { controls.reserve(64); }

  // The text of a STRING value.
  std::u16string Text(const ExpressionValue& v) {
    CHAR16* text = ExpressionString(Handle(), ValueToken(v));
    if (text == nullptr) return u"<missing>";
    std::u16string s(reinterpret_cast<const char16_t*>(text));
    Driver.BootServices->FreePool(text);
    return s;
  }

  static constexpr size_t kNone = size_t(-1);

  host::HostPlatform platform;
  uint64_t mark = 0;
  const ExpressionForms* setupForms = nullptr;  // the setup's own, put back afterwards
  EFI_HII_HANDLE handle = nullptr;
  Bytes package;
  std::vector<uint8_t> store;
  VariableRecord variable{};
  std::vector<ControlRecord> controls;
  std::vector<PageRecord> pages;
  Bytes specials;  // the image's special-control list

  static inline ExpressionFixture* current = nullptr;
  static UINTN PageCount() { return current->pages.size(); }
  static const PageRecord* Page(UINTN i) { return i < current->pages.size() ? &current->pages[i] : nullptr; }
  // Every control lists on the page its PageId names.
  static const ControlRecord* PageControl(const PageRecord* page, UINTN index) {
    for (auto& c : current->controls)
      if (c.PageId == page->PageId && index-- == 0) return &c;
    return nullptr;
  }
  static Span<const UINT8> Package(UINT64 h) {
    if (h != current->Handle()) return {};
    return Span<const UINT8>(current->package.data(), current->package.size());
  }
  static UINTN VariableCount() { return 1; }
  static const VariableRecord* Variable(UINTN i) { return i == 0 ? &current->variable : nullptr; }
  static const FormSetIdentity* Identity(UINTN) { return nullptr; }
  // The store of variable Variable (the one store 0 here).
  virtual Bytes* StoreOf(UINT32 variableIndex) { return variableIndex == 0 ? &store : nullptr; }
  static void ReadValue(UINT32 v, UINTN offset, UINTN width, UINT8* out) {
    std::memset(out, 0, width);
    Bytes* bytes = current->StoreOf(v);
    for (UINTN i = 0; bytes != nullptr && i < width && offset + i < bytes->size(); ++i) out[i] = (*bytes)[offset + i];
  }
  static EFI_STATUS WriteValue(UINT32 v, UINTN offset, UINTN width, const UINT8* data) {
    Bytes* bytes = current->StoreOf(v);
    if (bytes == nullptr || offset + width > bytes->size()) return EFI_INVALID_PARAMETER;
    std::memcpy(bytes->data() + offset, data, width);
    return EFI_SUCCESS;
  }
  static Span<const UINT8> SpecialControls() {
    return Span<const UINT8>(current->specials.data(), current->specials.size());
  }
  static constexpr ExpressionForms kForms = {.PageCount = PageCount,
                                             .Page = Page,
                                             .PageControl = PageControl,
                                             .Package = Package,
                                             .VariableCount = VariableCount,
                                             .Variable = Variable,
                                             .Identity = Identity,
                                             .ReadValue = ReadValue,
                                             .WriteValue = WriteValue,
                                             .SpecialControls = SpecialControls};

  // Page control counts follow the controls added.
  void CountControls() {
    for (auto& p : pages) {
      p.ControlCount = 0;
      for (auto& c : controls) p.ControlCount += c.PageId == p.PageId;
    }
  }
};

}  // namespace exprtest
