/*
 * Runs submitted jobs one after another on a single worker thread, while callers block in Wait on
 * a shared ticket. One mutex guards the queue, the running job and each job's finished flag and
 * result, and one condition variable announces both new work and finished jobs. A ticket keeps its
 * job alive after the queue has let it go, so a dropped job can still report Superseded.
 */
#include "serve/RenderScheduler.h"

#include <chrono>
#include <exception>
#include <new>

class RenderScheduler::Job {
 public:
  Job(Work toDo, bool canBeReplaced) : work(std::move(toDo)), replaceable(canBeReplaced) {}
  Work work;
  const bool replaceable;
  // Atomic because the work reads it while running, without the mutex.
  std::atomic<bool> stale{false};
  bool finished = false;  // guarded by the scheduler's mutex
  Result result;
};

// The thread enters Loop at once, so worker_ must stay the last member declared: the mutex, queue
// and flags have to exist before it starts.
RenderScheduler::RenderScheduler() : worker_([this] { Loop(); }) {}

RenderScheduler::~RenderScheduler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const Ticket& job : waiting_) {
      job->result.outcome = Outcome::Superseded;
      job->finished = true;
    }
    waiting_.clear();
  }
  // Wakes the worker so that it sees stopping_, and also those in Wait whose jobs were just
  // dropped.
  changed_.notify_all();
  worker_.join();
}

RenderScheduler::Ticket RenderScheduler::Submit(Work work, bool replaceable) {
  auto job = std::make_shared<Job>(std::move(work), replaceable);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      job->result.outcome = Outcome::Superseded;
      job->finished = true;
      return job;
    }
    if (replaceable) {
      std::erase_if(waiting_, [](const Ticket& waiting) {
        if (!waiting->replaceable) return false;
        waiting->result.outcome = Outcome::Superseded;
        waiting->finished = true;
        return true;
      });
      // The running job can't be removed, only told; Loop turns its result into Superseded once
      // the work returns.
      if (running_ && running_->replaceable) running_->stale = true;
    }
    waiting_.push_back(job);
  }
  changed_.notify_all();
  return job;
}

RenderScheduler::Result RenderScheduler::Wait(const Ticket& ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ticket->finished; });
  return ticket->result;
}

void RenderScheduler::Loop() {
  for (;;) {
    Ticket job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      job = waiting_.front();
      waiting_.pop_front();
      running_ = job;
    }
    Result result;
    const auto start = std::chrono::steady_clock::now();
    try {
      job->work(job->stale);
    } catch (const std::bad_alloc&) {
      result.outcome = Outcome::Failed;
      result.error = "out of memory";
    } catch (const std::exception& error) {
      result.outcome = Outcome::Failed;
      result.error = error.what();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A failure is kept even when the job went stale; only a result that would count as Done is
      // replaced.
      if (result.outcome == Outcome::Done && job->stale) result.outcome = Outcome::Superseded;
      job->result = result;
      job->finished = true;
      // Frees what the work captured now, since a caller may hold the ticket much longer.
      job->work = nullptr;
      running_.reset();
    }
    changed_.notify_all();
  }
}
