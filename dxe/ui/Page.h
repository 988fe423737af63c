// A setup page: the six frames of one page record, filled with the page's
// controls and the bars around them, and the routing of input through them.
#pragma once

#include "dxe/ui/Frame.h"

class Application;

// The page and control tables a setup run shows.
class SetupPageTable {
 public:
  virtual UINT32 PageCount() = 0;
  // Page record Index; null when there is none.
  virtual const PageRecord* Page(UINT32 Index) = 0;
  // Control record Slot of Page; null when the slot points nowhere.
  virtual const ControlRecord* PageControl(const PageRecord* Page, UINT32 Slot) = 0;

 protected:
  ~SetupPageTable() = default;
};

class Page {
 public:
  static Page* Create();
  // Destroys the frames (and their controls) and frees the page.
  void Destroy();

  // Builds the frames: the main frame gets the page's controls (the first
  // that takes focus gets it), the title bar, key legend and bottom line a
  // text each, the menu bar its tabs. EFI_OUT_OF_RESOURCES when a frame
  // could not be made.
  EFI_STATUS Initialize(const PageRecord* Record, SetupPageTable& Table);
  // Draws every frame in layout order (only the main frame while its
  // focused control edits).
  EFI_STATUS Draw();
  // Offers the action to the frames, the page's hot keys, then handles
  // Escape on a sub-page: back to the parent, which is redrawn whole.
  EFI_STATUS HandleAction(Action* A, Application& App);

  Frame* FindFrame(UINT32 Type) const;
  BOOLEAN IsSubPage() const { return record.ParentPageId != record.PageId && record.ParentPageId != 0; }

  PageRecord record = {};
  UINT32 frameCount = 0;
  Frame** frames = nullptr;
  // The page title text (for the sub-page box), owned.
  CHAR16* title = nullptr;

 private:
  Page() = default;
  ~Page() = default;
  template <typename T, typename... Args>
  friend T* NewPoolObject(Args&&...);
  template <typename T>
  friend void DeletePoolObject(T*);
};
