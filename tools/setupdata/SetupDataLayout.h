// Layout of the setup data image: the header with its seven table offsets,
// the screen properties record, the page list and pages, the control area,
// the variable list, the package-length list, the special-control list and
// the form-set identities. The builder lays tables out in header order,
// each 8-byte aligned, and resolves every offset when the image is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupdata {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; false when malformed.
bool ParseGuid(const std::string& text, Guid* guid);

struct Variable {
  uint32_t index = 0;
  std::u16string name;
  Guid guid;
  uint16_t size = 0;
  uint32_t attributes = 0;
  uint32_t varStoreId = 0;
  uint32_t flags = 0;
};

struct Page {
  uint16_t identity = 0;
  uint16_t formId = 0;
  uint16_t mainTitle = 0;
  uint16_t title = 0;
  uint16_t pageId = 0;
  uint16_t parentPageId = 0;
  uint32_t flags = 0;
  std::vector<uint32_t> controls;  // offsets into the control area
};

struct ScreenProperties {
  uint16_t titleToken = 4;
  uint16_t versionToken = 5;
  uint16_t thirdToken = 0x17;
};

struct FormSetIdentity {
  Guid guid;
  uint16_t classId = 0;
  uint16_t subclass = 0;
  uint32_t packageLength = 0;  // expected length of the form package
};

struct ImageSource {
  Guid rootGuid;
  ScreenProperties screen;
  std::vector<Page> pages;                   // page 0 is the root menu
  std::vector<std::vector<uint8_t>> controls;  // control records, 8-byte aligned in the area
  std::vector<Variable> variables;           // in index order
  std::vector<FormSetIdentity> identities;
};

// Size of an empty control record (no value, no defaults).
inline constexpr size_t kControlHeaderSize = 64;

// The image bytes; an error text (and no bytes) when the source breaks a
// rule of the image (variable indices not dense from 0, names too long).
std::vector<uint8_t> BuildImage(const ImageSource& source, std::string* error);

// Reads the board's variable list (see platform/board/setupdata) into an
// image source with an empty root page; error text on failure.
bool ReadBoardSource(const std::string& text, ImageSource* source, std::string* error);

}  // namespace setupdata
