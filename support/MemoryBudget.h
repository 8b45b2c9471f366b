#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// The memory the frames in flight of a sequence may hold together (--max-memory). A
// stage takes its share before it allocates and waits while the others hold too much:
// a limit too tight for frames to overlap makes them run one at a time instead of
// failing. A share that is alone is always granted (one frame's own need is checked
// against the limit before any work is done, see OpenFrame).
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}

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

  // Waits until `bytes` fit beside what is held, or until nothing is held, and takes
  // them. `also`, when given, is a share of the same frame that counts as its own.
  Share Take(size_t bytes, const Share* also = nullptr);

 private:
  void Give(size_t bytes);

  size_t limit_;  // under mutex_
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t held_ = 0;
};
