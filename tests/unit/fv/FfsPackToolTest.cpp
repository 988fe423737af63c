// The ffspack command line: packs what the firmware build packs, and the
// result reads back through the volume protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/fv/FirmwareVolume2Buffer.h"
#include "tests/unit/fv/TestBootServices.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Same GUID as the `--name` of driver.ffs in the packing steps below, so ReadSection can look that
// file up.
constexpr EFI_GUID kDriver = {0x3c0ffee1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Same GUID as the freeform sub-type given on the command line. In memory Data1 to Data3 are
// little-endian, which is why ff.sec starts its GUID with 0x72, 0x2b, 0x61, 0xfe.
constexpr EFI_GUID kSetupImage = {0xfe612b72, 0x203c, 0x47b1, {0x85, 0x60, 0xa6, 0x6d, 0x94, 0x6e, 0xb3, 0x71}};

// Outcome of one ffspack run, as Ffspack collects it.
struct ToolRun {
  // Exit code of the tool, or -1 when the shell's wait status says it did not exit normally.
  int status;
  std::string out;  // stdout and stderr
};

// Each test runs the tool inside its own scratch directory, so relative file names in the
// arguments land there; TearDown deletes the directory and everything the tool wrote.
class FfsPackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart. Tests in one process reuse the same
    // name in turn, which works only because TearDown removes it each time.
    dir = fs::temp_directory_path() / ("ffspack-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool through the shell after a cd into the scratch directory. The arguments go in
  // unquoted, so the shell splits and expands them; the UI text case in
  // ReportsErrorsWithExitStatus relies on that. FFSPACK_PATH must be a string literal, since it is
  // joined to the neighbouring literals at compile time.
  ToolRun Ffspack(const std::string& args) {
    std::string log = (dir / "log.txt").string();
    // Both stdout and stderr go to log.txt, so `out` holds diagnostics as well as listings.
    std::string cmd = "cd '" + dir.string() + "' && '" FFSPACK_PATH "' " + args + " >'" + log + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    // On POSIX std::system returns a wait status, hence WIFEXITED and WEXITSTATUS rather than the
    // raw value.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
  }
  void Write(const std::string& name, const Bytes& b) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // Reads the whole file as bytes; a file that cannot be opened yields an empty vector, which then
  // fails the comparison.
  Bytes Read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir;
};

TEST_F(FfsPackTool, SectionBytesFollowTheFormat) {
  // UI section: 24-bit size 8, type 0x15, then "A" in UTF-16 with its NUL terminator (4 bytes). So
  // 4 + 4 = 8.
  ASSERT_EQ(Ffspack("section --type ui --text A --out ui.sec").status, 0);
  EXPECT_EQ(Read("ui.sec"), (Bytes{0x08, 0, 0, 0x15, 'A', 0, 0, 0}));
  // A one-byte payload, reused by the freeform and numeric-type sections.
  Write("one.bin", {0x99});
  ASSERT_EQ(
      Ffspack("section --type freeform --guid FE612B72-203c-47b1-8560-a66d946eb371 --in one.bin --out ff.sec").status,
      0);
  // Size 21 = 4-byte header + 16-byte sub-type GUID + 1 data byte, type 0x18. The GUID was given
  // in mixed case on the command line, so the tool's GUID parsing ignores case.
  EXPECT_EQ(Read("ff.sec"), (Bytes{21,   0,    0,    0x18, 0x72, 0x2b, 0x61, 0xfe, 0x3c, 0x20, 0xb1,
                                   0x47, 0x85, 0x60, 0xa6, 0x6d, 0x94, 0x6e, 0xb3, 0x71, 0x99}));
  // Version section with --build 0x102.
  ASSERT_EQ(Ffspack("section --type version --build 0x102 --text 1 --out v.sec").status, 0);
  // Size 10 = 4 header + 2 build number (0x102 little-endian as 02 01) + "1" in UTF-16 with NUL
  // (4).
  EXPECT_EQ(Read("v.sec"), (Bytes{10, 0, 0, 0x14, 0x02, 0x01, '1', 0, 0, 0}));
  // A numeric --type is taken as is: 0x19 with one byte gives size 5.
  ASSERT_EQ(Ffspack("section --type 0x19 --in one.bin --out raw.sec").status, 0);
  EXPECT_EQ(Read("raw.sec"), (Bytes{5, 0, 0, 0x19, 0x99}));
}

TEST_F(FfsPackTool, PackedDriverVolumeReadsBackThroughTheProtocolAndTheListing) {
  // The PE image is 1001 bytes, an odd size, so the next section needs padding. The listing shows
  // pe32 size 0x3ed (4 + 1001) and the next section at 0x3f0, the next multiple of 4.
  Bytes pe(1001), image(64), other(3), logo(40);
  for (size_t i = 0; i < pe.size(); ++i) pe[i] = uint8_t(i);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0x80 + i);
  Write("driver.efi", pe);
  Write("image.bin", image);
  Write("other.bin", other);
  Write("logo.bmp", logo);
  // Runs the same steps a firmware build takes: sections from inputs, two FFS files from sections,
  // then a 16 KiB volume from the files. The logo file asks for 4K alignment.
  const char* steps[] = {
      "section --type pe32 --in driver.efi --out pe.sec",
      "section --type freeform --guid 0badf00d-1111-2222-3333-444444444444 --in other.bin --out other.sec",
      "section --type freeform --guid fe612b72-203c-47b1-8560-a66d946eb371 --in image.bin --out image.sec",
      "section --type ui --text SetupBrowser --out ui.sec",
      "section --type raw --in logo.bmp --out logo.sec",
      "file --name 3c0ffee1-0001-4000-8000-000000000001 --type driver --out driver.ffs pe.sec other.sec image.sec "
      "ui.sec",
      "file --name 3c0ffee1-0002-4000-8000-000000000002 --type freeform --align 4K --out logo.ffs logo.sec",
      "fv --name 3c0ffee1-00ff-4000-8000-0000000000ff --block-size 0x1000 --size 16K --out board.fv driver.ffs "
      "logo.ffs",
  };
  // Steps depend on earlier outputs, so the first failure stops the test and prints the step and
  // the tool's output.
  for (const char* s : steps) {
    ToolRun r = Ffspack(s);
    ASSERT_EQ(r.status, 0) << s << "\n" << r.out;
  }
  Bytes fv = Read("board.fv");
  // The volume is exactly the --size asked for, 16K = 16384.
  ASSERT_EQ(fv.size(), 16384u);

  // Supplies the allocator that ReadSection uses when it is handed a null buffer.
  TestBootServices bs;
  FirmwareVolume2Buffer protocol;
  ASSERT_EQ(protocol.Init(bs.Table(), fv.data(), fv.size()), EFI_SUCCESS);
  // The fv step's --name makes the volume carry a name, which the reader exposes.
  ASSERT_NE(protocol.reader.VolumeName(), nullptr);
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth;
  // Instance 1 of the freeform sections is the setup image, sub-type GUID first.
  ASSERT_EQ(protocol.ReadSection(&kDriver, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1, &buffer, &size, &auth), EFI_SUCCESS);
  // The returned data keeps the 16-byte sub-type GUID in front of the payload: 16 + 64 = 80 bytes.
  ASSERT_EQ(size, 16 + image.size());
  EXPECT_EQ(std::memcmp(buffer, &kSetupImage, 16), 0);
  EXPECT_EQ(std::memcmp(static_cast<UINT8*>(buffer) + 16, image.data(), image.size()), 0);
  // The buffer was allocated through the boot services table. It is reset to null so the next call
  // allocates again rather than treating the old pointer as a caller buffer.
  bs.Free(buffer);
  buffer = nullptr;
  // Instance 0 of the PE32 sections is the one section of that type, returned without its header.
  ASSERT_EQ(protocol.ReadSection(&kDriver, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), pe);
  bs.Free(buffer);

  // The listing of the packed volume is checked only for fragments in order, not as a whole.
  ToolRun list = Ffspack("list board.fv");
  ASSERT_EQ(list.status, 0) << list.out;
  // Offsets follow from the alignment rule. other.sec is 4 + 16 + 3 = 0x17 bytes at 0x3f0, so
  // image.sec starts at 0x408 and is 4 + 16 + 64 = 0x54 long. That puts ui at 0x45c, with size 4 +
  // 13 * 2 = 0x1e. The logo file header at 0xfe8 plus its 24 bytes lands the data on 0x1000, with
  // a pad file in front.
  const char* expected[] = {
      "volume size=0x4000 ffs2 erase-polarity=1",
      "name=3c0ffee1-00ff-4000-8000-0000000000ff",
      "file 3c0ffee1-0001-4000-8000-000000000001 type=driver",
      "  section type=pe32 offset=0x0 size=0x3ed\n",
      "  section type=freeform offset=0x3f0 size=0x17 subtype=0badf00d-1111-2222-3333-444444444444\n",
      "subtype=fe612b72-203c-47b1-8560-a66d946eb371\n",
      "  section type=ui offset=0x45c size=0x1e text=\"SetupBrowser\"\n",
      "type=pad",
      "file 3c0ffee1-0002-4000-8000-000000000002 type=freeform offset=0xfe8",
      "  section type=raw offset=0x0 size=0x2c\n",
  };
  // Each fragment is searched from where the previous one was found, so the check fails if the
  // order differs as well as if a fragment is absent.
  size_t at = 0;
  for (const char* e : expected) {
    size_t found = list.out.find(e, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\n" << list.out;
    at = found;
  }
  // A lone FFS file lists with offsets of its own.
  ToolRun file = Ffspack("list logo.ffs");
  ASSERT_EQ(file.status, 0) << file.out;
  EXPECT_EQ(file.out,
            "file 3c0ffee1-0002-4000-8000-000000000002 type=freeform offset=0x0 size=0x44 attributes=0x68\n"
            "  section type=raw offset=0x0 size=0x2c\n");
}

TEST_F(FfsPackTool, SectionsGivenOnTheFileCommandLineMatchSectionFiles) {
  // A 33-byte TE image, an odd size, so the following section needs alignment padding in both
  // builds.
  Write("module.te", Bytes(33, 0x7e));
  Write("image.bin", Bytes(5, 0x11));
  // The first four steps build a.ffs from separate section files. The last builds b.ffs in one
  // command from `--section TYPE:INPUT`, a plain section file and `--section ui:TEXT`, with the
  // type names in other cases.
  const char* separate[] = {
      "section --type te --in module.te --out te.sec",
      "section --type freeform --guid fe612b72-203c-47b1-8560-a66d946eb371 --in image.bin --out ff.sec",
      "section --type ui --text Sio --out ui.sec",
      "file --name 5b1d6c5e-41a3-4f0e-9c27-8e4b7d2a9f13 --type peim --out a.ffs te.sec ff.sec ui.sec",
      // The same file in one command, sections in command-line order, type names in any case.
      ("file --name 5b1d6c5e-41a3-4f0e-9c27-8e4b7d2a9f13 --type PEIM --out b.ffs --section TE:module.te ff.sec "
       "--section ui:Sio"),
  };
  for (const char* s : separate) {
    ToolRun r = Ffspack(s);
    ASSERT_EQ(r.status, 0) << s << "\n" << r.out;
  }
  // Byte-for-byte identical output means inline sections are ordered and padded exactly like
  // section files.
  EXPECT_EQ(Read("a.ffs"), Read("b.ffs"));
  // The type byte in the FFS header holds the PEIM file type.
  EXPECT_EQ(Read("a.ffs")[offsetof(EFI_FFS_FILE_HEADER, Type)], EFI_FV_FILETYPE_PEIM);
  // An unknown type inside --section is a usage error (status 2), like the other argument errors
  // below.
  EXPECT_EQ(
      Ffspack("file --name 5b1d6c5e-41a3-4f0e-9c27-8e4b7d2a9f13 --type peim --out c.ffs --section bogus:x").status, 2);
}

TEST_F(FfsPackTool, ReportsErrorsWithExitStatus) {
  Write("one.bin", {1});
  Write("bad.ffs", {1, 2, 3});
  ASSERT_EQ(Ffspack("section --type raw --in one.bin --out ok.sec").status, 0);
  // A small valid FFS file (one raw section of one byte), reused as input by the fv cases.
  ASSERT_EQ(Ffspack("file --name 3c0ffee1-0002-4000-8000-000000000002 --type freeform --out big.ffs ok.sec").status, 0);
  // Expected exit status and a substring of the output. Argument errors give 2, unreadable or
  // unfit input gives 1.
  struct Case {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"", 2, "usage"},
      {"frobnicate", 2, "unknown command"},
      {"section --type nosuch --in one.bin --out x", 2, "unknown section type"},
      {"section --type freeform --in one.bin --out x", 2, "missing --guid"},
      {"section --type freeform --guid 1234 --in one.bin --out x", 2, "not a GUID"},
      {"section --type raw --in missing.bin --out x", 1, "missing.bin: cannot open"},
      {"section --type ui --text \"$(printf '\\360\\237\\230\\200')\" --out x", 1, "Basic Multilingual Plane"},
      {"file --name 3c0ffee1-0002-4000-8000-000000000002 --type driver --align 24 --out x ok.sec", 1,
       "unsupported file alignment 24"},
      {"file --type driver --out x ok.sec", 2, "missing --name"},
      {"fv --out x bad.ffs", 1, "bad.ffs: shorter than an FFS file header"},
      {"fv --size 4096 --block-size 4096 --out x big.ffs big.ffs big.ffs", 0, ""},
      {"fv --size 100 --block-size 64 --out x big.ffs", 1, "not a multiple of the block size"},
      {"fv --size 64 --block-size 64 --out x big.ffs", 1, "the files need"},
      {"list one.bin", 1, "one.bin: neither a firmware volume nor an FFS file"},
  };
  // The trace names the failing arguments, since all cases share the same checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Ffspack(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    // An empty message is found at position 0 of any output, so the case that expects success
    // checks only the status.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // --help succeeds and prints the usage of the fv command.
  ToolRun help = Ffspack("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ffspack fv --out FILE"), std::string::npos);
}

}  // namespace
