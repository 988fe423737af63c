// ffspack: packs sections, FFS files and firmware volumes, and lists volumes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/ffspack/FfsBuilder.h"

namespace {

// Printed to stderr with exit status 2 when no command is given, and to stdout with status 0 for
// the help commands in main.
constexpr const char* kUsage = R"(usage:
  ffspack section --type TYPE [--in FILE] [--guid SUBTYPE_GUID] [--text TEXT] [--build N] --out FILE
      TYPE: pe32 te raw freeform ui version pic dxe-depex pei-depex compat16 fv-image, or a number.
      pe32, te, raw, ...  the section data is the --in file
      freeform            EFI_SECTION_FREEFORM_SUBTYPE_GUID (0x18): --guid, then the --in file
      ui                  user-interface section: --text (UTF-8) as NUL-terminated UCS-2
      version             version section: --build N (default 0) and --text
  ffspack file --name GUID --type TYPE [--align N] [--fixed] [--no-checksum] --out FILE
               [--section SPEC]... [INPUT]...
      TYPE: raw freeform sec-core pei-core dxe-core peim driver combined-peim-driver application
            smm fv-image combined-smm-dxe smm-core pad, or a number.
      The inputs are section files (from "ffspack section"), each placed 4-byte aligned; for
      --type raw they are concatenated as they are. --section makes a section on the fly, in
      command-line order with the inputs: TYPE:FILE (pe32:x.efi, te:x.te, raw:x.bin ...),
      freeform:GUID:FILE, ui:TEXT, version:TEXT. --align: data alignment in the volume,
      1 8 16 128 512 1K 4K 32K 64K (and 128K..16M, which make the volume FFS3).
      Header and data checksums are set; the state is that of a finished file.
  ffspack fv --out FILE [--name GUID] [--block-size N] [--size N] [--erase-polarity 0|1] FFS_FILE...
      A firmware volume (FFS2; FFS3 when a file needs it) with the files in order, 8-byte
      aligned, pad files for aligned files, free space filled with the erase value (default 1:
      0xff). --name writes an extended header with the volume name. --block-size defaults to
      4096; --size (a multiple of the block size) defaults to the smallest that fits.
  ffspack list FILE
      Prints the volume header, its files and their sections (or, for an FFS file, the
      file and its sections).
  ffspack --help
Type names are case-insensitive. Numbers may be decimal, 0x-hex, or have a K or M suffix. Exit status: 0 success, 1 error, 2 usage.
)";

// main catches this type before other exceptions, so it alone gets exit status 2 and the hint to
// run --help; any other std::exception gives status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the whole file as raw bytes; an empty file gives an empty vector rather than an error, and
// only an open failure throws, naming the path.
ffspack::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  return ffspack::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing file; the flush result also catches write errors that the stream only
// reports when it pushes its buffer out.
void WriteFile(const std::string& path, const ffspack::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(path + ": cannot create");
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) throw std::runtime_error(path + ": write failed");
}

// Numbers may carry a K or M suffix, e.g. "4K" gives v 4 and suffix "K", so the result is 4 * 1024
// = 4096, and "0x2M" gives 2 * 1048576.
uint64_t ParseNumber(const std::string& option, const std::string& text) {
  // Demanding a leading digit rejects "-1" and "+5", which strtoull would otherwise accept,
  // wrapping negatives to huge values.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    throw UsageError(option + ": not a number: " + text);
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  std::string suffix(end);
  // Any other suffix, including trailing spaces or "KB", yields scale 0 and is rejected below.
  uint64_t scale = suffix == ""                     ? 1
                   : suffix == "K" || suffix == "k" ? 1024
                   : suffix == "M" || suffix == "m" ? 1 << 20
                                                    : 0;
  // errno catches out-of-range input to strtoull, and the division test rejects products that
  // would overflow 64 bits, e.g. a huge value with an M suffix.
  if (errno || !scale || v > UINT64_MAX / scale) throw UsageError(option + ": not a number: " + text);
  return v * scale;
}

