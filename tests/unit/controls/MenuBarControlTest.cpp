// The menu bar: tabs for the top-level pages, Left/Right with wrap, screens
// of tabs on a narrow bar, only the way back up inside a sub-page.
#include "dxe/controls/MenuBarControl.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

class MenuBarControlTest : public ControlFixture {
 protected:
  void SetUp() override {
    ResetUiState();
    // Forms 1..4; 1, 2 and 3 are made top-level pages, 4 a sub-page of 3.
    Load([](Ifr& ifr) { ifr.Subtitle(2).End().Form(3, 3).Subtitle(2).End().Form(4, 4).Subtitle(2); },
         {{3, u"Boot"}, {4, u"Boot details"}});
    for (UINTN i = 0; i < FormPageCount(); ++i) {
      PageRecord* p = FormPage(i);
      if (p->FormId == 0) continue;
      p->Flags = 0;
      pageOfForm[p->FormId] = UINT32(i);
    }
    FormPage(pageOfForm[4])->ParentPageId = UINT16(pageOfForm[3]);
  }
  void TearDown() override {
    DestroyObject(&bar);
    ControlFixture::TearDown();
  }

  void MakeBar(UINT32 currentForm, UINT16 width) {
    DestroyObject(&bar);
    ASSERT_EQ(CreateObject(&MenuBarControlClass, &bar), EFI_SUCCESS);
    ASSERT_EQ(bar->SetCallback(nullptr, GotoPageCallback, &GotoPageMessage), EFI_SUCCESS);
    MenuBarSource source{.CurrentPage = pageOfForm[currentForm], .Order = nullptr, .OrderCount = 0};
    ASSERT_EQ(bar->Initialize(&source), EFI_SUCCESS);
    ASSERT_EQ(bar->SetPosition(0, 1), EFI_SUCCESS);
    ASSERT_EQ(bar->SetDimensions(width, 1), EFI_SUCCESS);
    ASSERT_EQ(bar->SetAttributes(0x00, 0x70), EFI_SUCCESS);
  }
  // The page index the bar asked for by the key, or -1 when none.
  int PressFor(UINT16 scan) {
    ResetUiState();
    KeyAction key(scan, 0);
    EXPECT_EQ(bar->HandleAction(&key), EFI_SUCCESS);
    return Ui.Navigation.Pending ? int(Ui.Navigation.PageIndex) : -1;
  }

  UINT32 pageOfForm[5] = {};
  MenuBarControl* bar = nullptr;
};

TEST_F(MenuBarControlTest, TabsWrapBothWaysAndAskForTheirPage) {
  // Tabs follow the page order of the scan: Main, Boot, Sub page.
  ASSERT_LT(pageOfForm[1], pageOfForm[3]);
  ASSERT_LT(pageOfForm[3], pageOfForm[2]);
  MakeBar(1, 100);
  ASSERT_EQ(bar->TabCount, 3);
  ASSERT_EQ(bar->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(0, 25, 1), "  Main  Boot  Sub page   ");
  EXPECT_EQ(Attr(1, 1), 0x10);   // current tab: entries 4 on 3
  EXPECT_EQ(Attr(7, 1), 0x5F);   // other tabs: entries 14 on 15
  EXPECT_EQ(Attr(30, 1), 0x70);  // the blank bar
  EXPECT_EQ(bar->CurrentTabColumn, 1);

  EXPECT_EQ(PressFor(SCAN_LEFT), int(pageOfForm[2]));   // first wraps to the last
  EXPECT_EQ(PressFor(SCAN_RIGHT), int(pageOfForm[1]));  // last wraps to the first
  EXPECT_EQ(PressFor(SCAN_RIGHT), int(pageOfForm[3]));
  KeyAction down(SCAN_DOWN, 0);
  EXPECT_EQ(bar->HandleAction(&down), EFI_UNSUPPORTED);
}

TEST_F(MenuBarControlTest, SubPageShowsOnlyItsAncestorTabAndIgnoresLeftRight) {
  MakeBar(4, 100);
  EXPECT_EQ(bar->InSubPage, 1);
  ASSERT_EQ(bar->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(0, 10, 1), "  Boot    ");
  EXPECT_EQ(Attr(1, 1), 0x10);
  EXPECT_EQ(PressFor(SCAN_RIGHT), -1);
  EXPECT_EQ(PressFor(SCAN_LEFT), -1);
}

TEST_F(MenuBarControlTest, NarrowBarShowsTheScreenOfTabsHoldingTheCurrentOne) {
  MakeBar(3, 13);  // inner width 11: one tab per screen
  ASSERT_EQ(bar->Draw(), EFI_SUCCESS);
  EXPECT_EQ(bar->ScreenCount, 3);
  EXPECT_EQ(Row(0, 8, 1), "\u25C4  Boot ");
  EXPECT_EQ(Row(12, 1, 1), "\u25BA");
  MakeBar(2, 13);
  ASSERT_EQ(bar->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(0, 12, 1), "\u25C4  Sub page ");
  EXPECT_EQ(Row(12, 1, 1), " ");
  MakeBar(1, 13);
  ASSERT_EQ(bar->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(0, 8, 1), "  Main  ");
  EXPECT_EQ(Row(12, 1, 1), "\u25BA");
}

}  // namespace
}  // namespace controltest
