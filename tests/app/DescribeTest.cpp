// What varnel says about the tool and itself: --describe prints the tool's panel as its
// declarations make it, --help each control's meaning, range and starting value,
// --version the tool as its registry record names it, and -v where the defaults for
// threads and memory come from.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iostream>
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The line that starts with `start` (after the indent), or "".
std::string LineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : Lines(text))
    if (line.rfind("  " + start, 0) == 0) return line;
  return "";
}

// Each control's row holds its value hint, meaning, declared range and starting value;
// only the sizes take pixels.
TEST(Describe, HelpShowsEachControl) {
  struct Case {
    const char* start;  // the row's start: the option and what it takes
    std::vector<const char*> holds;
  };
  const Case cases[] = {
      {"--colorspace RGB|HSV|N ", {"recombine in RGB, or in HSV", "0 to 1", "starts at 0 (RGB)"}},
      {"--hue on|off|N ", {"in HSV, hue from the recombined colour", "0 to 1", "starts at 1 (on)"}},
      {"--high N|Npx ", {"blur size the detail is taken above", "0 to 0.01", "starts at 0"}},
      {"--blend N ", {"detail strength: 0.5 with High = Low is the input to float precision", "0 to 3", "starts at 1"}},
      {"--low N|Npx ", {"blur size of the tone layer", "0 to 0.1", "starts at 0"}},
      {"--blue on|off|N ", {"change Output's blue (off keeps the input's)", "starts at 1 (on)"}},
      {"--radius N|Npx ", {"High = Low = N and Blend 0.5"}},
      {"--highfreq FILE ", {"write \"HighFreq\": the detail above High"}},
      {"--threads N ", {"default: the CPUs varnel may run on"}},
  };
  Scratch scratch;
  const RunResult run = Varnel(scratch.Path(), {"--help"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string line = LineStarting(run.out, c.start);
    ASSERT_NE(line, "") << run.out;
    for (const char* part : c.holds) EXPECT_NE(line.find(part), std::string::npos) << line;
  }
  EXPECT_NE(run.out.find("\nSizes (--high, --low) are fractions of the image width; 12px is 12 pixels of the input.\n"),
            std::string::npos)
      << run.out;
}

// The tool as a host's tool menu shows it: name, author and description from its
// registry record, above its class and file.
TEST(Describe, NamesTheToolFromItsRecord) {
  Scratch scratch;
  for (const char* flag : {"--version", "--describe"}) {
    SCOPED_TRACE(flag);
    const RunResult run = Varnel(scratch.Path(), {flag});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    const size_t at = std::string(flag) == "--version" ? 1 : 0;
    ASSERT_GT(lines.size(), at + 1) << run.out;
    EXPECT_EQ(lines[at], "Varnel, by Tavrin: Experimental Frequency Separation");
    EXPECT_EQ(lines[at + 1].rfind("Tavrin.Quorlin", 0), 0u) << lines[at + 1];
  }
}

// -v says how many threads render and why, and the memory limit and why. The CPUs a
// process may run on pass to the programs it starts, so the test narrows its own.
TEST(Describe, VerboseSaysWhereTheDefaultsComeFrom) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  struct Case {
    size_t cpus;  // to run on; 0 for all allowed
    Environment environment;
    std::vector<std::string> args;
    std::string threads;  // the note, after "varnel: "
    std::string memory;   // how the memory note starts, after "varnel: "
  };
  const Environment unset{{"VARNEL_THREADS", std::nullopt}};
  const std::vector<Case> cases{
      {1, unset, {}, "1 thread: the CPUs this process may run on", "memory limit "},
      {2, unset, {}, "2 threads: the CPUs this process may run on", "memory limit "},
      {0, unset, {}, std::to_string(cpus.size()) + (cpus.size() == 1 ? " thread" : " threads") + ": the CPUs this process may run on",
       "memory limit "},
      {1, {{"VARNEL_THREADS", "3"}}, {}, "3 threads: VARNEL_THREADS", "memory limit "},
      {1, {{"VARNEL_THREADS", "3"}}, {"--threads", "5"}, "5 threads: --threads", "memory limit "},
      {0, unset, {"--max-memory", "1G"}, "", "memory limit 1 GiB: --max-memory"},
  };
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(8, 6, {"R", "G", "B"}, OIIO::TypeHalf));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " on " + std::to_string(c.cpus) + " CPUs");
    if (c.cpus > cpus.size()) {
      std::cout << "not checked: this process may run on fewer than " << c.cpus << " CPUs\n";
      continue;
    }
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < (c.cpus ? c.cpus : cpus.size()); ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    std::vector<std::string> args{"-v", "in.exr", "-o", "out.exr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Varnel(scratch.Path(), args, c.environment);
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    if (!c.threads.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "varnel: " + c.threads), lines.end()) << run.err;
    }
    const auto memory = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("varnel: memory limit ", 0) == 0; });
    ASSERT_NE(memory, lines.end()) << run.err;
    EXPECT_EQ(memory->rfind("varnel: " + c.memory, 0), 0u) << *memory;
    if (c.args.empty()) {
      // Half of the physical memory, or of the cgroup's limit when that is lower.
      const bool physical = memory->find(": half of the physical memory ") != std::string::npos;
      const bool cgroup = memory->find(": half of the cgroup limit ") != std::string::npos;
      EXPECT_TRUE(physical || cgroup) << *memory;
    }
  }
}

}  // namespace
