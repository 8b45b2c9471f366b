// The turns the frames in flight take on a full disk (frame/WriteTurns.h), with real
// threads: whatever the timing, the earlier frame goes first, a later one renames its
// files only after it, gives way when it writes alone, and no frame begins meanwhile.
// Each check holds for every interleaving: a thread records what it saw when it got
// past a wait, and nothing is timed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "frame/WriteTurns.h"

namespace {

using Turn = WriteTurns::Turn;

TEST(WriteTurns, AFrameAloneIsFirstAndNotOverlapped) {
  WriteTurns turns;
  Turn turn(turns, 0);
  EXPECT_TRUE(turn.First());
  EXPECT_FALSE(turn.Overlapped());
  EXPECT_TRUE(turn.WaitToCommit());
}

TEST(WriteTurns, ALaterFrameCommitsOnlyOnceTheEarlierHasEnded) {
  WriteTurns turns;
  auto earlier = std::make_unique<Turn>(turns, 4);
  Turn later(turns, 5);
  EXPECT_TRUE(earlier->Overlapped());
  EXPECT_TRUE(later.Overlapped());
  EXPECT_TRUE(earlier->First());
  EXPECT_FALSE(later.First());
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    ended = true;
    earlier.reset();
  });
  EXPECT_TRUE(later.WaitToCommit());
  EXPECT_TRUE(ended);
  EXPECT_TRUE(later.First());
  ending.join();
}

TEST(WriteTurns, ALaterFrameGivesWayToAnEarlierOneThatWritesAlone) {
  WriteTurns turns;
  auto earlier = std::make_unique<Turn>(turns, 0);
  Turn later(turns, 1);
  std::atomic<bool> laterHolds{true}, earlierAloneWhileLaterHeld{false}, earlierEnded{false};
  std::thread retrying([&] {
    earlier->WaitAlone();
    earlierAloneWhileLaterHeld = laterHolds.load();
    earlierEnded = true;
    earlier.reset();
  });
  EXPECT_FALSE(later.WaitToCommit());  // asked to give way
  laterHolds = false;
  later.WaitAlone();
  EXPECT_TRUE(earlierEnded);
  EXPECT_FALSE(earlierAloneWhileLaterHeld);
  EXPECT_TRUE(later.First());
  retrying.join();
  // Alone, it is asked nothing more.
  EXPECT_TRUE(later.WaitToCommit());
}

TEST(WriteTurns, NoFrameBeginsWhileOneWritesAlone) {
  WriteTurns turns;
  auto alone = std::make_unique<Turn>(turns, 0);
  alone->WaitAlone();
  std::atomic<bool> ended{false}, endedWhenBegun{false};
  std::thread next([&] {
    Turn turn(turns, 1);
    endedWhenBegun = ended.load();
    EXPECT_FALSE(turn.Overlapped());
  });
  ended = true;
  alone.reset();
  next.join();
  EXPECT_TRUE(endedWhenBegun);
}

}  // namespace
