// hii-export: writes every HII package list of the running firmware to files
// on the volume it was started from, so that other drivers' forms (real IFR
// from real firmware) can be studied and used as test data on the host.
//
//   \EFI\hii-export\NN-<form set GUID>.hpk   a list holding form packages
//   \EFI\hii-export\NN.hpk                   any other list
//   \EFI\hii-export\index.txt                one line per list, one per form set
//
// NN is the list's place in the database's handle order. Each .hpk file is
// exactly what ExportPackageLists returns for that handle: the package list
// header, its packages and the END package. Files left by an earlier run are
// removed first.
//
// Some form sets exist only while the firmware's own setup application runs
// (it publishes them when it starts and removes them when it ends). When the
// firmware has a boot option for that application (its description
// "UiApp"), the tool starts it first and keeps a copy of every package list
// with forms that is removed while it runs, taken at the moment its form
// package goes (the list is still whole then). Those lists are written after
// the database's own, numbered on from them, and marked in the index.
//
// In a test run (the harness puts \EFI\demo\test-mode on the ESP) the tool
// ends QEMU through the isa-debug-exit port when done.
#include "platform/board/BoardIds.h"
#include "platform/board/BoardText.h"
#include "platform/board/EspFile.h"
#include "platform/board/HiiPackageListSummary.h"
#include "platform/board/LoadOption.h"
#include "uefi/RuntimeServices.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"

using namespace board;

