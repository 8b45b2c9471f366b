#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// The frames of a sequence whose outputs are written at once share the room on the
// disk. On a disk nearly full, two frames in flight may together need more than it
// has where each alone fits, and both would fail. So a frame whose write fails for
// want of room while another frame's writes were in flight tries once more alone:
// the frames after it give way (they drop their temporary files and wait), the frames
// before it end first, and none begins meanwhile. The earlier frame of the sequence
// goes first, and a later frame renames its files only once the earlier ones have
// ended, so that the frames written are those of one frame at a time, whatever the
// timing: an earlier frame never loses the room to a later one.
//
// A frame may let its images go as it writes only while it is first (no earlier frame
// writing): a frame that gives way writes all its files again.
class WriteTurns {
 public:
  // One frame's writes, from its first attempt to its end (order: its place in the
  // sequence; frames begin in that order).
  class Turn {
   public:
    Turn(WriteTurns& turns, size_t order);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // No earlier frame is writing: once true, true to the end.
    bool First() const;
    // Another frame's writes were in flight at some time during this frame's.
    bool Overlapped() const;
    // Waits until this frame is first, to rename its files, or until it is asked to
    // give way to an earlier frame that tries again alone: then false.
    bool WaitToCommit();
    // This frame holds no file now, and waits until it may write alone: until the
    // frames before it have ended, the frames after it hold no file (they are asked to
    // give way) and no other frame writes alone. No frame begins from then until this
    // Turn ends.
    void WaitAlone();

   private:
    friend class WriteTurns;
    WriteTurns& turns_;
    size_t order_;
    bool holding_ = true;  // writing, or holding files written (under turns_.mutex_)
    bool overlapped_ = false;
    bool giveWay_ = false;
  };

 private:
  bool AnyBefore(const Turn& turn) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Turn*> turns_;  // begun and not ended
  const Turn* alone_ = nullptr;
  size_t waitingAlone_ = 0;  // in WaitAlone, not yet alone
};
