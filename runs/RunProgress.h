#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The progress of a run of several items (a sequence's frames, a batch's files), told so
// that a person can plan by it. Each item's line ends with the time since the run began
// and, from the third item on while items are left, an estimate of the time left: the
// items left at the mean time the items rendered so far took (skipped ones cost next to
// nothing and are not counted). The run ends with one summary line.
class RunProgress {
 public:
  enum class Outcome { Done, Skipped, Failed };

  // `items`: "frames" or "files", as the summary counts them.
  RunProgress(size_t total, std::string items);

  // Counts an item that has ended; the tail of its line: ", elapsed 1.52 s, ETA 3.04 s".
  std::string Ended(Outcome outcome);

  // "5 files: 3 done, 1 skipped, 1 failed, in 2.03 s, 1.48 files/s" (with ", 2 not run"
  // after the failed when the run stopped before them).
  std::string Summary() const;

 private:
  using Clock = std::chrono::steady_clock;
  double Elapsed() const;

  Clock::time_point start_;
  size_t total_;
  std::string items_;
  size_t done_ = 0, skipped_ = 0, failed_ = 0;
};
