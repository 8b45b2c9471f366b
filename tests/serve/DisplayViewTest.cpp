// A colour layer shown through a colour config's display and view (DisplayView.h), held
// to the image library's own ImageBufAlgo::ociodisplay on the same values: the config is
// tests/browser/display/config.ocio (two displays, a plain curve, a filmic-like tone
// curve and a log view, built-in transforms only).
#include <gtest/gtest.h>

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/DisplayTransform.h"
#include "frame/ColourManagement.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

const std::string ConfigFile = VARNEL_DISPLAY_CONFIG;

// A small image with values from below 0 to well above 1, a different ramp per channel,
// and an alpha below 1 (shown as stored: colour is not divided by it). 37 x 23 so that
// no strip of rows divides it evenly.
constexpr int Width = 37, Height = 23;
float ValueAt(int x, int y, int c) {
  const float t = static_cast<float>(x + Width * y) / (Width * Height - 1);
  switch (c) {
    case 0: return -0.1f + 20.0f * t * t;                   // red
    case 1: return 0.18f * std::exp2(8.0f * t - 4.0f);      // green: stops about 0.18
    case 2: return 0.5f + 0.5f * std::sin(40.0f * t);       // blue
    default: return 0.25f + 0.75f * static_cast<float>(y) / (Height - 1);  // alpha
  }
}

void Fill(Image& image) {
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      float* pixel = image.Row(y) + 4 * x;  // blue, green, red, alpha
      pixel[0] = ValueAt(x, y, 2);
      pixel[1] = ValueAt(x, y, 1);
      pixel[2] = ValueAt(x, y, 0);
      pixel[3] = ValueAt(x, y, 3);
    }
}

struct ViewCase {
  const char* display;
  const char* view;
  float exposure, gamma;
  DisplaySolo solo;
};

// The codes the image library's ociodisplay gives for the case, through a ColorConfig of
// its own: the values (or the solo's grey) times 2^exposure, the display-view transform,
// then the clamp and gamma in double.
std::vector<int> ReferenceCodes(const ViewCase& c) {
  const float scale = std::exp2(c.exposure);
  OIIO::ImageBuf exposed(OIIO::ImageSpec(Width, Height, 3, OIIO::TypeDesc::FLOAT));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const float r = ValueAt(x, y, 0), g = ValueAt(x, y, 1), b = ValueAt(x, y, 2);
      float grey = 0.0f;
      if (c.solo == DisplaySolo::Red) grey = r;
      if (c.solo == DisplaySolo::Green) grey = g;
      if (c.solo == DisplaySolo::Blue) grey = b;
      if (c.solo == DisplaySolo::Luminance) grey = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      const float colour[3] = {r * scale, g * scale, b * scale}, solo[3] = {grey * scale, grey * scale, grey * scale};
      exposed.setpixel(x, y, c.solo == DisplaySolo::Colour ? colour : solo, 3);
    }
  OIIO::ColorConfig config(ConfigFile);
  const OIIO::ImageBuf shown =
      OIIO::ImageBufAlgo::ociodisplay(exposed, c.display, c.view, "linear", "", false, "", "", &config);
  EXPECT_FALSE(shown.has_error()) << shown.geterror();
  std::vector<float> values(static_cast<size_t>(Width) * Height * 3);
  shown.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, values.data());
  std::vector<int> codes;
  for (float value : values) {
    const double clamped = std::clamp(std::isnan(value) ? 0.0 : static_cast<double>(value), 0.0, 1.0);
    codes.push_back(static_cast<int>(std::lround(std::pow(clamped, 1.0 / c.gamma) * 255.0)));
  }
  return codes;
}

DisplayTransform ViewTransform(const OIIO::ColorProcessor& processor, const ViewCase& c) {
  DisplayTransform transform{DisplayCurve::View, 1.0f};
  transform.exposure = c.exposure;
  transform.gamma = c.gamma;
  transform.solo = c.solo;
  transform.view = &processor;
  return transform;
}

