// pecheck: prints a PE or TE image's headers, sections, relocations and
// resources, and checks what the build expects of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tools/pecheck/PeParser.h"
#include "uefi/pe/PeImage.h"

namespace {

const char kUsage[] =
    "usage: pecheck IMAGE [options]\n"
    "Prints a PE32, PE32+ or TE image's headers, sections, base relocations and\n"
    "resources, and verifies every offset and size in them.\n"
    "  --expect-machine x64|ia32   the image's machine type\n"
    "  --expect-subsystem N        the image's subsystem (10 application, 11 boot-service driver)\n"
    "  --expect-relocs             the image has at least one base relocation block\n"
    "  --expect-resource TYPE      the image has a resource of that type (a name such as HII, or #N)\n"
    "  --expect-xip                every section's address equals its file offset once loaded\n"
    "                              in place (for TE images: file offset + StrippedSize - 40)\n"
    "  --quiet                     print only failures\n"
    "Exit status: 0 when the image is well formed and meets every expectation, 1 otherwise,\n"
    "2 on a usage error.\n";

// Returns 2 in both cases. With a null message the usage goes to stdout, and for --help main then
// returns 0 itself.
int Usage(const char* message) {
  if (message) std::fprintf(stderr, "pecheck: %s\n", message);
  std::fputs(kUsage, message ? stderr : stdout);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, expectMachine, expectResource;
  long expectSubsystem = -1;
  bool expectRelocs = false, expectXip = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value by advancing i. When none is left, the
    // program exits with 2, the usage-error status.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pecheck: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      Usage(nullptr);
      return 0;
    } else if (arg == "--expect-machine") {
      expectMachine = value("--expect-machine");
      if (expectMachine != "x64" && expectMachine != "ia32") return Usage("machine must be x64 or ia32");
    } else if (arg == "--expect-subsystem") {
      char* end = nullptr;
      const char* v = value("--expect-subsystem");
      // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0xb" and "11" both mean 11.
      expectSubsystem = std::strtol(v, &end, 0);
      // Rejects an empty value and trailing characters. Refusing negatives keeps -1 free as the
      // "not given" marker.
      if (*v == 0 || *end != 0 || expectSubsystem < 0 || expectSubsystem > 0xffff) return Usage("bad subsystem");
    } else if (arg == "--expect-relocs") {
      expectRelocs = true;
    } else if (arg == "--expect-resource") {
      expectResource = value("--expect-resource");
    } else if (arg == "--expect-xip") {
      expectXip = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage("more than one image given");
    }
  }
  if (path.empty()) return Usage("no image given");

  std::vector<uint8_t> data;
  std::string error;
  if (!pe::ReadFile(path, data, error)) {
    std::fprintf(stderr, "pecheck: %s\n", error.c_str());
    return 1;
  }
  pe::Image image;
  if (!pe::ParseImage(data, image, error)) {
    std::fprintf(stderr, "pecheck: %s: malformed image: %s\n", path.c_str(), error.c_str());
    return 1;
  }

  if (!quiet) {
    std::printf("%s: %s image, %zu bytes\n", path.c_str(), image.isTe ? "TE" : (image.isPe32Plus ? "PE32+" : "PE32"),
                data.size());
    std::printf("  machine      0x%04x (%s)\n", image.machine, pe::MachineName(image.machine));
    std::printf("  subsystem    %u\n", image.subsystem);
    std::printf("  entry point  0x%08x\n", image.entryPoint);
    std::printf("  image base   0x%llx\n", static_cast<unsigned long long>(image.imageBase));
    std::printf("  image size   0x%x\n", image.sizeOfImage);
    if (image.isTe)
      std::printf("  stripped     0x%x\n", image.strippedSize);
    else
      std::printf("  alignment    section 0x%x, file 0x%x\n", image.sectionAlignment, image.fileAlignment);
    std::printf("  sections     %zu\n", image.sections.size());
    std::printf("    %-8s %-10s %-10s %-10s %-10s %-10s\n", "name", "rva", "vsize", "rawptr", "rawsize", "fileoff");
    for (const pe::Section& s : image.sections)
      std::printf("    %-8s 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", s.name.c_str(), s.virtualAddress, s.virtualSize,
                  s.pointerToRawData, s.sizeOfRawData, s.fileOffset);
    // The map keeps relocation types in ascending numeric order, so the summary line lists each
    // type once, in that order, with its count.
    std::map<uint16_t, size_t> types;
    for (const pe::Relocation& r : image.relocations) ++types[r.type];
    std::printf("  relocations  %zu in %u block(s)", image.relocations.size(), image.relocationBlocks);
    for (auto [type, count] : types) std::printf(", %zu %s", count, pe::RelocationTypeName(type));
    std::printf("\n");
    std::printf("  resources    %zu\n", image.resources.size());
    for (const pe::Resource& r : image.resources)
      std::printf("    %s / %s / %s: rva 0x%08x, %u bytes\n", r.type.Text().c_str(), r.name.Text().c_str(),
                  r.language.Text().c_str(), r.dataRva, r.size);
    if (auto hii = pe::FindHiiResource(image))
      std::printf("  HII package list at rva 0x%08x, %u bytes\n", hii->dataRva, hii->size);
  }

  // Failures are counted instead of returned at once, so every unmet expectation is reported in
  // one run.
  int failures = 0;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "pecheck: %s: %s\n", path.c_str(), what.c_str());
    ++failures;
  };
  if (!expectMachine.empty()) {
    // Any machine other than the one named counts as a mismatch, and MachineName supplies its name
    // for the message.
    const uint16_t want = expectMachine == "x64" ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;
    if (image.machine != want)
      fail("machine is " + std::string(pe::MachineName(image.machine)) + ", expected " + expectMachine);
  }
  // -1 means no subsystem was asked for; accepted values run from 0 to 0xffff.
  if (expectSubsystem >= 0 && image.subsystem != expectSubsystem)
    fail("subsystem is " + std::to_string(image.subsystem) + ", expected " + std::to_string(expectSubsystem));
  if (expectRelocs && image.relocationBlocks == 0) fail("image has no base relocations");
  if (!expectResource.empty()) {
    bool found = false;
    // The comparison uses Text(), so a numeric type is matched by writing it as "#N" and a string
    // type by its printable form.
    for (const pe::Resource& r : image.resources) found = found || r.type.Text() == expectResource;
    if (!found) fail("image has no resource of type " + expectResource);
    if (expectResource == "HII") {
      // The loader hands out ImageBase + data RVA as an EFI_HII_PACKAGE_LIST_HEADER
      // (GUID, then the list's total length) and trusts that length.
      auto hii = pe::FindHiiResource(image);
      uint32_t listLength = 0;
      // The length field sits at offset 16, after the GUID. 24 bytes is the 20-byte header plus a
      // 4-byte end package, the smallest list.
      const auto offset = hii ? image.RvaToFileOffset(hii->dataRva, hii->size) : std::nullopt;
      // The length is read only when the resource maps into the file and holds at least 24 bytes,
      // so the copy stays inside `data`.
      if (offset && hii->size >= 24) std::memcpy(&listLength, data.data() + *offset + 16, 4);
      // A stated length under 24 cannot hold a list, and one larger than the resource would carry
      // the loader past the resource's data.
      if (!offset || hii->size < 24)
        fail("HII resource is too small for a package list");
      else if (listLength < 24 || listLength > hii->size)
        fail("HII package list length " + std::to_string(listLength) + " does not fit its resource of " +
             std::to_string(hii->size) + " bytes");
    }
  }
  if (expectXip) {
    // A TE image records section offsets in its shorter file, so shift adds back the stripped
    // bytes. With StrippedSize 0x178 the shift is 0x150, so a section at TE file offset 0x50 must
    // have RVA 0x1a0.
    const int64_t shift = image.isTe ? int64_t(image.strippedSize) - int64_t(sizeof(EFI_TE_IMAGE_HEADER)) : 0;
    for (const pe::Section& s : image.sections) {
      // A section fails if it needs memory past its raw data, because that memory has no file
      // bytes to run from.
      if (int64_t(s.fileOffset) + shift != int64_t(s.virtualAddress) || s.virtualSize > s.sizeOfRawData)
        fail("section " + s.name + " does not execute in place (rva and file offset differ, or it is zero-filled)");
    }
  }
  return failures == 0 ? 0 : 1;
}
