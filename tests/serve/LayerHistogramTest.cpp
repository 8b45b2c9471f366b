/*
 * Checks the per-channel value counts taken over an image. The first test fixes how HistogramBin
 * maps a value to a bin, and the second relies on that mapping to find where HistogramOf should
 * have counted each value. The last one resizes the global thread pool to show that splitting the
 * work leaves the counts unchanged, then puts the pool back.
 */
#include "serve/LayerHistogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

TEST(LayerHistogram, BinsSpanTheRangeWithRoomBelowZeroAndAboveOne) {
  // Bins are 0.01 wide from -0.25 up to but not including 1.25, so 0.5 falls in (0.5 + 0.25) /
  // 0.01 = 75. Results -1 and 150 mark values below and above the range.
  const std::pair<float, int> cases[] = {
      {-1.0f, -1}, {-0.2501f, -1}, {-0.25f, 0}, {-0.0001f, 24}, {0.0f, 25}, {0.5f, 75}, {0.9999f, 124},
      {1.0f, 125}, {1.2499f, 149}, {1.25f, 150}, {7.0f, 150},
      {std::numeric_limits<float>::infinity(), 150}, {-std::numeric_limits<float>::infinity(), -1},
  };
  for (const auto& [value, bin] : cases) EXPECT_EQ(HistogramBin(value), bin) << value;
}

// Each value in red, green at 0.5, blue at its negative: every count and where it goes.
TEST(LayerHistogram, CountsEveryValueOnceBeyondTheRangeAndNaNIncluded) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {-1.0f, -0.1f, 0.0f, 0.3f, 1.0f, 1.1f, 1.3f, 5.0f, inf, nan};
  const int count = static_cast<int>(std::size(values));
  Image image(count, 1);
  for (int x = 0; x < count; ++x) {
    float* pixel = image.Row(0) + 4 * x;  // blue, green, red, alpha
    pixel[0] = -values[x];
    pixel[1] = 0.5f;
    pixel[2] = values[x];
    pixel[3] = 1.0f;
  }
  const LayerHistogram histogram = HistogramOf(image);
  EXPECT_EQ(histogram.pixels, static_cast<uint64_t>(count));
  const LayerHistogram::Channel& red = histogram.channels[0];
  EXPECT_EQ(red.under, 1u);      // -1
  EXPECT_EQ(red.over, 3u);       // 1.3, 5, inf
  // Overlaps the other counts: 1.1 is also in a bin and the rest also in over. Exactly 1 is not
  // above one.
  EXPECT_EQ(red.aboveOne, 4u);   // 1.1, 1.3, 5, inf
  EXPECT_EQ(red.belowZero, 2u);  // -1, -0.1
  EXPECT_EQ(red.nan, 1u);
  // NaN takes no part in the minimum or maximum, but infinity does.
  EXPECT_EQ(red.min, -1.0f);
  EXPECT_EQ(red.max, inf);
  for (float value : {-0.1f, 0.0f, 0.3f, 1.0f, 1.1f}) EXPECT_EQ(red.bins[HistogramBin(value)], 1u) << value;
  // Five binned, one under, three over and one NaN account for all ten pixels.
  EXPECT_EQ(std::accumulate(red.bins.begin(), red.bins.end(), uint64_t{0}), 5u);
  const LayerHistogram::Channel& green = histogram.channels[1];
  EXPECT_EQ(green.bins[HistogramBin(0.5f)], static_cast<uint64_t>(count));
  EXPECT_EQ(green.aboveOne + green.belowZero + green.under + green.over + green.nan, 0u);
  const LayerHistogram::Channel& blue = histogram.channels[2];
  EXPECT_EQ(blue.under, 6u);  // -0.3, -1, -1.1, -1.3, -5, -inf
  // Negating 0 gives -0, which does not count as below zero.
  EXPECT_EQ(blue.belowZero, 6u);
  EXPECT_EQ(blue.over + blue.aboveOne, 0u);
  EXPECT_EQ(blue.bins[HistogramBin(1.0f)], 1u);  // from -(-1)
  // Luminance of a NaN pixel is NaN; of red inf and blue -inf too.
  EXPECT_EQ(histogram.channels[3].nan, 2u);
}

TEST(LayerHistogram, TheSameAtAnyThreadCount) {
  Image image(300, 211);
  // A fixed seed keeps the picture the same from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < 4 * image.Width(); ++x) image.Row(y)[x] = value(random);
  // The pool is shared by the whole process, so its size is kept here and restored after the last
  // count.
  const int threads = ThreadPool::Global().Threads();
  auto counts = [&](int count) {
    ThreadPool::Global().Resize(count);
    const LayerHistogram histogram = HistogramOf(image);
    std::vector<uint64_t> all;
    for (const LayerHistogram::Channel& channel : histogram.channels) {
      all.insert(all.end(), channel.bins.begin(), channel.bins.end());
      // The order matters: the sum at the end finds under and over directly behind the first
      // channel's bins.
      all.insert(all.end(), {channel.under, channel.over, channel.aboveOne, channel.belowZero, channel.nan});
    }
    return all;
  };
  const std::vector<uint64_t> one = counts(1);
  EXPECT_EQ(counts(7), one);
  ThreadPool::Global().Resize(threads);
  // Bins, under and over split the pixels without overlap, and the random values hold no NaN, so
  // for red they add up to the pixel count.
  EXPECT_EQ(std::accumulate(one.begin(), one.begin() + LayerHistogram::Bins, uint64_t{0}) + one[LayerHistogram::Bins] +
                one[LayerHistogram::Bins + 1],
            300u * 211u);
}

}  // namespace
