#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "render/FrequencyMath.h"
#include "tests/TestImages.h"

namespace {

// The formulas evaluated in double, rounding to float exactly where they say. Double
// rounding through double is harmless for a single float operation (53 >= 2 * 24 + 2).
float DetailInDouble(float p, float h, double b) {
  const float difference = static_cast<float>(static_cast<double>(p) - static_cast<double>(h));
  return static_cast<float>(static_cast<double>(difference) * b + 0.5);
}

float RecombineInDouble(float d, float l) {
  const float twice = static_cast<float>(static_cast<double>(d) * 2.0);
  const float plusLow = static_cast<float>(static_cast<double>(twice) + static_cast<double>(l));
  return static_cast<float>(static_cast<double>(plusLow) - 1.0);
}

constexpr float Inf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(FrequencyMath, FormulasRoundWhereTheySay) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-2.0f, 3.0f);
  std::uniform_real_distribution<double> blend(0.0, 3.0);
  for (int i = 0; i < 200000; ++i) {
    const float p = value(random), h = value(random), l = value(random);
    const double b = blend(random);
    const float d = HighFreqValue(p, h, b);
    ASSERT_EQ(Bits(d), Bits(DetailInDouble(p, h, b))) << p << " " << h << " " << b;
    ASSERT_EQ(Bits(Recombine(d, l)), Bits(RecombineInDouble(d, l))) << d << " " << l;
  }
}

TEST(FrequencyMath, EdgeValues) {
  // No detail is exactly mid-grey, whatever the blend.
  for (double b : {0.0, 1.0, 3.0, 1e300}) EXPECT_EQ(HighFreqValue(0.3f, 0.3f, b), 0.5f) << b;
  // A detail of 0.5 gives (1 + L) - 1 in single precision: L itself only up to its last bit.
  EXPECT_EQ(Recombine(0.5f, 0.1f), (1.0f + 0.1f) - 1.0f);
  EXPECT_NE(Recombine(0.5f, 0.1f), 0.1f);
  EXPECT_EQ(Recombine(0.5f, 0.25f), 0.25f);
  // A product past float range rounds to infinity only when the sum is stored.
  EXPECT_EQ(HighFreqValue(1.0f, 0.0f, 1e300), Inf);
  EXPECT_TRUE(std::isnan(HighFreqValue(Inf, Inf, 1.0)));
  EXPECT_TRUE(std::isnan(HighFreqValue(std::nanf(""), 0.0f, 1.0)));
  EXPECT_TRUE(std::isnan(HighFreqValue(1.0f, 0.0f, std::nan(""))));
  // The difference is taken in single precision before it is widened: 1 - 2^-25 rounds
  // to 1 in float, which a large blend makes visible.
  EXPECT_EQ(HighFreqValue(1.0f, 0x1p-25f, 1e6), 1000000.5f);
}

TEST(FrequencyMath, SettingsRoundHalfUpAndOutOfRangeIsNoMode) {
  struct Case {
    double value;
    int32_t rounded;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, 0},         {0.49, 0},        {0.5, 1},
      {1.5, 2},         {-0.5, 0},        {-0.6, -1},
      {-1.5, -1},       {0.4, 0},         {2147483647.4, 2147483647},
      {-2147483648.0, INT32_MIN},         {2147483647.5, INT32_MIN},
      {3e9, INT32_MIN}, {-3e9, INT32_MIN}, {inf, INT32_MIN},
      {-inf, INT32_MIN}, {std::nan(""), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundSetting(c.value), c.rounded) << c.value;
}
