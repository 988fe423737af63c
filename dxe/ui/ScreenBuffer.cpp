/*
 * Keeps the text screen as two pool images: a working buffer that drawing fills and a shadow of
 * what the console shows, plus the geometry and a dirty-row range the flush reads. ScreenInit must
 * run first; until then the clears and snapshots return early or do nothing. Clears write the
 * working image and widen the dirty range through MarkDirty, while ClearConsoleOnly brings the
 * shadow in line with the console. SelectTextMode and FitGeometryToConsole set the geometry and
 * record the console mode.
 */
#include "dxe/ui/ScreenBuffer.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "uefi/protocol/SimpleTextOut.h"

ScreenState Screen;

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() {
  return Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
}

void FillCells(ScreenBuffer* buffer, UINTN first, UINTN count, UINT8 attribute) {
  // Stops at kScreenCells, so a range past the end is cut short: first 3000 and count 200 write
  // only cells 3000..3099.
  for (UINTN i = first; i < first + count && i < kScreenCells; ++i) {
    buffer->Attributes[i] = attribute;
    buffer->Characters[i] = u' ';
  }
}

// Remembers the console mode now in use and its real width.
void RecordConsoleMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out, UINTN columns) {
  // A protocol without Mode data leaves the mode unknown (-1).
  Screen.ConsoleMode = out->Mode != nullptr ? out->Mode->Mode : -1;
  Screen.ConsoleColumns = columns;
}

}  // namespace

void ResetScreenState() {
  Screen = ScreenState{};
}

[[nodiscard]] EFI_STATUS ScreenInit() {
  // Any earlier images are freed first, so a second call replaces them. Only the shadow is
  // zero-filled; ClearBuffer fills the working image below.
  ReleaseScreenBuffers();
  Screen.Shadow = static_cast<ScreenBuffer*>(AllocZeroPool(sizeof(ScreenBuffer)));
  Screen.Buffer = static_cast<ScreenBuffer*>(AllocPool(sizeof(ScreenBuffer)));
  if (Screen.Shadow == nullptr || Screen.Buffer == nullptr) {
    // A half-done allocation frees both, so neither pointer is left set on its own.
    ReleaseScreenBuffers();
    return EFI_OUT_OF_RESOURCES;
  }
  ClearBuffer(0x07);
  return EFI_SUCCESS;
}

void ReleaseScreenBuffers() {
  FreeAndClear(&Screen.Buffer);
  FreeAndClear(&Screen.Shadow);
}

void ReleaseScreenState() {
  ReleaseScreenBuffers();
  FreeAndClear(&Screen.GlyphWidths);
  FreeAndClear(&Screen.SavedFrame);
}

void ClearBuffer(UINT8 Attribute) {
  if (Screen.Buffer == nullptr) return;
  Screen.Buffer->Signature = kScreenBufferSignature;
  FillCells(Screen.Buffer, 0, kScreenCells, Attribute);
  // The guard keeps ScreenRows - 1 from wrapping to 0xFFFF when no geometry is set.
  if (Screen.ScreenRows != 0) MarkDirty(0, UINT16(Screen.ScreenRows - 1));
}

void ClearRows(UINT16 FirstRow, UINT16 RowCount, UINT8 Attribute) {
  if (Screen.Buffer == nullptr) return;
  Screen.Buffer->Signature = kScreenBufferSignature;
  FillCells(Screen.Buffer, UINTN(FirstRow) * Screen.ScreenColumns, UINTN(RowCount) * Screen.ScreenColumns, Attribute);
  // The last row is clamped to the screen: FirstRow 20 and RowCount 10 with 24 rows mark rows
  // 20..23.
  if (RowCount != 0 && FirstRow < Screen.ScreenRows)
    MarkDirty(FirstRow,
              UINT16(FirstRow + RowCount - 1 < Screen.ScreenRows ? FirstRow + RowCount - 1 : Screen.ScreenRows - 1));
}

void ClearScreen(UINT8 Attribute) {
  ClearBuffer(Attribute);
  ClearConsoleOnly(Attribute);
}

void ClearConsoleOnly(UINT8 Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  if (out != nullptr && Screen.PartOfConsole) {
    // Only a part of the console is the screen's: the next flush writes
    // every cell of it instead of clearing the whole console.
    if (Screen.Shadow != nullptr) __builtin_memset(Screen.Shadow, 0, sizeof(ScreenBuffer));
  } else if (out != nullptr) {
    out->EnableCursor(out, FALSE);
    out->SetAttribute(out, Attribute);
    out->ClearScreen(out);
    // The console now shows exactly the cleared image: saying so in the
    // shadow spares the flush rewriting blank rows.
    if (Screen.Shadow != nullptr) FillCells(Screen.Shadow, 0, kScreenCells, Attribute);
  }
  MarkDirty(0, UINT16(Screen.ScreenRows - 1));
}

