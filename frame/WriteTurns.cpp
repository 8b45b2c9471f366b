/*
 * Lets frames overlap while their writing is committed in order. Each Turn is listed from
 * construction to destruction, one mutex guards the list and the turns' flags, and one condition
 * variable wakes the waiting turns when either changes.
 */
#include "frame/WriteTurns.h"

#include <algorithm>

WriteTurns::Turn::Turn(WriteTurns& turns, size_t order) : turns_(turns), order_(order) {
  std::unique_lock<std::mutex> lock(turns_.mutex_);
  // A frame that waits to write alone asked the frames after it to give way: one begun
  // now would not know it.
  turns_.changed_.wait(lock, [&] { return turns_.alone_ == nullptr && turns_.waitingAlone_ == 0; });
  for (Turn* other : turns_.turns_)
    if (other->holding_) overlapped_ = other->overlapped_ = true;
  turns_.turns_.push_back(this);
}

WriteTurns::Turn::~Turn() {
  {
    std::lock_guard<std::mutex> lock(turns_.mutex_);
    turns_.turns_.erase(std::find(turns_.turns_.begin(), turns_.turns_.end(), this));
    if (turns_.alone_ == this) turns_.alone_ = nullptr;
  }
  turns_.changed_.notify_all();
}

bool WriteTurns::AnyBefore(const Turn& turn) const {
  return std::any_of(turns_.begin(), turns_.end(), [&](const Turn* other) { return other->order_ < turn.order_; });
}

bool WriteTurns::Turn::First() const {
  std::lock_guard<std::mutex> lock(turns_.mutex_);
  return !turns_.AnyBefore(*this);
}

bool WriteTurns::Turn::Overlapped() const {
  std::lock_guard<std::mutex> lock(turns_.mutex_);
  return overlapped_;
}

bool WriteTurns::Turn::WaitToCommit() {
  std::unique_lock<std::mutex> lock(turns_.mutex_);
  turns_.changed_.wait(lock, [&] { return giveWay_ || !turns_.AnyBefore(*this); });
  // A request to give way wins even if this turn has become the first.
  return !giveWay_;
}

void WriteTurns::Turn::WaitAlone() {
  {
    std::unique_lock<std::mutex> lock(turns_.mutex_);
    // Let go before waiting: if two turns wait here, the earlier needs the later to hold nothing,
    // while the later needs the earlier to be gone.
    holding_ = false;
    ++turns_.waitingAlone_;
    for (Turn* other : turns_.turns_)
      if (other->order_ > order_) other->giveWay_ = true;
    turns_.changed_.notify_all();
    turns_.changed_.wait(lock, [&] {
      return turns_.alone_ == nullptr && !turns_.AnyBefore(*this) &&
             std::none_of(turns_.turns_.begin(), turns_.turns_.end(),
                          [&](const Turn* other) { return other != this && other->holding_; });
    });
    --turns_.waitingAlone_;
    turns_.alone_ = this;
    holding_ = true;
    // Requests to give way come from earlier turns, and none is left by now.
    giveWay_ = false;
  }
  turns_.changed_.notify_all();
}
