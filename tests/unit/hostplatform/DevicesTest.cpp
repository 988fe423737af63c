// Devices of the host platform: firmware volumes, host-folder file systems,
// block devices, USB I/O, status codes, I/O ports and graphics.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "platform/host/Devices.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Images.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/PortIo.h"
#include "platform/host/Protocols.h"
#include "platform/host/SetupError.h"
#include "tests/TempFolder.h"
#include "tools/ffspack/FfsBuilder.h"
#include "uefi/protocol/FirmwareVolume2.h"

namespace {

using host::HostPlatform;
namespace fs = std::filesystem;

// Each test gets a new platform and its own temporary folder; dir is read from temp, so temp must
// be declared before dir.
struct DevicesTest : ::testing::Test {
  HostPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  testsupport::TempFolder temp{"hostfs"};
  fs::path dir = temp.Path();

  // Every test starts with EFI/Boot/note.txt holding the five bytes "hello", which the file system
  // test opens and measures.
  void SetUp() override {
    fs::create_directories(dir / "EFI" / "Boot");
    std::ofstream(dir / "EFI" / "Boot" / "note.txt") << "hello";
  }
};

// The two GUIDs differ only in their last byte; one names the driver file inside the volume, the
// other the volume itself, and both reappear in the device path built below.
constexpr EFI_GUID kDriverFile = {0x5f0b1e55, 0x7d1a, 0x4c3b, {0x9a, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr EFI_GUID kVolumeName = {0x5f0b1e55, 0x7d1a, 0x4c3b, {0x9a, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07}};

TEST_F(DevicesTest, DriverLoadedFromAFirmwareVolumeReadsItsOwnSection) {
  std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  // The file carries a raw section with the payload and a UI section; the driver reads only the
  // raw one back.
  auto file = ffspack::MakeFile({.name = kDriverFile, .type = EFI_FV_FILETYPE_DRIVER},
                                {ffspack::MakeSection(EFI_SECTION_RAW, payload), ffspack::MakeUiSection(u"Drv")});
  // fvHandle is kept to check that the loaded image reports this volume as its device.
  EFI_HANDLE fvHandle = platform.Hardware().AddFirmwareVolume(ffspack::MakeVolume({.name = kVolumeName}, {file}));
  ASSERT_NE(fvHandle, nullptr);

  std::vector<uint8_t> seen;
  // fileGuid ties this registration to the FFS file, so loading the volume and file path below
  // runs this entry.
  platform.Images().Register(
      {.name = "drv",
       .entry =
           [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
             EFI_LOADED_IMAGE_PROTOCOL* li;
             st->BootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID**)&li);
             EFI_FIRMWARE_VOLUME2_PROTOCOL* fv;
             EFI_STATUS s =
                 st->BootServices->HandleProtocol(li->DeviceHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, (VOID**)&fv);
             // A failure status goes back through StartImage, which then does not return
             // EFI_SUCCESS.
             if (s) return s;
             // FilePath holds the file node appended after the volume node at the load call, so
             // its FvFileName is kDriverFile.
             auto* node = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(li->FilePath);
             VOID* buffer = nullptr;
             UINTN size = 0;
             UINT32 auth;
             // With buffer null and size 0, ReadSection allocates the buffer itself; the FreePool
             // below is what keeps the leak report empty.
             s = fv->ReadSection(fv, &node->FvFileName, EFI_SECTION_RAW, 0, &buffer, &size, &auth);
             if (s) return s;
             seen.assign((uint8_t*)buffer, (uint8_t*)buffer + size);
             st->BootServices->FreePool(buffer);
             return EFI_SUCCESS;
           },
       .fileGuid = kDriverFile,
       .driver = true});
  // The path is the volume node followed by the file node, with no parent nodes before them.
  auto path = host::Append(host::Append({}, host::FvVolNode(kVolumeName)), host::FvFileNode(kDriverFile));
  EFI_HANDLE image;
  ASSERT_EQ(
      bs->LoadImage(FALSE, platform.FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL*)path.data(), nullptr, 0, &image),
      EFI_SUCCESS);
  EXPECT_EQ(platform.Images().LoadedImage(image)->DeviceHandle, fvHandle);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(seen, payload);
  // An empty report means every pool block allocated during the test was freed.
  EXPECT_EQ(platform.Pool().LeakReport(), "");
}

