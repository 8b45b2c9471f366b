#include "support/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The decoder process and its two spare children, what they hold of their own (they are
// forks of this process, whose pages they share until written): 3 to 8 MiB measured.
constexpr size_t DecoderBytes = size_t{16} << 20;
// For each thread of the pool: its stack's touched pages, its malloc arena's own pages
// and the image library's per-thread state. Measured: the whole process tree of a run
// on a 64x64 image peaks at 124 to 131 MiB for 1 to 15 threads, 125 MiB of it this
// process's at the first frame's open.
constexpr size_t ThreadBytes = size_t{1} << 20;
// Counted for this many threads at least: the libraries' own pools do not shrink with
// varnel's (on 2 CPUs the whole tree of a one-frame-at-a-time sequence held 2 to 4 MiB
// more than the figure for 2 threads).
constexpr int FewestCountedThreads = 8;

size_t ResidentNow() {
  unsigned long long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

size_t ProcessOverhead(int threads) {
  static const size_t resident = ResidentNow();
  return resident + DecoderBytes + ThreadBytes * static_cast<size_t>(std::max(FewestCountedThreads, threads));
}

MemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Shrink(0);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Share::Shrink(size_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->Give(bytes_ - bytes);
  bytes_ = bytes;
}

void MemoryBudget::Cap(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = std::min(limit_, limit);
}

void MemoryBudget::CapByLargest(size_t limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    largestCap_ = std::max(largestCap_, limit);
    limit_ = std::min(room_, largestCap_);
  }
  freed_.notify_all();  // a raised limit may let a waiting share in
}

MemoryBudget::Share MemoryBudget::Take(size_t bytes, const Share* also) {
  const size_t own = also && also->budget_ == this ? also->bytes_ : 0;
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return Fits(bytes) || held_ == own; });
  held_ += bytes;
  Share share;
  share.budget_ = this;
  share.bytes_ = bytes;
  return share;
}

bool MemoryBudget::Fits(size_t bytes) {
  auto fits = [&] {
    const size_t kept = cache_.bytes ? cache_.bytes() : 0;
    return held_ <= limit_ && kept <= limit_ - held_ && bytes <= limit_ - held_ - kept;
  };
  if (fits()) return true;
  if (cache_.trim) cache_.trim();
  return fits();
}

void MemoryBudget::Give(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}
