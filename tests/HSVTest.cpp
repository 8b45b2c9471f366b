/*
 * Checks the conversions between RGB and HSV, first alone and then inside a render. Tables of edge
 * cases and a file of reference colours pin down the two functions. The render tests then use
 * those same functions to work out what the tool should output, so they can demand exact equality
 * but rely on the earlier tests for correctness. Settings stay on the harness from one render to
 * the next, and each request is held for as long as its images are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "render/HSV.h"
#include "tests/ToolHarness.h"

namespace {

const float NaN = std::nanf("");

// Equal, with NaN equal to NaN.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST(HSV, RGBToHSVCases) {
  struct Case {
    float r, g, b;
    float h, s, v;
    const char* what;
  };
  // Hue is a fraction of a turn, written as degrees times the float 0.0027777778 because the
  // comparison below is exact and 1/3 could differ in the last bit. For (1, 0, 0.5) the angle is
  // 60 * (0 - 0.5) / 1 = -30, which wraps to 330. With blue at 1e-7 it is about -0.000006 degrees,
  // and adding 360 gives 360 itself in float, so the hue is 1 and not just below it. A largest
  // channel below zero counts as grey however wide the spread.
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, "grey"},
      {0.5f, 0.500009f, 0.5f, 0.0f, 0.0f, 0.500009f, "spread just under 0.00001 is grey"},
      {0.5f, 0.500011f, 0.5f, 120.0f * 0.0027777778f, static_cast<float>((static_cast<double>(0.500011f) - 0.5) / static_cast<double>(0.500011f)), 0.500011f, "just over is not"},
      {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, "pure red"},
      {0.0f, 1.0f, 0.0f, 120.0f * 0.0027777778f, 1.0f, 1.0f, "pure green"},
      {0.0f, 0.0f, 1.0f, 240.0f * 0.0027777778f, 1.0f, 1.0f, "pure blue"},
      {1.0f, 0.0f, 0.5f, 330.0f * 0.0027777778f, 1.0f, 1.0f, "red largest, blue above green wraps to 330"},
      {1.0f, 1.0f, 0.0f, 60.0f * 0.0027777778f, 1.0f, 1.0f, "red and green tie: red formula"},
      {1.0f, 0.0f, 1.0f, 300.0f * 0.0027777778f, 1.0f, 1.0f, "red and blue tie: red formula"},
      {0.0f, 1.0f, 1.0f, 180.0f * 0.0027777778f, 1.0f, 1.0f, "green and blue tie: green formula"},
      {-0.2f, -0.5f, -0.1f, 0.0f, 0.0f, -0.1f, "all negative"},
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, "black"},
      {1.0f, 0.0f, 1e-7f, 1.0f, 1.0f, 1.0f, "a tiny negative angle rounds up to one full turn"},
      {1.0f, -1.0f, 0.0f, 330.0f * 0.0027777778f, 2.0f, 1.0f, "a negative channel takes s past 1"},
      {NaN, 0.5f, 0.2f, 0.0f, 0.0f, 0.2f, "NaN red: largest falls to blue, grey"},
      {0.5f, NaN, 0.2f, NaN, 0.6f, 0.5f, "NaN green: NaN hue"},
      {0.5f, 0.2f, NaN, 0.0f, 0.0f, NaN, "NaN blue: NaN value, grey"},
  };
  for (const Case& c : cases) {
    const HSVColor hsv = RGBToHSV(c.r, c.g, c.b);
    EXPECT_TRUE(Same(hsv.h, c.h) && Same(hsv.s, c.s) && Same(hsv.v, c.v))
        << c.what << ": got (" << hsv.h << ", " << hsv.s << ", " << hsv.v << ")";
  }
  // These two tie the rounded factor in the table to true thirds of a turn, within a few float
  // steps.
  EXPECT_FLOAT_EQ(RGBToHSV(0.0f, 1.0f, 0.0f).h, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(RGBToHSV(0.0f, 0.0f, 1.0f).h, 2.0f / 3.0f);
}

TEST(HSV, HSVToRGBCases) {
  struct Case {
    float h, s, v;
    float r, g, b;
    const char* what;
  };
  // The hue times 6 gives a sector from its whole part and a position within it from the rest. For
  // 0.95 that is 5.7, so sector 5 at 0.7, and blue is 1 - 0.7 = 0.3 at full saturation and value.
  // Hue 1 must land on red like hue 0, while -0.5 is not wrapped to 0.5: it gives magenta from the
  // last row, not cyan.
  const Case cases[] = {
      {0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, "grey"},
      {0.3f, -1.0f, 0.7f, 0.7f, 0.7f, 0.7f, "negative saturation is grey"},
      {0.3f, NaN, 0.7f, 0.7f, 0.7f, 0.7f, "NaN saturation is grey"},
      {0.0f, 0.0f, -0.1f, -0.1f, -0.1f, -0.1f, "a negative value stays"},
      {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, "h = 1 wraps to red"},
      {1.0f / 3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, "green"},
      {0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f, "sector 3"},
      {-0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, "a negative sector takes the last row"},
      {0.95f, 1.0f, 1.0f, 1.0f, 0.0f, static_cast<float>((1.0 - (0.95 * 360.0 / 60.0 - 5.0)) * 1.0), "sector 5"},
  };
  for (const Case& c : cases) {
    const RGBColor rgb = HSVToRGB(c.h, c.s, c.v);
    EXPECT_NEAR(rgb.r, c.r, 1e-6) << c.what;
    EXPECT_NEAR(rgb.g, c.g, 1e-6) << c.what;
    EXPECT_NEAR(rgb.b, c.b, 1e-6) << c.what;
  }
  const RGBColor nanHue = HSVToRGB(NaN, 0.5f, 0.8f);
  // Red and green do not depend on the position within the sector, so they stay finite: 0.8, and
  // 0.8 * (1 - 0.5) = 0.4. Only blue picks up the NaN.
  EXPECT_EQ(nanHue.r, 0.8f) << "a NaN hue takes the last row: (v, p, q)";
  EXPECT_FLOAT_EQ(nanHue.g, 0.4f);
  EXPECT_TRUE(std::isnan(nanHue.b));
  for (float h : {-1e30f, 1e30f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()})
    (void)HSVToRGB(h, 0.5f, 0.5f);  // far outside a turn: no undefined conversion (the sanitizer judges)
}

TEST(HSV, AgreesWithPythonsColorsys) {
  std::ifstream fixture(VARNEL_TEST_DATA "/hsv_colorsys.txt");
  ASSERT_TRUE(fixture) << "missing " VARNEL_TEST_DATA "/hsv_colorsys.txt";
  int colours = 0;
  double r, g, b, h, s, v;
  while (fixture >> r >> g >> b >> h >> s >> v) {
    ++colours;
    const HSVColor hsv = RGBToHSV(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    // Hue is a circle, so the shorter way round is what counts: 0.999999 and 0 differ by 0.999999
    // directly but by only 0.000001 across the wrap.
    const double hueDistance = std::abs(hsv.h - h);
    ASSERT_LT(std::min(hueDistance, 1.0 - hueDistance), 2e-6) << r << " " << g << " " << b;
    ASSERT_NEAR(hsv.s, s, 2e-6) << r << " " << g << " " << b;
    // The value is simply the largest channel, with no arithmetic to round it, so it must match
    // exactly.
    ASSERT_EQ(hsv.v, static_cast<float>(v));
    const RGBColor back = HSVToRGB(hsv.h, hsv.s, hsv.v);
    // The way back adds its own rounding and multiplies any hue error by the six sectors, hence a
    // wider tolerance than above.
    ASSERT_NEAR(back.r, r, 5e-6);
    ASSERT_NEAR(back.g, g, 5e-6);
    ASSERT_NEAR(back.b, b, 5e-6);
  }
  // Reading stops at the first thing that is not a number, so a cut or damaged fixture would
  // otherwise pass on the few colours before it.
  EXPECT_EQ(colours, 3000);
}

namespace {

// Pixels are stored blue first, while the conversions take red first. Channels from 4 on are
// extras, here Z.
constexpr int Blue = 0, Green = 1, Red = 2, Alpha = 3;

// Gives each test a small random source with an extra channel, connected to a tool whose High and
// Low differ and whose Blend is not 1, so that the recombined colour can be told from the source.
class HSVRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = RandomImage(17, 9, 5, {"Z"});
    harness.Connect(source.Get());
    harness.Set("High", 0.04);
    harness.Set("Low", 0.12);
    harness.Set("Blend", 1.7);
  }
  // The numbers are passed on unrounded, which lets the tests probe how a fraction or a negative
  // becomes on or off.
  void Boxes(double hue, double sat, double val) {
    harness.Set("Hue", hue);
    harness.Set("Sat", sat);
    harness.Set("Val", val);
  }
  // Every colour of `image` sent through both conversions.
  static Ref<Image> RoundTrip(const Image& image) {
    // The function is asked for one channel at a time, so the colour is converted again for each
    // of the three. Alpha and the extra channels skip the conversions and must keep their bits.
    return MakeImage(image.Width(), image.Height(), [&](int x, int y, int c) {
      if (c >= Alpha) return At(image, x, y, c);
      const HSVColor hsv = RGBToHSV(At(image, x, y, Red), At(image, x, y, Green), At(image, x, y, Blue));
      const RGBColor rgb = HSVToRGB(hsv.h, hsv.s, hsv.v);
      return c == Red ? rgb.r : c == Green ? rgb.g : rgb.b;
    }, image.ExtraChannels());
  }

  ToolHarness harness;
  Ref<Image> source;
};

}  // namespace

TEST_F(HSVRenderTest, AllComponentsOnIsTheRGBResultThroughBothConversions) {
  harness.Set("Colorspace", 0.0);
  auto rgb = harness.Render();
  harness.Set("Colorspace", 1.0);
  Boxes(1.0, 1.0, -0.6);  // -0.6 rounds to -1, which is on
  auto hsv = harness.Render();
  // The plain RGB output would not do as the expected image, because going to HSV and back can
  // change the last bits even when every component is kept.
  EXPECT_TRUE(SameBytes(*harness.Out(*hsv, "Output"), *RoundTrip(*harness.Out(*rgb, "Output"))));
  EXPECT_TRUE(SameBytes(*harness.Out(*hsv, "HighFreq"), *harness.Out(*rgb, "HighFreq")));
  EXPECT_TRUE(SameBytes(*harness.Out(*hsv, "LowFreq"), *harness.Out(*rgb, "LowFreq")));
}

TEST_F(HSVRenderTest, AllComponentsOffIsTheSourceThroughBothConversions) {
  harness.Set("Colorspace", 0.0);
  auto rgb = harness.Render();
  harness.Set("Colorspace", 0.5);  // rounds to 1, HSV
  // 0.4 and 0.49 round to 0, so all three are off. The output still passes through both
  // conversions and is therefore compared with the round trip of the source, not the source
  // itself.
  Boxes(0.0, 0.4, 0.49);
  auto hsv = harness.Render();
  EXPECT_TRUE(SameBytes(*harness.Out(*hsv, "Output"), *RoundTrip(*source)));
  EXPECT_TRUE(SameBytes(*harness.Out(*hsv, "HighFreq"), *harness.Out(*rgb, "HighFreq"))) << "the detail is still made";
}

TEST_F(HSVRenderTest, EachComponentComesFromTheRecombinedColourOrTheSource) {
  harness.Set("Colorspace", 0.0);
  auto rgb = harness.Render();
  // This refers to an image of the RGB request, so that request has to stay alive through the
  // whole loop.
  const Image& recombined = *harness.Out(*rgb, "Output");
  harness.Set("Colorspace", 1.0);
  for (int mask = 0; mask < 8; ++mask) {
    // One bit per component covers all eight combinations. Mask 5, for example, takes hue and
    // value from the recombined colour and saturation from the source.
    const bool hue = mask & 1, sat = mask & 2, val = mask & 4;
    Boxes(hue, sat, val);
    auto request = harness.Render();
    const Image& output = *harness.Out(*request, "Output");
    for (int y = 0; y < source->Height(); ++y)
      for (int x = 0; x < source->Width(); ++x) {
        const HSVColor from = RGBToHSV(At(*source, x, y, Red), At(*source, x, y, Green), At(*source, x, y, Blue));
        const HSVColor to = RGBToHSV(At(recombined, x, y, Red), At(recombined, x, y, Green), At(recombined, x, y, Blue));
        const RGBColor expected = HSVToRGB(hue ? to.h : from.h, sat ? to.s : from.s, val ? to.v : from.v);
        ASSERT_EQ(At(output, x, y, Red), expected.r) << "mask " << mask << " at " << x << "," << y;
        ASSERT_EQ(At(output, x, y, Green), expected.g) << "mask " << mask;
        ASSERT_EQ(At(output, x, y, Blue), expected.b) << "mask " << mask;
        // Alpha and Z come from the source whichever components are chosen.
        ASSERT_EQ(At(output, x, y, Alpha), At(*source, x, y, Alpha));
        ASSERT_EQ(At(output, x, y, 4), At(*source, x, y, 4));
      }
  }
}

TEST_F(HSVRenderTest, ChannelBoxesKeepTheSourceInOutputOnly) {
  const char* boxes[] = {"Red", "Green", "Blue"};
  const int channelOf[] = {Red, Green, Blue};
  for (double mode : {0.0, 1.0}) {
    harness.Set("Colorspace", mode);
    for (const char* box : boxes) harness.Set(box, 1.0);
    // With all three boxes on, this render supplies the expected values for every channel that is
    // kept on below.
    auto plain = harness.Render();
    for (int mask = 0; mask < 8; ++mask) {
      // Off below 0.5 (NaN included), on from 0.5.
      const double offValues[] = {0.0, 0.49, std::nan("")};
      // The off value rotates with mask and box, so each box meets 0, 0.49 and NaN over the eight
      // masks. At mask 0, Red gets 0, Green 0.49 and Blue NaN.
      for (int i = 0; i < 3; ++i) harness.Set(boxes[i], (mask >> i) & 1 ? 0.5 : offValues[(mask + i) % 3]);
      auto request = harness.Render();
      const Image& output = *harness.Out(*request, "Output");
      EXPECT_TRUE(SameBytes(*harness.Out(*request, "HighFreq"), *harness.Out(*plain, "HighFreq")));
      EXPECT_TRUE(SameBytes(*harness.Out(*request, "LowFreq"), *harness.Out(*plain, "LowFreq")));
      for (int y = 0; y < source->Height(); ++y)
        for (int x = 0; x < source->Width(); ++x)
          for (int i = 0; i < 3; ++i) {
            const int c = channelOf[i];
            // The boxes act on the finished RGB colour in HSV mode too: a channel that is off is
            // the source's own value, not one that went through the conversions.
            const Image& expected = (mask >> i) & 1 ? *harness.Out(*plain, "Output") : *source;
            ASSERT_EQ(At(output, x, y, c), At(expected, x, y, c)) << "mode " << mode << " mask " << mask << " " << boxes[i];
          }
    }
  }
}
