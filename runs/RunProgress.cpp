/*
 * Counts how a run's items ended and words those counts against a steady clock started at
 * construction, one line tail per Ended call and one closing line from Summary.
 */
#include "runs/RunProgress.h"

#include <cstdio>
#include <utility>

#include "support/Duration.h"

RunProgress::RunProgress(size_t total, std::string items) : start_(Clock::now()), total_(total), items_(std::move(items)) {}

double RunProgress::Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

std::string RunProgress::Ended(Outcome outcome) {
  (outcome == Outcome::Done ? done_ : outcome == Outcome::Skipped ? skipped_ : failed_) += 1;
  const double elapsed = Elapsed();
  std::string tail = ", elapsed " + Duration(elapsed);
  const size_t ended = done_ + skipped_ + failed_;
  // Failed items count as rendered: with 6 items, 2 failed or done and 1 skipped after 4 s, the
  // ETA is 4 / 2 * 3 = 6 s.
  const size_t rendered = done_ + failed_;
  // Two items ended before this one: the first alone carries the run's start-up.
  if (ended >= 3 && ended < total_ && rendered > 0)
    tail += ", ETA " + Duration(elapsed / static_cast<double>(rendered) * static_cast<double>(total_ - ended));
  return tail;
}

std::string RunProgress::Summary() const {
  const double elapsed = Elapsed();
  // Unsigned: more than total_ calls of Ended would wrap this to a huge count.
  const size_t notRun = total_ - (done_ + skipped_ + failed_);
  char rate[64];
  // Failed items are left out of the rate, unlike the estimate in Ended; zero elapsed time gives
  // 0.00, not a division by zero.
  std::snprintf(rate, sizeof rate, "%.2f", elapsed > 0.0 ? static_cast<double>(done_) / elapsed : 0.0);
  return std::to_string(total_) + " " + items_ + ": " + std::to_string(done_) + " done, " + std::to_string(skipped_) +
         " skipped, " + std::to_string(failed_) + " failed" + (notRun ? ", " + std::to_string(notRun) + " not run" : "") +
         ", in " + Duration(elapsed) + ", " + rate + " " + items_ + "/s";
}
