// Every condition, rule and default expression of OVMF's own form sets
// (IFR nobody here wrote), evaluated over the records the setup data
// conversion makes of them and over zeroed stores of the declared sizes:
// the host has no driver behind them, so their real values are not here.
// Nothing may fail for a malformed stream, a stack fault or a type error;
// what needs a value the host does not have is listed.
#include <fstream>
#include <iostream>
#include <map>

#include "tests/unit/expression/ExpressionFixture.h"
#include "tools/setupdata/FormTables.h"

namespace exprtest {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsExpressionOpener(uint8_t code) {
  switch (code) {
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_GRAY_OUT_IF_OP:
    case EFI_IFR_DISABLE_IF_OP:
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_WARNING_IF_OP:
    case EFI_IFR_RULE_OP:
    case EFI_IFR_VALUE_OP:
      return true;
    default:
      return false;
  }
}

// Expressions that need a value only the form set's driver has: 0x1001 of
// the Secure Boot configuration is a callback question without storage, so
// on the host it is UNDEFINED and comparing it is a type error.
const std::map<std::pair<std::string, size_t>, EFI_STATUS> kNeedsDriverValue = {
    {{"secure-boot-configuration.hpk", 0xc4}, EFI_INVALID_PARAMETER},
};

class OvmfExpressions : public ExpressionFixture {
 protected:
  std::vector<std::vector<uint64_t>> records;  // control records, 8-byte aligned
  std::vector<std::vector<uint8_t>> stores;
  Bytes* StoreOf(UINT32 v) override { return v < stores.size() ? &stores[v] : nullptr; }
  std::vector<VariableRecord> variables;
  std::vector<std::vector<uint32_t>> pageControls;

  static UINTN VariableCountOf() { return static_cast<OvmfExpressions*>(current)->variables.size(); }
  static const VariableRecord* VariableOf(UINTN i) {
    auto* self = static_cast<OvmfExpressions*>(current);
    return i < self->variables.size() ? &self->variables[i] : nullptr;
  }
  static const ControlRecord* ControlOf(const PageRecord* page, UINTN index) {
    auto* self = static_cast<OvmfExpressions*>(current);
    if (page->PageId >= self->pageControls.size() || index >= self->pageControls[page->PageId].size()) return nullptr;
    return reinterpret_cast<const ControlRecord*>(self->records[self->pageControls[page->PageId][index]].data());
  }
  static constexpr ExpressionForms kOvmfForms = {.PageCount = PageCount,
                                                 .Page = Page,
                                                 .PageControl = ControlOf,
                                                 .Package = Package,
                                                 .VariableCount = VariableCountOf,
                                                 .Variable = VariableOf,
                                                 .Identity = Identity,
                                                 .ReadValue = ReadValue,
                                                 .WriteValue = WriteValue,
                                                 .SpecialControls = SpecialControls};
};

TEST_F(OvmfExpressions, EveryExpressionEvaluatesWithoutAFault) {
  const char* files[] = {"driver-health-manager.hpk",  "file-explorer.hpk",
                         "iscsi-configuration.hpk",    "ovmf-platform-configuration.hpk",
                         "ram-disk-configuration.hpk", "secure-boot-configuration.hpk",
                         "tls-auth-configuration.hpk"};
  ActiveExpressionForms = &kOvmfForms;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> list = ReadBytes(std::string(SB_OVMF_HII_FIXTURES) + "/" + file);
    ASSERT_FALSE(list.empty());
    std::vector<EFI_HII_HANDLE> handles;
    ASSERT_EQ(platform.Hii()->ImportPackageLists(list.data(), list.size(), nullptr, &handles), EFI_SUCCESS);
    handle = handles.at(0);

    std::vector<uint8_t> forms;
    std::string error;
    ASSERT_TRUE(setupdata::FirstFormPackage(list, &forms, &error));
    setupdata::ImageSource source;
    ASSERT_TRUE(setupdata::AddFormSet(forms, &source, &error)) << error;
    package = forms;

    // Records as the run-time tables hold them: pointers into the package.
    records.clear();
    for (const auto& bytes : source.controls) {
      std::vector<uint64_t> record((bytes.size() + 7) / 8);
      std::memcpy(record.data(), bytes.data(), bytes.size());
      auto* r = reinterpret_cast<ControlRecord*>(record.data());
      r->Handle = Handle();
      if (r->Ifr != 0) r->Ifr = UINT64(UINTN(package.data() + r->Ifr));
      if (r->Condition != 0) r->Condition = UINT64(UINTN(package.data() + r->Condition));
      records.push_back(std::move(record));
    }
    pages.clear();
    pageControls.clear();
    for (size_t p = 0; p < source.pages.size(); ++p) {
      PageRecord header = source.pages[p].header;
      header.Handle = Handle();
      header.PageId = UINT16(p);
      header.ControlCount = UINT32(source.pages[p].controls.size());
      pages.push_back(header);
      pageControls.push_back(source.pages[p].controls);
      for (uint32_t c : source.pages[p].controls)
        reinterpret_cast<ControlRecord*>(records[c].data())->PageId = UINT16(p);
    }
    variables = source.variables;
    stores.assign(variables.size(), std::vector<uint8_t>());
    for (size_t v = 0; v < variables.size(); ++v) {
      variables[v].HiiHandle = Handle();
      stores[v].assign(variables[v].Size, 0);
    }

    // Every control's state, every check, and every expression opener of the
    // package (the rest of its form set's questions answer question IDs).
    std::map<std::string, int> outcome;
    for (auto& record : records) {
      const auto* control = reinterpret_cast<const ControlRecord*>(record.data());
      UINT8 state = ControlStateForAccess(control, kAccessAdministrator);
      EXPECT_TRUE(state == kControlActive || state == kControlSuppressed || state == kControlGreyed ||
                  state == kControlInconsistent || state == kControlNoSubmit);
      if (control->Flags & kControlFlagDefaultExpression) {
        UINT8 value[64];
        UINTN width;
        EFI_STATUS status = DefaultFromExpression(control, value, sizeof value, &width);
        outcome[std::string("DEFAULT ") + (EFI_ERROR(status) ? "fails" : "ok")]++;
      }
    }
    ExpressionContext context{.Forms = &kOvmfForms,
                              .Package = Span<const UINT8>(package.data(), package.size()),
                              .Handle = Handle(),
                              .Page = pages.empty() ? nullptr : &pages[0],
                              .Question = nullptr,
                              .RuleDepth = 0,
                              .Steps = nullptr};
    for (size_t pos = 4; pos + 2 <= package.size();) {
      uint8_t code = package[pos], length = package[pos + 1] & 0x7f;
      ASSERT_GE(length, 2);
      if (IsExpressionOpener(code) && (package[pos + 1] & 0x80)) {
        ExpressionValue v;
        EFI_STATUS status = Evaluate(context, package.data() + pos, &v);
        char name[48];
        std::snprintf(name, sizeof name, "opener 0x%02x status %#llx", code,
                      static_cast<unsigned long long>(status & 0xff));
        outcome[name]++;
        if (EFI_ERROR(status)) {
          auto known = kNeedsDriverValue.find({file, pos});
          bool expected = known != kNeedsDriverValue.end() && known->second == status;
          EXPECT_TRUE(expected) << "opener " << int(code) << " at " << pos << ": status " << status;
        }
      }
      pos += length;
    }
    std::cout << file << ":";
    for (auto& [what, count] : outcome) std::cout << " [" << what << "] x" << count;
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace exprtest
