// The library (api/Tool.h) as a pipeline uses it: in-memory layouts, settings by ID with
// the command line's rules, files, and several tools at once.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <filesystem>
#include <random>
#include <thread>

#include "api/Error.h"
#include "api/Tool.h"

namespace {

using varnel::ImageBuffer;
using varnel::ImageView;
using varnel::PixelLayout;
using varnel::Tool;

// Values in 0..1 with some beyond, so that no layout mistake cancels out.
std::vector<float> Noise(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.25f, 1.25f);
  std::vector<float> values(count);
  for (float& v : values) v = value(random);
  return values;
}

void Configure(Tool& tool) {
  tool.Set("high", "2px");
  tool.Set("Low", 0.3);
  tool.Set("blend", 0.7);
}

bool SameBytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every output of the interleaved render, and the same values read from a render into
// the caller's planar images with padded rows and planes, from a planar input alike.
TEST(ApiTool, InterleavedAndPlanarWithStridesGiveTheSameBytes) {
  Tool tool;
  Configure(tool);
  for (int channels : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE("channels " + std::to_string(channels));
    const int width = 13, height = 7;
    const std::vector<float> interleaved = Noise(static_cast<size_t>(width) * height * channels, 7u + channels);
    const std::vector<ImageBuffer> expected =
        tool.Render(ImageView{interleaved.data(), PixelLayout::Interleaved(width, height, channels)});

    // Planar, rows of 16 floats, planes 9 rows apart.
    const PixelLayout planar = PixelLayout::Planar(width, height, channels, 16, 16 * 9);
    std::vector<float> planes(static_cast<size_t>(16 * 9) * channels, -7.0f);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c)
          planes[planar.Offset(x, y, c)] = interleaved[(static_cast<size_t>(y) * width + x) * channels + c];
    std::vector<std::vector<float>> outputs(expected.size(), std::vector<float>(planes.size(), -7.0f));
    std::vector<varnel::WritableImageView> views;
    for (auto& output : outputs) views.push_back({output.data(), planar});
    tool.Render(ImageView{planes.data(), planar}, views);

    ASSERT_EQ(expected.size(), 3u);
    for (size_t o = 0; o < expected.size(); ++o) {
      std::vector<float> gathered;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < channels; ++c) gathered.push_back(outputs[o][planar.Offset(x, y, c)]);
      EXPECT_TRUE(SameBytes(gathered, expected[o].pixels)) << "output " << o;
      EXPECT_EQ(outputs[o][static_cast<size_t>(width)], -7.0f) << "row padding written";
    }
  }
}

TEST(ApiTool, SettingsFollowTheCommandLineRules) {
  Tool tool;
  const std::vector<float> pixels = Noise(20 * 4 * 3, 3);
  const ImageView image{pixels.data(), PixelLayout::Interleaved(20, 4, 3)};
  tool.Set("High", "4px");
  tool.Set("colorspace", "hsv");
  const std::vector<ImageBuffer> inPixels = tool.Render(image);
  tool.Reset();
  tool.Set("high", 4.0 / 20.0);
  tool.Set("ColorSpace", 1.0);
  EXPECT_TRUE(SameBytes(tool.Render(image)[2].pixels, inPixels[2].pixels));
  EXPECT_TRUE(SameBytes(tool.Render(image)[0].pixels, inPixels[0].pixels));

  struct Bad {
    const char* id;
    const char* value;
    const char* message;
  };
  for (const Bad& bad : {Bad{"blend", "2px", "--blend takes a number, not '2px'"},
                         Bad{"high", "nan", "--high takes a number, or a number of pixels such as 12px, not 'nan'"},
                         Bad{"colorspace", "lab", "--colorspace takes RGB, HSV, or a number, not 'lab'"},
                         Bad{"sharpness", "1", "the tool has no control 'sharpness'"}}) {
    try {
      tool.Set(bad.id, bad.value);
      ADD_FAILURE() << bad.id << " " << bad.value << " was taken";
    } catch (const varnel::Error& error) {
      EXPECT_EQ(error.GetCode(), varnel::Error::Usage);
      EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(tool.Set("low", std::numeric_limits<double>::quiet_NaN()), varnel::Error);
  EXPECT_THROW(tool.Render(ImageView{pixels.data(), PixelLayout::Interleaved(0, 4, 3)}), varnel::Error);
}

// A render of files is the in-memory render of what the reader reads, as read back by a
// fresh OpenImageIO reader.
TEST(ApiTool, FilesRenderAsTheirPixelsInMemory) {
  const std::filesystem::path folder = std::filesystem::path(VARNEL_TEST_OUTPUT) / "api";
  std::filesystem::create_directories(folder);
  const std::string input = (folder / "in.exr").string();
  const std::vector<float> pixels = Noise(17 * 5 * 4, 11);
  {
    auto out = OIIO::ImageOutput::create(input);
    ASSERT_TRUE(out && out->open(input, OIIO::ImageSpec(17, 5, 4, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
  }
  Tool tool;
  Configure(tool);
  tool.RenderFiles(input, {{"LowFreq", (folder / "low.exr").string()}, {"highfreq", (folder / "high.exr").string()}});
  const ImageBuffer read = varnel::ReadImage(input);
  EXPECT_TRUE(SameBytes(read.pixels, pixels));
  const std::vector<ImageBuffer> expected = tool.Render(read.View());
  for (const auto& [name, index] : {std::pair<const char*, size_t>{"low.exr", 1}, {"high.exr", 2}}) {
    auto in = OIIO::ImageInput::open((folder / name).string());
    ASSERT_TRUE(in) << name;
    std::vector<float> values(pixels.size());
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, values.data()));
    EXPECT_TRUE(SameBytes(values, expected[index].pixels)) << name;
  }
  try {
    tool.RenderFiles((folder / "missing.exr").string(), {{"Output", (folder / "out.exr").string()}});
    ADD_FAILURE() << "a missing input was read";
  } catch (const varnel::Error& error) {
    EXPECT_EQ(error.GetCode(), varnel::Error::Input);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "out.exr"));
}

// Tools on several threads at once give what one gives alone.
TEST(ApiTool, ToolsOnSeveralThreadsMatchOneAlone) {
  const std::vector<float> pixels = Noise(64 * 48 * 4, 5);
  const ImageView image{pixels.data(), PixelLayout::Interleaved(64, 48, 4)};
  Tool alone;
  Configure(alone);
  const std::vector<ImageBuffer> expected = alone.Render(image);
  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Tool tool;
      Configure(tool);
      for (int run = 0; run < 5; ++run) {
        const std::vector<ImageBuffer> got = tool.Render(image);
        bool all = true;
        for (size_t o = 0; o < got.size(); ++o) all = all && SameBytes(got[o].pixels, expected[o].pixels);
        same[t] += all;
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(same[t], 5) << "thread " << t;
}

}  // namespace
