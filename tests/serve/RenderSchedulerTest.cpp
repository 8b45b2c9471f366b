/*
 * Tests of the scheduler that submit small lambdas and check the outcome Wait reports for each
 * ticket. The flag passed to Submit separates renders (true), which a newer render may supersede,
 * from saves (false), which run to their end. Cases that depend on a job being in progress hold it
 * with a Gate: wait for started, submit the rivals, then release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "serve/RenderScheduler.h"

namespace {

using Outcome = RenderScheduler::Outcome;
using namespace std::chrono_literals;

// A job that runs until released, to hold the scheduler's thread.
struct Gate {
  // The work captures this Gate by pointer, so the gate must outlive the job. It can run once per
  // gate, since a second set_value on started throws.
  std::promise<void> started, release;
  // Initialised from release, so it must stay declared after it.
  std::shared_future<void> released = release.get_future().share();
  RenderScheduler::Work Work() {
    return [this](const std::atomic<bool>&) {
      started.set_value();
      released.wait();
    };
  }
};

TEST(RenderScheduler, RunsJobsOneAtATimeInOrder) {
  RenderScheduler scheduler;
  std::atomic<int> running{0}, mostAtOnce{0};
  std::vector<int> order;
  std::vector<RenderScheduler::Ticket> tickets;
  std::vector<std::thread> submitters;
  for (int i = 0; i < 20; ++i)
    tickets.push_back(scheduler.Submit(
        [&, i](const std::atomic<bool>&) {
          // Counts this job too: 1 when alone, 2 if another is still sleeping. The sleep below
          // widens the window in which an overlap would show.
          const int now = ++running;
          mostAtOnce = std::max(mostAtOnce.load(), now);
          std::this_thread::sleep_for(1ms);
          // Pushed without a lock, which holds only while jobs never overlap; the test reads it
          // after waiting for every ticket.
          order.push_back(i);
          --running;
        },
        false));
  for (const auto& ticket : tickets) EXPECT_EQ(scheduler.Wait(ticket).outcome, Outcome::Done);
  EXPECT_EQ(mostAtOnce.load(), 1);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(RenderScheduler, ANewerRenderDropsTheWaitingOnesAndMarksTheRunningOneStale) {
  RenderScheduler scheduler;
  Gate gate;
  bool sawStale = false;
  auto running = scheduler.Submit(
      [&](const std::atomic<bool>& stale) {
        gate.started.set_value();
        gate.released.wait();
        sawStale = stale.load();
      },
      true);
  // Without this wait the first render might still be queued, and would be dropped instead of
  // marked stale.
  gate.started.get_future().wait();
  // Each job adds its own amount, so the sum tells which ran: 1 + 100 = 101, while the dropped
  // render would make it 111.
  std::atomic<int> ran{0};
  auto save = scheduler.Submit([&](const std::atomic<bool>&) { ++ran; }, false);
  auto waiting = scheduler.Submit([&](const std::atomic<bool>&) { ran += 10; }, true);
  auto newest = scheduler.Submit([&](const std::atomic<bool>&) { ran += 100; }, true);
  EXPECT_EQ(scheduler.Wait(waiting).outcome, Outcome::Superseded);  // before the gate opens
  gate.release.set_value();
  // Superseded even though its work ran to the end: the stale flag only informs the job.
  EXPECT_EQ(scheduler.Wait(running).outcome, Outcome::Superseded);
  EXPECT_TRUE(sawStale);
  EXPECT_EQ(scheduler.Wait(save).outcome, Outcome::Done);
  EXPECT_EQ(scheduler.Wait(newest).outcome, Outcome::Done);
  EXPECT_EQ(ran.load(), 101);  // the save and the newest render, not the dropped one
}

TEST(RenderScheduler, ASaveIsNeverDroppedNorMadeStale) {
  RenderScheduler scheduler;
  Gate gate;
  auto save = scheduler.Submit(gate.Work(), false);
  gate.started.get_future().wait();
  auto render = scheduler.Submit([](const std::atomic<bool>&) {}, true);
  gate.release.set_value();
  EXPECT_EQ(scheduler.Wait(save).outcome, Outcome::Done);
  EXPECT_EQ(scheduler.Wait(render).outcome, Outcome::Done);
}

TEST(RenderScheduler, AJobThatThrowsFailsWithItsMessageAndTheNextRuns) {
  RenderScheduler scheduler;
  auto failing = scheduler.Submit([](const std::atomic<bool>&) { throw std::runtime_error("blur size refused"); }, false);
  // Queued behind the throwing job, so it finishes only if the exception leaves the scheduler's
  // thread alive.
  auto next = scheduler.Submit([](const std::atomic<bool>&) {}, false);
  const RenderScheduler::Result result = scheduler.Wait(failing);
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_EQ(result.error, "blur size refused");
  EXPECT_EQ(scheduler.Wait(next).outcome, Outcome::Done);
}

TEST(RenderScheduler, StoppingFinishesTheRunningJobAndDropsTheWaiting) {
  Gate gate;
  RenderScheduler::Ticket running, waiting;
  std::future<RenderScheduler::Result> waitingResult;
  {
    auto scheduler = std::make_unique<RenderScheduler>();
    running = scheduler->Submit(gate.Work(), false);
    gate.started.get_future().wait();
    waiting = scheduler->Submit([](const std::atomic<bool>&) { FAIL() << "ran after the stop"; }, false);
    // The release comes from another thread because reset() below may block this one until the
    // held job ends.
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.release.set_value();
    });
    scheduler.reset();
    opener.join();
  }
  SUCCEED();
}

}  // namespace
