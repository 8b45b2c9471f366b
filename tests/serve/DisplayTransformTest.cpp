#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "files/DisplayTransform.h"
#include "host/Image.h"

namespace {

// The sRGB curve as its standard writes it, in double.
double ReferenceSRGB(double linear) {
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
  const Case cases[] = {
      {0.0f, linear, 0},      {1.0f, linear, 255},     {0.18f, linear, 118},  {0.5f, linear, 188},
      {-0.5f, linear, 0},     {7.0f, linear, 255},     {nan, linear, 0},      {inf, linear, 255},
      {0.5f, stored, 128},    {0.2f, stored, 51},      {1.5f, stored, 255},   {-inf, stored, 0},
      {0.5f, {DisplayCurve::Detail, 8.0f}, 128},       {0.51f, {DisplayCurve::Detail, 8.0f}, 148},
      {0.46f, {DisplayCurve::Detail, 8.0f}, 46},       {0.6f, {DisplayCurve::Detail, 1.0f}, 153},
      {0.9f, {DisplayCurve::Detail, 4.0f}, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayCode(c.value, c.transform), c.code) << c.value;
  for (int i = 0; i <= 1000; ++i) {
    const double v = i / 1000.0;
    EXPECT_NEAR(DisplayCode(static_cast<float>(v), linear), static_cast<double>(std::lround(ReferenceSRGB(v) * 255.0)), 1) << v;
  }
}

TEST(DisplayTransform, PixelsAreRedGreenBlueFromTheHostsPixelOrder) {
  Image image(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      float* pixel = image.Row(y) + 4 * x;
      pixel[0] = 0.1f * static_cast<float>(x);         // blue
      pixel[1] = 0.2f + 0.1f * static_cast<float>(y);  // green
      pixel[2] = 0.9f;                                 // red
      pixel[3] = 0.5f;                                 // alpha, not shown
    }
  for (const DisplayTransform transform : {DisplayTransform{DisplayCurve::Linear, 1.0f}, DisplayTransform{DisplayCurve::AsStored, 1.0f},
                                           DisplayTransform{DisplayCurve::Detail, 3.0f}}) {
    const std::vector<uint8_t> pixels = DisplayPixels(image, transform);
    ASSERT_EQ(pixels.size(), 3u * 2u * 3u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const float* pixel = image.Row(y) + 4 * x;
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
  auto value = [](int x, int y, int c) { return 0.05f * static_cast<float>(x + 5 * y) + 0.1f * static_cast<float>(c); };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) image.Row(y)[4 * x + c] = value(x, y, c);
  const DisplayTransform stored{DisplayCurve::AsStored, 1.0f};
  const std::vector<uint8_t> pixels = DisplayPixels(image, stored, 2);
  ASSERT_EQ(pixels.size(), 3u * 2u * 3u);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        int count = 0;
        for (int y = 2 * by; y < std::min(3, 2 * by + 2); ++y)
          for (int x = 2 * bx; x < std::min(5, 2 * bx + 2); ++x, ++count) sum += value(x, y, 2 - c);  // shown as RGB
        EXPECT_NEAR(pixels[(by * 3 + bx) * 3 + c], DisplayCode(static_cast<float>(sum / count), stored), 1)
            << bx << "," << by << " channel " << c;
      }
  EXPECT_EQ(DisplayPixels(image, stored, 1), DisplayPixels(image, stored));
}

}  // namespace