namespace {

constexpr const CHAR16* kExportFolder = u"\\EFI\\hii-export";
// QEMU's isa-debug-exit device: writing V ends QEMU with status (V << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xf4;
constexpr UINT8 kDebugExitValue = 0x10;  // exit status 33

void Out8(UINT16 port, UINT8 value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// One pool block, freed at scope end.
class PoolBlock {
 public:
  explicit PoolBlock(EFI_BOOT_SERVICES* bs) : bs_(bs) {}
  ~PoolBlock() { Free(); }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  EFI_STATUS Allocate(UINTN size) {
    Free();
    return bs_->AllocatePool(EfiBootServicesData, size ? size : 1, &data_);
  }
  void Free() {
    if (data_) bs_->FreePool(data_);
    data_ = nullptr;
  }
  template <typename T>
  T* As() const {
    return static_cast<T*>(data_);
  }

 private:
  EFI_BOOT_SERVICES* bs_;
  void* data_ = nullptr;
};

// A file opened for writing, closed at scope end. Writes after a failure do
// nothing; Status() gives the first failure.
class OutFile {
 public:
  ~OutFile() { Close(); }
  EFI_STATUS Create(EFI_FILE_PROTOCOL* folder, const CHAR16* name) {
    status_ = folder->Open(folder, &file_, name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(status_)) file_ = nullptr;
    return status_;
  }
  void Write(const void* data, UINTN size) {
    if (!file_ || EFI_ERROR(status_)) return;
    UINTN written = size;
    status_ = file_->Write(file_, &written, const_cast<void*>(data));
    if (!EFI_ERROR(status_) && written != size) status_ = EFI_VOLUME_FULL;
  }
  // Writes a CHAR16 text as UTF-8.
  void WriteText(const CHAR16* text) {
    char buffer[256];
    UINTN used = 0;
    for (; *text; ++text) {
      if (used + 3 > sizeof(buffer)) {
        Write(buffer, used);
        used = 0;
      }
      CHAR16 c = *text;
      if (c < 0x80) {
        buffer[used++] = char(c);
      } else if (c < 0x800) {
        buffer[used++] = char(0xC0 | (c >> 6));
        buffer[used++] = char(0x80 | (c & 0x3F));
      } else {
        buffer[used++] = char(0xE0 | (c >> 12));
        buffer[used++] = char(0x80 | ((c >> 6) & 0x3F));
        buffer[used++] = char(0x80 | (c & 0x3F));
      }
    }
    Write(buffer, used);
  }
  void Line(const char* format, ...) {
    CHAR16 text[512];
    va_list args;
    va_start(args, format);
    FormatV(text, 512, format, args);
    va_end(args);
    WriteText(text);
    WriteText(u"\n");
  }
  EFI_STATUS Close() {
    if (file_) {
      EFI_STATUS flushed = file_->Flush(file_);
      if (!EFI_ERROR(status_)) status_ = flushed;
      file_->Close(file_);
      file_ = nullptr;
    }
    return status_;
  }
  EFI_STATUS Status() const { return status_; }

 private:
  EFI_FILE_PROTOCOL* file_ = nullptr;
  EFI_STATUS status_ = EFI_NOT_READY;
};

// The export folder on the image's own volume, emptied of earlier files.
EFI_STATUS OpenExportFolder(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, EFI_FILE_PROTOCOL** folder) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_STATUS status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded));
  if (EFI_ERROR(status)) return status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
  status =
      bs->HandleProtocol(loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&fs));
  if (EFI_ERROR(status)) return status;
  EFI_FILE_PROTOCOL* root = nullptr;
  status = fs->OpenVolume(fs, &root);
  if (EFI_ERROR(status)) return status;
  status = root->Open(root, folder, kExportFolder, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                      EFI_FILE_DIRECTORY);
  root->Close(root);
  if (EFI_ERROR(status)) return status;

  // Delete what an earlier run left (only plain files: the tool makes no folders).
  alignas(8) UINT8 entry[SIZE_OF_EFI_FILE_INFO + 512];
  for (;;) {
    UINTN size = sizeof(entry);
    if (EFI_ERROR((*folder)->Read(*folder, &size, entry)) || size == 0) break;
    const auto* info = reinterpret_cast<const EFI_FILE_INFO*>(entry);
    if (info->Attribute & EFI_FILE_DIRECTORY) continue;
    EFI_FILE_PROTOCOL* old = nullptr;
    if (EFI_ERROR((*folder)->Open(*folder, &old, info->FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
      continue;
    old->Delete(old);  // closes the handle; a file that stays is named in no index
  }
  return EFI_SUCCESS;
}

// The title of a form set in the list's English strings (empty when it has none).
void FormSetTitle(EFI_SYSTEM_TABLE* st, EFI_HII_STRING_PROTOCOL* strings, EFI_HII_HANDLE list, EFI_STRING_ID id,
                  CHAR16 (&title)[128]) {
  title[0] = 0;
  if (!strings || id == 0) return;
  static const CHAR8* const kLanguages[] = {reinterpret_cast<const CHAR8*>("en-US"),
                                            reinterpret_cast<const CHAR8*>("en")};
  for (const CHAR8* language : kLanguages) {
    UINTN size = sizeof(title);
    if (!EFI_ERROR(strings->GetString(strings, language, list, id, title, &size, nullptr))) return;
  }
  title[0] = 0;
}

void PackageTypes(const HiiPackageListSummary& summary, CHAR16 (&text)[256]) {
  UINTN used = 0;
  text[0] = 0;
  UINTN shown = summary.packageCount < HiiPackageListSummary::kMaxPackages ? summary.packageCount
                                                                           : HiiPackageListSummary::kMaxPackages;
  for (UINTN i = 0; i < shown; ++i) {
    const char* name = PackageTypeName(summary.types[i]);
    const char* separator = i ? "," : "";
    used += name ? Format(text + used, 256 - used, "%a%a", separator, name)
                 : Format(text + used, 256 - used, "%a0x%02x", separator, unsigned(summary.types[i]));
  }
}

struct ExportCounts {
  UINTN lists = 0;
  UINTN withForms = 0;
  UINTN failed = 0;
};

// A package list and the titles of its form sets (in the list's English
// strings), as the index describes it.
struct ListCopy {
  void* bytes;  // pool
  UINTN size;
  CHAR16 titles[HiiPackageListSummary::kMaxFormSets][128];
};

void FreeListCopy(EFI_BOOT_SERVICES* bs, ListCopy* copy) {
  if (copy->bytes != nullptr) bs->FreePool(copy->bytes);
  copy->bytes = nullptr;
  copy->size = 0;
}

// Takes a copy of the list of Handle (with its titles) while the database holds it.
EFI_STATUS CopyList(EFI_SYSTEM_TABLE* st, EFI_HII_DATABASE_PROTOCOL* hii, EFI_HII_STRING_PROTOCOL* strings,
                    EFI_HII_HANDLE handle, ListCopy* copy) {
  *copy = ListCopy{};
  UINTN size = 0;
  EFI_STATUS status = hii->ExportPackageLists(hii, handle, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) {
    status = st->BootServices->AllocatePool(EfiBootServicesData, size ? size : 1, &copy->bytes);
    if (!EFI_ERROR(status))
      status = hii->ExportPackageLists(hii, handle, &size, static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(copy->bytes));
  }
  if (EFI_ERROR(status)) {
    FreeListCopy(st->BootServices, copy);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  copy->size = size;
  HiiPackageListSummary summary;
  (void)SummarizePackageList(copy->bytes, size, &summary);  // a malformed list is named when written
  UINTN formSets = summary.formSetCount < HiiPackageListSummary::kMaxFormSets ? summary.formSetCount
                                                                              : HiiPackageListSummary::kMaxFormSets;
  for (UINTN i = 0; i < formSets; ++i) FormSetTitle(st, strings, handle, summary.formSets[i].title, copy->titles[i]);
  return EFI_SUCCESS;
}

// Writes one list to its file and describes it in the index.
void WriteOne(EFI_FILE_PROTOCOL* folder, UINTN index, const ListCopy& copy, const char* remark, OutFile& indexFile,
              ExportCounts& counts) {
  HiiPackageListSummary summary;
  EFI_STATUS walked = SummarizePackageList(copy.bytes, copy.size, &summary);
  CHAR16 name[64];
  if (summary.formSetCount)
    Format(name, 64, "%02u-%g.hpk", unsigned(index), &summary.formSets[0].guid);
  else
    Format(name, 64, "%02u.hpk", unsigned(index));
  OutFile file;
  file.Create(folder, name);
  file.Write(copy.bytes, copy.size);
  EFI_STATUS written = file.Close();

  CHAR16 types[256];
  PackageTypes(summary, types);
  indexFile.Line("%02u %s list %g bytes %u packages %s%a%a%a", unsigned(index), name, &summary.listGuid,
                 unsigned(copy.size), types, remark, EFI_ERROR(walked) ? " MALFORMED" : "",
                 EFI_ERROR(written) ? " NOT-WRITTEN" : "");
  UINTN formSets = summary.formSetCount < HiiPackageListSummary::kMaxFormSets ? summary.formSetCount
                                                                              : HiiPackageListSummary::kMaxFormSets;
  for (UINTN i = 0; i < formSets; ++i)
    indexFile.Line("%02u   formset %g \"%s\"", unsigned(index), &summary.formSets[i].guid, copy.titles[i]);
  ++counts.lists;
  if (summary.formPackageCount) ++counts.withForms;
  if (EFI_ERROR(written) || EFI_ERROR(walked)) ++counts.failed;
}

// ---- The setup application's form sets.

constexpr const CHAR16* kSetupAppDescription = u"UiApp";
constexpr UINTN kMaxRemovedLists = 32;

// Lists with forms removed while the setup application runs.
struct RemovedLists {
  EFI_SYSTEM_TABLE* st;
  EFI_HII_DATABASE_PROTOCOL* hii;
  EFI_HII_STRING_PROTOCOL* strings;
  ListCopy* lists[kMaxRemovedLists];
  UINTN count;
  UINTN failed;  // copies that could not be taken
};
RemovedLists gRemoved;

EFI_STATUS EFIAPI FormPackageRemoved(UINT8, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE handle,
                                     EFI_HII_DATABASE_NOTIFY_TYPE) {
  EFI_BOOT_SERVICES* bs = gRemoved.st->BootServices;
  if (gRemoved.count == kMaxRemovedLists) {
    ++gRemoved.failed;
    return EFI_SUCCESS;
  }
  void* memory = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, sizeof(ListCopy), &memory))) {
    ++gRemoved.failed;
    return EFI_SUCCESS;
  }
  auto* copy = static_cast<ListCopy*>(memory);
  if (EFI_ERROR(CopyList(gRemoved.st, gRemoved.hii, gRemoved.strings, handle, copy))) {
    bs->FreePool(memory);
    ++gRemoved.failed;
    return EFI_SUCCESS;
  }
  // A list with two form packages is reported once per package: one copy
  // is kept.
  for (UINTN i = 0; i < gRemoved.count; ++i) {
    const ListCopy* other = gRemoved.lists[i];
    if (other->size == copy->size && __builtin_memcmp(other->bytes, copy->bytes, copy->size) == 0) {
      FreeListCopy(bs, copy);
      bs->FreePool(memory);
      return EFI_SUCCESS;
    }
  }
  gRemoved.lists[gRemoved.count++] = copy;
  return EFI_SUCCESS;
}

