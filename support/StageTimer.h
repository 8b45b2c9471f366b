#pragma once

#include <chrono>

// Adds the seconds from its making to its end (or to each Lap) to a stage's figure of
// FrameStats, however the stage ends, thrown or not.
class StageTimer {
 public:
  explicit StageTimer(double& seconds) : seconds_(&seconds), start_(Clock::now()) {}
  ~StageTimer() { *seconds_ += Since(start_); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

  // Ends the time counted so far for this stage and counts on for `next`.
  void Lap(double& next) {
    const Clock::time_point now = Clock::now();
    *seconds_ += Since(start_, now);
    seconds_ = &next;
    start_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double Since(Clock::time_point start, Clock::time_point now = Clock::now()) {
    return std::chrono::duration<double>(now - start).count();
  }
  double* seconds_;
  Clock::time_point start_;
};
