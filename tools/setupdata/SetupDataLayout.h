// Layout of the setup data image: the header with its seven table offsets,
// the screen properties record, the page list and pages, the control area,
// the variable list, the package-length list, the special-control list and
// the form-set identities. The builder lays tables out in header order,
// each 8-byte aligned, and resolves every offset when the image is written.
// The records are the driver's own (dxe/hii/FormRecords.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxe/hii/FormRecords.h"
#include "tools/formc/FormCompiler.h"

namespace setupdata {

struct Page {
  PageRecord header{};             // ControlCount is set by the builder
  std::vector<uint32_t> controls;  // indices into ImageSource::controls
};

struct ScreenProperties {
  uint16_t titleToken = 4;
  uint16_t versionToken = 5;
  uint16_t thirdToken = 0x17;
};

struct Identity {
  FormSetIdentity record{};
  uint32_t packageLength = 0;  // expected length of the form package, header included
};

// A special control (selecting it runs a browser action): the controls whose
// condition compares a question stored in the variable with this GUID. The
// image's list of them is an offset list (u32 count, u32 offsets from the
// list) of 128-byte records: GUID at 0, UTF-16 text at 16 (80 bytes), flags
// (u8) at 96, kind (u32) at 100.
struct SpecialControl {
  EFI_GUID guid{};
  std::u16string text;  // at most 39 characters
  uint8_t flags = 0;
  uint32_t kind = 0;
};

struct ImageSource {
  EFI_GUID rootGuid{};
  ScreenProperties screen;
  std::vector<Page> pages;                     // page 0 is the root menu
  std::vector<std::vector<uint8_t>> controls;  // control records, in area order; record 0 is at offset 0
  std::vector<VariableRecord> variables;       // in index order
  std::vector<Identity> identities;
  std::vector<SpecialControl> specials;
};

// The image bytes; an error text (and no bytes) when the source breaks a
// rule of the image (no root page, a page naming a control that is not there).
std::vector<uint8_t> BuildImage(const ImageSource& source, std::string* error);

// Reads the board's variable list (see platform/board/setupdata) into an
// image source with an empty root page; error text on failure.
bool ReadBoardSource(const std::string& text, ImageSource* source, std::string* error);

// The same from an already parsed list.
bool SourceFromVariableList(const formc::VariableList& list, ImageSource* source, std::string* error);

}  // namespace setupdata