void FreeRemovedLists() {
  for (UINTN i = 0; i < gRemoved.count; ++i) {
    FreeListCopy(gRemoved.st->BootServices, gRemoved.lists[i]);
    gRemoved.st->BootServices->FreePool(gRemoved.lists[i]);
  }
  gRemoved.count = 0;
}

// Every list of the database and every list the setup application removed
// to the export folder; prints the summary line.
EFI_STATUS ExportAll(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_HII_DATABASE_PROTOCOL* hii = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&hii));
  if (EFI_ERROR(status)) {
    Print(st, "hii-export: no HII database: %a\n", StatusName(status));
    return status;
  }
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&strings))))
    strings = nullptr;  // titles stay empty

  PoolBlock handles(bs);
  UINTN handleBytes = 0;
  status = hii->ListPackageLists(hii, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &handleBytes, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) {
    status = handles.Allocate(handleBytes);
    if (!EFI_ERROR(status))
      status =
          hii->ListPackageLists(hii, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &handleBytes, handles.As<EFI_HII_HANDLE>());
  }
  if (EFI_ERROR(status)) {
    Print(st, "hii-export: ListPackageLists failed: %a\n", StatusName(status));
    return status;
  }

  EFI_FILE_PROTOCOL* folder = nullptr;
  status = OpenExportFolder(st, image, &folder);
  if (EFI_ERROR(status)) {
    Print(st, "hii-export: cannot open %s: %a\n", kExportFolder, StatusName(status));
    return status;
  }
  ExportCounts counts;
  {
    OutFile indexFile;
    indexFile.Create(folder, u"index.txt");
    UINTN count = handleBytes / sizeof(EFI_HII_HANDLE);
    for (UINTN i = 0; i < count; ++i) {
      ListCopy copy;
      EFI_STATUS copied = CopyList(st, hii, strings, handles.As<EFI_HII_HANDLE>()[i], &copy);
      if (EFI_ERROR(copied)) {
        indexFile.Line("%02u export failed: %a", unsigned(i), StatusName(copied));
        ++counts.failed;
        continue;
      }
      WriteOne(folder, i, copy, "", indexFile, counts);
      FreeListCopy(bs, &copy);
    }
    for (UINTN i = 0; i < gRemoved.count; ++i)
      WriteOne(folder, count + i, *gRemoved.lists[i], " removed-by-setup-application", indexFile, counts);
    counts.failed += gRemoved.failed;
    if (EFI_ERROR(indexFile.Close())) ++counts.failed;
  }
  folder->Flush(folder);
  folder->Close(folder);
  Print(st, "hii-export: %u package lists (%u with forms, %u from the setup application) written to %s, %u failed\n",
        unsigned(counts.lists), unsigned(counts.withForms), unsigned(gRemoved.count), kExportFolder,
        unsigned(counts.failed));
  return counts.failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

