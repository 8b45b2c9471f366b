#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Runs the work on one tool object, one job at a time, in the order submitted, on a
// thread of its own: renders of one tool never overlap. A job for display is
// replaceable: a newer one drops every replaceable job still waiting, and marks the
// one running stale (its work may look and stop early; its result is not used). Other
// jobs (a save) always run to the end.
class RenderScheduler {
 public:
  enum class Outcome { Done, Superseded, Failed };
  struct Result {
    Outcome outcome = Outcome::Done;
    std::string error;     // Failed: what the work threw
    double seconds = 0.0;  // how long the work ran
  };
  // The work, told whether it has gone stale.
  using Work = std::function<void(const std::atomic<bool>& stale)>;
  class Job;
  using Ticket = std::shared_ptr<Job>;

  RenderScheduler();
  // Lets the running job finish, drops those waiting (Superseded) and stops the thread.
  ~RenderScheduler();
  RenderScheduler(const RenderScheduler&) = delete;
  RenderScheduler& operator=(const RenderScheduler&) = delete;

  Ticket Submit(Work work, bool replaceable);
  // Blocks until the job has run or was dropped.
  Result Wait(const Ticket& ticket);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Ticket> waiting_;
  Ticket running_;
  bool stopping_ = false;
  std::thread worker_;
};
