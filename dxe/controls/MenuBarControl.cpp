/*
 * Builds a row of tabs, one per top-level page in the form tables, and moves between them with
 * Left and Right. Initialize fills Tabs from a supplied order or from every top-level page, then
 * picks the tab that leads to the current page. SetDimensions provides the blank line and the
 * inner width that Draw lays tabs out in. Draw groups the tabs into screens, shows the screen
 * holding the current tab and records where that tab landed. HandleAction moves CurrentTab and,
 * through a goto-page message in Cookie, asks the owner to show that tab's page.
 */
#include "dxe/controls/MenuBarControl.h"

#include <stddef.h>

#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormTables.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/Page.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

MenuBarControl* AsMenuBar(Object* Obj) {
  return static_cast<MenuBarControl*>(Obj);
}

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  return __builtin_memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// A top-level page has a live handle, a nonzero id, no parent and no not-top-level flag.
bool IsTopLevelPage(const PageRecord* Page) {
  return Page != nullptr && Page->Handle != 0 && Page->Handle != kPageHandleRemoved && Page->PageId != 0 &&
         Page->ParentPageId == 0 && (Page->Flags & kPageNotTopLevel) == 0;
}

// The top-level page that leads to Index (Index itself when it is one). The
// walk is bounded: a hostile parent chain cannot loop.
UINTN TopLevelAncestor(UINTN Index) {
  // ParentPageId is used as the next page index. The walk takes at most one step per page, so a
  // cycle ends at whatever index it reached. Example: page 7 with parent 3, and page 3 with parent
  // 0, gives 3.
  for (UINTN steps = 0; steps < FormPageCount(); ++steps) {
    const PageRecord* page = FormPage(Index);
    if (page == nullptr || page->ParentPageId == 0) return Index;
    Index = page->ParentPageId;
  }
  return Index;
}

EFI_STATUS AddTab(MenuBarControl* Self, UINTN Index) {
  const PageRecord* page = FormPage(Index);
  // Takes the next free slot; Initialize sized Tabs to one more entry than there are pages.
  MenuBarTab& tab = Self->Tabs[Self->TabCount++];
  tab.Handle = page->Handle;
  tab.PageIndex = UINT16(Index);
  tab.Title = page->Title;
  return EFI_SUCCESS;
}

bool MatchesOrder(const PageRecord* Page, const MenuBarOrderEntry& Entry) {
  const FormSetIdentity* identity = FormIdentity(Page->Identity);
  if (identity == nullptr || !SameGuid(identity->Guid, Entry.FormSet) || Page->FormId != Entry.FormId) return false;
  // A null handle in the entry matches a page with any handle; otherwise the handle's pointer
  // value must equal the page's stored handle.
  return Entry.Handle == nullptr || UINT64(UINTN(Entry.Handle)) == Page->Handle;
}