void MarkDirty(UINT16 FirstRow, UINT16 LastRow) {
  // kNoDirtyRow marks an empty range, so the first call takes both ends as given. The last-row
  // test needs its own check because 0xFFFF is above every row.
  if (Screen.DirtyFirstRow == kNoDirtyRow || FirstRow < Screen.DirtyFirstRow) Screen.DirtyFirstRow = FirstRow;
  if (Screen.DirtyLastRow == kNoDirtyRow || LastRow > Screen.DirtyLastRow) Screen.DirtyLastRow = LastRow;
}

void SelectTextMode() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  if (out == nullptr) return;
  out->Reset(out, FALSE);
  INT32 modes = out->Mode != nullptr ? out->Mode->MaxMode : 0;
  for (INT32 mode = 0; mode < modes; ++mode) {
    UINTN columns = 0, rows = 0;
    if (EFI_ERROR(out->QueryMode(out, UINTN(mode), &columns, &rows))) continue;
    // Modes are tried in index order; the first that fits the current geometry wins.
    if (columns < Screen.ScreenColumns || rows < Screen.ScreenRows) continue;
    if (!EFI_ERROR(out->SetMode(out, UINTN(mode)))) {
      RecordConsoleMode(out, columns);
      return;
    }
    // A refused SetMode ends the search and falls back to mode 0 at 80 x 24.
    break;
  }
  Screen.ScreenRows = kSmallScreenRows;
  Screen.ScreenColumns = kSmallScreenColumns;
  UINTN columns = 0, rows = 0;
  if (EFI_ERROR(out->SetMode(out, 0)) || EFI_ERROR(out->QueryMode(out, 0, &columns, &rows))) {
    Screen.ConsoleMode = -1;
    return;
  }
  RecordConsoleMode(out, columns);
}

void FitGeometryToConsole(BOOLEAN ReselectWhenLarger) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  if (out == nullptr) return;
  UINTN columns = 0, rows = 0;
  if (out->Mode == nullptr || EFI_ERROR(out->QueryMode(out, UINTN(out->Mode->Mode), &columns, &rows))) {
    Screen.ScreenRows = kSmallScreenRows;
    Screen.ScreenColumns = kSmallScreenColumns;
    Screen.ConsoleMode = -1;
    return;
  }
  RecordConsoleMode(out, columns);
  // Both dimensions must be smaller: an 80 x 25 console under 100 x 31 gives 80 x 25, but 120 x 25
  // keeps the geometry.
  if (columns < Screen.ScreenColumns && rows < Screen.ScreenRows) {
    Screen.ScreenColumns = UINT16(columns);
    Screen.ScreenRows = UINT16(rows);
  } else if (columns > Screen.ScreenColumns && rows > Screen.ScreenRows && ReselectWhenLarger) {
    SelectTextMode();
  }
}

ScreenSnapshot* SaveScreen() {
  if (Screen.Buffer == nullptr) return nullptr;
  auto* snapshot = static_cast<ScreenSnapshot*>(AllocPool(sizeof(ScreenSnapshot)));
  if (snapshot == nullptr) return nullptr;
  __builtin_memcpy(snapshot, Screen.Buffer, sizeof(ScreenSnapshot));
  // The copied working signature is overwritten, so RestoreScreen accepts only blocks made here.
  snapshot->Signature = kScreenSnapshotSignature;
  return snapshot;
}

void RestoreScreen(ScreenSnapshot* Snapshot) {
  if (Snapshot == nullptr || Snapshot->Signature != kScreenSnapshotSignature) return;
  if (Screen.Buffer != nullptr && Screen.Shadow != nullptr) {
    // With the shadow zeroed, the flush rewrites every row of the restored image.
    __builtin_memset(Screen.Shadow, 0, sizeof(ScreenBuffer));
    __builtin_memcpy(Screen.Buffer, Snapshot, sizeof(ScreenBuffer));
    Screen.Buffer->Signature = kScreenBufferSignature;
    MarkDirty(0, UINT16(Screen.ScreenRows - 1));
    FlushScreen();
  }
  // The snapshot is freed even when no images exist; only this parameter is cleared, not the
  // caller's pointer.
  FreeAndClear(&Snapshot);
}
