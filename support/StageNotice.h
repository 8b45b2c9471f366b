#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Console;

// Tells the person waiting on a long frame (a 16K image, a slow disk) which of its
// stages it is in: once a stage has run for the threshold, a progress line
// "LABEL: reading, 1.00 s so far", and when it ends after that long, "LABEL: read in
// 3.21 s" (not when it ends by a throw: the failure is told instead). A stage shorter
// than the threshold says nothing. The threshold is one second, or the seconds in
// VARNEL_STAGE_NOTICE_SECONDS (0 tells every stage's end: how the tests see the lines
// without a slow frame). A watching thread per stage waits for the threshold; nothing
// runs per pixel.
class StageNotice {
 public:
  enum class Stage { Read, Render, Write };

  // Nothing is told when `console` is null.
  StageNotice(Console* console, std::string label, Stage stage);
  ~StageNotice();
  StageNotice(const StageNotice&) = delete;
  StageNotice& operator=(const StageNotice&) = delete;

  static double Threshold();

 private:
  using Clock = std::chrono::steady_clock;

  Console* console_;
  std::string label_;
  Stage stage_;
  Clock::time_point start_;
  int thrown_;  // exceptions in flight when it began
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::thread watcher_;
};
