// The library (api/Tool.h) as a pipeline uses it: in-memory layouts, settings by ID with
// the command line's rules, files, and several tools at once.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>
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

// The values of one output at one pixel, and whether two images agree there bit for bit.
bool SamePixel(const ImageBuffer& a, const ImageBuffer& b, int x, int y) {
  for (int c = 0; c < a.layout.channels; ++c)
    if (std::memcmp(&a.pixels[a.layout.Offset(x, y, c)], &b.pixels[b.layout.Offset(x, y, c)], sizeof(float)) != 0)
      return false;
  return true;
}

varnel::Error::Code CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const varnel::Error& error) {
    return error.GetCode();
  }
  return varnel::Error::Code{};
}

// The mask's chosen channel blends each pixel: where it is 1 (or above) the output is
// the unmasked render's, where it is 0 (below, NaN) the input's, or neutral detail for
// HighFreq. Only the outputs named are blended. The left half and the right half of the
// mask differ, so that a mask read at the wrong place or from the wrong channel shows.
TEST(ApiTool, EffectMaskTakesItsChannelAndBlendsThoseOutputs) {
  const int width = 12, height = 5;
  const std::vector<float> pixels = Noise(static_cast<size_t>(width) * height * 4, 21);
  const ImageView image{pixels.data(), PixelLayout::Interleaved(width, height, 4)};
  Tool tool;
  Configure(tool);
  const std::vector<ImageBuffer> plain = tool.Render(image);
  ImageBuffer input;
  input.layout = image.layout;
  input.pixels = pixels;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int channels;             // of the mask
    const char* channel;      // EffectMask::channel
    int read;                 // the mask channel that is read
    float left, right;        // its values on either half; the other channels get 1 - them
    bool invert;
    std::vector<std::string> outputs;
    std::vector<bool> masked;  // per output, in Outputs() order
  };
  const Case cases[] = {
      {"grey", 1, "", 0, 0.0f, 1.0f, false, {}, {true, false, false}},
      {"grey beyond 0..1, NaN", 1, "", 0, nan, 3.0f, false, {}, {true, false, false}},
      {"grey inverted", 1, "", 0, 1.0f, -2.0f, true, {}, {true, false, false}},
      {"rgba takes alpha", 4, "", 3, 0.0f, 1.0f, false, {}, {true, false, false}},
      {"rgba, R", 4, "r", 0, 1.0f, 0.0f, false, {"highfreq"}, {false, false, true}},
      {"rgb, blue", 3, "Blue", 2, 0.0f, 1.0f, false, {"Output,LowFreq"}, {true, true, false}},
      {"grey and alpha", 2, "", 1, 0.0f, 1.0f, false, {"lowfreq", "highfreq"}, {false, true, true}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Planar, so that the mask's own layout is read by its strides.
    const PixelLayout layout = PixelLayout::Planar(width, height, test.channels);
    std::vector<float> values(static_cast<size_t>(width) * height * test.channels);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < test.channels; ++c) {
          const float value = x < width / 2 ? test.left : test.right;
          values[layout.Offset(x, y, c)] = c == test.read ? value : 1.0f - value;
        }
    varnel::EffectMask mask{ImageView{values.data(), layout}, test.channel, test.invert, test.outputs};
    const std::vector<ImageBuffer> got = tool.Render(image, &mask);
    const std::vector<varnel::OutputInfo> outputs = tool.Outputs();
    for (size_t o = 0; o < got.size(); ++o)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          float m = x < width / 2 ? test.left : test.right;
          if (std::isnan(m)) m = 0.0f;
          if (test.invert) m = 1.0f - m;
          const bool effect = !test.masked[o] || m >= 1.0f;
          if (effect) {
            EXPECT_TRUE(SamePixel(got[o], plain[o], x, y)) << outputs[o].id << " at " << x << "," << y;
          } else if (outputs[o].data) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[o].At(x, y, c), 0.5f) << outputs[o].id << " at " << x << "," << y;
          } else {
            EXPECT_TRUE(SamePixel(got[o], input, x, y)) << outputs[o].id << " at " << x << "," << y;
          }
        }
  }
}

// A mask the tool cannot use is a usage Error before anything renders.
TEST(ApiTool, EffectMaskRefusesWhatItCannotUse) {
  const std::vector<float> pixels = Noise(8 * 6 * 4, 3);
  const ImageView image{pixels.data(), PixelLayout::Interleaved(8, 6, 4)};
  const std::vector<float> values(9 * 6 * 4, 1.0f);
  const struct {
    PixelLayout layout;
    const char* channel;
    std::vector<std::string> outputs;
    const char* says;
  } cases[] = {
      {PixelLayout::Interleaved(9, 6, 1), "", {}, "the mask is 9x6, the image 8x6"},
      {PixelLayout::Interleaved(8, 5, 1), "", {}, "must be of the image's size"},
      {PixelLayout::Interleaved(8, 6, 3), "A", {}, "a mask of 3 channels has no alpha"},
      {PixelLayout::Interleaved(8, 6, 1), "alpha", {}, "a mask of 1 channel has no alpha"},
      {PixelLayout::Interleaved(8, 6, 4), "Z", {}, "A, R, G, B or luminance, not 'Z'"},
      {PixelLayout::Interleaved(8, 6, 1), "", {"output", "detail"}, "no output 'detail'"},
      {PixelLayout::Interleaved(8, 6, 1), "", {"output,,"}, "no output ''"},
      {PixelLayout::Interleaved(8, 6, 70), "", {}, "70 channels"},
  };
  Tool tool;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.says);
    varnel::EffectMask mask{ImageView{values.data(), test.layout}, test.channel, false, test.outputs};
    try {
      tool.Render(image, &mask);
      ADD_FAILURE() << "rendered";
    } catch (const varnel::Error& error) {
      EXPECT_EQ(error.GetCode(), varnel::Error::Usage);
      EXPECT_NE(std::string(error.what()).find(test.says), std::string::npos) << error.what();
    }
  }
}

