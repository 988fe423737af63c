// Strings, passwords and ordered lists: where their values live, what is
// refused, and the order committed whole.
#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/controls/OrderedListControl.h"
#include "dxe/controls/TextFieldControls.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

// What the edit popups answer, in turn; empty = Escape.
std::vector<std::optional<std::u16string>> answers;
// The prompt of each edit popup, in the order the popups were opened.
std::vector<std::string> prompts;
// Whether each popup was asked to hide what is typed.
std::vector<bool> secrets;
int notices = 0;
int warnings = 0;

// The fake popup reads one queued answer per call: an empty queue or a nullopt entry gives
// EFI_ABORTED, as Escape would (the nullopt is used up). Otherwise the answer is cut to maxLength
// and returned in new zeroed pool memory through *text.
EFI_STATUS FakeRead(const CHAR16* prompt, UINT16 maxLength, BOOLEAN secret, const CHAR16*, CHAR16** text) {
  prompts.push_back(prompt != nullptr ? screentest::Utf8(prompt) : "");
  secrets.push_back(secret != 0);
  if (answers.empty() || !answers.front()) {
    if (!answers.empty()) answers.erase(answers.begin());
    return EFI_ABORTED;
  }
  // For example, "0123456789XYZ" with maxLength 10 becomes "0123456789".
  std::u16string answer = answers.front()->substr(0, maxLength);
  answers.erase(answers.begin());
  *text = static_cast<CHAR16*>(AllocZeroPool((answer.size() + 1) * sizeof(CHAR16)));
  __builtin_memcpy(*text, answer.data(), answer.size() * sizeof(CHAR16));
  return EFI_SUCCESS;
}
void CountNotice(const CHAR16*) {
  ++notices;
}
void CountWarning() {
  ++warnings;
}

// The entry index at which the fake reorder popup starts.
UINT32 listAnswer = 0;
std::vector<bool> popupMoves;  // "+" (true) and "-" pressed in the list popup
// The user goes to entry listAnswer, presses the popupMoves there (the
// highlight following a moved entry) and takes the entry highlighted.
EFI_STATUS FakeReorder(const CHAR16*, const CHAR16* const*, UINT32 count, UINT32, ListMoveFunction move, VOID* context,
                       UINT32* chosen) {
  // A move toward an edge the entry is already on is skipped without calling move, and the
  // highlight only follows a move that returns TRUE. With at = 2, count = 4 and moves {up, up, up,
  // down}: 2→1→0, the third up is skipped at 0, and down gives 1, the entry chosen.
  UINT32 at = listAnswer;
  for (bool up : popupMoves) {
    if ((up ? at > 0 : at + 1 < count) && move(context, at, up)) at = up ? at - 1 : at + 1;
  }
  *chosen = at;
  return EFI_SUCCESS;
}

