// The conformance program on the host platform: its answers must be the
// reference firmware's, as Expected.txt records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/Platform.h"
#include "platform/host/hii/HostHii.h"
#include "tests/conformance/ConformanceCases.h"

namespace {

std::vector<std::string> ExpectedLines() {
  std::ifstream in(CONFORMANCE_EXPECTED);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// The answers of one group of cases (by the case name's first word).
std::vector<std::string> OfGroup(const std::vector<std::string>& lines, const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string group = line.substr(0, line.find_first_of(".:"));
    if (std::find(groups.begin(), groups.end(), group) != groups.end()) out.push_back(line);
  }
  return out;
}

// Runs the program once and compares the answers of the given groups.
void ExpectGroups(const std::vector<std::string>& groups) {
  host::HostPlatform platform;
  // The program makes calls firmware refuses; their answers are the point.
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  std::vector<std::string> all;
  RunConformance(
      platform.FirmwareImageHandle(), platform.SystemTable(),
      [](void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }, &all);
  std::vector<std::string> expected = OfGroup(ExpectedLines(), groups);
  std::vector<std::string> actual = OfGroup(all, groups);
  ASSERT_FALSE(expected.empty()) << "no expected answers in " << CONFORMANCE_EXPECTED;
  // Answers are compared in order; the listing names the lines that differ.
  std::ostringstream differences;
  for (const std::string& e : expected) {
    if (std::find(actual.begin(), actual.end(), e) == actual.end()) differences << "  missing:    " << e << "\n";
  }
  for (const std::string& a : actual) {
    if (std::find(expected.begin(), expected.end(), a) == expected.end()) differences << "  unexpected: " << a << "\n";
  }
  if (differences.str().empty() && actual != expected) differences << "  same answers in another order\n";
  EXPECT_EQ(differences.str(), "");
}

TEST(Conformance, HiiAnswersAsTheReferenceFirmware) {
  ExpectGroups({"hii-protocols", "routing", "convert", "notify", "font", "string", "image-protocol", "image"});
}

TEST(Conformance, VariablesAnswerAsTheReferenceFirmware) {
  ExpectGroups({"variable"});
}

TEST(Conformance, EventsAnswerAsTheReferenceFirmware) {
  ExpectGroups({"event"});
}

// Every package list the reference firmware holds passes the host database's
// checks and exports again byte for byte. OvmfHiiDatabase.hpk is what OVMF's
// ExportPackageLists returns for all lists at once (the board's hii-export
// tool writes the same lists one file each): string, image and font lists as
// well as forms, three of them the same list from three devices.
TEST(Conformance, HostAcceptsEveryPackageListOfTheReferenceFirmware) {
  host::HostPlatform platform;
  std::vector<EFI_HII_HANDLE> handles;
  ASSERT_EQ(platform.Hii()->ImportPackageListsFile(CONFORMANCE_OVMF_HII, nullptr, &handles), EFI_SUCCESS)
      << "refused after " << handles.size() << " lists";
  EXPECT_GT(handles.size(), 10u);
  std::ifstream in(CONFORMANCE_OVMF_HII, std::ios::binary);
  std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EFI_HII_DATABASE_PROTOCOL* db = platform.Hii()->Database();
  UINTN size = 0;
  ASSERT_EQ(db->ExportPackageLists(db, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> exported(size);
  ASSERT_EQ(db->ExportPackageLists(db, nullptr, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(exported.data())),
            EFI_SUCCESS);
  EXPECT_TRUE(exported == original);
}

// The simulator's preview of another firmware's forms takes the same export.
TEST(Conformance, SimulatorImportsTheReferenceFirmwareExport) {
  host::HostPlatform platform;
  EXPECT_EQ(platform.ImportHiiPackages(CONFORMANCE_OVMF_HII), EFI_SUCCESS);
}

}  // namespace
