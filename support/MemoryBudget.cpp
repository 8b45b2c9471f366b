#include "support/MemoryBudget.h"

#include <algorithm>
#include <utility>

MemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Shrink(0);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Share::Shrink(size_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->Give(bytes_ - bytes);
  bytes_ = bytes;
}

void MemoryBudget::Cap(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = std::min(limit_, limit);
}

MemoryBudget::Share MemoryBudget::Take(size_t bytes, const Share* also) {
  const size_t own = also && also->budget_ == this ? also->bytes_ : 0;
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return held_ == own || (held_ <= limit_ && bytes <= limit_ - held_); });
  held_ += bytes;
  Share share;
  share.budget_ = this;
  share.bytes_ = bytes;
  return share;
}

void MemoryBudget::Give(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}
