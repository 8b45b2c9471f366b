/*
 * Works out how many processors and how much memory this process may use, which can be less than
 * the machine has. The processor count comes from the affinity mask, or else from the hardware
 * count. Memory starts from the physical size and is lowered to the smallest cgroup limit found on
 * the process's group or the groups above it. A source that cannot be read is passed over in
 * favour of a broader figure, and nothing is cached between calls.
 */
#include "host/ProcessResources.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace {

namespace fs = std::filesystem;

// cgroup v1 writes "no limit" as the largest page count in bytes, just under 2^63.
constexpr uint64_t NoV1Limit = uint64_t{1} << 62;

std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream stream(file);
  std::string line;
  // A missing file and an empty one both give no value, which LowestLimit takes as no limit at
  // that level.
  if (!stream || !std::getline(stream, line)) return std::nullopt;
  return line;
}

std::optional<uint64_t> Bytes(std::string_view text) {
  // The largest 64-bit value has 20 digits, so longer text cannot fit.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps: after 1844674407370955161 a 5 still
    // fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The lowest limit in `name` of the group at `group` (as /proc/self/cgroup gives it)
// and of the groups above it, within the hierarchy mounted at `mount`.
void LowestLimit(const fs::path& mount, std::string_view group, const char* name, std::optional<CgroupLimit>& lowest) {
  // The leading slash has to go, since joining an absolute path would replace `mount`.
  fs::path relative = fs::path(std::string(group)).relative_path();
  for (;;) {
    const fs::path file = mount / relative / name;
    if (auto text = FirstLine(file)) {
      const auto bytes = Bytes(*text);  // "max" is no number: no limit here
      // The strict comparison keeps the file nearest the process when several groups share a
      // limit.
      if (bytes && *bytes < NoV1Limit && (!lowest || *bytes < lowest->bytes))
        lowest = CgroupLimit{static_cast<size_t>(*bytes), file.string()};
    }
    // Tested after the read so that the mount's own file counts too: "/a/b" looks in a/b, then a,
    // then the mount itself.
    if (relative.empty()) return;
    relative = relative.parent_path();
  }
}

size_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  // The call requires the structure's size to be filled in beforehand.
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? static_cast<size_t>(status.ullTotalPhys) : size_t{8} << 30;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it does not know; the answer is then 8 GiB.
  return pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize) : size_t{8} << 30;
#endif
}

std::optional<int> AffinityCount() {
#if defined(__linux__)
  // The mask is as large as the kernel's CPU count, which may pass CPU_SETSIZE.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(size));
    if (!set) return std::nullopt;
    const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(size));
    const int result = sched_getaffinity(0, bytes, set);
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? std::optional<int>(count) : std::nullopt;
    // EINVAL means the mask was too small for the kernel, so the size doubles and the call is
    // repeated; another error ends the attempt.
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
  int count = 0;
  // Each round clears the lowest set bit: 1101, 1100, 1000, 0 counts three processors.
  for (; process; process &= process - 1) ++count;
  return count > 0 ? std::optional<int>(count) : std::nullopt;
#else
  return std::nullopt;
#endif
}

}  // namespace

CpuShare UsableCpus() {
  if (auto count = AffinityCount()) return {*count, true};
  // hardware_concurrency may return 0 when it cannot tell, hence the minimum of one. The false
  // marks a count that did not come from an affinity mask.
  return {static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), false};
}

std::optional<CgroupLimit> CgroupMemoryLimit(const fs::path& root) {
  // If this cannot be opened, the loop below reads no line and the result is empty.
  std::ifstream groups(root / "proc/self/cgroup");
  std::optional<CgroupLimit> lowest;
  const fs::path mounts = root / "sys/fs/cgroup";
  for (std::string line; std::getline(groups, line);) {
    // "hierarchy:controllers:path"; the path may itself hold colons.
    const size_t first = line.find(':');
    // In "4:memory:/a/b" the colons are at 1 and 8, and the group is "/a/b".
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view hierarchy = std::string_view(line).substr(0, first);
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view group = std::string_view(line).substr(second + 1);
    // The cgroup v2 line has hierarchy 0 and no controllers, as in "0::/a".
    if (hierarchy == "0" && controllers.empty()) {
      std::error_code error;
      // On systems that run v1 and v2 together, the v2 tree is mounted in a "unified" subfolder.
      const fs::path unified = fs::exists(mounts / "cgroup.controllers", error) ? mounts : mounts / "unified";
      LowestLimit(unified, group, "memory.max", lowest);
      continue;
    }
    // A v1 line may name several controllers, such as "cpu,memory". `lowest` carries over between
    // lines, so the smallest limit of both versions remains.
    std::stringstream list{std::string(controllers)};
    for (std::string controller; std::getline(list, controller, ',');)
      if (controller == "memory") LowestLimit(mounts / "memory", group, "memory.limit_in_bytes", lowest);
  }
  return lowest;
}

MemoryShare UsableMemory() {
  MemoryShare share;
  share.physical = PhysicalMemory();
  share.bytes = share.physical;
#ifdef __linux__
  // A limit at or above physical memory changes nothing, and `cgroup` then stays empty.
  if (auto cgroup = CgroupMemoryLimit(); cgroup && cgroup->bytes < share.physical) {
    share.bytes = cgroup->bytes;
    share.cgroup = std::move(cgroup);
  }
#endif
  return share;
}
