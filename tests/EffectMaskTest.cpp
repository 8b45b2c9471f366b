// The host's effect mask: exact at both ends whatever the values, clamped outside them,
// std::lerp between; neutral detail for a detail layer; the same bytes on any thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/EffectMask.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "tests/TestImages.h"

namespace {

TEST(EffectMask, EndsAreExactAndOutsideIsClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Results are compared by their bits because == would call 0.0 and -0.0 equal and a NaN unequal
  // to itself. The mixed sizes rule out a plain reference + m * (result - reference): going from
  // 1e30 to 0.3 at m = 1, the small value is lost in the difference and the sum is 0, and
  // infinities would turn into NaN.
  const float values[] = {0.0f, -0.0f, 0.3f, -2.5f, 1e30f, 1e-40f, inf, -inf, nan};
  for (float reference : values)
    for (float result : values)
      for (float m : {0.0f, -0.0f, -1.0f, -inf, nan}) {
        SCOPED_TRACE(std::to_string(reference) + " to " + std::to_string(result) + " by " + std::to_string(m));
        // A NaN mask value counts as 0, so the reference comes back untouched even where the
        // result is NaN or infinite.
        EXPECT_EQ(Bits(MaskedValue(reference, result, m)), Bits(reference));
      }
  for (float reference : values)
    for (float result : values)
      for (float m : {1.0f, 1.5f, inf}) EXPECT_EQ(Bits(MaskedValue(reference, result, m)), Bits(result));
}

TEST(EffectMask, BetweenTheEndsItIsLinearAndMonotonic) {
  struct Pair {
    float reference, result;
  };
  for (const Pair& p : {Pair{0.2f, 0.9f}, Pair{0.9f, 0.2f}, Pair{-0.4f, 1.3f}, Pair{0.5f, 0.5f}, Pair{3.0f, -7.0f}}) {
    float previous = p.reference;
    for (int step = 1; step < 64; ++step) {
      const float m = static_cast<float>(step) / 64.0f;
      const float value = MaskedValue(p.reference, p.result, m);
      const double expected = p.reference + static_cast<double>(m) * (static_cast<double>(p.result) - p.reference);
      // The allowance grows with the size of the expected value, since float error does. From 0.2
      // to 0.9 at step 32, m is 0.5 and 0.55 is expected.
      EXPECT_NEAR(value, expected, 4e-7 * (1.0 + std::abs(expected))) << m;
      // Equal neighbours are allowed, so the pair 0.5 and 0.5 passes as a rising one that stays
      // level.
      EXPECT_TRUE(p.result >= p.reference ? value >= previous : value <= previous) << m;
      previous = value;
    }
  }
}

TEST(EffectMask, NeutralDetailBlendsColourOnly) {
  // Two pixels of blue, green, red, alpha and one further channel.
  float detail[] = {0.9f, 0.1f, 0.7f, 0.4f, 5.0f, 0.2f, 0.8f, 0.6f, 0.3f, 6.0f};
  const float mask[] = {0.0f, 0.5f};
  // The blend is done in place, and no reference row is needed because the neutral colour is the
  // constant 0.5.
  MaskRow(nullptr, detail, mask, 2, 5, MaskReference::NeutralDetail);
  // Mask 0 turns the first pixel's colours to 0.5; mask 0.5 goes halfway, so blue 0.2 becomes
  // 0.35. Alpha and the fifth channel keep their values in both pixels.
  const float expected[] = {0.5f, 0.5f, 0.5f, 0.4f, 5.0f, 0.35f, 0.65f, 0.55f, 0.3f, 6.0f};
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(detail[i], expected[i]) << i;
}

TEST(EffectMask, SameBytesOnAnyThreadCount) {
  const int width = 61, height = 37;
  const Ref<Image> input = RandomImage(width, height, 3, {"Z"});
  const Ref<Image> result = RandomImage(width, height, 4, {"Z"});
  std::vector<float> mask(static_cast<size_t>(width) * height);
  // The values run from -0.1 to 1.1 (96 / 80 - 0.1), so both clamped ends and the blend between
  // them occur.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(i % 97) / 80.0f - 0.1f;
  const int threads = ThreadPool::Global().Threads();
  std::vector<Ref<Image>> blended;
  for (int count : {1, 3, 8}) {
    ThreadPool::Global().Resize(count);
    Ref<Image> copy = Ref<Image>::Adopt(new Image(width, height, {"Z"}));
    // ApplyEffectMask overwrites its first image, so each thread count needs a fresh copy. Only
    // the five channels of each pixel are copied, not the row's padding.
    for (int y = 0; y < height; ++y) std::copy(result->Row(y), result->Row(y) + width * 5, copy->Row(y));
    ApplyEffectMask(*copy, *input, mask.data(), MaskReference::Input);
    blended.push_back(copy);
  }
  // The pool is shared by the whole process, so the count found at the start is put back for later
  // tests.
  ThreadPool::Global().Resize(threads);
  EXPECT_TRUE(SameBytes(*blended[0], *blended[1]));
  EXPECT_TRUE(SameBytes(*blended[0], *blended[2]));
  for (int x = 0; x < width; ++x)
    EXPECT_EQ(At(*blended[0], x, 0, 2), MaskedValue(At(*input, x, 0, 2), At(*result, x, 0, 2), mask[static_cast<size_t>(x)]));
  Image other(width, height + 1, {"Z"});
  EXPECT_THROW(ApplyEffectMask(other, *input, mask.data(), MaskReference::Input), std::runtime_error);
}

}  // namespace