class TextFieldControlsTest : public ControlFixture {
 protected:
  // The four popup hooks are saved before the fakes replace them; TearDown puts them back before
  // the base fixture tears down.
  void SetUp() override {
    answers.clear();
    prompts.clear();
    secrets.clear();
    notices = warnings = 0;
    savedRead = ReadTextInPopup;
    savedNotice = ShowNotice;
    savedWarning = ShowRangeWarning;
    savedReorder = ReorderInList;
    popupMoves.clear();
    ReadTextInPopup = FakeRead;
    ShowNotice = CountNotice;
    ShowRangeWarning = CountWarning;
    ReorderInList = FakeReorder;
    Load(
        [](Ifr& ifr) {
          // PASSWORD at 24 (4..8 characters), STRING at 40 (2..10
          // characters), ORDERED_LIST of four one-byte items at 60.
          ifr.Q(EFI_IFR_PASSWORD_OP, {.id = 1, .varStore = kStoreId, .offset = 24, .prompt = 10}, {4, 0, 8, 0}, false);
          ifr.Q(EFI_IFR_STRING_OP, {.id = 2, .varStore = kStoreId, .offset = 40, .prompt = 11}, {2, 10, 0}, false);
          ifr.Q(EFI_IFR_ORDERED_LIST_OP, {.id = 3, .varStore = kStoreId, .offset = 60, .prompt = 12}, {4, 0}, true)
              .Option(13, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
              .Option(14, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
              .Option(15, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
              .Option(16, 0, EFI_IFR_TYPE_NUM_SIZE_8, 4)
              .End();
        },
        {{10, u"Admin password"},
         {11, u"Asset tag"},
         {12, u"Boot order"},
         {13, u"Disk"},
         {14, u"USB"},
         {15, u"Network"},
         {16, u"Optical"}});
  }
  void TearDown() override {
    ReadTextInPopup = savedRead;
    ShowNotice = savedNotice;
    ShowRangeWarning = savedWarning;
    ReorderInList = savedReorder;
    ControlFixture::TearDown();
  }
  // Reads count bytes starting at offset from through Cache(); tests read committed values here
  // and set initial values in store before Make.
  std::vector<UINT8> Bytes(UINTN from, UINTN count) {
    return std::vector<UINT8>(Cache() + from, Cache() + from + count);
  }
  // Little-endian UTF-16, zero-padded to chars characters; for example "ab" with 10 gives 61 00 62
  // 00 followed by 16 zero bytes.
  static std::vector<UINT8> Utf16Bytes(std::u16string_view text, UINTN chars) {
    std::vector<UINT8> out(chars * 2, 0);
    for (UINTN i = 0; i < text.size(); ++i) {
      out[2 * i] = UINT8(text[i]);
      out[2 * i + 1] = UINT8(text[i] >> 8);
    }
    return out;
  }
  ReadTextFunction savedRead = nullptr;
  ShowNoticeFunction savedNotice = nullptr;
  void (*savedWarning)() = nullptr;
  ReorderInListFunction savedReorder = nullptr;
};

TEST_F(TextFieldControlsTest, StringReadsAndWritesExactlyMaxSizeCharacters) {
  __builtin_memcpy(store + 40, u"ab", 4);
  // These bytes just before and just after the 20-byte string field show that a write stays inside
  // it.
  store[39] = 0xA5;
  store[60] = 0x5A;
  auto* field = Make<StringControl>(RecordOf(kControlString));
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 5), "[ab  ");

  answers = {u"0123456789XYZ"};  // the popup keeps at most MaxSize
  EXPECT_EQ(Press(field, 0, u'\r'), EFI_SUCCESS);
  // Ten characters fill all 20 bytes, so no terminator is stored.
  EXPECT_EQ(Bytes(40, 20), Utf16Bytes(u"0123456789", 10));
  EXPECT_EQ(store[39], 0xA5);  // nothing outside the 20 bytes
  EXPECT_EQ(Cache()[60], 0x5A);
  EXPECT_EQ(Row(kLeft + 37, 12), "[0123456789 ");

  answers = {u"x"};  // shorter than MinSize: refused
  EXPECT_EQ(Press(field, 0, u'\r'), EFI_SUCCESS);
  // A value shorter than the minimum gives one range warning and leaves the stored value as it
  // was.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(Bytes(40, 20), Utf16Bytes(u"0123456789", 10));
  answers = {std::nullopt};  // Escape
  EXPECT_EQ(Press(field, 0, u'\r'), EFI_SUCCESS);
  EXPECT_EQ(Bytes(40, 20), Utf16Bytes(u"0123456789", 10));
  // The first popup's prompt is the question's own prompt string.
  EXPECT_EQ(prompts.front(), "Asset tag");
}

TEST_F(TextFieldControlsTest, PasswordIsStoredOnlyWhenTheConfirmationMatches) {
  auto* field = Make<PasswordControl>(RecordOf(kControlPassword));
  ASSERT_NE(field, nullptr);
  struct Case {
    const char* name;
    std::vector<std::optional<std::u16string>> answers;
    std::u16string stored;
    int notices;
    int warnings;
  } cases[] = {
      {"mismatched confirmation", {u"secret1", u"secret2"}, u"", 1, 0},
      {"confirmation a prefix", {u"secret1", u"secret"}, u"", 1, 0},
      {"escape on the confirmation", {u"secret1", std::nullopt}, u"", 0, 0},
      {"too short", {u"abc", u"abc"}, u"", 0, 1},
      {"matching", {u"secret1", u"secret1"}, u"secret1", 0, 0},
  };
  // All the cases share one control and one store; the stored value stays all zero until the
  // matching case, so each refused case is shown to write nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices = warnings = 0;
    secrets.clear();
    answers = c.answers;
    EXPECT_EQ(Press(field, 0, u'\r'), EFI_SUCCESS);
    // The 16 bytes at 24 are the whole field: "secret1" is 7 characters, so the match ends in one
    // zero character.
    EXPECT_EQ(Bytes(24, 16), Utf16Bytes(c.stored, 8));
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(warnings, c.warnings);
    // Every popup opened for the password, confirmation included, was asked to hide what is typed.
    EXPECT_EQ(secrets, std::vector<bool>(secrets.size(), true));
  }
  // Nothing typed stays in the control, and nothing is shown.
  EXPECT_EQ(field->Text[0], 0);
  ASSERT_EQ(field->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 4), "[   ");
}