// Recombining the layers of a render, unedited, gives its Output bit for bit: in RGB from
// the layers alone, and with the input in HSV and with a box off, which read the input.
TEST(ApiTool, RecombineOfUneditedLayersIsTheRendersOutput) {
  const int width = 15, height = 9;
  const struct {
    const char* name;
    int channels;
    std::vector<std::pair<const char*, const char*>> settings;
    bool needsInput;
  } cases[] = {
      {"rgb", 3, {}, false},
      {"rgba", 4, {}, false},
      {"grey", 1, {}, false},
      {"hsv", 4, {{"Colorspace", "HSV"}, {"Val", "off"}}, true},
      {"rgb, green off", 3, {{"Green", "off"}}, true},
      {"hsv, further channels", 6, {{"Colorspace", "hsv"}}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<float> pixels = Noise(static_cast<size_t>(width) * height * test.channels, 40u + test.channels);
    const ImageView image{pixels.data(), PixelLayout::Interleaved(width, height, test.channels)};
    Tool tool;
    Configure(tool);
    for (const auto& [id, value] : test.settings) tool.Set(id, value);
    const std::vector<ImageBuffer> layers = tool.Render(image);
    const ImageBuffer rebuilt = tool.Recombine(layers[1].View(), layers[2].View(), &image);
    EXPECT_TRUE(SameBytes(rebuilt.pixels, layers[0].pixels));
    if (test.needsInput) {
      EXPECT_EQ(CodeOf([&] { tool.Recombine(layers[1].View(), layers[2].View()); }), varnel::Error::Usage);
    } else {
      EXPECT_TRUE(SameBytes(tool.Recombine(layers[1].View(), layers[2].View()).pixels, layers[0].pixels));
    }
  }
  // Layers of different sizes, and an output image of the wrong channels.
  Tool tool;
  const std::vector<float> pixels = Noise(static_cast<size_t>(width) * height * 4, 2);
  const ImageView whole{pixels.data(), PixelLayout::Interleaved(width, height, 4)};
  const ImageView part{pixels.data(), PixelLayout::Interleaved(width - 1, height, 4)};
  EXPECT_EQ(CodeOf([&] { tool.Recombine(whole, part); }), varnel::Error::Usage);
  EXPECT_EQ(CodeOf([&] { tool.Recombine(whole, whole, &part); }), varnel::Error::Usage);
  std::vector<float> three(static_cast<size_t>(width) * height * 3);
  EXPECT_EQ(CodeOf([&] {
              tool.Recombine(whole, whole, nullptr, {three.data(), PixelLayout::Interleaved(width, height, 3)});
            }),
            varnel::Error::Usage);
}

std::string Attribute(const std::string& path, const char* name) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return "(unreadable)";
  return in->spec().get_string_attribute(name, "(none)");
}

