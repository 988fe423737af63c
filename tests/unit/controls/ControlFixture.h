// Controls built from a small form package: the host platform's HII
// database holds the driver's strings and the package, the form tables are
// built from it, the value cache holds one buffer store, and each control is
// made from its record through the registry, placed on row 3 of a 100 x 31
// screen and driven with key actions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxe/controls/ControlCommon.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/TextModeEntries.h"
#include "platform/host/Memory.h"
#include "tests/unit/hii/IfrBuilder.h"
#include "tests/unit/screen/ScreenFixture.h"

namespace controltest {

using formtest::Ifr;
using formtest::Question;

inline constexpr EFI_GUID kFormSetGuid = {0x6c1d0f3a, 0x1b2c, 0x4d5e, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr UINT16 kStoreId = 1;
inline constexpr UINT16 kStoreSize = 64;
inline constexpr UINT16 kRow = 3;
inline constexpr UINT16 kLeft = 2;
inline constexpr UINT16 kWidth = 70;

// A key action as the input layer delivers it.
struct KeyAction : Action {
  KeyAction(UINT16 scan, CHAR16 ch) {
    Class = nullptr;
    Callback = nullptr;
    Container = nullptr;
    Cookie = nullptr;
    Kind = kActionKey;
    Key = KeyRecord{};
    Key.ScanCode = scan;
    Key.UnicodeChar = ch;
    TickCounter = 0;
    Timer = nullptr;
  }
};

class ControlFixture : public ::testing::Test {
 protected:
  // The form set: FormSet, buffer store, form 1 with Body, form 2 with a
  // subtitle. Strings are token -> text.
  void Load(const std::function<void(Ifr&)>& body, const std::vector<std::pair<uint16_t, std::u16string>>& strings) {
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    Driver.OwnHiiHandle =
        Add(formtest::PackageList({formtest::Strings({{STR_OPTION_DISABLED, u"Disabled"},
                                                      {STR_OPTION_ENABLED, u"Enabled"},
                                                      {STR_INVALID_INPUT_RANGE, u"Invalid Input Range"},
                                                      {STR_DATE_FORMAT, dateFormat}})},
                                  0xEE));
    Ifr ifr;
    ifr.FormSet(kFormSetGuid, 1).VarStore(kFormSetGuid, kStoreId, kStoreSize, "TestStore").Form(1, 1);
    body(ifr);
    ifr.End().Form(2, 2).Subtitle(2).End().End();
    std::vector<std::pair<uint16_t, std::u16string>> all = {{1, u"Main"}, {2, u"Sub page"}};
    all.insert(all.end(), strings.begin(), strings.end());
    Add(formtest::PackageList({ifr.Package(), formtest::Strings(all)}, 0x21));
    // The image's fixed variables come first (without records here), so the
    // form set's store is not mistaken for one of them.
    SetupImage.Tables.VariableCount = kFixedVariableCount;
    FormScanRequest request{.Mode = FormEntryMode::Setup};
    ASSERT_EQ(BuildFormTables(&request), EFI_SUCCESS);
    for (UINTN i = 0; i < FormPageCount(); ++i) {
      if (FormPage(i)->FormId == 1 && FormPage(i)->Handle != 0) page = FormPage(i);
    }
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      const ControlRecord* record = FormControl(FormPageControlOffset(page, i));
      if (record != nullptr && record->Variable != 0) variable = record->Variable;
    }
    if (variable != 0) {
      // The store starts zeroed; tests set its bytes before making controls.
      ASSERT_EQ(ReplaceCachedValue(variable, static_cast<UINT8*>(AllocZeroPool(kStoreSize)), kStoreSize), EFI_SUCCESS);
      store = const_cast<UINT8*>(CachedValue(variable).data());
    }
  }

  void TearDown() override {
    for (Control* control : made) DestroyObject(&control);
    ReleaseValueCache();
    ReleaseFormTables();
    SetupImage.Tables.VariableCount = 0;
    ResetColorScheme();
    FormCallbacks = {};
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  }

  EFI_HII_HANDLE Add(const std::vector<uint8_t>& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
        EFI_SUCCESS);
    return handle;
  }

