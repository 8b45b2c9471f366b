// --describe prints the tool's panel as its declarations make it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Harness.h"

namespace {

TEST(Describe, PrintsThePanel) {
  Scratch scratch;
  const RunResult run = Varnel(scratch.Path(), {"--describe"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::ifstream file(std::string(VARNEL_TEST_DATA) + "/describe.txt");
  std::stringstream expected;
  expected << file.rdbuf();
  // The panel exactly; the version entries follow, as the plug-in file carries them.
  const std::string marker = "Version of Quorlin.plugin\n";
  const size_t at = run.out.find(marker);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(0, at + marker.size()), expected.str());
  const std::string version = run.out.substr(at + marker.size());
  EXPECT_NE(version.find("  OriginalFilename  Quorlin.plugin\n"), std::string::npos) << version;
  EXPECT_NE(version.find("  APIVersion        7\n"), std::string::npos) << version;
}

}  // namespace
