#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/GaussianBlur.h"
#include "host/Image.h"
#include "tests/TestImages.h"
#include "tests/reference/ExactGaussian.h"

namespace {

// Data in [0, 1] that stresses a blur differently: noise averages errors out, blocks and
// stripes put hard steps everywhere and at the borders, where a wrong edge start shows.
enum class Pattern { Noise, Blocks, Stripes };

float Value(Pattern pattern, std::mt19937& random, int x, int y, int c) {
  switch (pattern) {
    case Pattern::Noise: return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    case Pattern::Blocks: return ((x / 7 + y / 5 + c) % 2) ? 1.0f : 0.0f;
    case Pattern::Stripes: return ((x + 2 * y + c) % 3 == 0) ? 1.0f : 0.0f;
  }
  return 0.0f;
}

struct BlurCase {
  int width, height, extraChannels;
  double sigmaX, sigmaY;  // pixels
  Pattern pattern;
};

std::ostream& operator<<(std::ostream& out, const BlurCase& c) {
  static const char* const names[] = {"noise", "blocks", "stripes"};
  return out << c.width << "x" << c.height << " +" << c.extraChannels << " channels, sigma " << c.sigmaX << " x "
             << c.sigmaY << ", " << names[static_cast<int>(c.pattern)];
}

const BlurCase Cases[] = {
    // Small sigmas, where the sampled kernel differs most from the continuous one.
    {48, 40, 0, 0.5, 0.5, Pattern::Stripes},
    {48, 40, 0, 0.7, 0.7, Pattern::Noise},
    {48, 40, 0, 1.0, 1.0, Pattern::Stripes},
    {48, 40, 0, 1.5, 1.5, Pattern::Blocks},
    {48, 40, 0, 2.0, 2.0, Pattern::Stripes},
    {48, 40, 0, 3.0, 3.0, Pattern::Noise},
    {64, 50, 0, 8.0, 8.0, Pattern::Blocks},
    // Kernels as wide as the image and far wider: nearly everything lands on the edges.
    {70, 45, 0, 19.0, 19.0, Pattern::Blocks},
    {37, 23, 0, 100.0, 100.0, Pattern::Blocks},
    {37, 23, 0, 1000.0, 1000.0, Pattern::Stripes},
    // One axis, or very different sigmas per axis.
    {40, 30, 0, 3.0, 0.0, Pattern::Blocks},
    {40, 30, 0, 0.0, 7.0, Pattern::Blocks},
    {40, 30, 0, 1000.0, 0.5, Pattern::Stripes},
    {40, 30, 0, 0.5, 300.0, Pattern::Stripes},
    // Single rows and columns, long enough for a sigma of 1000 to matter inside.
    {3000, 1, 0, 1000.0, 1000.0, Pattern::Blocks},
    {1, 3000, 0, 1000.0, 1000.0, Pattern::Blocks},
    {400, 1, 0, 0.5, 0.5, Pattern::Stripes},
    {1, 400, 0, 38.0, 38.0, Pattern::Noise},
    {1, 1, 0, 5.0, 5.0, Pattern::Noise},
    // Further channels: an odd number of floats per pixel and per row.
    {33, 17, 1, 2.5, 2.5, Pattern::Blocks},
    {29, 21, 2, 40.0, 4.0, Pattern::Stripes},
    {9, 40, 5, 0.6, 12.0, Pattern::Blocks},
    // A row of exactly 4096 bytes, which the image pads.
    {256, 6, 0, 6.0, 2.0, Pattern::Blocks},
};

class BlurAccuracy : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurAccuracy, StaysWithinOneThousandthOfTheExactGaussian) {
  const BlurCase& c = GetParam();
  std::mt19937 random(static_cast<uint32_t>(c.width * 131 + c.height));
  std::vector<std::string> extras;
  for (int k = 0; k < c.extraChannels; ++k) extras.push_back("extra" + std::to_string(k));
  Ref<Image> source = MakeImage(c.width, c.height, [&](int x, int y, int ch) { return Value(c.pattern, random, x, y, ch); },
                                extras);
  Image blurred(c.width, c.height, extras);
  GaussianBlur(*source, blurred, c.sigmaX, c.sigmaY);
  const std::vector<double> exact = ExactGaussian(*source, c.sigmaX, c.sigmaY);

  const int channels = source->Channels();
  double worst = 0.0;
  int worstX = 0, worstY = 0, worstC = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int ch = 0; ch < channels; ++ch) {
        const double expected = exact[(static_cast<size_t>(y) * c.width + x) * channels + ch];
        const double difference = std::fabs(At(blurred, x, y, ch) - expected);
        // NaN fails too.
        if (!(difference <= worst)) {
          worst = difference;
          worstX = x, worstY = y, worstC = ch;
        }
      }
  EXPECT_LE(worst, 1e-3) << c << ": largest difference at (" << worstX << ", " << worstY << ") channel " << worstC;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlurAccuracy, ::testing::ValuesIn(Cases));

}  // namespace
