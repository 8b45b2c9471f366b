// The share of the machine the host's defaults are made from: the CPUs of the affinity
// mask, and the memory limit of the control group, read from a folder laid out as the
// system's /proc and /sys/fs/cgroup are.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ProcessResources.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessResources, CgroupMemoryLimits) {
  struct Case {
    const char* name;
    // Null means the file is not created at all.
    const char* cgroupFile;  // /proc/self/cgroup
    std::vector<std::pair<const char*, const char*>> files;  // under sys/fs/cgroup
    std::optional<size_t> bytes;
    const char* from;  // the file that sets it, under sys/fs/cgroup
  };
  const char* const v2 = "cgroup.controllers";
  // The group's path is followed upwards and the lowest limit on the way wins: with 300, 200 and
  // 400 on c, b and a, the answer is 200 from b. With cgroup.controllers at the top, v2 groups sit
  // directly under the root; without it they are looked for under unified. Version 1 has no word
  // for unlimited, so its huge figure must count as no limit, just as max does. Text such as 12abc
  // is rejected whole, not read as 12.
  const Case cases[] = {
      {"v2 limit on the group", "0::/user/job\n", {{v2, ""}, {"user/job/memory.max", "1073741824"}, {"user/memory.max", "max"}}, 1073741824, "user/job/memory.max"},
      {"v2 lower limit above", "0::/user/job\n", {{v2, ""}, {"user/job/memory.max", "max"}, {"user/memory.max", "536870912"}}, 536870912, "user/memory.max"},
      {"v2 lowest of several", "0::/a/b/c\n", {{v2, ""}, {"a/b/c/memory.max", "300"}, {"a/b/memory.max", "200"}, {"a/memory.max", "400"}}, 200, "a/b/memory.max"},
      {"v2 max everywhere", "0::/user/job\n", {{v2, ""}, {"user/job/memory.max", "max"}, {"user/memory.max", "max"}}, std::nullopt, ""},
      {"v2 group at the root of its namespace", "0::/\n", {{v2, ""}, {"memory.max", "2147483648"}}, 2147483648, "memory.max"},
      {"v2 on a hybrid layout", "1:name=systemd:/\n0::/job\n", {{"unified/job/memory.max", "4096"}}, 4096, "unified/job/memory.max"},
      {"v1 memory controller", "4:memory:/job\n3:cpu,cpuacct:/job\n0::/\n", {{"memory/job/memory.limit_in_bytes", "8388608"}}, 8388608, "memory/job/memory.limit_in_bytes"},
      {"v1 without a limit", "4:memory:/job\n", {{"memory/job/memory.limit_in_bytes", "9223372036854771712"}, {"memory/memory.limit_in_bytes", "9223372036854771712"}}, std::nullopt, ""},
      {"v1 among other controllers", "4:cpu,memory:/job\n", {{"memory/job/memory.limit_in_bytes", "65536"}}, 65536, "memory/job/memory.limit_in_bytes"},
      {"v1 and v2 both: the lower", "4:memory:/job\n0::/job\n", {{"memory/job/memory.limit_in_bytes", "65536"}, {"unified/job/memory.max", "32768"}}, 32768, "unified/job/memory.max"},
      {"not a number", "0::/job\n", {{v2, ""}, {"job/memory.max", "12abc"}}, std::nullopt, ""},
      {"group file missing the group", "0::/gone\n", {{v2, ""}}, std::nullopt, ""},
      {"no cgroup file", nullptr, {{v2, ""}, {"memory.max", "4096"}}, std::nullopt, ""},
  };
  // The process id keeps test processes running side by side out of each other's folders.
  const fs::path base = fs::path(::testing::TempDir()) / ("process-resources-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty tree; a cgroup.controllers or limit file left by the case
    // before would change the answer.
    fs::remove_all(base);
    fs::create_directories(base / "proc/self");
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before anything reads it.
    if (c.cgroupFile) std::ofstream(base / "proc/self/cgroup") << c.cgroupFile;
    for (const auto& [name, text] : c.files) {
      const fs::path file = base / "sys/fs/cgroup" / name;
      fs::create_directories(file.parent_path());
      // The system's own files end in a newline, so the reader has to accept one after the number.
      std::ofstream(file) << text << "\n";
    }
    const std::optional<CgroupLimit> limit = CgroupMemoryLimit(base);
    ASSERT_EQ(limit.has_value(), c.bytes.has_value());
    if (!limit) continue;
    EXPECT_EQ(limit->bytes, *c.bytes);
    // The file is checked as well as the figure, which shows that the limit was taken from the
    // right level or version.
    EXPECT_EQ(fs::path(limit->file), base / "sys/fs/cgroup" / c.from);
  }
  fs::remove_all(base);
}

// The CPUs a thread may run on are what it counts: restricted to one CPU, or two, the
// count follows.
TEST(ProcessResources, CpusOfTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(UsableCpus().cpus, CPU_COUNT(&allowed));
  EXPECT_TRUE(UsableCpus().fromAffinity);
  std::vector<int> cpus;
  // The permitted CPUs are listed by number because they need not start at 0 or be consecutive,
  // and a thread can only count on being restricted to these.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  // On a machine with a single usable CPU only the first round runs.
  for (size_t take = 1; take <= std::min<size_t>(2, cpus.size()); ++take) {
    SCOPED_TRACE(std::to_string(take) + " CPUs");
    int counted = 0;
    // The mask is narrowed on a thread of its own, so the thread running the tests keeps all its
    // CPUs.
    std::thread restricted([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < take; ++i) CPU_SET(cpus[i], &some);
      // If the mask cannot be set, counted stays 0 and the check after the join fails. The join
      // also makes the plain int fit to read from here.
      if (sched_setaffinity(0, sizeof(some), &some) == 0) counted = UsableCpus().cpus;
    });
    restricted.join();
    EXPECT_EQ(counted, static_cast<int>(take));
  }
}

// Physical memory bounds what may be used; a control group's limit only lowers it.
TEST(ProcessResources, UsableMemoryIsTheSmaller) {
  // The figures depend on the machine, so only their relations are checked: a reported group limit
  // must be the very figure used and, by the line above, no larger than physical memory.
  const MemoryShare share = UsableMemory();
  EXPECT_GT(share.physical, 0u);
  EXPECT_LE(share.bytes, share.physical);
  if (share.cgroup) {
    EXPECT_EQ(share.bytes, share.cgroup->bytes);
  } else {
    EXPECT_EQ(share.bytes, share.physical);
  }
}

}  // namespace