// Turns ParseGuid's empty optional into a usage error that shows the expected 8-4-4-4-12 form.
EFI_GUID ParseGuidOption(const std::string& option, const std::string& text) {
  auto g = ffspack::ParseGuid(text);
  if (!g) throw UsageError(option + ": not a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx): " + text);
  return *g;
}

// Options of the form --name VALUE and bare flags; everything else is positional.
struct Args {
  // Single-valued options; Parse rejects giving one twice.
  std::map<std::string, std::string> values;
  // Positional arguments ("" as the option) and repeatable options, in command-line order.
  std::vector<std::pair<std::string, std::string>> ordered;
  // Bare flags as given; a repeated flag is simply stored again, and Flag only asks whether it is
  // present.
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  // True when a value option was given at all, so callers can apply their own defaults.
  bool Has(const std::string& k) const { return values.count(k) != 0; }
  // For required options: a missing one becomes a usage error naming the option.
  const std::string& Need(const std::string& k) const {
    auto it = values.find(k);
    if (it == values.end()) throw UsageError("missing " + k);
    return it->second;
  }
  // Linear search, which suits the handful of flags a command takes.
  bool Flag(const std::string& k) const { return std::find(flags.begin(), flags.end(), k) != flags.end(); }
};

// Each command passes the options it accepts; any other word starting with "--" is a usage error,
// so a positional argument cannot begin with "--".
Args Parse(int argc, char** argv, const std::vector<std::string>& valueOptions,
           const std::vector<std::string>& flagOptions, const std::vector<std::string>& repeatable = {}) {
  Args a;
  // Starts at 2 because argv[1] is the command name that main dispatched on.
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0) {
      // Repeatable options are matched first and keep their place among positional arguments in
      // ordered, which the file command needs to keep section order.
      if (std::find(repeatable.begin(), repeatable.end(), s) != repeatable.end()) {
        if (i + 1 >= argc) throw UsageError(s + " needs a value");
        // The next word is taken as the value even if it starts with "--".
        a.ordered.emplace_back(s, argv[++i]);
      } else if (std::find(flagOptions.begin(), flagOptions.end(), s) != flagOptions.end()) {
        a.flags.push_back(s);
      } else if (std::find(valueOptions.begin(), valueOptions.end(), s) != valueOptions.end()) {
        if (i + 1 >= argc) throw UsageError(s + " needs a value");
        if (a.values.count(s)) throw UsageError(s + " given twice");
        a.values[s] = argv[++i];
      } else {
        throw UsageError("unknown option " + s);
      }
    } else {
      // Positional arguments go to both lists: positional for commands that only count them,
      // ordered for the file command's interleaving with --section.
      a.positional.push_back(s);
      a.ordered.emplace_back("", s);
    }
  }
  return a;
}

// The section type decides which options are allowed; mixing in options of another kind is a usage
// error rather than silently ignored.
int Section(int argc, char** argv) {
  Args a = Parse(argc, argv, {"--type", "--in", "--guid", "--text", "--build", "--out"}, {});
  if (!a.positional.empty()) throw UsageError("unexpected argument " + a.positional[0]);
  auto type = ffspack::SectionTypeFromName(a.Need("--type"));
  if (!type) throw UsageError("--type: unknown section type " + a.Need("--type"));
  const std::string& out = a.Need("--out");
  ffspack::Bytes section;
  // UI and version sections take their data from --text, converted from UTF-8 to UCS-2; Utf8ToUcs2
  // throws for broken UTF-8 or characters outside the BMP.
  if (*type == EFI_SECTION_USER_INTERFACE) {
    if (a.Has("--in") || a.Has("--guid")) throw UsageError("a ui section takes --text only");
    section = ffspack::MakeUiSection(ffspack::Utf8ToUcs2(a.Need("--text")));
  } else if (*type == EFI_SECTION_VERSION) {
    if (a.Has("--in") || a.Has("--guid")) throw UsageError("a version section takes --text and --build only");
    // The build number defaults to 0 and is range-checked before being narrowed to the 16-bit
    // field, so 70000 is refused rather than truncated.
    uint64_t build = a.Has("--build") ? ParseNumber("--build", a.Need("--build")) : 0;
    if (build > 0xffff) throw UsageError("--build: above 65535");
    section = ffspack::MakeVersionSection(uint16_t(build), ffspack::Utf8ToUcs2(a.Need("--text")));
  } else {
    if (a.Has("--text") || a.Has("--build")) throw UsageError("--text and --build are for ui and version sections");
    ffspack::Bytes data = ReadFile(a.Need("--in"));
    if (*type == EFI_SECTION_FREEFORM_SUBTYPE_GUID) {
      section = ffspack::MakeFreeformSection(ParseGuidOption("--guid", a.Need("--guid")), data);
    } else {
      if (a.Has("--guid")) throw UsageError("--guid is for freeform sections");
      section = ffspack::MakeSection(*type, data);
    }
  }
  // The output is created only after the section was built, so a failing build leaves any existing
  // output file untouched.
  WriteFile(out, section);
  return 0;
}

