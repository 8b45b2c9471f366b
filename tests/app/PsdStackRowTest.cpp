// The stack's codes (render/LayerStack.h): for every pair of 8-bit codes, and for 16-bit
// values across the range, LowFreq within one code of its value, and the stack
// (low + 2 x high - top, Linear Light on codes) equal to the Output's code, which is
// rounded on its own as the merged image is.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "frame/PsdStackRow.h"

namespace {

void ExpectStack(float low, float output, uint32_t top) {
  const StackCodes codes = StackCodesFor(low, NearestCode(output, top), top);
  const double clipped = std::isnan(output) ? 0.0 : std::fmin(1.0, std::fmax(0.0, output));
  const auto shown = static_cast<int64_t>(std::floor(clipped * top + 0.5));
  const double lowCode = std::isnan(low) ? 0.0 : std::fmin(top, std::fmax(0.0, static_cast<double>(low) * top));
  ASSERT_LE(codes.high, top) << low << " " << output;
  ASSERT_LE(std::abs(static_cast<double>(codes.low) - lowCode), 1.0) << low << " " << output;
  ASSERT_EQ(static_cast<int64_t>(codes.low) + 2 * static_cast<int64_t>(codes.high) - static_cast<int64_t>(top), shown)
      << low << " " << output;
}

TEST(StackCodes, TheStackShowsTheOutputsCodeAndLowStaysWithinACode) {
  for (int low = -2; low <= 257; ++low)
    for (int output = -2; output <= 257; ++output) ExpectStack(static_cast<float>(low) / 255.0f, static_cast<float>(output) / 255.0f, 255);
  // Values between codes, beyond the range, and NaN.
  for (float low : {0.0f, 0.3f, 0.5000001f, 0.99999f, 1.0f, 1.7f, -0.4f, NAN})
    for (float output : {0.0f, 1e-6f, 0.25f, 0.5f, 0.7777f, 1.0f, 1.3f, -2.0f, NAN}) {
      ExpectStack(low, output, 255);
      ExpectStack(low, output, 65535);
      ExpectStack(low, output, 4294967295u);
    }
  for (int i = 0; i < 100000; ++i) ExpectStack(std::fmod(static_cast<float>(i) * 0.61803398875f, 1.0f), std::fmod(static_cast<float>(i) * 0.41421356f, 1.0f), 65535);
}

}  // namespace
