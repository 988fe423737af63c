// Reads PE32, PE32+ and TE images into a checked description: headers,
// sections, base relocations and the resource tree. Every offset and size read
// from the image is checked against the file and the image before use, so the
// parser accepts any bytes. Shared by pecheck, pe2te, hiires and their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pe {

using Bytes = std::span<const uint8_t>;

struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t pointerToRawData = 0;  // as written in the section header
  uint32_t sizeOfRawData = 0;
  uint32_t fileOffset = 0;  // where the raw data lies in this file (TE: adjusted)
  uint32_t characteristics = 0;
};

struct Relocation {
  uint32_t rva = 0;
  uint16_t type = 0;
};

struct ResourceId {
  bool isString = false;
  uint32_t id = 0;
  std::u16string name;
  std::string Text() const;  // "HII", "#1"
};

struct Resource {
  ResourceId type, name, language;
  uint32_t dataRva = 0;
  uint32_t size = 0;
  uint32_t codePage = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Image {
  bool isTe = false;
  bool isPe32Plus = false;
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  uint16_t characteristics = 0;  // PE only
  uint32_t entryPoint = 0;
  uint32_t baseOfCode = 0;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0;  // PE only
  uint32_t fileAlignment = 0;     // PE only
  uint32_t sizeOfImage = 0;       // TE: end of the last section
  uint32_t sizeOfHeaders = 0;     // TE: header plus section table
  uint32_t strippedSize = 0;      // TE only
  uint32_t sectionTableOffset = 0;
  std::vector<DataDirectory> directories;  // PE: as many as the header has; TE: relocations, debug
  std::vector<Section> sections;
  uint32_t relocationBlocks = 0;
  std::vector<Relocation> relocations;  // padding entries left out
  std::vector<Resource> resources;      // every leaf of the resource tree

  // PE directory index -> entry (TE indices 0 and 1 map to PE 5 and 6).
  DataDirectory Directory(uint32_t peIndex) const;
  // File offset of `size` bytes at `rva`, when they lie inside the file.
  std::optional<uint32_t> RvaToFileOffset(uint32_t rva, uint32_t size) const;
};

// Parses `data` as a PE or TE image. On failure returns false with a message.
bool ParseImage(Bytes data, Image& image, std::string& error);

// The resource a firmware image loader publishes as the image's HII package
// list: the first-level entry named "HII", then the first entry on each of the
// next two levels. Returns the resource leaf, or nothing.
std::optional<Resource> FindHiiResource(const Image& image);

const char* MachineName(uint16_t machine);
const char* RelocationTypeName(uint16_t type);

// Whole-file helpers for the tools.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);
bool WriteFile(const std::string& path, Bytes data, std::string& error);

}  // namespace pe