  // The record of the control with the question (or statement) kind, the
  // Nth of its kind on form 1.
  const ControlRecord* RecordOf(UINT16 kind, UINTN nth = 0) {
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      const ControlRecord* record = FormControl(FormPageControlOffset(page, i));
      if (record != nullptr && (record->ControlType & kControlTypeMask) == kind && nth-- == 0) return record;
    }
    return nullptr;
  }

  // The control of the record, placed on kRow and given the focus when asked.
  template <typename T = Control>
  T* Make(const ControlRecord* record, bool focus = true) {
    Control* control = nullptr;
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    EXPECT_EQ(CreateControlForRecord(record, nullptr, &control), EFI_SUCCESS);
    if (control == nullptr) return nullptr;
    made.push_back(control);
    (void)control->SetPosition(kLeft, kRow);
    (void)control->SetDimensions(kWidth, 1);
    if (focus) (void)control->SetFocus(TRUE);
    return static_cast<T*>(control);
  }

  EFI_STATUS Press(Control* control, UINT16 scan, CHAR16 ch) {
    KeyAction action(scan, ch);
    return control->HandleAction(&action);
  }
  void Type(Control* control, std::u16string_view keys) {
    for (CHAR16 ch : keys) (void)Press(control, 0, ch);
  }

  // Makes the control of Record, draws it and presses Keys with the Nth
  // allocation failing, for N = 1, 2, ... until a run needs no failure:
  // every run ends without crashing and gives back all its pool memory.
  void SweepAllocationFailures(const ControlRecord* record, std::u16string_view keys) {
    ASSERT_NE(record, nullptr);
    for (uint64_t nth = 1; nth < 200; ++nth) {
      uint64_t before = screen.platform.Pool().Mark();
      uint64_t failed = screen.platform.Pool().FailedAllocations();
      screen.platform.Pool().FailAllocation(nth);
      Control* control = nullptr;
      if (!EFI_ERROR(CreateControlForRecord(record, nullptr, &control))) {
        (void)control->SetPosition(kLeft, kRow);
        (void)control->SetDimensions(kWidth, 1);
        (void)control->SetFocus(TRUE);
        (void)control->Draw();
        for (CHAR16 ch : keys) (void)Press(control, 0, ch);
        (void)control->Draw();
        DestroyObject(&control);
      }
      bool injected = screen.platform.Pool().FailedAllocations() != failed;
      screen.platform.Pool().FailAllocation(0, 0);
      EXPECT_EQ(screen.platform.Pool().LeakReport(before), "") << "allocation " << nth;
      if (!injected) {  // the whole run passed its allocations
        EXPECT_GT(nth, 2u) << "the control allocated nothing";
        return;
      }
    }
    ADD_FAILURE() << "more than 200 allocations";
  }

  // Text of the row from column From, Count cells, trailing spaces kept.
  static std::string Row(UINTN from, UINTN count, UINTN row = kRow) {
    return screentest::Utf8(std::u16string_view(&Screen.Buffer->Characters[row * Screen.ScreenColumns + from], count));
  }
  static UINT8 Attr(UINTN column, UINTN row = kRow) {
    return Screen.Buffer->Attributes[row * Screen.ScreenColumns + column];
  }

  std::u16string dateFormat = u"mm/dd/yyyy";  // the language's date format
  screentest::ScreenHarness screen;
  uint64_t mark = screen.platform.Pool().Mark();
  const PageRecord* page = nullptr;
  // The store's bytes in the cache now.
  const UINT8* Cache() const { return CachedValue(variable).data(); }

  UINT8* store = nullptr;
  UINT32 variable = 0;
  std::vector<Control*> made;

  struct Installer {
    Installer() { InstallTextModeEntries(); }
  } installer;
};

}  // namespace controltest