// A section described on the command line: TYPE:FILE, freeform:GUID:FILE, ui:TEXT, version:TEXT.
ffspack::Bytes SectionFromSpec(const std::string& desc) {
  // The split is at the first colon only, so a ui text or version text after it may itself contain
  // colons, and so may a file path.
  size_t colon = desc.find(':');
  if (colon == std::string::npos) throw UsageError("--section " + desc + ": expected TYPE:FILE");
  std::string typeName = desc.substr(0, colon), rest = desc.substr(colon + 1);
  auto type = ffspack::SectionTypeFromName(typeName);
  if (!type) throw UsageError("--section " + desc + ": unknown section type " + typeName);
  if (*type == EFI_SECTION_USER_INTERFACE) return ffspack::MakeUiSection(ffspack::Utf8ToUcs2(rest));
  // Sections made on the command line always get build number 0; a different one needs a section
  // file from "ffspack section".
  if (*type == EFI_SECTION_VERSION) return ffspack::MakeVersionSection(0, ffspack::Utf8ToUcs2(rest));
  if (*type == EFI_SECTION_FREEFORM_SUBTYPE_GUID) {
    // The GUID has no colons, so the first colon of the rest ends it and the remainder, colons
    // included, is the file path.
    size_t second = rest.find(':');
    if (second == std::string::npos) throw UsageError("--section " + desc + ": expected freeform:GUID:FILE");
    return ffspack::MakeFreeformSection(ParseGuidOption("--section", rest.substr(0, second)),
                                        ReadFile(rest.substr(second + 1)));
  }
  return ffspack::MakeSection(*type, ReadFile(rest));
}

// Collects FileOptions from the command line, builds the inputs in command-line order, and writes
// one FFS file.
int File(int argc, char** argv) {
  Args a = Parse(argc, argv, {"--name", "--type", "--align", "--out"}, {"--fixed", "--no-checksum"}, {"--section"});
  ffspack::FileOptions o;
  o.name = ParseGuidOption("--name", a.Need("--name"));
  auto type = ffspack::FileTypeFromName(a.Need("--type"));
  // The "all files" filter type is refused even though the name table may know it.
  if (!type || *type == EFI_FV_FILETYPE_ALL) throw UsageError("--type: unknown file type " + a.Need("--type"));
  o.type = *type;
  if (a.Has("--align")) {
    uint64_t align = ParseNumber("--align", a.Need("--align"));
    // Only the 32-bit range is checked here; whether the value is an allowed alignment is left to
    // MakeFile.
    if (align > 0xffffffffu) throw UsageError("--align: too large");
    o.alignment = uint32_t(align);
  }
  o.fixed = a.Flag("--fixed");
  o.checksum = !a.Flag("--no-checksum");
  const std::string& out = a.Need("--out");
  std::vector<ffspack::Bytes> inputs;
  // Positional inputs are read as ready-made section files, while --section values are built on
  // the spot, each in its command-line position.
  for (const auto& [option, value] : a.ordered)
    inputs.push_back(option.empty() ? ReadFile(value) : SectionFromSpec(value));
  ffspack::Bytes file;
  // Raw and pad files hold bytes rather than sections, so the inputs are joined back to back
  // without the 4-byte section alignment.
  if (o.type == EFI_FV_FILETYPE_RAW || o.type == EFI_FV_FILETYPE_FFS_PAD) {
    ffspack::Bytes data;
    for (const auto& in : inputs) data.insert(data.end(), in.begin(), in.end());
    file = ffspack::MakeFileFromData(o, data);
  } else {
    // A file of any other type needs at least one section; a raw or pad file may be empty.
    if (inputs.empty()) throw UsageError("no sections given");
    file = ffspack::MakeFile(o, inputs);
  }
  WriteFile(out, file);
  return 0;
}

