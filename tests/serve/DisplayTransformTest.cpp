/*
 * Checks how a float image becomes 8-bit red, green and blue codes for viewing. The first test
 * pins DisplayCode, which turns one value into one code, against written-out numbers and
 * ReferenceSRGB. The next two use DisplayCode as the yardstick for DisplayPixels, which converts a
 * whole picture, so a failure in the first casts doubt on them as well. The look test instead
 * rebuilds exposure, curve and gamma in its own double arithmetic. Where DisplayPixels is held to
 * a formula, one code of difference is allowed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "files/DisplayTransform.h"
#include "host/Image.h"

namespace {

// The sRGB curve as its standard writes it, in double.
double ReferenceSRGB(double linear) {
  // Negative input takes the straight segment, so pow never sees a negative base. For 0.18 the
  // power segment gives about 0.461, which is code 118.
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

TEST(DisplayTransform, CodesFollowTheStatedFormulas) {
  struct Case {
    float value;
    DisplayTransform transform;
    int code;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const DisplayTransform linear{DisplayCurve::Linear, 1.0f}, stored{DisplayCurve::AsStored, 1.0f};
  // Out-of-range values clamp, infinities included, and NaN becomes 0. Detail stretches the
  // distance from mid-grey by the gain before the clamp: 0.51 at gain 8 is 0.5 + 8 x 0.01 = 0.58,
  // code 148, while 0.9 at gain 4 reaches 2.1 and stops at 255.
  const Case cases[] = {
      {0.0f, linear, 0},      {1.0f, linear, 255},     {0.18f, linear, 118},  {0.5f, linear, 188},
      {-0.5f, linear, 0},     {7.0f, linear, 255},     {nan, linear, 0},      {inf, linear, 255},
      {0.5f, stored, 128},    {0.2f, stored, 51},      {1.5f, stored, 255},   {-inf, stored, 0},
      {0.5f, {DisplayCurve::Detail, 8.0f}, 128},       {0.51f, {DisplayCurve::Detail, 8.0f}, 148},
      {0.46f, {DisplayCurve::Detail, 8.0f}, 46},       {0.6f, {DisplayCurve::Detail, 1.0f}, 153},
      {0.9f, {DisplayCurve::Detail, 4.0f}, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayCode(c.value, c.transform), c.code) << c.value;
  // The sweep covers both segments of the curve and the join between them. One code of slack
  // allows for float against double where a value falls near a rounding boundary.
  for (int i = 0; i <= 1000; ++i) {
    const double v = i / 1000.0;
    EXPECT_NEAR(DisplayCode(static_cast<float>(v), linear), static_cast<double>(std::lround(ReferenceSRGB(v) * 255.0)), 1) << v;
  }
}

TEST(DisplayTransform, PixelsAreRedGreenBlueFromTheHostsPixelOrder) {
  Image image(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Four floats a pixel, while the shown picture has three bytes a pixel.
      float* pixel = image.Row(y) + 4 * x;
      // The three colour channels hold different values, so a swapped channel order shows up as a
      // wrong code.
      pixel[0] = 0.1f * static_cast<float>(x);         // blue
      pixel[1] = 0.2f + 0.1f * static_cast<float>(y);  // green
      pixel[2] = 0.9f;                                 // red
      pixel[3] = 0.5f;                                 // alpha, not shown
    }
  for (const DisplayTransform transform : {DisplayTransform{DisplayCurve::Linear, 1.0f}, DisplayTransform{DisplayCurve::AsStored, 1.0f},
                                           DisplayTransform{DisplayCurve::Detail, 3.0f}}) {
    const std::vector<uint8_t> pixels = DisplayPixels(image, transform);
    // Must stop the test on a mismatch, since the loops below index by this size.
    ASSERT_EQ(pixels.size(), 3u * 2u * 3u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const float* pixel = image.Row(y) + 4 * x;
        // Rows are packed without padding: pixel (2, 1) starts at byte (1 x 3 + 2) x 3 = 15.
        const uint8_t* shown = &pixels[(y * 3 + x) * 3];
        // The row kernel's table for the sRGB curve may be one code off the formula.
        EXPECT_NEAR(shown[0], DisplayCode(pixel[2], transform), 1);
        EXPECT_NEAR(shown[1], DisplayCode(pixel[1], transform), 1);
        EXPECT_NEAR(shown[2], DisplayCode(pixel[0], transform), 1);
      }
  }
}

}  // namespace

namespace {

TEST(DisplayTransform, AShrunkPictureShowsTheMeanOfEachBlockEdgesIncluded) {
  // 5 x 3 pixels shrunk by 2: blocks of 2 x 2, 1 x 2, 2 x 1 and 1 x 1 at the edges.
  Image image(5, 3);
  // The largest value is 0.05 x 14 + 0.3 = 1, so nothing clamps and the mean of the values is the
  // only thing tested.
  auto value = [](int x, int y, int c) { return 0.05f * static_cast<float>(x + 5 * y) + 0.1f * static_cast<float>(c); };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) image.Row(y)[4 * x + c] = value(x, y, c);
  const DisplayTransform stored{DisplayCurve::AsStored, 1.0f};
  const std::vector<uint8_t> pixels = DisplayPixels(image, stored, 2);
  // Both sizes round up: 5 x 3 shrunk by 2 is 3 x 2 blocks.
  ASSERT_EQ(pixels.size(), 3u * 2u * 3u);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        int count = 0;
        // The bounds trim the block at the right and bottom edges, and count follows, so an edge
        // block is divided by the pixels it really has. The top left block's red averages 0.2,
        // 0.25, 0.45 and 0.5 to 0.35, code 89.
        for (int y = 2 * by; y < std::min(3, 2 * by + 2); ++y)
          for (int x = 2 * bx; x < std::min(5, 2 * bx + 2); ++x, ++count) sum += value(x, y, 2 - c);  // shown as RGB
        EXPECT_NEAR(pixels[(by * 3 + bx) * 3 + c], DisplayCode(static_cast<float>(sum / count), stored), 1)
            << bx << "," << by << " channel " << c;
      }
  // Leaving out the shrink must mean the same as a shrink of 1.
  EXPECT_EQ(DisplayPixels(image, stored, 1), DisplayPixels(image, stored));
}

}  // namespace

namespace {

// The viewer's look through the row kernel, against the stated formulas in double: the
// exposure before the clamp, the curve, then the gamma; the detail layer untouched by
// either; each solo as grey, alpha as stored whatever the look.
TEST(DisplayTransform, TheLookFollowsTheStatedFormulas) {
  // Red lies above 1 so that the order of exposure and clamp matters: at exposure -1 it becomes
  // 0.8, code 231 on the sRGB curve, where clamping first would leave 0.5, code 188.
  const float red = 1.6f, green = 0.2f, blue = 0.05f, alpha = 0.3f;
  Image image(1, 1);
  float* pixel = image.Row(0);
  pixel[0] = blue;
  pixel[1] = green;
  pixel[2] = red;
  pixel[3] = alpha;
  auto code = [](double value, DisplayCurve curve, double exposure, double gamma) {
    if (curve != DisplayCurve::Detail) value *= std::exp2(exposure);
    value = std::clamp(value, 0.0, 1.0);
    if (curve == DisplayCurve::Linear) value = ReferenceSRGB(value);
    if (curve != DisplayCurve::Detail) value = std::pow(value, 1.0 / gamma);
    return static_cast<int>(std::lround(value * 255.0));
  };
  // Taken from the stored values, before gain, exposure or curve; here it is about 0.487.
  const double luminance = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  const int alphaCode = static_cast<int>(std::lround(alpha * 255.0));
  struct Case {
    DisplayCurve curve;
    float gain, exposure, gamma;
    DisplaySolo solo;
  };
  const Case cases[] = {
      {DisplayCurve::Linear, 1, 0, 1, DisplaySolo::Colour},     {DisplayCurve::Linear, 1, -1, 1, DisplaySolo::Colour},
      {DisplayCurve::Linear, 1, 2.5f, 1, DisplaySolo::Colour},  {DisplayCurve::Linear, 1, -1, 2.2f, DisplaySolo::Colour},
      {DisplayCurve::Linear, 1, 0, 0.5f, DisplaySolo::Colour},  {DisplayCurve::AsStored, 1, -1, 1, DisplaySolo::Colour},
      {DisplayCurve::AsStored, 1, 0, 2.2f, DisplaySolo::Colour}, {DisplayCurve::Detail, 4, 3, 2.2f, DisplaySolo::Colour},
      {DisplayCurve::Linear, 1, -1, 1, DisplaySolo::Red},       {DisplayCurve::Linear, 1, 1, 1, DisplaySolo::Green},
      {DisplayCurve::AsStored, 1, 0, 1, DisplaySolo::Blue},     {DisplayCurve::Linear, 1, -1, 1.5f, DisplaySolo::Luminance},
      {DisplayCurve::Detail, 2, 0, 1, DisplaySolo::Luminance},  {DisplayCurve::Linear, 1, 4, 3, DisplaySolo::Alpha},
      {DisplayCurve::Detail, 8, 0, 1, DisplaySolo::Alpha},
  };
  for (const Case& c : cases) {
    DisplayTransform transform{c.curve, c.gain};
    transform.exposure = c.exposure;
    transform.gamma = c.gamma;
    transform.solo = c.solo;
    // The detail gain comes before the clamp inside code, so green at gain 4 is 0.5 + 4 x (0.2 -
    // 0.5) = -0.7 and shows as 0.
    auto shown = [&](double value) {
      if (c.curve == DisplayCurve::Detail) value = 0.5 + c.gain * (value - 0.5);
      return code(value, c.curve, c.exposure, c.gamma);
    };
    int expected[3] = {shown(red), shown(green), shown(blue)};
    switch (c.solo) {
      case DisplaySolo::Colour: break;
      case DisplaySolo::Red: expected[1] = expected[2] = expected[0]; break;
      case DisplaySolo::Green: expected[0] = expected[2] = expected[1]; break;
      case DisplaySolo::Blue: expected[0] = expected[1] = expected[2]; break;
      // Luminance goes through the look as one value. Detail at gain 2 gives about 0.474, code
      // 121; weighting the three clamped channels instead would give about 54.
      case DisplaySolo::Luminance: expected[0] = expected[1] = expected[2] = shown(luminance); break;
      // Bypasses shown altogether, so even the detail case at gain 8 expects the plain alpha code.
      case DisplaySolo::Alpha: expected[0] = expected[1] = expected[2] = alphaCode; break;
    }
    const std::vector<uint8_t> pixels = DisplayPixels(image, transform);
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_NEAR(pixels[channel], expected[channel], 1)
          << "curve " << static_cast<int>(c.curve) << " exposure " << c.exposure << " gamma " << c.gamma << " solo "
          << static_cast<int>(c.solo) << " channel " << channel;
  }
}

TEST(DisplayTransform, AShrunkAlphaSoloShowsEachBlocksMeanAlpha) {
  Image image(2, 1);
  // Indexes 3 and 7 are the alphas of the two pixels, which a shrink of 2 merges into a single
  // grey pixel.
  image.Row(0)[3] = 0.2f;
  image.Row(0)[7] = 0.6f;
  DisplayTransform transform = ColourDisplay(true);
  transform.solo = DisplaySolo::Alpha;
  EXPECT_EQ(DisplayPixels(image, transform, 2), std::vector<uint8_t>(3, 102));  // 0.4 x 255
}

TEST(DisplayTransform, SolosAreNamedAsThePageNamesThem) {
  // Matching is exact and case-sensitive. An unknown or empty name yields nullopt rather than
  // falling back to colour, so a caller can tell it from a real choice.
  const std::pair<const char*, std::optional<DisplaySolo>> names[] = {
      {"colour", DisplaySolo::Colour}, {"r", DisplaySolo::Red},       {"g", DisplaySolo::Green},
      {"b", DisplaySolo::Blue},        {"a", DisplaySolo::Alpha},     {"l", DisplaySolo::Luminance},
      {"R", std::nullopt},             {"luminance", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& [name, solo] : names) EXPECT_EQ(DisplaySoloNamed(name), solo) << name;
}

}  // namespace
