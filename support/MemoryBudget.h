#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

// What the process and its decoder hold before any frame's memory, counted against
// --max-memory with the frames': this process's resident pages (its libraries' code and
// data, measured the first time this is called, before any frame is read), the decoder
// process and its spare children's own pages, and a stack and malloc arena's worth for
// each of `threads` threads. See the .cpp for the figures.
size_t ProcessOverhead(int threads);

// The memory the frames in flight of a sequence may hold together (--max-memory, less
// ProcessOverhead). A stage takes its share before it allocates and waits while the
// others hold too much: a limit too tight for frames to overlap makes them run one at a
// time instead of failing. A share that is alone is always granted (one frame's own need
// is checked against the limit before any work is done, see OpenFrame).
//
// Memory kept for the next frame's images (the host's kept blocks, the decoded pixels'
// shared memory) is resident too: a share fits only beside it, and the cache's `trim`
// is called to free it rather than wait.
class MemoryBudget {
 public:
  struct Cache {
    std::function<size_t()> bytes;  // kept now
    std::function<void()> trim;     // frees what it can
  };

  explicit MemoryBudget(size_t limit, Cache cache = {}) : limit_(limit), room_(limit), cache_(std::move(cache)) {}

  // Bytes taken from the budget, given back when it ends (or by Shrink).
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { Shrink(0); }
    // Gives back all but `bytes`.
    void Shrink(size_t bytes);
    // Gives back `bytes` of it (all, when it holds less). A share is used by one thread
    // at a time.
    void GiveBack(size_t bytes) { Shrink(bytes < bytes_ ? bytes_ - bytes : 0); }

   private:
    friend class MemoryBudget;
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // Lowers the limit to `limit`, when that is lower: the frames in flight then hold less.
  void Cap(size_t limit);
  // For frames of different sizes (a batch): sets the limit to the largest `limit` given
  // so far, never above the budget's own, so that a small frame does not hold the larger
  // ones after it to one at a time.
  void CapByLargest(size_t limit);

  // Waits until `bytes` fit beside what is held, or until nothing is held, and takes
  // them. `also`, when given, is a share of the same frame that counts as its own.
  Share Take(size_t bytes, const Share* also = nullptr);

 private:
  void Give(size_t bytes);
  // Whether `bytes` fit beside what is held and kept, once the cache is trimmed if not.
  bool Fits(size_t bytes);

  size_t limit_;  // under mutex_
  const size_t room_;     // the limit it was made with
  size_t largestCap_ = 0;  // under mutex_, of CapByLargest
  Cache cache_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t held_ = 0;
};