// A page makes its menu bar through the control registry, which hands over
// the page's synthetic control record (kind 14) instead of a source; its
// PageId is the page shown. A MenuBarSource never has those bytes there: its
// OrderCount's upper half is 0.
bool IsPageMenuBarRecord(const VOID* Data) {
  UINT16 kind = 0;
  __builtin_memcpy(&kind, static_cast<const UINT8*>(Data) + offsetof(ControlRecord, ControlType), sizeof kind);
  return kind == kMenuBarControlKind;
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  MenuBarControl* self = AsMenuBar(Obj);
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  MenuBarSource fromPage{};
  const auto* source = static_cast<const MenuBarSource*>(Data);
  // A page-built record carries only the current page, so fromPage is used instead, with a null
  // order, and every top-level page becomes a tab.
  if (IsPageMenuBarRecord(Data)) {
    fromPage.CurrentPage = static_cast<const ControlRecord*>(Data)->PageId;
    source = &fromPage;
  }
  // Tabs from an earlier Initialize are released before the new list is built.
  FreeAndClear(&self->Tabs);
  self->TabCount = 0;
  UINTN pages = FormPageCount();
  self->Tabs = static_cast<MenuBarTab*>(AllocZeroPool((pages + 1) * sizeof(MenuBarTab)));
  if (self->Tabs == nullptr) return EFI_OUT_OF_RESOURCES;
  if (source->Order != nullptr) {
    // Tabs follow the order list, not page order. Each entry adds at most one tab, the first
    // matching top-level page, and an entry with no match adds none.
    for (UINTN o = 0; o < source->OrderCount; ++o) {
      for (UINTN i = 0; i < pages; ++i) {
        const PageRecord* page = FormPage(i);
        if (IsTopLevelPage(page) && MatchesOrder(page, source->Order[o])) {
          (void)AddTab(self, i);  // room for every page was made above
          break;
        }
      }
    }
  } else {
    for (UINTN i = 0; i < pages; ++i) {
      if (IsTopLevelPage(FormPage(i))) (void)AddTab(self, i);
    }
  }
  self->CurrentPage = source->CurrentPage;
  UINTN top = TopLevelAncestor(source->CurrentPage);
  // The bar is in a sub-page when the current page is not top level itself; Draw then shows only
  // the tab leading back up.
  self->InSubPage = top != source->CurrentPage ? 1 : 0;
  self->CurrentTab = 0;
  // The last tab whose page is that ancestor becomes current; if no tab matches, the first one is
  // current.
  for (UINT16 t = 0; t < self->TabCount; ++t) {
    if (self->Tabs[t].PageIndex == top) self->CurrentTab = t;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  MenuBarControl* self = AsMenuBar(Obj);
  FreeAndClear(&self->Tabs);
  FreeAndClear(&self->BlankLine);
  return MenuBarControlClass.Parent->Destroy(Obj, Free);
}

EFI_STATUS EFIAPI SetDimensions(Control* Obj, UINT16 Width, UINT16 Height) {
  MenuBarControl* self = static_cast<MenuBarControl*>(Obj);
  (void)ControlSetDimensions(Obj, Width, Height);  // storing cannot fail
  // Two columns are kept off the inner width, and the result is capped to fit a byte. Example:
  // Width 80 gives 78, and Width 300 gives 255.
  self->InnerWidth = UINT8(Width > 2 ? (Width - 2 > 0xFF ? 0xFF : Width - 2) : 0);
  FreeAndClear(&self->BlankLine);
  self->BlankLine = static_cast<CHAR16*>(AllocZeroPool((UINTN(Width) + 1) * sizeof(CHAR16)));
  if (self->BlankLine == nullptr) return EFI_OUT_OF_RESOURCES;
  // Width spaces plus a terminator, drawn first to clear the whole row, including any old markers.
  for (UINTN i = 0; i < Width; ++i) self->BlankLine[i] = u' ';
  return EFI_SUCCESS;
}

CHAR16* TabTitle(const MenuBarTab& Tab) {
  return GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(UINTN(Tab.Handle)), Tab.Title, nullptr);
}

UINTN TabWidth(const MenuBarTab& Tab) {
  PoolPtr<CHAR16> title(TabTitle(Tab));
  // A tab is its title's columns plus a space on each side. Example: a four-column title gives 6,
  // and a missing title gives 2.
  return (title ? UINTN(GetStringWidth(title.get()) / kGlyphHeight) : 0) + 2;
}

