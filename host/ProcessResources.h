#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The share of the machine this process may use, for the host's defaults: the size of
// the thread pool and the memory limit for images. A process in a container or under a
// scheduler is often given fewer CPUs and less memory than the machine has.

// The CPUs this process may run on: the count of its affinity mask (sched_getaffinity
// on Linux, the process affinity mask on Windows), or else the machine's hardware
// threads. At least 1.
struct CpuShare {
  int cpus = 1;
  bool fromAffinity = false;  // false: the mask could not be read, `cpus` is the machine's
};
CpuShare UsableCpus();

// A memory limit of the process's control group.
struct CgroupLimit {
  size_t bytes = 0;
  std::string file;  // the file that sets it: a memory.max, or a memory.limit_in_bytes
};

// The lowest memory limit of the process's control group and of the groups above it,
// read under `root` ("/" for the running system): root/proc/self/cgroup names the
// group. For cgroup v2 (its "0::" line) memory.max is read under root/sys/fs/cgroup, or
// root/sys/fs/cgroup/unified on a hybrid layout; for cgroup v1 (its "memory" line)
// memory.limit_in_bytes under root/sys/fs/cgroup/memory. "max", and v1's "no limit" (a
// value from 2^62 up), set none. Nothing when no group sets a limit or none can be read.
std::optional<CgroupLimit> CgroupMemoryLimit(const std::filesystem::path& root = "/");

// The memory this process may use: the smaller of the physical memory and, on Linux,
// its control group's limit.
struct MemoryShare {
  size_t bytes = 0;
  size_t physical = 0;
  std::optional<CgroupLimit> cgroup;  // set when it is the smaller
};
MemoryShare UsableMemory();
