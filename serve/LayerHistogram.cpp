/*
 * Counts an image's float values into fixed-width bins per channel, working on bands of rows in
 * parallel. Each band fills a histogram of its own without locking and is then added to the shared
 * total under a mutex, so the lock is taken once per band and not per pixel. Sums of integers,
 * minima and maxima come out alike in whatever order the bands finish.
 */
#include "serve/LayerHistogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "files/DisplayTransform.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

constexpr size_t RowsPerBatch = 16;

void Count(LayerHistogram::Channel& channel, float value) {
  // NaN has to leave first: it compares false with everything, so it would pass both range tests
  // in HistogramBin and reach the cast to int, which is undefined for it.
  if (std::isnan(value)) {
    ++channel.nan;
    return;
  }
  channel.min = std::min(channel.min, value);
  channel.max = std::max(channel.max, value);
  if (value > 1.0f) ++channel.aboveOne;
  if (value < 0.0f) ++channel.belowZero;
  const int bin = HistogramBin(value);
  if (bin < 0)
    ++channel.under;
  else if (bin >= LayerHistogram::Bins)
    ++channel.over;
  else
    ++channel.bins[static_cast<size_t>(bin)];
}

void Add(LayerHistogram::Channel& into, const LayerHistogram::Channel& from) {
  for (int i = 0; i < LayerHistogram::Bins; ++i) into.bins[i] += from.bins[i];
  into.under += from.under;
  into.over += from.over;
  into.aboveOne += from.aboveOne;
  into.belowZero += from.belowZero;
  into.nan += from.nan;
  into.min = std::min(into.min, from.min);
  into.max = std::max(into.max, from.max);
}

// Infinities are the neutral start for min and max in Count and Add. A channel that saw nothing
// but NaN keeps them, min above max.
LayerHistogram Empty() {
  LayerHistogram empty;
  for (LayerHistogram::Channel& channel : empty.channels) {
    channel.min = std::numeric_limits<float>::infinity();
    channel.max = -std::numeric_limits<float>::infinity();
  }
  return empty;
}

}  // namespace

int HistogramBin(float value) {
  if (value < LayerHistogram::Lowest) return -1;
  if (value >= LayerHistogram::Highest) return LayerHistogram::Bins;
  // Each bin is 0.01 wide: 0.5 gives 0.75 / 1.5 * 150 = bin 75. The clamp holds a value just under
  // Highest in bin 149 however the division rounds.
  const double scaled = (static_cast<double>(value) - LayerHistogram::Lowest) /
                        (static_cast<double>(LayerHistogram::Highest) - LayerHistogram::Lowest) * LayerHistogram::Bins;
  return std::min(LayerHistogram::Bins - 1, static_cast<int>(std::floor(scaled)));
}

LayerHistogram HistogramOf(const Image& image) {
  LayerHistogram total = Empty();
  std::mutex mutex;
  const int width = image.Width(), channels = image.Channels();
  ThreadPool::Global().ParallelFor(static_cast<size_t>(image.Height()), RowsPerBatch, [&](size_t begin, size_t end) {
    LayerHistogram band = Empty();
    for (size_t y = begin; y < end; ++y) {
      const float* row = image.Row(static_cast<int>(y));
      for (int x = 0; x < width; ++x) {
        const float* pixel = row + static_cast<size_t>(x) * channels;  // blue, green, red, alpha
        Count(band.channels[0], pixel[2]);
        Count(band.channels[1], pixel[1]);
        Count(band.channels[2], pixel[0]);
        Count(band.channels[3], Luminance(pixel[2], pixel[1], pixel[0]));
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t c = 0; c < total.channels.size(); ++c) Add(total.channels[c], band.channels[c]);
  });
  total.pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(image.Height());
  return total;
}