// Builds a firmware volume from the positional FFS files, in the order given.
int Volume(int argc, char** argv) {
  Args a = Parse(argc, argv, {"--out", "--name", "--block-size", "--size", "--erase-polarity"}, {});
  ffspack::VolumeOptions o;
  if (a.Has("--name")) o.name = ParseGuidOption("--name", a.Need("--name"));
  if (a.Has("--block-size")) {
    uint64_t b = ParseNumber("--block-size", a.Need("--block-size"));
    // A zero block size is refused here; --size is passed through unchecked and left to
    // MakeVolume.
    if (b == 0 || b > 0xffffffffu) throw UsageError("--block-size: out of range");
    o.blockSize = uint32_t(b);
  }
  if (a.Has("--size")) o.size = ParseNumber("--size", a.Need("--size"));
  if (a.Has("--erase-polarity")) {
    const std::string& p = a.Need("--erase-polarity");
    if (p != "0" && p != "1") throw UsageError("--erase-polarity: 0 or 1");
    o.erasePolarity = p == "1";
  }
  const std::string& out = a.Need("--out");
  std::vector<ffspack::Bytes> files;
  for (const std::string& p : a.positional) files.push_back(ReadFile(p));
  ffspack::Bytes fv;
  // Error messages that begin "file N" use N as a 1-based file position; this block swaps that
  // prefix for the input's path, e.g. "file 2: too large" becomes "b.ffs: too large", skipping the
  // ": " after the colon.
  try {
    fv = ffspack::MakeVolume(o, files);
  } catch (const std::runtime_error& e) {
    // Name the input the message is about when it counts files.
    std::string m = e.what();
    if (m.rfind("file ", 0) == 0) {
      size_t n = std::strtoul(m.c_str() + 5, nullptr, 10);
      // A number outside 1..count leaves the message as it is.
      if (n >= 1 && n <= a.positional.size())
        throw std::runtime_error(a.positional[n - 1] + ": " + m.substr(m.find(':') + 2));
    }
    // Rethrowing with throw; keeps the original exception object.
    throw;
  }
  WriteFile(out, fv);
  return 0;
}

// Takes exactly one path, a volume or a lone FFS file, and prints ListVolume's text to stdout.
int List(int argc, char** argv) {
  Args a = Parse(argc, argv, {}, {});
  if (a.positional.size() != 1) throw UsageError("list takes one volume or FFS file");
  ffspack::Bytes fv = ReadFile(a.positional[0]);
  try {
    std::cout << ffspack::ListVolume(fv);
  } catch (const std::runtime_error& e) {
    // Listing errors are prefixed with the input path.
    throw std::runtime_error(a.positional[0] + ": " + e.what());
  }
  return 0;
}

}  // namespace

// Exit status 0 on success, 1 for build or I/O errors, 2 for usage errors, as documented in
// kUsage.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  // Help goes to stdout with status 0, unlike the missing-command case above.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    if (command == "section") return Section(argc, argv);
    if (command == "file") return File(argc, argv);
    if (command == "fv") return Volume(argc, argv);
    if (command == "list") return List(argc, argv);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    std::cerr << "ffspack " << command << ": " << e.what() << "\n(ffspack --help for the usage)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ffspack " << command << ": error: " << e.what() << "\n";
    return 1;
  }
}
