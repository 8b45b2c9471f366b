/*
 * Splits an index range among a caller and a set of worker threads. ParallelFor queues a Range
 * that lives on its own stack, wakes the workers and then claims batches beside them through the
 * range's atomic counter. Because workers hold a bare pointer to that Range, the caller unqueues
 * it and waits for workersInside to reach zero before returning. Workers start with the first
 * range that needs them, and Stop leaves the pool able to start again.
 */
#include "host/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "host/ProcessResources.h"

struct ThreadPool::Range {
  const std::function<void(size_t, size_t)>* body;
  size_t count;
  size_t batch;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // the first failure, guarded by errorMutex
  std::mutex errorMutex;
  int workersInside = 0;  // guarded by the pool's mutex

  bool Exhausted() const { return failed.load() || next.load() >= count; }
};

ThreadPool::Size ThreadPool::DefaultSize() {
  if (const char* setting = std::getenv("VARNEL_THREADS")) {
    char* end = nullptr;
    long value = std::strtol(setting, &end, 10);
    if (end != setting && *end == '\0' && value >= 1 && value <= 1024) return {static_cast<int>(value), Size::Source::Environment};
  }
  const CpuShare cpus = UsableCpus();
  return {cpus.cpus, cpus.fromAffinity ? Size::Source::Affinity : Size::Source::Machine};
}

ThreadPool& ThreadPool::Global() {
  // Never destroyed: workers are stopped explicitly (Stop) before plug-ins unload, and a
  // pool joined from a static destructor could deadlock on the loader's lock.
  static ThreadPool* pool = new ThreadPool(DefaultSize().threads);
  return *pool;
}

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)) {}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Resize(int threads) {
  Stop();
  threads_ = std::max(1, threads);
}

void ThreadPool::StartWorkers() {
  // Called with mutex_ held.
  stopping_ = false;
  // Starts at 1 because the caller is one of the threads: threads_ = 8 makes 7 workers.
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void ThreadPool::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Swapped out so that the joins run without mutex_, which a worker needs to wake and return.
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void ThreadPool::RunBatches(Range& range) {
  while (!range.failed.load(std::memory_order_relaxed)) {
    // The atomic add alone keeps claims distinct. Count 10 with batch 4 gives starts 0, 4 and 8;
    // the next, 12, ends the loop.
    size_t begin = range.next.fetch_add(range.batch, std::memory_order_relaxed);
    if (begin >= range.count) return;
    size_t end = std::min(range.count, begin + range.batch);
    try {
      (*range.body)(begin, end);
    } catch (...) {
      std::lock_guard<std::mutex> lock(range.errorMutex);
      if (!range.error) range.error = std::current_exception();
      range.failed.store(true);
    }
  }
}

void ThreadPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ranges_.empty(); });
    if (stopping_) return;
    Range* range = ranges_.front();
    if (range->Exhausted()) {
      ranges_.pop_front();
      continue;
    }
    // Counted before unlocking, so the caller cannot see zero and destroy the Range under this
    // worker.
    ++range->workersInside;
    lock.unlock();
    RunBatches(*range);
    lock.lock();
    if (!ranges_.empty() && ranges_.front() == range) ranges_.pop_front();
    if (--range->workersInside == 0) finished_.notify_all();
  }
}

void ThreadPool::ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  // 6400 indices on 8 threads give batches of 100, about 8 per thread.
  if (batch == 0) batch = std::max<size_t>(1, count / (static_cast<size_t>(threads_) * 8));
  if (threads_ == 1 || count <= batch) {
    for (size_t begin = 0; begin < count; begin += batch) body(begin, std::min(count, begin + batch));
    return;
  }

  Range range;
  range.body = &body;
  range.count = count;
  range.batch = batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty()) StartWorkers();
    ranges_.push_back(&range);
  }
  wake_.notify_all();
  RunBatches(range);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto queued = std::find(ranges_.begin(), ranges_.end(), &range);
    // Once unqueued under the lock, no further worker can enter, so workersInside can only fall.
    if (queued != ranges_.end()) ranges_.erase(queued);
    finished_.wait(lock, [&] { return range.workersInside == 0; });
  }
  if (range.error) std::rethrow_exception(range.error);
}