bool IsTestRun(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  void* marker = nullptr;
  UINTN markerSize = 0;
  if (EFI_ERROR(ReadEspFile(st, image, kDemoTestModePath, 256, &marker, &markerSize))) return false;
  st->BootServices->FreePool(marker);
  return true;
}

[[noreturn]] void LeaveQemu(EFI_SYSTEM_TABLE* st) {
  Print(st, "hii-export: test run: leaving QEMU\n");
  Out8(kDebugExitPort, kDebugExitValue);
  st->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ volatile("hlt");
}

// The device path of the setup application's boot option (in pool, freed
// by the caller), EFI_NOT_FOUND when the firmware has none.
EFI_STATUS FindSetupApp(EFI_SYSTEM_TABLE* st, void** option, const EFI_DEVICE_PATH_PROTOCOL** path) {
  EFI_RUNTIME_SERVICES* rt = st->RuntimeServices;
  CHAR16 name[64] = {0};
  EFI_GUID guid = {};
  for (;;) {
    UINTN size = sizeof name;
    EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
    if (status == EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;  // longer than any Boot#### name; the walk cannot go on
    if (EFI_ERROR(status)) return status;
    if (__builtin_memcmp(&guid, &EFI_GLOBAL_VARIABLE, sizeof guid) != 0) continue;
    bool bootOption = name[0] == u'B' && name[1] == u'o' && name[2] == u'o' && name[3] == u't' && name[8] == 0;
    for (UINTN i = 4; i < 8 && bootOption; ++i) {
      CHAR16 c = name[i];
      bootOption = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    }
    if (!bootOption) continue;
    void* data = nullptr;
    UINTN dataSize = 0;
    if (EFI_ERROR(ReadVariable(st, name, EFI_GLOBAL_VARIABLE, &data, &dataSize))) continue;
    LoadOptionView view;
    if (ParseLoadOption(data, dataSize, &view)) {
      const CHAR16* a = view.description;
      const CHAR16* b = kSetupAppDescription;
      while (*a != 0 && *a == *b) ++a, ++b;
      if (*a == 0 && *b == 0) {
        *option = data;
        *path = view.filePath;
        return EFI_SUCCESS;
      }
    }
    st->BootServices->FreePool(data);
  }
}

// Starts the setup application with the removal of form packages watched.
EFI_STATUS RunSetupApp(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  gRemoved = RemovedLists{.st = st};
  EFI_STATUS status =
      bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&gRemoved.hii));
  if (EFI_ERROR(status)) return status;
  if (EFI_ERROR(
          bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&gRemoved.strings))))
    gRemoved.strings = nullptr;  // titles stay empty
  void* option = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  status = FindSetupApp(st, &option, &path);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE app = nullptr;
  status = bs->LoadImage(FALSE, image, const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), nullptr, 0, &app);
  bs->FreePool(option);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE notify = nullptr;
  status = gRemoved.hii->RegisterPackageNotify(gRemoved.hii, EFI_HII_PACKAGE_FORMS, nullptr, FormPackageRemoved,
                                               EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &notify);
  if (EFI_ERROR(status)) {
    bs->UnloadImage(app);
    return status;
  }
  Print(st, "hii-export: starting the setup application\n");
  EFI_STATUS ran = bs->StartImage(app, nullptr, nullptr);
  (void)gRemoved.hii->UnregisterPackageNotify(gRemoved.hii, notify);  // the handle is ours and valid
  Print(st, "hii-export: the setup application returned %a, %u lists with forms removed\n", StatusName(ran),
        unsigned(gRemoved.count));
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HiiExportEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  EFI_STATUS app = RunSetupApp(st, image);
  if (app == EFI_NOT_FOUND)
    Print(st, "hii-export: the firmware has no setup application boot option\n");
  else if (EFI_ERROR(app))
    Print(st, "hii-export: setup application: %a\n", StatusName(app));
  EFI_STATUS status = ExportAll(st, image);
  FreeRemovedLists();
  if (IsTestRun(st, image)) LeaveQemu(st);
  return status;
}
