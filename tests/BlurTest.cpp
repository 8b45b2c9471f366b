/*
 * Checks the host's Gaussian blur against a reference Gaussian, against a kernel written out in
 * the test, and against properties a blur must have, such as leaving a constant image alone. The
 * pixel tests build a small image, pass it through Blur, which supplies the render request, and
 * compare the result value by value or through AgainstReference. Sizes are fractions of the width,
 * so a test that thinks in pixels divides by the width first. The failure test skips the helper's
 * request where its absence is the point, and lowers the static memory limit for a while.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "host/GaussianBlur.h"
#include "host/HostError.h"
#include "host/Image.h"
#include "host/ImageServices.h"
#include "host/Tags.h"
#include "tests/HostRequest.h"
#include "tests/TestImages.h"
#include "tests/reference/ExactGaussian.h"

namespace {

// To blur by s pixels on either axis, pass s / width, even for ySize.
Ref<Image> Blur(const Image& source, double xSize, double ySize) {
  const TagPair tags[] = {IntegerTag(Tag::BlurKind, GaussianBlurKind), DoubleTag(Tag::BlurXSize, xSize),
                          DoubleTag(Tag::BlurYSize, ySize), TagEnd};
  return MadeInRequest([&] { return source.BlurOfImageTagList(TagList(tags, false)); });
}

}  // namespace

TEST(Blur, SizesAreSigmasAsAFractionOfTheWidth) {
  EXPECT_DOUBLE_EQ(SigmaInPixels(0.01, 3840), 38.4);
  // Both axes scale with the width: on a 40x10 image a Y size of 0.1 is 4 pixels.
  Ref<Image> line = MakeImage(40, 10, [](int, int y, int) { return y == 5 ? 1.0f : 0.0f; });
  // Scaled by the height, 0.1 would be 1 pixel and miss the reference made with 4. The X size of 0
  // leaves the rows unblurred.
  Ref<Image> blurred = Blur(*line, 0.0, 0.1);
  Difference d = AgainstReference(*blurred, ExactGaussian(*line, 0.0, 4.0));
  EXPECT_LT(d.largest, 1e-4) << "at " << d.x << "," << d.y << " channel " << d.c;
}

TEST(Blur, ConstantImageComesBackUnchanged) {
  // The channels hold 0.25, 0.5, 0.75 and so on, so that values mixed between channels would show.
  Ref<Image> flat = MakeImage(23, 17, [](int, int, int c) { return 0.25f * static_cast<float>(c + 1); }, {"Z"});
  // On 23 pixels these run from a sigma of 0.46 pixels to 2.3e13, far wider than the image.
  // Clamped edges only add more of the same value, so the average must not move.
  for (double size : {0.02, 0.1, 1.0, 40.0, 1e12}) {
    Ref<Image> blurred = Blur(*flat, size, size);
    for (int y = 0; y < flat->Height(); ++y)
      for (int x = 0; x < flat->Width(); ++x)
        for (int c = 0; c < flat->Channels(); ++c)
          ASSERT_NEAR(At(*blurred, x, y, c), At(*flat, x, y, c), 1e-5) << "size " << size << " at " << x << "," << y;
  }
}

TEST(Blur, ImpulseShowsTheKernelShapeAndSum) {
  // With sigma 3 the kernel reaches 12 pixels, from 8 to 32 around the centre. It stays inside the
  // 41, so clamping plays no part in this test.
  const int size = 41, centre = 20;
  const double sigma = 3.0;
  Ref<Image> impulse = MakeImage(size, size, [&](int x, int y, int) { return x == centre && y == centre ? 1.0f : 0.0f; });
  Ref<Image> blurred = Blur(*impulse, sigma / size, sigma / size);
  // The sampled Gaussian written out here, normalised over |k| <= 12.
  double norm = 0.0;
  for (int k = -12; k <= 12; ++k) norm += std::exp(-k * k / (2 * sigma * sigma));
  auto g = [&](int k) { return std::abs(k) > 12 ? 0.0 : std::exp(-k * k / (2 * sigma * sigma)) / norm; };
  double sum = 0.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float value = At(*blurred, x, y, 0);
      sum += value;
      // The 2D kernel is the product of two 1D ones. Outside the 25x25 footprint g is 0, so the
      // blur has to be nearly 0 there too.
      ASSERT_NEAR(value, g(x - centre) * g(y - centre), 2e-4) << x << "," << y;
      // Symmetric in x and y, and the same along both axes, up to float rounding.
      ASSERT_NEAR(value, At(*blurred, 2 * centre - x, y, 0), 1e-7) << "mirror in x at " << x << "," << y;
      ASSERT_NEAR(value, At(*blurred, y, x, 0), 1e-7) << "transpose at " << x << "," << y;
    }
  // No weight falls outside the image, so the single 1.0 is only spread out and the total stays 1.
  EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(Blur, EdgesClampToTheNearestPixel) {
  // Bright on the left, dark on the right: with clamped edges the left border stays
  // bright instead of fading towards black outside the image.
  Ref<Image> step = MakeImage(32, 8, [](int x, int, int) { return x < 16 ? 1.0f : 0.0f; });
  // 4.0 / 32 is a sigma of 4 pixels on both axes, the height of 8 notwithstanding.
  Ref<Image> blurred = Blur(*step, 4.0 / 32, 4.0 / 32);
  // The nearest dark column, 16, is four sigmas away, so hardly any of its weight arrives here.
  // Column 31 is as far from the last bright one.
  EXPECT_NEAR(At(*blurred, 0, 0, 0), 1.0f, 1e-4);
  EXPECT_NEAR(At(*blurred, 31, 7, 0), 0.0f, 1e-4);
  // Columns 15 and 16 mirror each other across the step, so what one loses the other gains.
  EXPECT_NEAR(At(*blurred, 15, 3, 0) + At(*blurred, 16, 3, 0), 1.0, 1e-4) << "the step is symmetric";
  Difference d = AgainstReference(*blurred, ExactGaussian(*step, 4.0, 4.0));
  EXPECT_LT(d.largest, 1e-4) << "at " << d.x << "," << d.y;
}

TEST(Blur, SmallAndThinImagesMatchTheExactGaussian) {
  struct Case {
    int width, height;
    double xSize, ySize;
  };
  // Most of these kernels are wider than the image, so clamped reads dominate: 17x1 at 0.3 is a
  // sigma of 5.1 pixels on a single row. The cases with one size at 0 blur along the other axis
  // only.
  const Case cases[] = {
      {1, 1, 5.0, 5.0},   {2, 2, 1.0, 1.0},    {3, 1, 2.0, 2.0},  {1, 3, 2.0, 2.0},
      {1, 17, 3.0, 3.0},  {17, 1, 0.3, 0.3},   {5, 4, 0.8, 0.25}, {9, 7, 0.1, 0.0},
      {7, 9, 0.0, 0.4},   {16, 16, 0.03, 0.6},
  };
  for (const Case& c : cases) {
    // The seed comes from the size, 5 * 31 + 4 = 159 for 5x4, so the sizes listed here each have
    // their own.
    Ref<Image> source = RandomImage(c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.height), {"Z"});
    Ref<Image> blurred = Blur(*source, c.xSize, c.ySize);
    // The width is passed for both axes on purpose; the height would give a different sigma
    // wherever the image is not square.
    const std::vector<double> reference =
        ExactGaussian(*source, SigmaInPixels(c.xSize, c.width), SigmaInPixels(c.ySize, c.width));
    Difference d = AgainstReference(*blurred, reference);
    EXPECT_LT(d.largest, 1e-4) << c.width << "x" << c.height << " sizes " << c.xSize << "," << c.ySize << ": at "
                               << d.x << "," << d.y << " channel " << d.c;
  }
}

TEST(Blur, ZeroNegativeAndNaNSizesGiveAnExactCopy) {
  const float inf = std::numeric_limits<float>::infinity();
  // Any real filtering would spread the infinity and the NaN to their neighbours, so they reveal a
  // blur that ran when it should have copied.
  Ref<Image> source = MakeImage(13, 6, [&](int x, int y, int c) {
    if (x == 2 && y == 1) return inf;
    if (x == 3 && y == 4) return std::nanf("");
    return static_cast<float>(x * 7 + y * 3 + c) / 97.0f - 0.1f;
  }, {"Z", "mask"});
  const double nan = std::nan("");
  // NaN compares false with every number, so a plain test for size <= 0 would not catch it.
  for (double size : {0.0, -0.0, -1.0, -1e300, nan}) {
    Ref<Image> copy = Blur(*source, size, size);
    // Bytes are compared because a NaN is not equal to itself.
    EXPECT_TRUE(SameBytes(*copy, *source)) << size;
    EXPECT_EQ(copy->ExtraChannels(), source->ExtraChannels());
  }
}

TEST(Blur, FailuresNameTheOperationAndTheValue) {
  Ref<Image> source = MakeImage(4, 4, [](int, int, int) { return 0.5f; });
  const TagPair unknownKind[] = {IntegerTag(Tag::BlurKind, 7), DoubleTag(Tag::BlurXSize, 0.1), TagEnd};
  const TagPair gaussian[] = {DoubleTag(Tag::BlurXSize, 0.1), TagEnd};
  const TagPair likeSource[] = {PointerTag(Tag::ImageLike, source.Get()), TagEnd};
  struct Case {
    const char* what;
    std::function<void()> ask;
    const char* message;
  };
  // The first case runs inside a request so that only the kind can be at fault; the other two call
  // the host directly, with no request active.
  const Case cases[] = {
      {"an unknown kind", [&] { MadeInRequest([&] { return source->BlurOfImageTagList(TagList(unknownKind, false)); }); },
       "BlurOfImage: unknown blur kind 7"},
      {"a blur outside a request", [&] { source->BlurOfImageTagList(TagList(gaussian, false)); },
       "BlurOfImage: asked for outside a render request"},
      {"a new image outside a request", [&] { NewImageTagList(TagList(likeSource, false)); },
       "NewImage: asked for outside a render request"},
  };
  for (const Case& c : cases) {
    try {
      c.ask();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }

  const size_t limit = Image::MemoryLimit();
  // 1 << 20 bytes is 1 MiB, while 1024x1024 pixels of four floats need 16 MiB.
  Image::SetMemoryLimit(1 << 20);
  try {
    Image tooLarge(1024, 1024);
    FAIL() << "an image above the memory limit was allocated";
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("1024x1024"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("memory limit"), std::string::npos) << error.what();
  }
  // The limit is static and would otherwise stay at 1 MiB for later images.
  Image::SetMemoryLimit(limit);
  EXPECT_THROW(Image(-1, 4), HostError);
  // MaxChannels extra names, added to the colour channels, come to more than the maximum.
  EXPECT_THROW(Image(4, 4, std::vector<std::string>(FloatPixel::MaxChannels, "extra")), HostError);
}

TEST(Blur, NaNAndInfinitiesSpreadOverTheKernelFootprintOnly) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    double sigma;  // pixels, both axes
    // Given by hand for each case: 4 * 2.9 = 11.6 rounds up to 12.
    int reach;     // ceil(4 sigma)
  };
  // The exact kernel's range and the recursive filter's, whose reach is otherwise endless.
  for (const Case& c : {Case{1.5, 6}, Case{2.9, 12}, Case{5.0, 20}, Case{9.25, 37}}) {
    // A NaN in red at (20, 30), +inf in green at (70, 40), +inf and -inf in blue close
    // enough for their boxes to overlap.
    Ref<Image> source = MakeImage(120, 90, [&](int x, int y, int ch) {
      if (ch == 2 && x == 20 && y == 30) return nan;
      if (ch == 1 && x == 70 && y == 40) return inf;
      if (ch == 0 && x == 60 && y == 70) return inf;
      if (ch == 0 && x == 64 && y == 72) return -inf;
      return 0.25f + 0.001f * static_cast<float>((x * 7 + y * 3) % 50);
    });
    Ref<Image> blurred = Blur(*source, c.sigma / 120, c.sigma / 120);
    // The footprint is a square, corners included, because one pass spreads a bad value along its
    // row and the other spreads each of those along its column.
    auto within = [&](int x, int y, int cx, int cy) { return std::abs(x - cx) <= c.reach && std::abs(y - cy) <= c.reach; };
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) {
        const float red = At(*blurred, x, y, 2), green = At(*blurred, x, y, 1), blue = At(*blurred, x, y, 0);
        // Equality checks both directions: NaN everywhere inside the box and nowhere outside it.
        ASSERT_EQ(std::isnan(red), within(x, y, 20, 30)) << "sigma " << c.sigma << " red at " << x << "," << y;
        ASSERT_EQ(green == inf, within(x, y, 70, 40)) << "sigma " << c.sigma << " green at " << x << "," << y;
        // Green may not turn into NaN, which is what an infinity times a zero weight would give.
        ASSERT_TRUE(std::isfinite(green) || green == inf);
        // At reach 6 the boxes span columns 54 to 66 and 58 to 70, so both infinities meet in 58
        // to 66, where their sum is NaN.
        const bool plus = within(x, y, 60, 70), minus = within(x, y, 64, 72);
        if (plus && minus)
          ASSERT_TRUE(std::isnan(blue)) << "+inf meeting -inf at " << x << "," << y;
        else if (plus || minus)
          ASSERT_EQ(blue, plus ? inf : -inf) << x << "," << y;
        else
          ASSERT_TRUE(std::isfinite(blue)) << x << "," << y;
        ASSERT_TRUE(std::isfinite(At(*blurred, x, y, 3))) << "alpha has no bad values";
      }
    // Away from the boxes the blur is that of the image without its bad values.
    EXPECT_NEAR(At(*blurred, 100, 10, 2), At(*Blur(*MakeImage(120, 90, [&](int x, int y, int) {
                  return 0.25f + 0.001f * static_cast<float>((x * 7 + y * 3) % 50);
                }), c.sigma / 120, c.sigma / 120), 100, 10, 2), 1e-4);
  }
}
