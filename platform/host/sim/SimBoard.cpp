/*
 * Builds the demo board on the host: it makes the "Setup" variable, then the board's forms, then
 * the extended key input, and stops with an error text at the first step that fails. For each demo
 * loader it stores a Boot#### load option unless one is already stored, and registers a host image
 * under the loader's path whose entry prints one line and returns. It writes BootOrder last, also
 * only when absent. ShowBoardPostLines writes the board's lines through a function taken from the
 * POST screen's table.
 */
#include "platform/host/sim/SimBoard.h"

#include <string>
#include <vector>

#include "platform/board/BoardIds.h"
#include "platform/board/services/BoardForms.h"
#include "platform/board/services/ExtendedKeyCodeService.h"
#include "platform/board/services/SetupVariable.h"
#include "platform/host/Images.h"
#include "platform/host/Variables.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"
#include "uefi/RuntimeServices.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace host::sim {
namespace {

// The attributes given to every variable written here: non-volatile, with boot-service and runtime
// access.
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The description and options become UTF-16 text in the load option, the path serves both as the
// file-path node and as the image's file name, and number picks the Boot#### name and the
// BootOrder entry.
struct DemoLoader {
  const char16_t* description;
  const CHAR16* path;
  const char16_t* options;
  uint16_t number;
};

const DemoLoader kLoaders[] = {
    {u"Demo OS A", board::kDemoLoaderAPath, u"demo-os-a quiet", 1},
    {u"Demo OS B", board::kDemoLoaderBPath, u"demo-os-b verbose", 2},
};

// Low byte first: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Each character takes two bytes, then a two-byte zero ends the text, so u"AB" gives 6 bytes.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, uint16_t(c));
  Put16(out, 0);
}

// The loader's file path alone: the host's image loader finds an image by
// its last file-path node, wherever the file system is.
std::vector<uint8_t> FilePath(const std::u16string& path) {
  // Type, subtype and a two-byte length that is filled in once the text is appended.
  std::vector<uint8_t> node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  PutText(node, path);
  // The node length covers the 4-byte header plus the terminated text: a 10-character path gives 4
  // + 22 = 26.
  node[2] = uint8_t(node.size());
  node[3] = uint8_t(node.size() >> 8);
  // A 4-byte end node closes the whole device path.
  node.insert(node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return node;
}

// Lays out an EFI_LOAD_OPTION: 32-bit attributes low byte first, the 16-bit path length, the
// description, the device path, then the options text as optional data.
std::vector<uint8_t> LoadOption(const DemoLoader& loader) {
  std::vector<uint8_t> path = FilePath(loader.path);
  std::vector<uint8_t> out;
  const uint32_t attributes = LOAD_OPTION_ACTIVE;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(attributes >> (8 * i)));
  // The length includes the end node, which tells a reader where the optional data begins.
  Put16(out, uint16_t(path.size()));
  PutText(out, loader.description);
  out.insert(out.end(), path.begin(), path.end());
  PutText(out, loader.options);
  return out;
}

// Four upper-case digits, most significant first, so 1 gives "0001" and the variable name
// "Boot0001".
std::u16string Hex4(uint16_t v) {
  const char16_t* digits = u"0123456789ABCDEF";
  std::u16string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

}  // namespace

std::string SetUpDemoBoard(HostPlatform& platform) {
  board::SetupVariableState setup;
  board::PublishedForms forms;
  // The forms are published only after the setup variable exists.
  EFI_STATUS status = board::EnsureSetupVariable(platform.SystemTable(), &setup);
  if (!EFI_ERROR(status)) status = board::PublishBoardForms(platform.SystemTable(), &forms);
  if (EFI_ERROR(status)) return "the board's setup variable or forms could not be made";
  // The POST keys are read with their shift state, as on the board.
  if (EFI_ERROR(board::InstallExtendedKeyCode(platform.SystemTable())))
    return "the extended key input could not be made";

  // The options keep what an earlier run (--vars) stored: the user's choice
  // in setup stays, as on the board.
  std::vector<uint8_t> order;
  // Numbers go into the order in table order, so 1 and 2 give the bytes 01 00 02 00.
  for (const DemoLoader& loader : kLoaders) {
    std::u16string name = u"Boot" + Hex4(loader.number);
    if (!platform.Variables().Get(name, EFI_GLOBAL_VARIABLE).has_value())
      platform.Variables().Put(name, EFI_GLOBAL_VARIABLE, kNvBsRt, LoadOption(loader));
    // The number is appended even when an existing option was kept.
    Put16(order, loader.number);

    // The image is registered on every call, whether or not the option was already stored.
    ImageSpec image;
    image.name = "demo-loader-" + std::to_string(loader.number);
    image.fileName = loader.path;
    std::u16string line = u"demo-loader: started " + std::u16string(loader.description) + u" (" + loader.options +
                          u"); back to the boot flow\r\n";
    // The lambda captures line by value, so the pointer handed to OutputString stays valid for as
    // long as the entry exists.
    image.entry = [line](EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
      if (st->ConOut != nullptr)
        st->ConOut->OutputString(st->ConOut, reinterpret_cast<CHAR16*>(const_cast<char16_t*>(line.c_str())));
      return EFI_SUCCESS;
    };
    platform.Images().Register(image);
  }
  // A BootOrder that is already stored is kept, just as the options are.
  if (!platform.Variables().Get(u"BootOrder", EFI_GLOBAL_VARIABLE).has_value())
    platform.Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kNvBsRt, order);
  // An empty string means every step succeeded.
  return {};
}

// The POST screen is read as a table of function pointers; when it is null, nothing is shown.
void ShowBoardPostLines(const void* postScreen) {
  if (postScreen == nullptr) return;
  auto showPostLine = static_cast<const board::ShowPostLineFn*>(postScreen)[board::kShowPostLineSlot];
  (void)showPostLine(u"Quenby demo board - POST messages");
  (void)showPostLine(u"Board services installed, firmware volume ready");
}

}  // namespace host::sim