// RenderFiles writes the settings record into each output as varnel does, and refuses
// an output it cannot write before it reads a pixel: the input here has a sound header
// and damaged pixels, so a refusal after reading would be the input's.
TEST(ApiTool, RenderFilesRecordsTheSettingsAndChecksOutputsFirst) {
  const std::filesystem::path folder = std::filesystem::path(VARNEL_TEST_OUTPUT) / "api-record";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "a folder");
  const std::string input = (folder / "in.exr").string();
  const std::vector<float> pixels = Noise(64 * 32 * 4, 17);
  {
    auto out = OIIO::ImageOutput::create(input);
    ASSERT_TRUE(out && out->open(input, OIIO::ImageSpec(64, 32, 4, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
  }
  Tool tool;
  tool.Set("high", "4px");  // 4/64 of the width
  tool.Set("blend", 0.7);
  const std::string out = (folder / "out.exr").string(), high = (folder / "high.tif").string();
  tool.RenderFiles(input, {{"Output", out}, {"HighFreq", high}});
  const std::string record = Attribute(out, "varnel:Settings");
  EXPECT_EQ(record.rfind("Tavrin.Quorlin ", 0), 0u) << record;
  EXPECT_NE(record.find(" High=0.0625 "), std::string::npos) << record;
  EXPECT_NE(record.find(" Blend=0.69999999999999996 "), std::string::npos) << record;
  EXPECT_EQ(Attribute(out, "ImageDescription"), record);
  EXPECT_EQ(Attribute(high, "ImageDescription"), "HighFreq: data, detail centred on 0.5, not colour; " + record);

  const std::string damaged = (folder / "damaged.exr").string();
  std::filesystem::copy_file(input, damaged);
  std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) * 2 / 3);
  EXPECT_EQ(CodeOf([&] { tool.RenderFiles(damaged, {{"Output", (folder / "fine.exr").string()}}); }), varnel::Error::Input);
  for (const std::filesystem::path& refused : {folder / "missing" / "out.exr", folder / "a folder", folder / "out.xyz",
                                     folder / "out.jpg"}) {
    SCOPED_TRACE(refused);
    const std::vector<std::pair<std::string, std::string>> outputs = {{"LowFreq", (folder / "low.exr").string()},
                                                                        {"Output", refused.string()}};
    EXPECT_EQ(CodeOf([&] { tool.RenderFiles(damaged, outputs); }), varnel::Error::Output);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a folder", "damaged.exr", "high.tif", "in.exr", "out.exr"}));
}

// A file the image library crashes on, as input, as mask, and read alone, and one whose
// decoding runs past maxMemory: each an Error (input) with the command line's reason,
// nothing written, and this process renders on. A valid SGI with its bytes a channel
// set to 0 (one byte changed) crashes the reader (SIGSEGV); the PSD's colour mode data
// claims 4 GiB, which the reader allocates.
TEST(ApiTool, HostileFilesCostTheCallOnly) {
  const std::filesystem::path folder = std::filesystem::path(VARNEL_TEST_OUTPUT) / "api-hostile";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string good = (folder / "in.exr").string(), crash = (folder / "crash.sgi").string(),
                    bomb = (folder / "bomb.psd").string(), out = (folder / "out.exr").string();
  const std::vector<float> pixels = Noise(8 * 4 * 4, 23);
  {
    auto exr = OIIO::ImageOutput::create(good);
    ASSERT_TRUE(exr && exr->open(good, OIIO::ImageSpec(8, 4, 4, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(exr->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    exr->close();
    auto sgi = OIIO::ImageOutput::create(crash);
    ASSERT_TRUE(sgi && sgi->open(crash, OIIO::ImageSpec(8, 4, 3, OIIO::TypeDesc::UINT8)));
    const std::vector<unsigned char> grey(8 * 4 * 3, 128);
    ASSERT_TRUE(sgi->write_image(OIIO::TypeDesc::UINT8, grey.data()));
    sgi->close();
  }
  {
    std::fstream sgi(crash, std::ios::in | std::ios::out | std::ios::binary);
    sgi.seekp(3);
    sgi.put(0);  // bytes a channel: 1 as written
    const unsigned char psd[] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0,
                                 0, 16, 0, 8, 0, 3, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    std::ofstream(bomb, std::ios::binary).write(reinterpret_cast<const char*>(psd), sizeof psd);
  }
  const std::string failed = ": the image library failed on this file (";
  const auto expectFailure = [&](const std::function<void()>& call, const std::string& file, const std::string& reason) {
    try {
      call();
      ADD_FAILURE() << file << " was read";
    } catch (const varnel::Error& error) {
      EXPECT_EQ(error.GetCode(), varnel::Error::Input) << error.what();
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(file + failed, 0), 0u) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
  };
  // A sanitizer build reports the crash and ends the child with its exit code, and sets
  // no address-space limit (the sanitizers reserve terabytes): the memory bomb is left
  // out there, which would take its 4 GiB.
#if defined(__SANITIZE_ADDRESS__)
  const std::string crashed = "exit 1";
  constexpr bool limitsMemory = false;
#elif defined(__SANITIZE_THREAD__)
  const std::string crashed = "signal 11, SIGSEGV";
  constexpr bool limitsMemory = false;
#else
  const std::string crashed = "signal 11, SIGSEGV";
  constexpr bool limitsMemory = true;
#endif
  Tool tool;
  Configure(tool);
  expectFailure([&] { tool.RenderFiles(crash, {{"Output", out}}); }, crash, crashed);
  expectFailure([&] { tool.RenderFiles(good, {{"Output", out}}, varnel::FileOptions{.mask = crash}); }, crash, crashed);
  expectFailure([&] { varnel::ReadImage(crash); }, crash, crashed);
  if (limitsMemory) {
    expectFailure([&] { tool.RenderFiles(bomb, {{"Output", out}}, varnel::FileOptions{.maxMemory = size_t{256} << 20}); }, bomb,
                  "memory limit: 256 MiB");
    expectFailure([&] { varnel::ReadImage(bomb, varnel::ReadOptions{.maxMemory = size_t{128} << 20}); }, bomb,
                  "memory limit: 128 MiB");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  tool.RenderFiles(good, {{"Output", out}});
  const ImageBuffer input = varnel::ReadImage(good);
  EXPECT_TRUE(SameBytes(varnel::ReadImage(out).pixels, tool.Render(input.View())[0].pixels));
}

}  // namespace
