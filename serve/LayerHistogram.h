#pragma once

#include <array>
#include <cstdint>
#include <vector>

class Image;

// The counts of a layer's float values per channel (red, green, blue and their Rec. 709
// luminance), for the viewer: Bins bins of equal width from Lowest to Highest, so that
// values a little below 0 and above 1 (a float file's highlights, a detail layer's
// overshoot) have bins of their own, and the counts beyond that range, above 1, below 0
// and of NaN. The counts are integers summed per band of rows: the same at any thread
// count.
struct LayerHistogram {
  static constexpr int Bins = 150;
  static constexpr float Lowest = -0.25f, Highest = 1.25f;
  struct Channel {
    std::array<uint64_t, Bins> bins{};
    uint64_t under = 0;     // below Lowest (-inf included)
    uint64_t over = 0;      // at or above Highest (+inf included)
    uint64_t aboveOne = 0;  // above 1, in the bins or over
    uint64_t belowZero = 0; // below 0, in the bins or under
    uint64_t nan = 0;
    float min = 0.0f, max = 0.0f;  // of the values that are not NaN
  };
  std::array<Channel, 4> channels;  // red, green, blue, luminance
  uint64_t pixels = 0;
};

// The bin a value falls in, -1 under, Bins over (NaN is neither: the caller counts it).
int HistogramBin(float value);

LayerHistogram HistogramOf(const Image& image);
