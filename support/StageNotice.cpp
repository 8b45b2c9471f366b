/*
 * Reports a slow stage from two places: a thread that sleeps until the threshold and then prints
 * once, and the destructor, which prints the total time. The constructor starts the thread last,
 * when the members it reads are set. The destructor raises ending_ under the mutex, wakes the
 * thread and joins it before printing, so the two lines keep their order and the thread cannot
 * outlive the object.
 */
#include "support/StageNotice.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "support/Console.h"
#include "support/Duration.h"
#include "support/Text.h"

namespace {

const char* Going(StageNotice::Stage stage) {
  switch (stage) {
    case StageNotice::Stage::Read: return "reading";
    case StageNotice::Stage::Render: return "rendering";
    case StageNotice::Stage::Write: return "writing";
  }
  return "";
}

const char* Done(StageNotice::Stage stage) {
  switch (stage) {
    case StageNotice::Stage::Read: return "read";
    case StageNotice::Stage::Render: return "rendered";
    case StageNotice::Stage::Write: return "written";
  }
  return "";
}

}  // namespace

double StageNotice::Threshold() {
  // The static is set on the first call, so a later change of the variable has no effect in the
  // same process.
  static const double seconds = [] {
    const char* given = std::getenv("VARNEL_STAGE_NOTICE_SECONDS");
    // "2.5" gives 2.5 and "5e7" is cut to 1e6, while "-1", "abc" or an unset variable falls back
    // to 1.0.
    const std::optional<double> value = given ? ParseNumber(given) : std::nullopt;
    // At most a million seconds (11 days), which the clock's nanoseconds hold added to now.
    return value && *value >= 0.0 ? std::min(*value, 1e6) : 1.0;
  }();
  return seconds;
}

StageNotice::StageNotice(Console* console, std::string label, Stage stage)
    : console_(console), label_(std::move(label)), stage_(stage), start_(Clock::now()), thrown_(std::uncaught_exceptions()) {
  // A null console_ also tells the destructor that there is no thread to join.
  if (!console_ || console_->GetLevel() == Console::Level::Quiet) {
    console_ = nullptr;
    return;
  }
  const auto threshold = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Threshold()));
  watcher_ = std::thread([this, threshold] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first sleep, so an end that comes before this thread has
    // the lock is not missed. The lock is still held while the line is printed, which keeps the
    // destructor waiting.
    if (ended_.wait_until(lock, start_ + threshold, [this] { return ending_; })) return;
    const double soFar = std::chrono::duration<double>(Clock::now() - start_).count();
    console_->Progress(label_ + ": " + Going(stage_) + ", " + Duration(soFar) + " so far");
  });
}

StageNotice::~StageNotice() {
  if (!console_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ended_.notify_one();
  watcher_.join();
  // Told by the clock, not by whether the watcher woke: at a threshold of 0 every stage's
  // end is told, however soon it ended.
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // Comparing with the count at the start, not with zero, lets a stage run during another
  // exception's unwinding still report its normal end.
  if (seconds >= Threshold() && std::uncaught_exceptions() == thrown_) console_->Progress(label_ + ": " + Done(stage_) + " in " + Duration(seconds));
}
