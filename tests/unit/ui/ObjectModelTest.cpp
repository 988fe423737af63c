// The class system: forwarding entries that see replaced parent entries,
// Control's stored fields, creating controls from records through the
// registry, and the registry's value callbacks.
#include <gtest/gtest.h>

#include "dxe/core/HookDefaults.h"
#include "dxe/core/Pool.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Memory.h"
#include "tests/unit/screen/ScreenFixture.h"

namespace {

// A two-level hierarchy below Control: Base implements SetPosition with an
// offset, Leaf forwards everything.
struct TestControl : Control {
  // Gives the test classes an object size beyond Control's, passed as the size of each derived
  // class.
  UINT32 Destroyed;
};

// Each class record names its own address as a template argument in its initialiser, so both must
// be declared before they are defined.
extern constinit ControlClass BaseClass;
extern constinit ControlClass LeafClass;

// Shifts the column by 100 and passes on to Control's own SetPosition, so a call through Base
// leaves a visible offset.
EFI_STATUS EFIAPI BaseSetPosition(Control* Obj, UINT16 Column, UINT16 Row) {
  return ControlSetPosition(Obj, UINT16(Column + 100), Row);
}

// Starts from a record that forwards every entry to Control and replaces only SetPosition.
constinit ControlClass BaseClass = [] {
  ControlClass record = DerivedControlClass<&BaseClass>(&ControlClassRecord, sizeof(TestControl), nullptr);
  record.SetPosition = BaseSetPosition;
  return record;
}();
// Leaf replaces nothing, so each of its entries forwards to BaseClass.
constinit ControlClass LeafClass = DerivedControlClass<&LeafClass>(&BaseClass, sizeof(TestControl), nullptr);

EFI_STATUS EFIAPI ReplacedSetPosition(Control* Obj, UINT16 Column, UINT16 Row) {
  return ControlSetPosition(Obj, UINT16(Column + 200), UINT16(Row + 1));
}

// Doubles the width and ignores the height, so a call that reaches it can be seen in Width.
EFI_STATUS EFIAPI DoubledSetDimensions(Control* Obj, UINT16 Width, UINT16) {
  Obj->Width = UINT16(Width * 2);
  return EFI_SUCCESS;
}

class ObjectModelTest : public ::testing::Test {
 protected:
  screentest::ScreenHarness screen;
  uint64_t mark = screen.platform.Pool().Mark();
};

// leaf->SetPosition(3, 4) reaches BaseSetPosition and stores column 103; once
// BaseClass.SetPosition is replaced, the same call gives 203 and row 5, so Leaf's forwarder reads
// Base's entry at each call rather than copying it when Leaf was defined.
TEST_F(ObjectModelTest, ForwardingEntriesSeeReplacedParentEntriesAtCallTime) {
  Control* leaf = nullptr;
  ASSERT_EQ(CreateObject(&LeafClass, &leaf), EFI_SUCCESS);
  EXPECT_EQ(leaf->Class, &LeafClass);
  EXPECT_TRUE(IsKindOf(leaf, &ControlClassRecord));
  EXPECT_FALSE(IsKindOf(leaf, &MemoClass));

  ASSERT_EQ(leaf->SetPosition(3, 4), EFI_SUCCESS);
  EXPECT_EQ(leaf->Left, 103);

  auto saved = BaseClass.SetPosition;
  BaseClass.SetPosition = ReplacedSetPosition;
  ASSERT_EQ(leaf->SetPosition(3, 4), EFI_SUCCESS);
  EXPECT_EQ(leaf->Left, 203);
  EXPECT_EQ(leaf->Top, 5);
  // Class records are globals shared by all tests, so every replaced entry is put back.
  BaseClass.SetPosition = saved;

  // A replaced Control entry reaches a grandchild through two forwarders.
  auto savedControl = ControlClassRecord.SetDimensions;
  ControlClassRecord.SetDimensions = DoubledSetDimensions;
  // The width 7 reaches DoubledSetDimensions through Leaf's and Base's forwarders and is stored as
  // 14.
  ASSERT_EQ(leaf->SetDimensions(7, 1), EFI_SUCCESS);
  EXPECT_EQ(leaf->Width, 14);
  ControlClassRecord.SetDimensions = savedControl;

  // Stub entries inherited from Control.
  EXPECT_EQ(leaf->Draw(), EFI_SUCCESS);
  EXPECT_EQ(leaf->HandleAction(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(leaf->SetFocus(TRUE), EFI_UNSUPPORTED);

  DestroyObject(&leaf);
  // DestroyObject also sets the caller's pointer to null.
  EXPECT_EQ(leaf, nullptr);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

// The second call passes a zero foreground, so 0x0F is kept and only the background changes;
// Attribute combines them as 0x70 | 0x0F = 0x7F.
TEST_F(ObjectModelTest, SetAttributesStoresOnlyNonZeroHalves) {
  Control* control = nullptr;
  ASSERT_EQ(CreateObject(&ControlClassRecord, &control), EFI_SUCCESS);
  ASSERT_EQ(control->SetAttributes(0x0F, 0x10), EFI_SUCCESS);
  ASSERT_EQ(control->SetAttributes(0, 0x70), EFI_SUCCESS);
  EXPECT_EQ(control->Foreground, 0x0F);
  EXPECT_EQ(control->Background, 0x70);
  EXPECT_EQ(control->Attribute(), 0x7F);
  DestroyObject(&control);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

TEST_F(ObjectModelTest, FailedCreateLeavesPointerNullAndNothingAllocated) {
  // Fails the first allocation, the object itself, so CreateObject must return without leaving a
  // partial object or a pointer behind.
  screen.platform.Pool().FailAllocation(1);
  Control* control = nullptr;
  EXPECT_EQ(CreateObject(&LeafClass, &control), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

// The screen buffer is row-major, so a cell's index is row * ScreenColumns + column.
std::u16string BufferRow(UINTN row, UINTN from, UINTN count) {
  return std::u16string(&Screen.Buffer->Characters[row * Screen.ScreenColumns + from], count);
}

// Memo's Draw is set back to the plain forwarder, which draws nothing into the buffer (the row
// stays blank); after DriverInitDefault, the same memo draws "Hello" padded to its width of 8, and
// its cells take attribute 0x1F from background 0x10 and foreground 0x0F.
TEST_F(ObjectModelTest, DriverInitDefaultInstallsTheMemoTextModeDraw) {
  auto savedDraw = MemoClass.Draw;
  MemoClass.Draw = ForwardDraw<&MemoClass>;  // as before the driver's initialisation
  Memo* memo = nullptr;
  ASSERT_EQ(CreateObject(&MemoClass, &memo), EFI_SUCCESS);
  ASSERT_EQ(SetMemoText(memo, u"Hello"), EFI_SUCCESS);
  ASSERT_EQ(memo->SetPosition(10, 2), EFI_SUCCESS);
  ASSERT_EQ(memo->SetDimensions(8, 1), EFI_SUCCESS);
  ASSERT_EQ(memo->SetAttributes(0x0F, 0x10), EFI_SUCCESS);

  ASSERT_EQ(memo->Draw(), EFI_SUCCESS);
  EXPECT_EQ(BufferRow(2, 10, 8), u"        ");
  DriverInitDefault(nullptr, 0);
  EXPECT_NE(MemoClass.Draw, ForwardDraw<&MemoClass>);
  ASSERT_EQ(memo->Draw(), EFI_SUCCESS);
  EXPECT_EQ(BufferRow(2, 10, 8), u"Hello   ");
  EXPECT_EQ(Screen.Buffer->Attributes[2 * Screen.ScreenColumns + 10], 0x1F);

  MemoClass.Draw = savedDraw;
  DestroyObject(&memo);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

// Builds a control record with all other fields zero.
ControlRecord Record(UINT16 kind, UINT64 ifr, UINT32 flags) {
  ControlRecord record{};
  record.ControlType = kind;
  record.Ifr = ifr;
  record.Flags = flags;
  return record;
}

TEST_F(ObjectModelTest, RecordsWithoutOpcodeOrUsableFlagOrRegistryEntryMakeNoControl) {
  // A static IFR buffer whose address becomes the record's Ifr; it has to outlive the controls
  // made from it.
  static const UINT8 subtitle[] = {0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
  const UINT64 ifr = reinterpret_cast<UINT64>(subtitle);
  // A record with no IFR or without the usable flag is refused with EFI_UNSUPPORTED even when its
  // kind has a registry entry; kinds without a registry entry give EFI_NOT_FOUND; only a full
  // subtitle record yields a control, a Memo that keeps the record's IFR pointer.
  struct Case {
    ControlRecord record;
    EFI_STATUS status;
  } cases[] = {
      {Record(kControlSubtitle, 0, kControlFlagUsable), EFI_UNSUPPORTED},
      {Record(kControlSubtitle, ifr, 0), EFI_UNSUPPORTED},
      {Record(kControlInconsistentIf, ifr, kControlFlagUsable), EFI_NOT_FOUND},
      {Record(kControlRule, ifr, kControlFlagUsable), EFI_NOT_FOUND},
      {Record(0, ifr, kControlFlagUsable), EFI_NOT_FOUND},
      {Record(kControlSubtitle, ifr, kControlFlagUsable), EFI_SUCCESS},
  };
  Object* owner = nullptr;
  ASSERT_EQ(CreateObject(&ObjectClassRecord, &owner), EFI_SUCCESS);
  for (const Case& c : cases) {
    Control* control = nullptr;
    EXPECT_EQ(CreateControlForRecord(&c.record, owner, &control), c.status) << c.record.ControlType;
    // Each failed case must leave the out pointer null.
    EXPECT_EQ(control != nullptr, c.status == EFI_SUCCESS);
    if (control != nullptr) {
      EXPECT_EQ(control->Class, &MemoClass);
      EXPECT_EQ(control->Record.Ifr, ifr);
    }
    DestroyObject(&control);
  }
  DestroyObject(&owner);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

// One-of, checkbox and switch share one class and the SetValueCallback; the one-of message is 32
// bytes, and a password question's message carries a string.
TEST_F(ObjectModelTest, RegistryGivesValueControlsTheSetValueCallback) {
  const RegistryEntry* oneOf = RegistryLookup(kControlOneOf);
  const RegistryEntry* checkbox = RegistryLookup(kControlCheckbox);
  ASSERT_NE(oneOf, nullptr);
  ASSERT_NE(checkbox, nullptr);
  EXPECT_EQ(oneOf->Class, checkbox->Class);
  const RegistryEntry* checkboxSwitch = RegistryLookup(kControlSwitch);
  ASSERT_NE(checkboxSwitch, nullptr);
  EXPECT_EQ(checkboxSwitch->Class, checkbox->Class);
  EXPECT_EQ(checkboxSwitch->Callback, SetValueCallback);
  EXPECT_EQ(oneOf->Callback, SetValueCallback);
  EXPECT_EQ(oneOf->Message->Size, 32u);
  EXPECT_EQ(RegistryLookup(kControlPassword)->Message->Type, kMessageSetString);
  for (UINT16 kind : {9, 22, 28, 29, 7}) EXPECT_EQ(RegistryLookup(kind), nullptr) << kind;
}

TEST_F(ObjectModelTest, SetValueCallbackWritesTheCacheAndNotesResetRequired) {
  // Two variables without records: both entries start empty.
  SetupImage.Tables.VariableCount = 2;
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  ResetUiState();

  Control* sender = nullptr;
  ASSERT_EQ(CreateObject(&ControlClassRecord, &sender), EFI_SUCCESS);
  sender->Record.Flags = kControlFlagResetRequired;
  UINT16 value = 0x1234;
  SetValueMessage.Index = 0;
  SetValueMessage.Offset = 3;
  SetValueMessage.Width = 2;
  SetValueMessage.Value = &value;
  // Writing 2 bytes at offset 3 grows entry 0 to 5 bytes and stores 0x1234 low byte first; because
  // the sender has kControlFlagResetRequired, Ui.ResetRequired is set as well.
  ASSERT_EQ(SetValueCallback(nullptr, sender, &SetValueMessage), EFI_SUCCESS);
  Span<const UINT8> entry = CachedValue(0);
  ASSERT_EQ(entry.size(), 5u);
  EXPECT_EQ(entry[3], 0x34);
  EXPECT_EQ(entry[4], 0x12);
  EXPECT_TRUE(Ui.ResetRequired);

  // Only indexes 0 and 1 exist, so index 2 is refused; a message of another type, GotoPageMessage,
  // is not handled at all.
  SetValueMessage.Index = 2;  // past the variable list
  EXPECT_EQ(SetValueCallback(nullptr, sender, &SetValueMessage), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetValueCallback(nullptr, sender, &GotoPageMessage), EFI_UNSUPPORTED);

  // The cache and the variable count are globals, so both are put back for later tests.
  ReleaseValueCache();
  SetupImage.Tables.VariableCount = 0;
  DestroyObject(&sender);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

}  // namespace
