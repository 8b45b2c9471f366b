#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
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

// The largest error one axis may add on data in [0, 1]: float rounding up to 3 pixels,
// where the sampled kernel itself is applied; above, the recursive filter's distance from
// the sampled kernel (at most 5.3e-5 on any line, bench/fit_recursive_gaussian.py) and
// rounding. The second axis filters the first one's output, whose values stay in
// [0, 1] but for the kernel's negative lobes (2e-5 of its mass), so the errors add.
double AxisBound(double sigma) {
  if (!(sigma > 0.0)) return 0.0;
  return sigma <= 3.0 ? 1e-6 : 6e-5;
}

class BlurAccuracy : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurAccuracy, StaysWithinTheBoundOfEachAxis) {
  const BlurCase& c = GetParam();
  std::mt19937 random(static_cast<uint32_t>(c.width * 131 + c.height));
  std::vector<std::string> extras;
  for (int k = 0; k < c.extraChannels; ++k) extras.push_back("extra" + std::to_string(k));
  Ref<Image> source = MakeImage(c.width, c.height, [&](int x, int y, int ch) { return Value(c.pattern, random, x, y, ch); },
                                extras);
  Image blurred(c.width, c.height, extras);
  GaussianBlur(*source, blurred, c.sigmaX, c.sigmaY);
  const Difference d = AgainstReference(blurred, ExactGaussian(*source, c.sigmaX, c.sigmaY));
  EXPECT_LE(d.largest, AxisBound(c.sigmaX) + AxisBound(c.sigmaY))
      << c << ": largest difference at (" << d.x << ", " << d.y << ") channel " << d.c;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlurAccuracy, ::testing::ValuesIn(Cases));

// The bound is the worst case, not luck of the data: the line in [0, 1] furthest from
// the exact Gaussian at its centre holds 1 where the blur's kernel outweighs the exact
// one and 0 elsewhere. Both kernels are read off the response to an impulse, the blur's
// from itself and the exact one from the reference; then that line is blurred.
TEST(BlurAccuracy, TheWorstLineOfDataStaysWithinTheBound) {
  for (double sigma : {0.5, 2.0, 3.0, 3.01, 3.3, 4.0, 19.0, 100.0, 1000.0}) {
    // Out to 12 sigma each side, where the recursive kernel is below 1e-9.
    const int half = static_cast<int>(std::ceil(12.0 * sigma)) + 2, width = 2 * half + 1;
    Ref<Image> impulse = MakeImage(width, 1, [&](int x, int, int) { return x == half ? 1.0f : 0.0f; });
    Image response(width, 1);
    GaussianBlur(*impulse, response, sigma, 0.0);
    const std::vector<double> exactResponse = ExactGaussian(*impulse, sigma, 0.0);
    const int channels = impulse->Channels();
    Ref<Image> worstLine = MakeImage(width, 1, [&](int x, int, int ch) {
      return At(response, x, 0, ch) > exactResponse[static_cast<size_t>(x) * channels + ch] ? 1.0f : 0.0f;
    });
    Image blurred(width, 1);
    GaussianBlur(*worstLine, blurred, sigma, 0.0);
    const Difference d = AgainstReference(blurred, ExactGaussian(*worstLine, sigma, 0.0));
    EXPECT_LE(d.largest, AxisBound(sigma)) << "sigma " << sigma << ": largest difference at " << d.x << " of " << width;
  }
}

}  // namespace

// The folded reference, which the widest sigmas below need, is the plain one summed in
// another order.
TEST(BlurAccuracy, TheFoldedReferenceIsTheExactGaussian) {
  const double sigmas[][2] = {{0.0, 0.7}, {0.5, 3.0}, {4.2, 40.0}, {1000.0, 2.0}, {30.0, 0.0}};
  for (const auto& sigma : sigmas)
    for (const auto& [width, height] : {std::pair{29, 17}, std::pair{1, 40}, std::pair{2, 3}}) {
      Ref<Image> source = RandomImage(width, height, 11u, {"Z"});
      const std::vector<double> plain = ExactGaussian(*source, sigma[0], sigma[1]);
      const std::vector<double> folded = ExactGaussianFolded(*source, sigma[0], sigma[1]);
      ASSERT_EQ(plain.size(), folded.size());
      double worst = 0.0;
      for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::fabs(plain[i] - folded[i]));
      EXPECT_LE(worst, 1e-12) << width << "x" << height << ", sigma " << sigma[0] << " x " << sigma[1];
    }
}

// Up to the largest sigma the recursion runs at (1e7 pixels, where its poles are a few
// float steps below 1), it stays within the bound in single precision, on lines long
// enough for the kernel's shape to matter and on images far narrower than the kernel.
TEST(BlurAccuracy, StaysWithinTheBoundUpToTheLargestSigma) {
  struct WideCase {
    int width, height;
    double sigmaX, sigmaY;
  };
  const WideCase cases[] = {
      {8000, 1, 1e4, 0.0},  {1, 8000, 0.0, 3e4},  {4000, 1, 1e5, 0.0},  {1, 4000, 0.0, 1e6},
      {4000, 1, 1e7, 0.0},  {1, 4000, 0.0, 1e7},  {37, 23, 1e5, 1e6},   {37, 23, 1e7, 1e7},
  };
  for (const WideCase& c : cases) {
    std::mt19937 random(static_cast<uint32_t>(c.width + 7 * c.height));
    Ref<Image> source = MakeImage(c.width, c.height, [&](int x, int y, int ch) {
      return (x + y) % 97 < 40 ? Value(Pattern::Blocks, random, x, y, ch) : Value(Pattern::Noise, random, x, y, ch);
    });
    Image blurred(c.width, c.height);
    GaussianBlur(*source, blurred, c.sigmaX, c.sigmaY);
    const Difference d = AgainstReference(blurred, ExactGaussianFolded(*source, c.sigmaX, c.sigmaY));
    EXPECT_LE(d.largest, AxisBound(c.sigmaX) + AxisBound(c.sigmaY))
        << c.width << "x" << c.height << ", sigma " << c.sigmaX << " x " << c.sigmaY;
  }
}
