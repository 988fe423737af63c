/*
 * Turns a parsed PE image into a TE image by replacing everything before the section table with a
 * 40-byte TE header and copying the rest of the file unchanged. ConvertPeToTe parses the input
 * with ParseImage and refuses what a TE header cannot express: too many sections, a wide
 * subsystem, directories other than base relocation and debug, or oversized headers. With
 * executeInPlace it also refuses sections that cannot run from the file. It then fills the header,
 * copies the tail, and moves the debug entries' file offsets back by the bytes removed. Finally it
 * parses its own output to confirm that sections, relocations and entry point survived.
 */
#include "tools/pe2te/TeConverter.h"

#include <cstring>

#include "uefi/pe/PeImage.h"

namespace pe {
namespace {

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

std::string Hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The array is indexed by PE data directory number, so index 5 reads "base relocation" and index 6
// reads "debug".
const char* DirectoryName(uint32_t index) {
  static const char* const kNames[] = {"export",
                                       "import",
                                       "resource",
                                       "exception",
                                       "security",
                                       "base relocation",
                                       "debug",
                                       "architecture",
                                       "global pointer",
                                       "TLS",
                                       "load configuration",
                                       "bound import",
                                       "import address table",
                                       "delay import",
                                       "CLR runtime",
                                       "reserved"};
  return index < 16 ? kNames[index] : "?";
}

// The directory's data must lie in a section: the stripped headers are gone.
bool DirectoryInSections(const Image& image, const DataDirectory& dir) {
  for (const Section& s : image.sections) {
    // Only the bytes the file holds for the section count, the same span RvaToFileOffset accepts,
    // so a directory that passes can later be located in the file.
    const uint32_t span = s.virtualSize == 0 ? s.sizeOfRawData : std::min(s.virtualSize, s.sizeOfRawData);
    if (dir.rva >= s.virtualAddress && uint64_t(dir.rva) + dir.size <= uint64_t(s.virtualAddress) + span) return true;
  }
  return false;
}

}  // namespace

bool ConvertPeToTe(Bytes pe, const TeOptions& options, std::vector<uint8_t>& out, std::string& error) {
  Image image;
  std::string why;
  if (!ParseImage(pe, image, why)) return Fail(error, "malformed image: " + why);
  if (image.isTe) return Fail(error, "the image is already a TE image");
  // The TE header stores NumberOfSections and Subsystem in one byte each.
  if (image.sections.size() > 0xff) return Fail(error, "more than 255 sections");
  if (image.subsystem > 0xff)
    return Fail(error, "subsystem " + std::to_string(image.subsystem) + " does not fit a TE header");
  for (uint32_t i = 0; i < image.directories.size(); ++i) {
    const DataDirectory& dir = image.directories[i];
    if (dir.size == 0) continue;
    // The TE header has just two directory slots, base relocation and debug, so any other
    // non-empty directory would be lost.
    if (i != EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC && i != EFI_IMAGE_DIRECTORY_ENTRY_DEBUG)
      return Fail(error,
                  std::string("the image has a ") + DirectoryName(i) + " directory, which a TE header cannot describe");
    if (!DirectoryInSections(image, dir))
      return Fail(error, std::string("the ") + DirectoryName(i) + " directory lies in the stripped headers");
  }
  // Everything before the section table is stripped. For example, a table at 0x178 gives
  // StrippedSize 0x178, and every later byte moves back by 0x178 - 40 = 0x150.
  const uint32_t stripped = image.sectionTableOffset;
  if (stripped > 0xffff) return Fail(error, "headers too large for StrippedSize (" + Hex(stripped) + ")");
  // Below 40 bytes, `shift` further down would wrap around as an unsigned value.
  if (stripped < sizeof(EFI_TE_IMAGE_HEADER)) return Fail(error, "headers smaller than a TE header");
  if (options.executeInPlace) {
    for (const Section& s : image.sections) {
      if (s.sizeOfRawData != 0 && s.pointerToRawData != s.virtualAddress)
        return Fail(error, "section " + s.name + " lies at file offset " + Hex(s.pointerToRawData) +
                               " but at address " + Hex(s.virtualAddress) +
                               ": it cannot execute in place (link with equal section and file alignment)");
      // The file data cannot supply a zero-filled tail, so such a section would not match its
      // loaded form when run in place.
      if (s.virtualSize > s.sizeOfRawData)
        return Fail(error, "section " + s.name + " needs " + Hex(s.virtualSize - s.sizeOfRawData) +
                               " zero-filled bytes past its file data: it cannot execute in place");
    }
  }

  EFI_TE_IMAGE_HEADER te{};
  te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  te.Machine = image.machine;
  te.NumberOfSections = uint8_t(image.sections.size());
  te.Subsystem = uint8_t(image.subsystem);
  te.StrippedSize = uint16_t(stripped);
  te.AddressOfEntryPoint = image.entryPoint;
  te.BaseOfCode = image.baseOfCode;
  te.ImageBase = image.imageBase;
  const DataDirectory reloc = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  const DataDirectory debug = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {reloc.rva, reloc.size};
  te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = {debug.rva, debug.size};

  // The output is the TE header followed by the input from the section table on, 40 + (size -
  // stripped) bytes.
  out.resize(sizeof te + (pe.size() - stripped));
  std::memcpy(out.data(), &te, sizeof te);
  std::memcpy(out.data() + sizeof te, pe.data() + stripped, pe.size() - stripped);

  // Debug directory entries carry a file offset besides the RVA; move it with
  // the data it points at.
  const uint32_t shift = stripped - sizeof te;
  if (debug.size != 0) {
    // The directory check above put the debug data inside a section's file bytes, so the optional
    // holds a value at or past the section table. Subtracting shift gives its position in `out`.
    const uint32_t at = *image.RvaToFileOffset(debug.rva, debug.size) - shift;
    for (uint32_t pos = 0; pos + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) <= debug.size;
         pos += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY entry;
      std::memcpy(&entry, out.data() + at + pos, sizeof entry);
      // Offsets that pointed into the stripped headers have no counterpart in the TE file and are
      // left as they were.
      if (entry.FileOffset >= stripped) entry.FileOffset -= shift;
      std::memcpy(out.data() + at + pos, &entry, sizeof entry);
    }
  }

  // The result must read back as the same image.
  Image check;
  if (!ParseImage(out, check, why)) return Fail(error, "conversion produced an unreadable TE image: " + why);
  // Only the counts and the entry point are compared, not the individual section or relocation
  // values.
  if (check.sections.size() != image.sections.size() || check.relocations.size() != image.relocations.size() ||
      check.entryPoint != image.entryPoint)
    return Fail(error, "conversion changed the image's sections or relocations");
  return true;
}

}  // namespace pe
