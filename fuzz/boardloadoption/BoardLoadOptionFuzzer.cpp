// Boot#### and SysPrep#### variables as the demo board reads them: the load
// option split, the device-path walk over its file path list, the file-node
// search and the prefix test used to recognise the board's own options.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/board/DevicePathTools.h"
#include "platform/board/LoadOption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Variables arrive in pool buffers: aligned copies, sized exactly.
  std::vector<uint64_t> storage((size + 7) / 8 + 1);
  std::memcpy(storage.data(), data, size);
  board::LoadOptionView view;
  if (!board::ParseLoadOption(storage.data(), size, &view)) return 0;
  const EFI_DEVICE_PATH_PROTOCOL* path = view.filePath;
  UINTN pathSize = board::DevicePathSize(path, view.filePathSize);
  if (const FILEPATH_DEVICE_PATH* file = board::FindFileNode(path, view.filePathSize)) {
    volatile CHAR16 first = file->PathName[0];
    (void)first;
  }
  board::IsPathPrefix(path, view.filePathSize, path, pathSize);
  // The rest of the path list as a second path (a prefix candidate).
  if (pathSize < view.filePathSize) {
    const auto* rest =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(path) + pathSize);
    board::IsPathPrefix(rest, view.filePathSize - pathSize, path, view.filePathSize);
  }
  return 0;
}
