/*
 * Puts the tool under load in two ways. Several tools render at the same moment on the shared
 * thread pool, and each must produce the bytes it produced alone. Then one tool renders a thousand
 * times on a single thread while the heap in use is watched for growth. Both draw on the same
 * table of settings, applied through one helper.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "host/ThreadPool.h"
#include "tests/ToolHarness.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Decides whether the heap test is compiled at all, since mallinfo2 and its header are used only
// in builds without a sanitizer.
#define VARNEL_SANITIZED 1
#else
#define VARNEL_SANITIZED 0
#include <malloc.h>
#endif

namespace {

struct Settings {
  double high, low, blend, colorspace, hue, sat, val, red;
};

// One row per tool in the first test, and the second cycles through them with i % 6, so a change
// in the number of rows must be made in both places.
const Settings settingsOf[] = {
    {0.02, 0.08, 1.0, 0.0, 1, 1, 1, 1},  {0.05, 0.05, 0.5, 1.0, 1, 0, 1, 1}, {0.0, 0.2, 2.0, 1.0, 0, 0, 1, 0},
    {0.1, 0.01, 3.0, 2.0, 1, 1, 1, 1},   {0.03, 0.3, 0.0, 0.0, 1, 1, 1, 0}, {0.07, 0.09, 1.3, 1.0, 1, 1, 0, 1},
};

// Every field is set each time, so nothing of the previous row remains when one harness is reused.
void Apply(ToolHarness& harness, const Settings& s) {
  harness.Set("High", s.high);
  harness.Set("Low", s.low);
  harness.Set("Blend", s.blend);
  harness.Set("Colorspace", s.colorspace);
  harness.Set("Hue", s.hue);
  harness.Set("Sat", s.sat);
  harness.Set("Val", s.val);
  harness.Set("Red", s.red);
}

}  // namespace

TEST(Load, ToolsRenderingAtOnceOnTheSharedPoolGiveTheirOwnImages) {
  constexpr int Tools = 6, Rounds = 5;
  std::vector<Ref<Image>> sources;
  std::vector<std::unique_ptr<ToolHarness>> tools;
  std::vector<std::unique_ptr<Request>> alone;
  for (int i = 0; i < Tools; ++i) {
    // Each tool has its own image size, from 31 by 23 up to 66 by 48, and every second one an
    // extra channel, so a mix-up between tools would show.
    sources.push_back(RandomImage(31 + 7 * i, 23 + 5 * i, static_cast<uint32_t>(100 + i), i % 2 ? std::vector<std::string>{"Z"} : std::vector<std::string>{}));
    tools.push_back(std::make_unique<ToolHarness>());
    tools.back()->Connect(sources.back().Get());
    Apply(*tools.back(), settingsOf[i]);
    alone.push_back(tools.back()->Render());
  }
  // The outer vector gets its full size before any thread starts. Each thread then appends only to
  // its own inner vector, so no lock is needed.
  std::vector<std::vector<std::unique_ptr<Request>>> together(Tools);
  std::vector<std::thread> threads;
  for (int i = 0; i < Tools; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < Rounds; ++round) together[static_cast<size_t>(i)].push_back(tools[static_cast<size_t>(i)]->Render());
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < Tools; ++i)
    for (const auto& request : together[static_cast<size_t>(i)])
      for (const char* id : {"Output", "LowFreq", "HighFreq"})
        ASSERT_TRUE(SameBytes(*tools[static_cast<size_t>(i)]->Out(*request, id), *tools[static_cast<size_t>(i)]->Out(*alone[static_cast<size_t>(i)], id)))
            << "tool " << i << " " << id;
}

TEST(Load, AThousandRendersLeaveNothingBehind) {
#if VARNEL_SANITIZED
  GTEST_SKIP() << "heap figures are the sanitizer's own here; its leak checker covers this build";
#else
  // On one thread: which pool threads happen to join a batch would otherwise decide how
  // much each thread's allocator cache holds.
  ThreadPool& pool = ThreadPool::Global();
  const int threads = pool.Threads();
  pool.Resize(1);
  ToolHarness harness;
  Ref<Image> source = RandomImage(40, 30, 9, {"Z"});
  harness.Connect(source.Get());
  // The request ends with each call, so whatever it owned should be released before the next
  // render.
  auto renderOnce = [&](int i) {
    Apply(harness, settingsOf[i % 6]);
    auto request = harness.Render();
    ASSERT_NE(harness.Out(*request, "Output"), nullptr);
  };
  for (int i = 0; i < 100; ++i) renderOnce(i);  // let the allocator settle
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 1000; ++i) renderOnce(i);
  const size_t after = mallinfo2().uordblks;
  pool.Resize(threads);
  // Renders allocate tens of kilobytes each; a leak of even one small object per render
  // would show as more than this.
  EXPECT_LT(after, before + 16 * 1024) << "heap in use grew from " << before << " to " << after << " bytes";
#endif
}