void DrawTab(MenuBarControl* Self, const MenuBarTab& Tab, UINTN Column, UINTN Room, UINT8 Attribute) {
  PoolPtr<CHAR16> title(TabTitle(Tab));
  DrawClipped(Column, Self->Top, u" ", Room, Attribute, false);
  if (title && Room > 1) DrawClipped(Column + 1, Self->Top, title.get(), Room - 1, Attribute, false);
  UINTN end = Column + TabWidth(Tab) - 1;
  // The trailing space is drawn only when it falls inside Room, so a clipped tab stays within its
  // space.
  if (end < Column + Room) DrawClipped(end, Self->Top, u" ", 1, Attribute, false);
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  MenuBarControl* self = AsMenuBar(Obj);
  if (self->BlankLine != nullptr) DrawString(self->Left, self->Top, self->BlankLine, self->Attribute());
  if (self->TabCount == 0) return EFI_SUCCESS;
  UINT8 current = UINT8(SchemeColor(kSchemePairBFg) | SchemeColor(kSchemePairBBg));
  UINT8 other = UINT8(SchemeColor(kSchemeListFg) | SchemeColor(kSchemeListBg));
  UINTN inner = self->InnerWidth;
  UINTN start = self->Left + 1;
  if (self->InSubPage != 0) {
    // Inside a sub-page only the way back up is shown.
    const MenuBarTab& tab = self->Tabs[self->CurrentTab];
    DrawTab(self, tab, start, inner, current);
    self->CurrentTabColumn = UINT16(start);
    self->CurrentTabRow = self->Top;
    self->FirstShown = self->CurrentTab;
    self->ShownCount = 1;
    self->ScreenCount = 1;
    return EFI_SUCCESS;
  }
  // Group the tabs into screens that fit the inner width; show the one with
  // the current tab.
  UINT16 first = 0;
  UINT16 screens = 0;
  UINT16 shownFirst = 0;
  UINT16 shownCount = 0;
  // Tabs are added to a screen until the next one would overflow the inner width, but each screen
  // takes at least one tab. Example: inner width 20 with tab widths 8, 8 and 8 gives screens {0,1}
  // and {2}; with tab 2 current, FirstShown is 2, ShownCount 1 and ScreenCount 2.
  while (first < self->TabCount) {
    UINTN used = 0;
    UINT16 last = first;
    while (last < self->TabCount) {
      UINTN width = TabWidth(self->Tabs[last]);
      if (used + width > inner && last != first) break;
      used += width;
      ++last;
    }
    ++screens;
    if (self->CurrentTab >= first && self->CurrentTab < last) {
      shownFirst = first;
      shownCount = UINT16(last - first);
    }
    first = last;
  }
  self->FirstShown = shownFirst;
  self->ShownCount = shownCount;
  self->ScreenCount = screens;
  UINTN column = start;
  // A left marker in the bar's first column announces earlier screens and pushes the tabs one
  // column right.
  if (shownFirst > 0) {
    DrawString(self->Left, self->Top, u"\u25C4 ", self->Attribute());
    column = start + 1;
  }
  for (UINT16 t = shownFirst; t < shownFirst + shownCount; ++t) {
    // Room ends one column before the bar's end, the column kept for the later-tabs marker; a tab
    // at or past that column gets zero room.
    UINTN room = self->Left + self->Width > column + 1 ? self->Left + self->Width - 1 - column : 0;
    bool isCurrent = t == self->CurrentTab;
    DrawTab(self, self->Tabs[t], column, room, isCurrent ? current : other);
    if (isCurrent) {
      self->CurrentTabColumn = UINT16(column);
      self->CurrentTabRow = self->Top;
    }
    column += TabWidth(self->Tabs[t]);
  }
  // Later tabs are announced at the bar's last column (the screen's last
  // one for a full-width bar), which the blank line clears again.
  UINTN right = self->Left + self->Width;
  if (right > Screen.ScreenColumns) right = Screen.ScreenColumns;
  if (shownFirst + shownCount < self->TabCount && right > 0) {
    DrawString(right - 1, self->Top, u"\u25BA", self->Attribute());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  MenuBarControl* self = AsMenuBar(Obj);
  UINT8 code = KeyActionOf(Input);
  if (code != kActLeft && code != kActRight) return EFI_UNSUPPORTED;
  const PageRecord* page = FormPage(self->CurrentPage);
  // On a modal page Left and Right are passed on and the tab stays.
  if (page != nullptr && (page->Flags & kPageModal) != 0) return EFI_UNSUPPORTED;
  // In a sub-page, or with no tabs, the keys are consumed without moving.
  if (self->InSubPage != 0 || self->TabCount == 0) return EFI_SUCCESS;
  UINT16 count = self->TabCount;
  // Moves wrap at both ends. Example: with three tabs, Left from tab 0 gives (0 + 3 - 1) % 3 = 2,
  // and Right from tab 2 gives 0.
  self->CurrentTab =
      code == kActLeft ? UINT16((self->CurrentTab + count - 1) % count) : UINT16((self->CurrentTab + 1) % count);
  self->CurrentPage = self->Tabs[self->CurrentTab].PageIndex;
  auto* message = static_cast<CallbackMessage*>(self->Cookie);
  // Only a cookie holding a goto-page message is filled in and sent; otherwise CurrentPage changes
  // but no page change is requested.
  if (message != nullptr && message->Type == kMessageGotoPage) {
    message->Index = self->Tabs[self->CurrentTab].PageIndex;
    (void)self->Notify(message);  // the page change happens on the loop's next pass
  }
  return EFI_SUCCESS;
}

}  // namespace

void InstallMenuBarTextModeEntries() {
  // Draw is assigned only here, not in the class record below.
  MenuBarControlClass.Draw = Draw;
}

constinit ControlClass MenuBarControlClass = [] {
  ControlClass record = DerivedControlClass<&MenuBarControlClass>(&ControlClassRecord, sizeof(MenuBarControl), nullptr);
  record.Initialize = Initialize;
  record.Destroy = Destroy;
  record.SetDimensions = SetDimensions;
  record.HandleAction = HandleAction;
  // The menu bar takes focus in its own frame, which is how Left and
  // Right reach it.
  record.SetFocus = SelectableSetFocus;
  return record;
}();
