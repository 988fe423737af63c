// Popups built from form questions: the option list of a ONE_OF and the
// edit popup of a STRING, read from a form set in the host's HII database.
#include <string>

#include "dxe/core/HookDefaults.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/TextModeEntries.h"
#include "tests/unit/hii/FormScanFixture.h"
#include "uefi/hii/Ifr.h"

namespace {

using formtest::Ifr;

// The form set and variable store identifiers that SetUp builds the IFR under.
const EFI_GUID kSet = {0x2b3c4d5e, 0x2222, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 8}};
const EFI_GUID kStore = {0x5e7a0002, 0x3333, 0x4000, {0x80, 9, 9, 9, 9, 9, 9, 8}};

class FormPopups : public formtest::FormScanFixture {
 protected:
  // Builds one form holding a ONE_OF with two 8-bit options at offset 0 of a 32-byte store, and a
  // STRING question at offset 4 with a maximum of 8 characters; prompts and option texts are then
  // added as strings 0x30..0x40.
  void SetUp() override {
    FormScanFixture::SetUp();
    Driver.ImageHandle = platform.FirmwareImageHandle();
    ASSERT_EQ(ScreenInit(), EFI_SUCCESS);
    InstallTextModeEntries();
    Ifr ifr;
    // The form set, the store and then the form are opened in that order, and each End call below
    // closes the innermost open scope.
    ifr.FormSet(kSet, 0x10).VarStore(kStore, 1, 32, "Cfg").Form(1, 0x20);
    ifr.OneOf({.id = 1, .varStore = 1, .offset = 0, .prompt = 0x30}, EFI_IFR_NUMERIC_SIZE_1)
        .Option(0x31, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
        .Option(0x32, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
        .End();
    ifr.Q(EFI_IFR_STRING_OP, {.id = 2, .varStore = 1, .offset = 4, .prompt = 0x40}, {0, 8, 0}, false);
    ifr.End().End();
    AddForms(ifr, 1, {{0x30, u"Boot mode"}, {0x31, u"UEFI"}, {0x32, u"Legacy"}, {0x40, u"Asset tag"}});
    ASSERT_EQ(Build(), EFI_SUCCESS);
  }
  // Screen state is released before the fixture's own teardown, the reverse of the order in SetUp.
  void TearDown() override {
    ReleaseScreenState();
    FormScanFixture::TearDown();
  }
};

// What the popups reported last.
CallbackMessage lastMessage;
std::u16string lastText;
// Keeps a copy of the last callback message; Value is read as a CHAR16 string only for
// kMessageSetString messages, and for every other type lastText is emptied.
EFI_STATUS EFIAPI Remember(Object*, Object*, VOID* Message) {
  lastMessage = *static_cast<const CallbackMessage*>(Message);
  lastText = lastMessage.Type == kMessageSetString ? static_cast<const CHAR16*>(lastMessage.Value) : u"";
  return EFI_SUCCESS;
}

// Builds a key action on the stack; Class is set so that the popups see a real Action record.
struct TestAction : Action {
  TestAction(UINT16 scan, CHAR16 ch) {
    Class = &ActionClassRecord;
    Kind = kActionKey;
    Key = KeyRecord{};
    Key.ScanCode = scan;
    Key.UnicodeChar = ch;
  }
  ~TestAction() = default;
};

TEST_F(FormPopups, OneOfOptionsBecomeAListAndStringQuestionsAnEditPopup) {
  const PageRecord* page = FormPage(1);
  ASSERT_NE(page, nullptr);
  ListPopup* list = nullptr;
  ASSERT_EQ(CreateObject(&ListPopupClass, &list), EFI_SUCCESS);
  ASSERT_EQ(list->Initialize(ControlOf(page, 0)), EFI_SUCCESS);
  ASSERT_EQ(list->Count, 2u);
  EXPECT_EQ(std::u16string(list->Texts[0]), u"UEFI");
  EXPECT_EQ(std::u16string(list->Texts[1]), u"Legacy");
  EXPECT_EQ(std::u16string(list->Title), u"Boot mode");
  ASSERT_EQ(list->SetCallback(nullptr, Remember, nullptr), EFI_SUCCESS);
  TestAction down(0x02, 0);
  TestAction enter(0, u'\r');
  // One Down moves the selection from the first option to the second, so Enter reports index 1,
  // the "Legacy" option.
  EXPECT_EQ(list->HandleAction(&down), EFI_SUCCESS);
  EXPECT_EQ(list->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(lastMessage.Type, kMessageResult);
  EXPECT_EQ(lastMessage.Index, 1u);
  DestroyObject(&list);

  EditPopup* edit = nullptr;
  ASSERT_EQ(CreateObject(&EditPopupClass, &edit), EFI_SUCCESS);
  const ControlRecord* field = ControlOf(page, 1);
  ASSERT_EQ(edit->Initialize(field), EFI_SUCCESS);
  EXPECT_EQ(edit->MaxLength, 8);
  EXPECT_EQ(std::u16string(edit->Title), u"Asset tag");
  ASSERT_EQ(edit->SetCallback(nullptr, Remember, nullptr), EFI_SUCCESS);
  // Four characters, within the limit of 8 taken from the question.
  for (CHAR16 c : std::u16string(u"QB-7")) {
    TestAction key(0, c);
    EXPECT_EQ(edit->HandleAction(&key), EFI_SUCCESS);
  }
  EXPECT_EQ(edit->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(lastMessage.Type, kMessageSetString);
  // The result goes back to the question's own variable and to offset 4, where the STRING question
  // stores its value.
  EXPECT_EQ(lastMessage.Index, field->Variable);
  EXPECT_EQ(lastMessage.Offset, 4u);
  EXPECT_EQ(lastText, u"QB-7");
  DestroyObject(&edit);
}

}  // namespace