TEST_F(DevicesTest, FileSystemOverAHostFolderReadsWritesCreatesAndLists) {
  EFI_HANDLE h = platform.Hardware().AddFileSystem({.folder = dir.string()});
  ASSERT_NE(h, nullptr);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs;
  ASSERT_EQ(bs->HandleProtocol(h, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (VOID**)&sfs), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* root;
  ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);

  // Names resolve without regard to case; reading stops at the end of file.
  EFI_FILE_PROTOCOL* note;
  // The path differs in case from the names on disk and still opens.
  ASSERT_EQ(root->Open(root, &note, u"\\efi\\BOOT\\NOTE.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char buf[16] = {};
  UINTN size = sizeof buf;
  ASSERT_EQ(note->Read(note, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(std::string(buf, size), "hello");
  size = sizeof buf;
  // The second read starts at the end of the five bytes and returns success with size 0.
  EXPECT_EQ(note->Read(note, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(note->Write(note, &size, buf), EFI_ACCESS_DENIED);  // opened read-only
  UINTN infoSize = 0;
  // A zero size with no buffer makes GetInfo report the needed size in infoSize, which then sizes
  // the buffer for the second call.
  EXPECT_EQ(note->GetInfo(note, &EFI_FILE_INFO_ID, &infoSize, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> info(infoSize);
  ASSERT_EQ(note->GetInfo(note, &EFI_FILE_INFO_ID, &infoSize, info.data()), EFI_SUCCESS);
  auto* fi = reinterpret_cast<EFI_FILE_INFO*>(info.data());
  EXPECT_EQ(fi->FileSize, 5u);
  // The name comes back as stored on disk, not in the upper case used to open it.
  EXPECT_EQ(std::u16string(fi->FileName), u"note.txt");
  note->Close(note);

  // Create a file in a new folder, write it, and find it by listing.
  EFI_FILE_PROTOCOL *sub, *created;
  // EFI_FILE_DIRECTORY together with CREATE makes a new folder, which later appears on disk as
  // Backup.
  ASSERT_EQ(root->Open(root, &sub, u"Backup", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                       EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  ASSERT_EQ(
      sub->Open(sub, &created, u"settings.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
      EFI_SUCCESS);
  char data[] = "abc";
  size = 3;
  ASSERT_EQ(created->Write(created, &size, data), EFI_SUCCESS);
  created->Close(created);
  // The write reaches the host folder, so the data can be checked with an ifstream after Close.
  std::ifstream back(dir / "Backup" / "settings.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "abc");
  std::vector<std::u16string> names;
  for (;;) {
    // Each directory read fills one EFI_FILE_INFO; alignas(8) suits its 64-bit fields, 256 bytes
    // hold a short name, and a size of 0 ends the listing.
    alignas(8) uint8_t entry[256];
    size = sizeof entry;
    ASSERT_EQ(sub->Read(sub, &size, entry), EFI_SUCCESS);
    if (size == 0) break;
    names.push_back(reinterpret_cast<EFI_FILE_INFO*>(entry)->FileName);
  }
  // Only the created file is listed, with no entries for the folder itself or its parent.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"settings.bin"}));
  EFI_FILE_PROTOCOL* missing;
  EXPECT_EQ(root->Open(root, &missing, u"\\nope\\x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // ".." from the root cannot leave the host folder.
  EXPECT_EQ(root->Open(root, &missing, u"..", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  sub->Close(sub);
  root->Close(root);
  // The count reaches zero only because note, created, sub and root were all closed.
  EXPECT_EQ(platform.Hardware().OpenFileCount(), 0u);

  // A closed handle is not a file any more.
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  // root was already closed; closing it again fails and, under kRecord, leaves exactly one
  // recorded violation.
  EXPECT_EQ(root->Close(root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Violations().size(), 1u);

  // A read-only volume refuses writes.
  EFI_HANDLE ro = platform.Hardware().AddFileSystem({.folder = (dir / "EFI").string(), .readOnly = true});
  bs->HandleProtocol(ro, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (VOID**)&sfs);
  sfs->OpenVolume(sfs, &root);
  EXPECT_EQ(root->Open(root, &created, u"x", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_WRITE_PROTECTED);
  root->Close(root);
}

TEST_F(DevicesTest, LoadImageFromAFileRunsTheImageWhoseBytesItHolds) {
  // diag.efi holds the same six bytes as the registered buffer below, while junk.efi matches no
  // registered image.
  std::ofstream(dir / "EFI" / "diag.efi", std::ios::binary) << "MZdiag";
  std::ofstream(dir / "EFI" / "junk.efi", std::ios::binary) << "not an image";
  int started = 0;
  // With .buffer set, LoadImage runs this entry for a file that holds exactly these bytes.
  platform.Images().Register({.name = "diag",
                              .entry =
                                  [&](EFI_HANDLE, EFI_SYSTEM_TABLE*) {
                                    ++started;
                                    return EFI_SUCCESS;
                                  },
                              .buffer = {'M', 'Z', 'd', 'i', 'a', 'g'}});
  EFI_HANDLE fsHandle = platform.Hardware().AddFileSystem({.folder = dir.string()});
  // Each path is the file system's own device path followed by one file node.
  auto pathTo = [&](std::u16string_view file) {
    return host::Append(platform.Hardware().DevicePathOf(fsHandle), host::FilePathNode(file));
  };
  struct Case {
    std::u16string file;
    EFI_STATUS expected;
  } cases[] = {{u"\\EFI\\DIAG.EFI", EFI_SUCCESS}, {u"\\EFI\\junk.efi", EFI_LOAD_ERROR}, {u"\\none.efi", EFI_NOT_FOUND}};
  for (auto& c : cases) {
    auto path = pathTo(c.file);
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL*)path.data(), nullptr, 0,
                            &image),
              c.expected);
    // Only a successful load sets image, so only the diag case is started.
    if (image) {
      EXPECT_EQ(platform.Images().LoadedImage(image)->DeviceHandle, fsHandle);
      EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(started, 1);
  // LoadImage leaves no file open, including in the failing cases.
  EXPECT_EQ(platform.Hardware().OpenFileCount(), 0u);
}

// Set-up mistakes stop the test at the call that made them, with the cause.
TEST_F(DevicesTest, BadSetUpIsRefusedWithItsCause) {
  // The 700 bytes serve both as a file where a folder is expected and as an image that is not a
  // whole number of 512-byte blocks.
  std::ofstream(dir / "disk.img") << std::string(700, 'x');
  std::ofstream(dir / "empty.img");
  // Mode 0 makes the folder unreadable to a non-root user; the last line of the test sets 0700
  // again.
  fs::create_directories(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  std::vector<uint8_t> sataPath = host::Append(host::PciRootPath(), host::SataNode(7));
  // Dropping the last four bytes removes the device path's end node.
  std::vector<uint8_t> noEnd(sataPath.begin(), sataPath.end() - 4);
  host::Devices& hw = platform.Hardware();
  // These calls succeed and set up the conflicts below: sataPath is now used by a block device,
  // and "tool" is registered with its file name.
  hw.AddBlockDevice({.bytes = std::vector<uint8_t>(512), .devicePath = sataPath});
  hw.AddFileSystem({.folder = dir.string()});
  platform.Images().Register({.name = "tool",
                              .entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; },
                              .fileName = u"\\EFI\\Tool.efi"});
  auto entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; };

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string cause;        // part of the message
    bool privileged = false;  // root reads every folder: the case cannot fail then
  } cases[] = {
      {"missing folder", [&] { hw.AddFileSystem({.folder = (dir / "nowhere").string()}); },
       "AddFileSystem: the folder '" + (dir / "nowhere").string() + "' does not exist"},
      {"a file, not a folder", [&] { hw.AddFileSystem({.folder = (dir / "disk.img").string()}); }, "is not a folder"},
      {"unreadable folder", [&] { hw.AddFileSystem({.folder = (dir / "locked").string()}); }, "is not readable", true},
      {"missing image file", [&] { hw.AddBlockDevice({.imageFile = (dir / "none.img").string()}); },
       "AddBlockDevice: cannot read the image file"},
      {"empty image file", [&] { hw.AddBlockDevice({.imageFile = (dir / "empty.img").string()}); }, "is empty"},
      {"partial block", [&] { hw.AddBlockDevice({.imageFile = (dir / "disk.img").string()}); },
       "700 bytes are not a whole number of 512-byte blocks"},
      {"path of another device", [&] { hw.AddUsbDevice({.devicePath = sataPath}); }, "AddUsbDevice: the device path"},
      {"path without an end node",
       [&] { hw.AddBlockDevice({.bytes = std::vector<uint8_t>(512), .devicePath = noEnd}); }, "is malformed"},
      {"no firmware volume", [&] { hw.AddFirmwareVolume(std::vector<uint8_t>(4096, 0xFF)); },
       "AddFirmwareVolume: the 4096-byte image is not a firmware volume"},
      {"image name taken", [&] { platform.Images().Register({.name = "tool", .entry = entry}); },
       "another image has this name"},
      {"image file name taken",
       [&] { platform.Images().Register({.name = "other", .entry = entry, .fileName = u"\\EFI\\Tool.efi"}); },
       "same file name"},
      {"image without entry", [&] { platform.Images().Register({.name = "none"}); }, "no entry function"},
  };
  for (auto& c : cases) {
    // Root bypasses file permissions, so the locked-folder case would not throw and is skipped.
    if (c.privileged && ::geteuid() == 0) continue;
    // A case that throws nothing keeps this text, which fails the find and shows up in the failure
    // message.
    std::string message = "(nothing thrown)";
    try {
      c.call();
    } catch (const host::SetupError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.cause), std::string::npos) << c.what << ": " << message;
  }
  // Set-up mistakes are thrown as SetupError, not recorded as violations.
  EXPECT_EQ(platform.Violations().size(), 0u);
  ::chmod((dir / "locked").c_str(), 0700);
}

TEST_F(DevicesTest, BlockDeviceChecksMediaAndBounds) {
  // Four 512-byte blocks give LastBlock 3, and the marker at byte 512 is the first byte of block
  // 1.
  std::vector<uint8_t> disk(4 * 512);
  disk[512] = 0x55;
  EFI_HANDLE h = platform.Hardware().AddBlockDevice({.bytes = disk});
  EFI_BLOCK_IO_PROTOCOL* bio;
  EFI_DISK_IO_PROTOCOL* dio;
  ASSERT_EQ(bs->HandleProtocol(h, &EFI_BLOCK_IO_PROTOCOL_GUID, (VOID**)&bio), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(h, &EFI_DISK_IO_PROTOCOL_GUID, (VOID**)&dio), EFI_SUCCESS);
  EXPECT_EQ(bio->Media->LastBlock, 3u);
  uint8_t block[1024];
  // Media 2 does not match the device, so its case gets EFI_MEDIA_CHANGED; 1024 bytes from LBA 3
  // and any read at LBA 5 run past block 3, and 100 bytes is not a whole block.
  struct Case {
    UINT32 media;
    EFI_LBA lba;
    UINTN size;
    EFI_STATUS expected;
  } cases[] = {{1, 1, 512, EFI_SUCCESS},       {1, 3, 1024, EFI_INVALID_PARAMETER}, {1, 0, 100, EFI_BAD_BUFFER_SIZE},
               {2, 0, 512, EFI_MEDIA_CHANGED}, {1, 2, 1024, EFI_SUCCESS},           {1, 5, 512, EFI_INVALID_PARAMETER}};
  for (auto& c : cases) EXPECT_EQ(bio->ReadBlocks(bio, c.media, c.lba, c.size, block), c.expected) << c.lba;
  uint8_t byte = 0;
  ASSERT_EQ(dio->ReadDisk(dio, 1, 512, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x55);
  // Disk I/O works in bytes: offset 2047 plus 2 bytes reaches 2049, one past the end of the
  // 2048-byte disk.
  EXPECT_EQ(dio->ReadDisk(dio, 1, 2047, 2, block), EFI_INVALID_PARAMETER);
  byte = 0xAA;
  ASSERT_EQ(dio->WriteDisk(dio, 1, 7, 1, &byte), EFI_SUCCESS);
  // Medium exposes the device's backing bytes, so the write is visible at offset 7.
  EXPECT_EQ((*platform.Hardware().Medium(h))[7], 0xAA);
}

TEST_F(DevicesTest, UsbDeviceDescriptorsAndStrings) {
  // An empty description gives a default device, whose product string is checked below.
  EFI_HANDLE h = platform.Hardware().AddUsbDevice({});
  EFI_USB_IO_PROTOCOL* usb;
  ASSERT_EQ(bs->HandleProtocol(h, &EFI_USB_IO_PROTOCOL_GUID, (VOID**)&usb), EFI_SUCCESS);
  EFI_USB_DEVICE_DESCRIPTOR dev;
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &dev), EFI_SUCCESS);
  CHAR16* product;
  // The string is pool memory owned by the caller, hence the FreePool after the check.
  ASSERT_EQ(usb->UsbGetStringDescriptor(usb, 0x0409, dev.StrProduct, &product), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(product), u"Host Flash Disk");
  bs->FreePool(product);
  // The default device answers language 0x0409 but not 0x0407.
  EXPECT_EQ(usb->UsbGetStringDescriptor(usb, 0x0407, dev.StrProduct, &product), EFI_NOT_FOUND);
  EFI_USB_ENDPOINT_DESCRIPTOR ep;
  EXPECT_EQ(usb->UsbGetEndpointDescriptor(usb, 1, &ep), EFI_SUCCESS);
  // Endpoint index 1 exists on the default device and index 2 does not.
  EXPECT_EQ(usb->UsbGetEndpointDescriptor(usb, 2, &ep), EFI_NOT_FOUND);
  // Unplugging takes the handle away.
  EXPECT_EQ(platform.Hardware().Remove(h), EFI_SUCCESS);
  // Remove deletes the handle itself from the protocol database.
  EXPECT_FALSE(platform.Protocols().IsHandle(h));
}

TEST_F(DevicesTest, StatusCodesAndPortsAreRecorded) {
  EFI_STATUS_CODE_PROTOCOL* sc;
  ASSERT_EQ(bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, (VOID**)&sc), EFI_SUCCESS);
  // The call is recorded in StatusCodes together with its type.
  sc->ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT, 0, nullptr,
                       nullptr);
  ASSERT_EQ(platform.Hardware().StatusCodes().size(), 1u);
  EXPECT_EQ(platform.Hardware().StatusCodes()[0].type, EFI_PROGRESS_CODE);

  auto& ports = platform.Ports();
  // The index written here has its top bit set, yet the data written to 0x71 next shows up at
  // Cmos(0x40).
  HostPortWrite8(0x70, 0x80 | 0x40);  // NMI mask bit is not part of the index
  HostPortWrite8(0x71, 0x12);
  // Ports 0x72 and 0x73 form a second index and data pair that stores into ExtendedCmos.
  HostPortWrite8(0x72, 0x05);
  HostPortWrite8(0x73, 0x34);
  EXPECT_EQ(ports.Cmos(0x40), 0x12);
  EXPECT_EQ(ports.ExtendedCmos(0x05), 0x34);
  HostPortWrite8(0x70, 0x40);
  // Selecting 0x40 without the top bit reads back the value stored through the masked index.
  EXPECT_EQ(HostPortRead8(0x71), 0x12);
  int smis = 0;
  // The callback receives the command byte written to 0xB2; its second argument is not used here.
  ports.onSoftwareSmi = [&](uint8_t command, uint8_t) { smis += command == 0x0D; };
  HostPortWrite8(0xB2, 0x0D);
  EXPECT_EQ(ports.SoftwareSmis(), std::vector<uint8_t>{0x0D});
  EXPECT_EQ(smis, 1);
  // Port 0x2F, which nothing above wrote, reads as 0xFF.
  EXPECT_EQ(HostPortRead8(0x2F), 0xFF);
}

TEST_F(DevicesTest, GraphicsBltOperationsCheckBoundsAndSaveAsPng) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop;
  ASSERT_EQ(bs->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, (VOID**)&gop), EFI_SUCCESS);
  // Mode 0 is 800 pixels wide; the bounds checks below show a height of 600.
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 800u);
  // Blt pixels are ordered blue, green, red, reserved, so this pixel is pure red and blue below is
  // pure blue.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red{0, 0, 255, 0};
  ASSERT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 10, 10, 4, 4, 0), EFI_SUCCESS);
  // Copies the red square at (10,10) to (13,13) onto (20,20) to (23,23).
  ASSERT_EQ(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 10, 10, 20, 20, 4, 4, 0), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL read[2 * 3];
  // read is 2 columns by 3 rows taken from (22,22), so its index is row * 2 + column.
  ASSERT_EQ(gop->Blt(gop, read, EfiBltVideoToBltBuffer, 22, 22, 0, 0, 2, 3, 0), EFI_SUCCESS);
  EXPECT_EQ(read[3].Red, 255);  // (23,23)
  EXPECT_EQ(read[5].Red, 0);    // (23,24) is below the copied square
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL blue[2] = {{255, 0, 0, 0}, {255, 0, 0, 0}};
  // Columns 798 and 799 on row 599 are the last two pixels of the 800 by 600 screen, so this write
  // fits exactly.
  ASSERT_EQ(gop->Blt(gop, blue, EfiBltBufferToVideo, 0, 0, 798, 599, 2, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(platform.Graphics().Pixel(799, 599).Blue, 255);
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  // Starting at column 799, a width of 2 needs column 800 and is refused; the next call shows a
  // zero width is refused even for a fill.
  EXPECT_EQ(gop->Blt(gop, blue, EfiBltBufferToVideo, 0, 0, 799, 599, 2, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0), EFI_INVALID_PARAMETER);
  auto png = platform.Graphics().EncodePng();
  ASSERT_GT(png.size(), 8u);
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
}

}  // namespace
