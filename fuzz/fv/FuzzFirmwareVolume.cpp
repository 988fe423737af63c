// Feeds arbitrary bytes to the firmware-volume reader as a volume and as a
// section stream, and serves them through EFI_FIRMWARE_VOLUME2_PROTOCOL.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/fv/FirmwareVolume2Buffer.h"
#include "tests/unit/fv/TestBootServices.h"

namespace {

// Walks at most 64 files through GetNextFile and reads each one whole. For each file it then reads
// five section types at instances 0 to 2. Every buffer the protocol allocated is freed, so the
// pool check after the call sees only leaks.
void ReadThroughProtocol(TestBootServices& bs, const FirmwareVolume2Buffer& fv) {
  const EFI_FIRMWARE_VOLUME2_PROTOCOL* p = &fv.protocol;
  // The key starts zeroed, and GetNextFile moves it from file to file.
  UINT8 key[FirmwareVolume2Buffer::kKeySize] = {};
  for (int files = 0; files < 64; ++files) {
    EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
    EFI_GUID name;
    EFI_FV_FILE_ATTRIBUTES attributes;
    UINTN size;
    if (p->GetNextFile(p, key, &type, &name, &attributes, &size) != EFI_SUCCESS) break;
    UINT32 auth;
    VOID* buffer = nullptr;
    UINTN bufferSize = 0;
    if (p->ReadFile(p, &name, &buffer, &bufferSize, &type, &attributes, &auth) == EFI_SUCCESS) bs.Free(buffer);
    static constexpr EFI_SECTION_TYPE kTypes[] = {EFI_SECTION_ALL, EFI_SECTION_PE32, EFI_SECTION_USER_INTERFACE,
                                                  EFI_SECTION_FREEFORM_SUBTYPE_GUID, EFI_SECTION_RAW};
    for (EFI_SECTION_TYPE t : kTypes) {
      for (UINTN instance = 0; instance < 3; ++instance) {
        // A null buffer asks the protocol to allocate one. The reset is needed because the
        // previous pass left buffer pointing at the stack array small.
        buffer = nullptr;
        if (p->ReadSection(p, &name, t, instance, &buffer, &bufferSize, &auth) == EFI_SUCCESS) bs.Free(buffer);
        // The second read hands in a 7-byte caller buffer, which runs the path where the caller
        // supplies too small a buffer. Nothing is freed for it.
        UINT8 small[7];
        buffer = small;
        bufferSize = sizeof small;
        p->ReadSection(p, &name, t, instance, &buffer, &bufferSize, &auth);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FirmwareVolumeReader reader;
  // Only an accepted volume is walked. Each file's sections are walked until the first failure,
  // then the second raw section of that file is looked up.
  if (reader.Open(data, size) == EFI_SUCCESS) {
    UINTN cursor = 0;
    FvFileInfo file;
    while (reader.NextFile(&cursor, &file) == EFI_SUCCESS) {
      UINTN sc = 0;
      FvSectionInfo section;
      while (FirmwareVolumeReader::NextSection(file.data, file.dataSize, &sc, &section) == EFI_SUCCESS) {
      }
      FirmwareVolumeReader::FindSection(file, EFI_SECTION_RAW, 1, &section);
    }
  }
  FvSectionInfo section;
  // The whole input is also read as a bare section stream, looking for raw instance 2.
  FirmwareVolumeReader::FindSection(data, size, EFI_SECTION_RAW, 2, &section);

  TestBootServices bs;
  FirmwareVolume2Buffer fv;
  // The protocol is exercised only when Init accepts the bytes.
  if (fv.Init(bs.Table(), data, size) == EFI_SUCCESS) ReadThroughProtocol(bs, fv);
  if (bs.LiveAllocations() != 0) std::abort();  // every buffer handed out was freed above
  return 0;
}
