/*
 * Renders small images through a ToolHarness and checks the three outputs against the scalar
 * formulas, against HostBlur results asked for apart from the render, or against the source
 * itself. Further tests cover a missing input, empty images, failing allocations and the thread
 * count. Usually a test connects a source, sets controls, renders, and then reads images out of
 * the request it got back. The memory limit, the failure injection and the pool size are
 * process-wide, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/HostError.h"
#include "host/ThreadPool.h"
#include "render/FrequencyMath.h"
#include "tests/ToolHarness.h"

namespace {

constexpr int Blue = 0, Green = 1, Red = 2, Alpha = 3;

// Source pixels with colour in [0, 1], alpha varying, and a Z channel.
Ref<Image> Source(int width, int height) {
  return MakeImage(width, height, [](int x, int y, int c) {
    if (c == Alpha) return 0.5f + 0.5f * std::sin(static_cast<float>(x + 2 * y));
    // Unlike the colours, Z leaves [0, 1] and differs at each pixel while width is at most 100: x
    // 3, y 2 gives 203.
    if (c == 4) return static_cast<float>(100 * y + x);
    // Colour stays within 0.05 to 0.95. Blue, green and red step by 1, 2 and 3 in x but by 3, 2
    // and 1 in y, so swapped channels or axes give other values.
    return 0.5f + 0.45f * std::sin(static_cast<float>(x * (c + 1)) * 0.7f + static_cast<float>(y * (3 - c)) * 0.3f);
  }, {"Z"});
}

class RenderTest : public ::testing::Test {
 protected:
  ToolHarness harness;
};

}  // namespace

TEST_F(RenderTest, RGBOutputsFollowTheFormulasOverTheHostBlurs) {
  Ref<Image> source = Source(19, 11);
  harness.Connect(source.Get());
  harness.Set("High", 0.05);
  harness.Set("Low", 0.15);
  harness.Set("Blend", 1.3);
  auto request = harness.Render();
  Image* output = harness.Out(*request, "Output");
  Image* low = harness.Out(*request, "LowFreq");
  Image* detail = harness.Out(*request, "HighFreq");
  ASSERT_TRUE(output && low && detail);

  Ref<Image> high = HostBlur(*source, 0.05);
  EXPECT_TRUE(SameBytes(*low, *HostBlur(*source, 0.15))) << "LowFreq is the plain Low blur";
  for (int y = 0; y < source->Height(); ++y)
    for (int x = 0; x < source->Width(); ++x) {
      for (int c : {Blue, Green, Red}) {
        // The expected detail is worked out from the separate blur, and the same d feeds Recombine
        // below, so a wrong detail image cannot hide a wrong output.
        const float d = HighFreqValue(At(*source, x, y, c), At(*high, x, y, c), 1.3);
        ASSERT_EQ(Bits(At(*detail, x, y, c)), Bits(d)) << x << "," << y << " channel " << c;
        ASSERT_EQ(Bits(At(*output, x, y, c)), Bits(Recombine(d, At(*low, x, y, c)))) << x << "," << y;
      }
      ASSERT_EQ(At(*detail, x, y, Alpha), At(*source, x, y, Alpha)) << "HighFreq carries the source's alpha";
      ASSERT_EQ(At(*output, x, y, Alpha), At(*source, x, y, Alpha)) << "Output carries the source's alpha";
      ASSERT_EQ(At(*output, x, y, 4), At(*source, x, y, 4)) << "further channels pass into Output";
      ASSERT_EQ(At(*detail, x, y, 4), At(*high, x, y, 4)) << "HighFreq keeps the blurred further channels";
    }
  // Without this, the alpha checks above could pass on a blur that left alpha alone.
  EXPECT_NE(At(*low, 3, 3, Alpha), At(*source, 3, 3, Alpha)) << "LowFreq carries the blurred alpha";
  EXPECT_EQ(output->ExtraChannels(), source->ExtraChannels());
}

TEST_F(RenderTest, NoDetailIsExactlyMidGreyAndOutputIsTheLowBlur) {
  Ref<Image> source = Source(8, 5);
  harness.Connect(source.Get());
  harness.Set("High", 0.0);  // the High "blur" is the source itself
  harness.Set("Low", 0.2);
  for (double blend : {0.0, 1.0, 2.5}) {
    harness.Set("Blend", blend);
    auto request = harness.Render();
    Image* detail = harness.Out(*request, "HighFreq");
    Image* low = harness.Out(*request, "LowFreq");
    Image* output = harness.Out(*request, "Output");
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c : {Blue, Green, Red}) {
          ASSERT_EQ(At(*detail, x, y, c), 0.5f) << blend;
          // The sum is not shortened to the low value, because adding 1 rounds off low bits: 0.1f
          // comes back as about 0.10000002.
          ASSERT_EQ(At(*output, x, y, c), (1.0f + At(*low, x, y, c)) - 1.0f) << blend;
        }
  }
  // Blend 0 flattens the detail whatever the High size.
  harness.Set("High", 0.05);
  harness.Set("Blend", 0.0);
  auto request = harness.Render();
  EXPECT_EQ(At(*harness.Out(*request, "HighFreq"), 4, 2, Green), 0.5f);
}

// Equal sizes make both blurs the same, so adding the detail to the low layer cancels the blur and
// leaves the source.
TEST_F(RenderTest, HalfBlendWithEqualSizesGivesBackTheSource) {
  Ref<Image> source = Source(16, 9);
  harness.Connect(source.Get());
  harness.Set("High", 0.07);
  harness.Set("Low", 0.07);
  harness.Set("Blend", 0.5);
  auto request = harness.Render();
  Image* output = harness.Out(*request, "Output");
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c : {Blue, Green, Red}) {
        const float expected = At(*source, x, y, c);
        // Up to the last bits of the float arithmetic around 1.0.
        ASSERT_NEAR(At(*output, x, y, c), expected, 3 * std::numeric_limits<float>::epsilon()) << x << "," << y;
      }
}

TEST_F(RenderTest, OtherModesCopyTheSourceAndLeaveThePlainHighBlur) {
  Ref<Image> source = Source(12, 7);
  harness.Connect(source.Get());
  harness.Set("High", 0.1);
  harness.Set("Low", 0.3);
  // 1.5 and -0.6 must not be cut to the valid modes 1 and 0. 7e9 is beyond a 32-bit int and NaN
  // has no integer value, so casting either to int would be undefined.
  for (double mode : {2.0, 1.5, -1.0, -0.6, 7e9, std::nan("")}) {
    harness.Set("Colorspace", mode);
    auto request = harness.Render();
    EXPECT_TRUE(SameBytes(*harness.Out(*request, "Output"), *source)) << mode;
    // Here alpha is the blurred one too, where RGB mode puts the source's alpha into HighFreq.
    EXPECT_TRUE(SameBytes(*harness.Out(*request, "HighFreq"), *HostBlur(*source, 0.1))) << mode;
    EXPECT_TRUE(SameBytes(*harness.Out(*request, "LowFreq"), *HostBlur(*source, 0.3))) << mode;
  }
}

TEST_F(RenderTest, WithoutAnInputOnlyOutputIsSetAndNothingIsMade) {
  const size_t limit = Image::MemoryLimit();
  Image::SetMemoryLimit(0);  // any image made would throw
  auto request = harness.Render();
  Image::SetMemoryLimit(limit);
  EXPECT_TRUE(harness.IsSet(*request, "Output"));
  // Output is set, but to null, which IsSet tells apart from an output that was never set.
  EXPECT_EQ(harness.Out(*request, "Output"), nullptr);
  EXPECT_FALSE(harness.IsSet(*request, "LowFreq"));
  EXPECT_FALSE(harness.IsSet(*request, "HighFreq"));
}

TEST_F(RenderTest, ZeroHeightRunsNoRowsAndStillSetsAllOutputs) {
  Ref<Image> source = Ref<Image>::Adopt(new Image(6, 0));
  harness.Connect(source.Get());
  auto request = harness.Render();
  for (const char* id : {"Output", "LowFreq", "HighFreq"}) {
    Image* image = harness.Out(*request, id);
    ASSERT_NE(image, nullptr) << id;
    EXPECT_EQ(image->Width(), 6) << id;
    EXPECT_EQ(image->Height(), 0) << id;
  }
  // Zero width: rows run but read and write nothing.
  Ref<Image> empty = Ref<Image>::Adopt(new Image(0, 5));
  harness.Connect(empty.Get());
  auto second = harness.Render();
  EXPECT_EQ(harness.Out(*second, "Output")->Height(), 5);
}

TEST_F(RenderTest, AHostFailureLeavesTheRemainingOutputsUnset) {
  Ref<Image> source = Source(64, 64);
  harness.Connect(source.Get());
  harness.Set("High", 0.01);
  harness.Set("Low", 0.02);
  // Each image the render asks for fails in turn (the two blurs, their scratch, the new
  // output) until one render gets through. Whatever was made before a failure is freed
  // with the request (the leak checker is the judge) and no output is set.
  int failures = 0;
  for (;; ++failures) {
    Image::InjectAllocationFailure(failures);
    // The request is made here and not by harness.Render(), since an exception there would destroy
    // it before its outputs could be looked at.
    Request request(harness.Tool());
    bool failed = false;
    try {
      harness.Tool().Render(request);
    } catch (const HostError&) {
      failed = true;
    }
    Image::InjectAllocationFailure(-1);
    for (const char* id : {"Output", "LowFreq", "HighFreq"}) EXPECT_EQ(harness.IsSet(request, id), !failed) << id;
    if (!failed) break;
  }
  // failures ends as the number of images a whole render asks for: with three, runs 0, 1 and 2
  // fail and run 3 gets through.
  EXPECT_GE(failures, 3) << "two blurs and the output image were asked for";
}

TEST_F(RenderTest, SameBytesForAnyThreadCount) {
  ThreadPool& pool = ThreadPool::Global();
  const int machine = pool.Threads();
  Ref<Image> source = RandomImage(53, 37, 11, {"Z"});
  harness.Connect(source.Get());
  harness.Set("High", 0.03);
  harness.Set("Low", 0.11);
  for (double mode : {0.0, 1.0}) {
    harness.Set("Colorspace", mode);
    pool.Resize(1);
    auto first = harness.Render();
    // The machine's own count is raised to at least 3, so this run never repeats the single-thread
    // baseline.
    for (int threads : {2, 7, std::max(machine, 3)}) {
      pool.Resize(threads);
      auto again = harness.Render();
      for (const char* id : {"Output", "LowFreq", "HighFreq"})
        EXPECT_TRUE(SameBytes(*harness.Out(*first, id), *harness.Out(*again, id))) << id << " with " << threads << " threads, mode " << mode;
    }
  }
  pool.Resize(machine);
}
