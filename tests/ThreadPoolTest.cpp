/*
 * Runs batches of numbered chunks on the shared pool at 1, 2, 7 and 16 threads and counts how
 * often each chunk ran. CountingOperator supplies the chunks: DoMultiProcess calls its
 * ProcessChunk, which adds to one counter per chunk or throws at a chosen one. The fixture sets
 * the pool size before each test and goes back to the machine's count after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/Operator.h"
#include "host/Request.h"
#include "host/ThreadPool.h"

namespace {

class CountingOperator : public ThreadedOperator {
 public:
  // The counters get their final number here, as a vector of atomics cannot grow: atomics can be
  // neither copied nor moved.
  explicit CountingOperator(int chunks) : ThreadedOperator(nullptr, ScriptVal(), TagList()), runs(static_cast<size_t>(chunks)) {}
  void ProcessChunk(Request*, int chunk) override {
    if (chunk == failAt) throw std::runtime_error("chunk failed");
    runs[static_cast<size_t>(chunk)].fetch_add(1);
  }
  std::vector<std::atomic<int>> runs;
  int failAt = -1;
};

class ThreadCounts : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ThreadPool::Global().Resize(GetParam()); }
  // hardware_concurrency may return 0, hence the minimum of 1.
  void TearDown() override { ThreadPool::Global().Resize(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))); }
};

}  // namespace

TEST_P(ThreadCounts, EveryChunkRunsExactlyOnce) {
  for (int chunks : {0, 1, 2, 7, 37, 1000, 2161}) {
    CountingOperator op(chunks);
    Request request(op);
    op.DoMultiProcess(&request, chunks);
    for (int k = 0; k < chunks; ++k) ASSERT_EQ(op.runs[static_cast<size_t>(k)].load(), 1) << "chunk " << k << " of " << chunks;
  }
}

TEST_P(ThreadCounts, AChunkFailurePassesOnAfterTheOthersStop) {
  CountingOperator op(500);
  op.failAt = 123;
  Request request(op);
  EXPECT_THROW(op.DoMultiProcess(&request, 500), std::runtime_error);
  // Chunks not yet started when 123 fails may be left out, so 0 is allowed, but never 2.
  for (auto& runs : op.runs) EXPECT_LE(runs.load(), 1);
  // The pool is still usable afterwards.
  CountingOperator next(64);
  next.DoMultiProcess(&request, 64);
  for (auto& runs : next.runs) EXPECT_EQ(runs.load(), 1);
}

TEST_P(ThreadCounts, SeveralCallersShareThePool) {
  std::vector<std::unique_ptr<CountingOperator>> ops;
  for (int i = 0; i < 6; ++i) ops.push_back(std::make_unique<CountingOperator>(301 + i));
  std::vector<std::thread> callers;
  for (auto& op : ops)
    callers.emplace_back([&op] {
      Request request(*op);
      for (int round = 0; round < 20; ++round) op->DoMultiProcess(&request, static_cast<int>(op->runs.size()));
    });
  for (std::thread& caller : callers) caller.join();
  for (auto& op : ops)
    for (auto& runs : op->runs) ASSERT_EQ(runs.load(), 20);
}

TEST_P(ThreadCounts, ARangeStartedFromInsideABatchCompletes) {
  std::atomic<int> inner{0};
  // With one thread, or with all threads inside the outer range, an inner call that only waited
  // for a free thread would never end.
  ThreadPool::Global().ParallelFor(8, 1, [&](size_t, size_t) {
    ThreadPool::Global().ParallelFor(16, 1, [&](size_t begin, size_t end) { inner.fetch_add(static_cast<int>(end - begin)); });
  });
  EXPECT_EQ(inner.load(), 8 * 16);
}

INSTANTIATE_TEST_SUITE_P(Pool, ThreadCounts, ::testing::Values(1, 2, 7, 16));
