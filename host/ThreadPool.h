#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The process's one pool of worker threads. Work is handed over as a range of indices
// split into batches that threads take one at a time (dynamic scheduling), and the
// calling thread works on its own range too, so several callers may share the pool
// at once and a call made from inside a batch cannot deadlock.
class ThreadPool {
 public:
  // The pool, created on first use with Threads() threads.
  static ThreadPool& Global();

  // Threads the pool works with, the caller included: DefaultSize() until Resize.
  int Threads() const { return threads_; }

  // The size the pool starts with, and where it comes from: the environment variable
  // VARNEL_THREADS when it holds a whole number from 1 to 1024, else the CPUs this
  // process may run on (UsableCpus in ProcessResources.h).
  struct Size {
    enum class Source { Environment, Affinity, Machine };
    int threads;
    Source source;
  };
  static Size DefaultSize();

  // Restarts the pool with this many threads (at least 1). No range may be running.
  void Resize(int threads);
  // Stops and joins the workers; the next range starts them again. The host calls this
  // before unloading plug-ins, whose code the workers may still be on.
  void Stop();

  // Calls body(begin, end) over [0, count) in consecutive batches of at most `batch`
  // indices (0 picks a size from the count and the thread count), each index exactly
  // once, and returns when all batches are done. If a batch throws, no new batches
  // start and the first exception is rethrown here once all running ones have stopped.
  void ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& body);

  ~ThreadPool();

 private:
  struct Range;

  explicit ThreadPool(int threads);
  void StartWorkers();
  void WorkerLoop();
  static void RunBatches(Range& range);

  int threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Range*> ranges_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};
