// The conformance program on the host platform: its answers must be the
// reference firmware's, as Expected.txt records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/Platform.h"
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
  ExpectGroups({"hii-protocols", "routing", "notify", "font", "string", "image-protocol", "image"});
}

TEST(Conformance, VariablesAnswerAsTheReferenceFirmware) {
  ExpectGroups({"variable"});
}

TEST(Conformance, EventsAnswerAsTheReferenceFirmware) {
  ExpectGroups({"event"});
}

}  // namespace
