#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/Image.h"
#include "render/FrequencyMath.h"
#include "render/HSV.h"
#include "render/RenderState.h"
#include "render/RowPass.h"
#include "tests/TestImages.h"

namespace {

// Values that take every branch of the formulas: ordinary ones, ones outside [0, 1],
// zeros of both signs, a denormal, values whose detail overflows float, infinities and
// NaN.
float AwkwardValue(std::mt19937& random) {
  static const float specials[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f,
                                   1e-40f,
                                   3e38f,
                                   -3e38f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
  const uint32_t pick = random() % 16;
  if (pick < std::size(specials)) return specials[pick];
  return std::uniform_real_distribution<float>(-0.5f, 1.5f)(random);
}

// The row pass written out pixel by pixel from the formulas, on the values as stored.
void ExpectedRow(const RenderState& s, const Image& src, const Image& high, const Image& low, int y,
                 std::vector<float>& expectedHigh, std::vector<float>& expectedDst) {
  const int n = src.Channels();
  expectedHigh.assign(high.Row(y), high.Row(y) + static_cast<size_t>(s.Width) * n);
  expectedDst.assign(src.Row(y), src.Row(y) + static_cast<size_t>(s.Width) * n);
  if (s.ColorMode != 0 && s.ColorMode != 1) return;
  for (int x = 0; x < s.Width; ++x) {
    const float* p = src.Row(y) + static_cast<size_t>(x) * n;  // blue, green, red, alpha
    const float* h = high.Row(y) + static_cast<size_t>(x) * n;
    const float* l = low.Row(y) + static_cast<size_t>(x) * n;
    float* d = expectedHigh.data() + static_cast<size_t>(x) * n;
    float* out = expectedDst.data() + static_cast<size_t>(x) * n;
    for (int c = 0; c < 3; ++c) d[c] = HighFreqValue(p[c], h[c], s.BlendAmount);
    d[3] = p[3];
    RGBColor colour{Recombine(d[2], l[2]), Recombine(d[1], l[1]), Recombine(d[0], l[0])};
    if (s.ColorMode == 1) {
      const HSVColor source = RGBToHSV(p[2], p[1], p[0]);
      HSVColor mixed = RGBToHSV(colour.r, colour.g, colour.b);
      if (s.ApplyHue == 0) mixed.h = source.h;
      if (s.ApplySat == 0) mixed.s = source.s;
      if (s.ApplyVal == 0) mixed.v = source.v;
      colour = HSVToRGB(mixed.h, mixed.s, mixed.v);
    }
    if (s.ApplyBlue) out[0] = colour.b;
    if (s.ApplyGreen) out[1] = colour.g;
    if (s.ApplyRed) out[2] = colour.r;
  }
}

// The same bits, except that any two NaNs match: where two NaNs meet in an addition,
// which one's sign and payload the result carries depends on the order the compiler put
// the operands in, which C++ leaves open, for the scalar formulas as much as for the
// vector ones.
bool SameValue(float actual, float expected) {
  if (std::isnan(actual) && std::isnan(expected)) return true;
  return Bits(actual) == Bits(expected);
}

struct RowCase {
  int width;
  int extraChannels;
  int32_t mode;
  double blend;
  bool red, green, blue;
};

TEST(RowPassFastPath, MatchesTheScalarFormulasBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Widths below, at and past one vector of pixels on every target, odd ones leaving a
  // tail; plain pixels take the vector path, further channels the per-pixel one.
  const RowCase cases[] = {
      {1, 0, 0, 1.0, true, true, true},       {3, 0, 0, 1.0, true, true, true},
      {5, 0, 0, 0.5, true, true, true},       {16, 0, 0, 2.7, true, true, true},
      {37, 0, 0, -0.3, true, true, true},     {64, 0, 0, 0.0, true, true, true},
      {67, 0, 0, 1.0, false, true, true},     {67, 0, 0, 1.0, true, false, false},
      {35, 0, 0, nan, true, true, true},      {1024, 0, 0, 1e300, true, true, true},
      {33, 0, 1, 1.0, true, true, true},      {33, 0, 1, 0.7, true, false, true},
      {29, 0, 2, 1.0, true, true, true},      {29, 0, -1, 1.0, true, true, true},
      {19, 1, 0, 1.3, true, true, true},      {21, 2, 0, 1.0, false, true, false},
      {23, 3, 1, 1.0, true, true, true},      {17, 5, 2, 1.0, true, true, true},
  };
  std::mt19937 random(2024);
  for (const RowCase& c : cases) {
    std::vector<std::string> extras;
    for (int k = 0; k < c.extraChannels; ++k) extras.push_back("c" + std::to_string(k));
    const int height = 3;
    auto fill = [&](int, int, int) { return AwkwardValue(random); };
    Ref<Image> src = MakeImage(c.width, height, fill, extras);
    Ref<Image> high = MakeImage(c.width, height, fill, extras);
    Ref<Image> low = MakeImage(c.width, height, fill, extras);
    // Some pixels where the source equals the "High" blur, so the detail is exactly 0.5.
    for (int x = 0; x < c.width; x += 3)
      for (int ch = 0; ch < 3; ++ch) high->Row(1)[static_cast<size_t>(x) * src->Channels() + ch] = At(*src, x, 1, ch);
    Image dst(c.width, height, extras);

    RenderState state;
    state.SrcImage = src.Get();
    state.HighImage = high.Get();
    state.LowImage = low.Get();
    state.DstImage = &dst;
    state.BlendAmount = c.blend;
    state.ColorMode = c.mode;
    state.ApplyHue = 1;
    state.ApplySat = c.green ? 0 : 1;
    state.ApplyVal = 1;
    state.ApplyRed = c.red;
    state.ApplyGreen = c.green;
    state.ApplyBlue = c.blue;
    state.Width = c.width;
    state.Height = height;

    for (int y = 0; y < height; ++y) {
      std::vector<float> expectedHigh, expectedDst;
      ExpectedRow(state, *src, *high, *low, y, expectedHigh, expectedDst);
      RowPass(state, y);
      for (size_t i = 0; i < expectedHigh.size(); ++i) {
        const size_t x = i / src->Channels(), ch = i % src->Channels();
        ASSERT_TRUE(SameValue(high->Row(y)[i], expectedHigh[i]))
            << "HighFreq, width " << c.width << " +" << c.extraChannels << " mode " << c.mode << " blend " << c.blend
            << " at (" << x << ", " << y << ") channel " << ch;
        ASSERT_TRUE(SameValue(dst.Row(y)[i], expectedDst[i]))
            << "Output, width " << c.width << " +" << c.extraChannels << " mode " << c.mode << " blend " << c.blend
            << " at (" << x << ", " << y << ") channel " << ch;
      }
    }
  }
}

TEST(RowPassFastPath, ReturnsAtOnceForAnEmptyWidth) {
  Ref<Image> image = MakeImage(4, 1, [](int, int, int) { return 0.25f; });
  RenderState state;
  state.SrcImage = state.HighImage = state.LowImage = state.DstImage = image.Get();
  state.BlendAmount = 1.0;
  for (int32_t width : {0, -5}) {
    state.Width = width;
    RowPass(state, 0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(*image, x, 0, 0), 0.25f) << width;
  }
}

}  // namespace