TEST_F(TextFieldControlsTest, OrderedListMovesTheCurrentItemAndCommitsAllItems) {
  // Values map to options 1 Disk, 2 USB, 3 Network and 4 Optical, so the list shows Network, Disk,
  // Optical and USB.
  const UINT8 initial[] = {3, 1, 4, 2};
  __builtin_memcpy(store + 60, initial, 4);
  auto* list = Make<OrderedListControl>(RecordOf(kControlOrderedList));
  ASSERT_NE(list, nullptr);
  UINT16 rows = 0;
  ASSERT_EQ(list->GetHeight(nullptr, &rows), EFI_SUCCESS);
  // One row for each of the four items.
  EXPECT_EQ(rows, 4);
  ASSERT_EQ(list->Draw(), EFI_SUCCESS);
  // The U+25BA marker sits in front of the current item, which starts at entry 0.
  EXPECT_EQ(Row(kLeft + 37, 8, kRow), "\u25BANetwork");
  EXPECT_EQ(Row(kLeft + 37, 5, kRow + 3), " USB ");

  // Entry 2 holds value 4 ("Optical"), which becomes the current item.
  listAnswer = 2;  // Enter picks "Optical"
  EXPECT_EQ(Press(list, 0, u'\r'), EFI_SUCCESS);
  EXPECT_EQ(list->Current, 2);
  // "+" swaps the current item with the one above and commits it at once: {3,1,4,2} becomes
  // {3,4,1,2}, and the current index follows to 1.
  EXPECT_EQ(Press(list, 0, u'+'), EFI_SUCCESS);  // up one place
  EXPECT_EQ(Bytes(60, 4), (std::vector<UINT8>{3, 4, 1, 2}));
  EXPECT_EQ(Press(list, 0, u'+'), EFI_SUCCESS);
  EXPECT_EQ(Bytes(60, 4), (std::vector<UINT8>{4, 3, 1, 2}));
  EXPECT_EQ(Press(list, 0, u'+'), EFI_SUCCESS);  // first already: nothing
  EXPECT_EQ(Bytes(60, 4), (std::vector<UINT8>{4, 3, 1, 2}));
  // Entry 3 (value 2, "USB") becomes current, so "-" has no place below to move to.
  listAnswer = 3;
  EXPECT_EQ(Press(list, 0, u'\r'), EFI_SUCCESS);
  EXPECT_EQ(Press(list, 0, u'-'), EFI_SUCCESS);  // last already: nothing
  EXPECT_EQ(Bytes(60, 4), (std::vector<UINT8>{4, 3, 1, 2}));
  ASSERT_EQ(list->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 8, kRow), " Optical");
  EXPECT_EQ(Row(kLeft + 37, 5, kRow + 3), "\u25BAUSB ");
  EXPECT_EQ(Press(list, SCAN_RIGHT, 0), EFI_UNSUPPORTED);
  // Moves made while the popup is open are committed as they are made, and
  // the entry moved stays the current one; "+" on the first entry does nothing.
  listAnswer = 2;
  popupMoves = {true, true, true, false};
  EXPECT_EQ(Press(list, 0, u'\r'), EFI_SUCCESS);
  // Starting at entry 2 of {4,3,1,2}: two ups give {1,4,3,2}, the third up is skipped at the top,
  // and the down gives {4,1,3,2}, with the item at index 1.
  EXPECT_EQ(Bytes(60, 4), (std::vector<UINT8>{4, 1, 3, 2}));
  EXPECT_EQ(list->Current, 1);
}

}  // namespace
}  // namespace controltest

namespace controltest {
namespace {

// The list's bytes are set before the sweep so the "+" and "-" keys have real items to move,
// starting from entry 1.
TEST_F(TextFieldControlsTest, AllocationFailuresLeaveNothingBehind) {
  const UINT8 items[] = {3, 1, 4, 2};
  __builtin_memcpy(store + 60, items, 4);
  listAnswer = 1;
  SweepAllocationFailures(RecordOf(kControlOrderedList), u"\r+-");
  SweepAllocationFailures(RecordOf(kControlString), u"\r");
  SweepAllocationFailures(RecordOf(kControlPassword), u"\r");
}

}  // namespace
}  // namespace controltest