const ViewCase ViewCases[] = {
    {"sRGB", "Filmic", 0, 1, DisplaySolo::Colour},       {"sRGB", "Filmic", -2.5f, 1, DisplaySolo::Colour},
    {"sRGB", "Filmic", 1.5f, 2.2f, DisplaySolo::Colour}, {"sRGB", "Standard", 0, 1, DisplaySolo::Colour},
    {"sRGB", "Standard", -1, 0.5f, DisplaySolo::Colour}, {"sRGB", "Log", 0, 1, DisplaySolo::Colour},
    {"Rec1886", "Filmic", 0, 1, DisplaySolo::Colour},    {"Rec1886", "Standard", 2, 1, DisplaySolo::Colour},
    {"sRGB", "Filmic", 0, 1, DisplaySolo::Red},          {"sRGB", "Filmic", -1, 1.5f, DisplaySolo::Luminance},
    {"Rec1886", "Filmic", 1, 1, DisplaySolo::Blue},
};

TEST(DisplayView, CodesMatchTheImageLibrarysDisplayTransformToOneCode) {
  const auto config = ColourConfig::Open(ConfigFile);
  Image image(Width, Height);
  Fill(image);
  for (const ViewCase& c : ViewCases) {
    const OIIO::ColorProcessorHandle processor = config->DisplayProcessor("linear", c.display, c.view);
    const std::vector<uint8_t> codes = DisplayPixels(image, ViewTransform(*processor, c));
    const std::vector<int> reference = ReferenceCodes(c);
    ASSERT_EQ(codes.size(), reference.size());
    int largest = 0;
    size_t where = 0;
    for (size_t i = 0; i < codes.size(); ++i)
      if (std::abs(codes[i] - reference[i]) > largest) largest = std::abs(codes[i] - reference[i]), where = i;
    EXPECT_LE(largest, 1) << c.display << " / " << c.view << ", exposure " << c.exposure << ", gamma " << c.gamma
                          << ", solo " << static_cast<int>(c.solo) << ": code " << int(codes[where]) << " against "
                          << reference[where] << " at pixel " << where / 3 << " channel " << where % 3;
  }
}

// Alpha shows as stored, whatever the view and the look.
TEST(DisplayView, AlphaSoloShowsAlphaAsStored) {
  const auto config = ColourConfig::Open(ConfigFile);
  Image image(Width, Height);
  Fill(image);
  const OIIO::ColorProcessorHandle processor = config->DisplayProcessor("linear", "sRGB", "Filmic");
  const std::vector<uint8_t> codes = DisplayPixels(image, ViewTransform(*processor, {"sRGB", "Filmic", 3, 2, DisplaySolo::Alpha}));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(codes[(static_cast<size_t>(y) * Width + x) * 3 + c], std::lround(ValueAt(x, y, 3) * 255.0f)) << x << "," << y;
}

// The same codes at any thread count and in a shrunk picture, whose strips of rows and
// block means split the image differently.
TEST(DisplayView, SameCodesAtAnyThreadCount) {
  const auto config = ColourConfig::Open(ConfigFile);
  Image image(Width, Height);
  Fill(image);
  const OIIO::ColorProcessorHandle processor = config->DisplayProcessor("linear", "sRGB", "Filmic");
  const DisplayTransform transform = ViewTransform(*processor, {"sRGB", "Filmic", 0.5f, 1.2f, DisplaySolo::Colour});
  const int threads = ThreadPool::Global().Threads();
  std::vector<std::vector<uint8_t>> pictures[2];
  for (int count : {1, 2, 3, 8}) {
    ThreadPool::Global().Resize(count);
    pictures[0].push_back(DisplayPixels(image, transform));
    pictures[1].push_back(DisplayPixels(image, transform, 3));
  }
  ThreadPool::Global().Resize(threads);
  for (const auto& shrinks : pictures)
    for (size_t i = 1; i < shrinks.size(); ++i) EXPECT_EQ(shrinks[i], shrinks[0]) << "thread count case " << i;
}

// The displays in the config's order of active displays and views, default first;
// the built-in spaces have none.
TEST(DisplayView, TheConfigListsItsDisplaysAndViewsDefaultFirst) {
  const auto config = ColourConfig::Open(ConfigFile);
  const std::vector<ColourConfig::Display> displays = config->Displays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "sRGB");
  EXPECT_EQ(displays[0].views, (std::vector<std::string>{"Filmic", "Standard", "Log"}));
  EXPECT_EQ(displays[1].name, "Rec1886");
  EXPECT_EQ(displays[1].views, (std::vector<std::string>{"Filmic", "Standard"}));
  const char* ocio = std::getenv("OCIO");
  if (!ocio || !*ocio) {
    EXPECT_TRUE(ColourConfig::Open(std::nullopt)->Displays().empty());
  }
}

}  // namespace
