// Package lists from outside (driver images, exported databases) through the
// host HII database: registration, and for what is accepted, the string,
// font and export paths that read the stored packages. The pool must be
// balanced and an accepted list must export and re-import to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"

namespace {

// Aborting turns a failed expectation into a crash the fuzzer records.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Exports in two calls: first with size 0 and no buffer to learn the needed size, then into a
// vector of that size. The null handle asks for every stored list.
std::vector<UINT8> ExportAll(hosthii::HostHii& hii) {
  UINTN size = 0;
  hii.Database()->ExportPackageLists(hii.Database(), nullptr, &size, nullptr);
  std::vector<UINT8> out(size);
  Check(hii.Database()->ExportPackageLists(hii.Database(), nullptr, &size,
                                           reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())) == EFI_SUCCESS);
  return out;
}

// Reads back what registration stored under h: strings per language, glyphs, string and image
// rendering, new strings and images, and keyboard layouts. It frees each buffer the services hand
// back.
void Exercise(hosthii::HostHii& hii, hosthii::testing::MiniBootServices& bs, EFI_HII_HANDLE h) {
  EFI_BOOT_SERVICES* t = bs.Table();
  char languages[256];
  UINTN size = sizeof languages;
  if (hii.String()->GetLanguages(hii.String(), h, languages, &size) == EFI_SUCCESS) {
    std::string all(languages);
    size_t start = 0;
    // The test uses <=, so an empty list still yields one empty tag. The last tag is the one for
    // which find returns npos, and the break below ends the loop there.
    while (start <= all.size()) {
      size_t end = all.find(';', start);
      std::string tag = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      for (EFI_STRING_ID id = 0; id < 24; ++id) {
        UINTN need = 0;
        // Only ids whose size query reports a too-small buffer are read.
        if (hii.String()->GetString(hii.String(), tag.c_str(), h, id, nullptr, &need, nullptr) != EFI_BUFFER_TOO_SMALL)
          continue;
        // need counts bytes, so need 10 gives 5 CHAR16 slots, the terminator included.
        std::vector<CHAR16> text(need / 2);
        EFI_FONT_INFO* font = nullptr;
        Check(hii.String()->GetString(hii.String(), tag.c_str(), h, id, text.data(), &need, &font) == EFI_SUCCESS);
        // The string must end in a NUL within the size it reported.
        Check(text.back() == 0);
        if (font) t->FreePool(font);
      }
      char secondary[256];
      UINTN s2 = sizeof secondary;
      hii.String()->GetSecondaryLanguages(hii.String(), h, tag.c_str(), secondary, &s2);
      EFI_STRING_ID id = 0;
      // A string added under this tag must then accept SetString on its new id.
      if (hii.String()->NewString(hii.String(), h, &id, tag.c_str(), nullptr, u"fuzz", nullptr) == EFI_SUCCESS) {
        Check(hii.String()->SetString(hii.String(), h, id, tag.c_str(), u"zz", nullptr) == EFI_SUCCESS);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Asks for glyphs of an ASCII letter, a Latin-1 letter, a CJK ideograph and 0xFFFF. Bitmap and
  // image are freed separately.
  for (CHAR16 c : {u'A', CHAR16(0x00E9), CHAR16(0x4E00), CHAR16(0xFFFF)}) {
    EFI_IMAGE_OUTPUT* image = nullptr;
    hii.Font()->GetGlyph(hii.Font(), c, nullptr, &image, nullptr);
    if (image) {
      t->FreePool(image->Image.Bitmap);
      t->FreePool(image);
    }
  }
  EFI_IMAGE_OUTPUT* image = nullptr;
  if (hii.Font()->StringIdToImage(hii.Font(), 0, h, 1, nullptr, nullptr, &image, 0, 0, nullptr, nullptr, nullptr) ==
      EFI_SUCCESS) {
    t->FreePool(image->Image.Bitmap);
    t->FreePool(image);
  }
  // Images: every id a small package can hold, drawn and replaced.
  for (EFI_IMAGE_ID id = 0; id < 8; ++id) {
    EFI_IMAGE_INPUT input{};
    if (hii.Image()->GetImage(hii.Image(), h, id, &input) == EFI_SUCCESS) {
      Check(input.Bitmap != nullptr);
      t->FreePool(input.Bitmap);
    }
    image = nullptr;
    if (hii.Image()->DrawImageId(hii.Image(), 0, h, id, &image, 0, 0) == EFI_SUCCESS) {
      t->FreePool(image->Image.Bitmap);
      t->FreePool(image);
    }
  }
  // A 1x1 image is added, then SetImage must accept it again under the id it got.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel{1, 2, 3, 0};
  EFI_IMAGE_INPUT one{0, 1, 1, &pixel};
  EFI_IMAGE_ID newId = 0;
  if (hii.Image()->NewImage(hii.Image(), h, &newId, &one) == EFI_SUCCESS) {
    Check(hii.Image()->SetImage(hii.Image(), h, newId, &one) == EFI_SUCCESS);
  }
  UINT16 len = 0;
  // This is a size query only, with no buffer.
  hii.Database()->FindKeyboardLayouts(hii.Database(), &len, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hosthii::testing::MiniBootServices bs;
  {
    hosthii::HostHii hii(bs.Table());
    // Reading the length at offset 16 requires a full header. The UINT32 PackageLength follows the
    // 16-byte GUID.
    if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
      // The declared length may not promise more bytes than there are.
      std::vector<UINT8> list(data, data + size);
      UINT32 declared;
      std::memcpy(&declared, list.data() + 16, 4);
      // A declared length of 1000 on 40 input bytes is rewritten to 40.
      if (declared > size) {
        declared = UINT32(size);
        std::memcpy(list.data() + 16, &declared, 4);
      }
      EFI_HII_HANDLE h = nullptr;
      if (hii.Database()->NewPackageList(hii.Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                         nullptr, &h) == EFI_SUCCESS) {
        Exercise(hii, bs, h);
        // An accepted list must survive export and import into a fresh database, then export again
        // to the same bytes.
        std::vector<UINT8> exported = ExportAll(hii);
        hosthii::HostHii again(bs.Table());
        Check(again.ImportPackageLists(exported.data(), exported.size(), nullptr, nullptr) == EFI_SUCCESS);
        Check(ExportAll(again) == exported);
        // Removal lets the same list be registered again, this time on a device handle.
        Check(hii.Database()->RemovePackageList(hii.Database(), h) == EFI_SUCCESS);
        // The same list from a device: configuration routing walks its forms
        // for the storages and questions a request names.
        static const UINT8 kPath[] = {0x01, 0x04, 0x14, 0x00, 1,  2,  3,  4,  5,    6,    7, 8,
                                      9,    10,   11,   12,   13, 14, 15, 16, 0x7f, 0xff, 4, 0};
        // The handle carries kPath as its device path protocol, which configuration routing puts
        // in the request's PATH.
        EFI_HANDLE device = bs.NewHandle(EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(kPath));
        if (hii.Database()->NewPackageList(hii.Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                           device, &h) == EFI_SUCCESS) {
          std::u16string request = u"GUID=00000000000000000000000000000000&NAME=&PATH=";
          // Each path byte becomes two lowercase hex digits, high nibble first, so 0x14 gives "14"
          // and 0x7f gives "7f".
          for (UINT8 b : kPath) request += {u"0123456789abcdef"[b >> 4], u"0123456789abcdef"[b & 15]};
          EFI_STRING progress = nullptr, results = nullptr;
          // results is freed only when extraction succeeds.
          if (hii.ConfigRouting()->ExtractConfig(hii.ConfigRouting(), request.c_str(), &progress, &results) ==
              EFI_SUCCESS)
            bs.Table()->FreePool(results);
          Check(hii.Database()->RemovePackageList(hii.Database(), h) == EFI_SUCCESS);
        }
      }
    }
    // The same bytes as a file of back-to-back lists.
    hosthii::HostHii imported(bs.Table());
    // The result is ignored; imported is destroyed at the end of the block.
    imported.ImportPackageLists(data, size, nullptr, nullptr);
  }
  // By now every HostHii has been destroyed. The pool must hold no outstanding allocation and must
  // have seen no bad free.
  Check(bs.OutstandingAllocations() == 0 && bs.BadFrees() == 0);
  return 0;
}
