// The read side of the file layer: files of each layout the read plan knows, read into
// host images through the file layer and checked value by value (bit for bit, row
// padding included) against a fresh reader of the image library and the host's channel
// order worked out here. Built twice: with the decoder process (as varnel reads) and in
// process (as the tests and fuzz targets that call the file layer do).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/DecoderProcess.h"
#include "files/FileDecoder.h"
#include "files/InputImage.h"
#include "files/ReadPlan.h"
#include "host/Image.h"
#include "support/Console.h"
#include "tests/app/Harness.h"

namespace {

constexpr bool Isolated = VARNEL_READ_ISOLATED != 0;

struct Layout {
  const char* name;
  const char* extension;
  int width, height;
  std::vector<std::string> channels;
  OIIO::TypeDesc type;
  const char* compression = "";
  int tile = 0;
  bool unassociated = false;
  std::vector<OIIO::TypeDesc> channelTypes = {};  // per channel, when they differ
};

const std::vector<Layout>& Layouts() {
  using T = OIIO::TypeDesc;
  static const std::vector<Layout> layouts = {
      {"exr-half-zip-rgba", ".exr", 71, 45, {"R", "G", "B", "A"}, T::HALF, "zip"},
      {"exr-float-rgb-tiled", ".exr", 70, 41, {"R", "G", "B"}, T::FLOAT, "none", 16},
      {"exr-mixed-rgbaz", ".exr", 33, 20, {"R", "G", "B", "A", "Z"}, T::HALF, "piz", 0, false,
       {T::HALF, T::HALF, T::HALF, T::HALF, T::FLOAT}},
      {"exr-half-y", ".exr", 40, 18, {"Y"}, T::HALF, "zip"},
      {"exr-half-layers", ".exr", 30, 22, {"R", "G", "B", "diffuse.R", "diffuse.G", "mask"}, T::HALF, "zip"},
      {"tiff16-unassociated", ".tif", 57, 31, {"R", "G", "B", "A"}, T::UINT16, "lzw", 0, true},
      {"png8-rgba", ".png", 64, 48, {"R", "G", "B", "A"}, T::UINT8, "", 0, true},
      {"png16-grey-alpha", ".png", 37, 29, {"Y", "A"}, T::UINT16, "", 0, true},
      {"dpx10-rgb", ".dpx", 48, 26, {"R", "G", "B"}, T::UINT16},
      {"jpeg-rgb", ".jpg", 50, 30, {"R", "G", "B"}, T::UINT8},
      {"tiff-int8-rgb", ".tif", 21, 13, {"R", "G", "B"}, T::INT8, "none"},
  };
  return layouts;
}

fs::path Folder() {
  fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / (Isolated ? "isolated" : "in-process");
  fs::create_directories(folder);
  return folder;
}

fs::path WriteLayout(const Layout& layout) {
  Picture picture = MakePicture(layout.width, layout.height, layout.channels, layout.type, 3);
  if (!layout.channelTypes.empty()) picture.header.channelformats = layout.channelTypes;
  if (*layout.compression) picture.header.attribute("compression", layout.compression);
  if (layout.tile) {
    picture.header.tile_width = layout.tile;
    picture.header.tile_height = layout.tile;
  }
  if (layout.type == OIIO::TypeDesc::UINT16 && std::string(layout.extension) == ".dpx")
    picture.header.attribute("oiio:BitsPerSample", 10);
  if (layout.unassociated) picture.header.attribute("oiio:UnassociatedAlpha", 1);
  const fs::path path = Folder() / (std::string(layout.name) + layout.extension);
  WritePicture(path, picture);
  return path;
}

// What the host image of `path` must hold, from a fresh reader: colour to blue, green
// and red, alpha to alpha (1 without), every other channel after them in file order,
// grey to all three, unassociated colour multiplied by alpha; padding 0.
std::vector<float> Expected(const fs::path& path, int& channels, size_t& stride) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec spec = in->spec();
  std::vector<float> file(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeFloat, file.data())) << in->geterror();
  std::vector<int> to(static_cast<size_t>(spec.nchannels));
  int extras = 0, alpha = -1, grey = -1;
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string& name = spec.channelnames[static_cast<size_t>(c)];
    if (c == spec.alpha_channel) to[c] = 3, alpha = c;
    else if (name == "R") to[c] = 2;
    else if (name == "G") to[c] = 1;
    else if (name == "B") to[c] = 0;
    else if (name == "Y") to[c] = -1, grey = c;
    else to[c] = 4 + extras++;
  }
  channels = 4 + extras;
  stride = Image::StrideFor(spec.width, channels);
  const bool premultiply = alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
  std::vector<float> host(stride * static_cast<size_t>(spec.height), 0.0f);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      const float* from = &file[(static_cast<size_t>(y) * spec.width + x) * spec.nchannels];
      float* pixel = &host[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels];
      pixel[3] = 1.0f;
      for (int c = 0; c < spec.nchannels; ++c) {
        if (c == grey) pixel[0] = pixel[1] = pixel[2] = from[c];
        else pixel[to[c]] = from[c];
      }
      if (premultiply)
        for (int c = 0; c < 3; ++c) pixel[c] *= pixel[3];
    }
  return host;
}

void ExpectHolds(const Image& image, const std::vector<float>& expected, int channels, size_t stride) {
  ASSERT_EQ(image.Channels(), channels);
  ASSERT_EQ(image.Stride(), stride);
  size_t differing = 0, first = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (size_t i = 0; i < stride; ++i)
      if (std::memcmp(&image.Row(y)[i], &expected[static_cast<size_t>(y) * stride + i], sizeof(float)) != 0)
        if (differing++ == 0) first = static_cast<size_t>(y) * stride + i;
  EXPECT_EQ(differing, 0u) << "first at value " << first << " (row " << first / stride << ", " << first % stride << ")";
}

class Read : public testing::TestWithParam<Layout> {};

TEST_P(Read, HoldsTheFilesValuesInTheHostsLayout) {
  const fs::path path = WriteLayout(GetParam());
  Console console;
  InputImage file = InputImage::Open(path.string(), console);
  const Ref<Image> image = file.Read(console);
  int channels = 0;
  size_t stride = 0;
  const std::vector<float> expected = Expected(path, channels, stride);
  ExpectHolds(*image, expected, channels, stride);
}

// The library asked for the rows in strips of any size the plan allows (whole tiles,
// whole chunks of compressed rows, a last strip cut short) gives the same values as
// in one read.
TEST(ReadStrips, AnyStripSizeGivesTheSameValues) {
  using T = OIIO::TypeDesc;
  const Layout layouts[] = {
      {"strips-exr-zip", ".exr", 45, 150, {"R", "G", "B", "A"}, T::HALF, "zip"},
      {"strips-exr-tiled", ".exr", 45, 150, {"R", "G", "B", "A"}, T::FLOAT, "zip", 16},
      {"strips-tiff-grey", ".tif", 45, 150, {"Y"}, T::UINT16, "lzw"},
      {"strips-png", ".png", 45, 150, {"R", "G", "B", "A"}, T::UINT8, "", 0, true},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const fs::path path = WriteLayout(layout);
    Console console;
    const InputImage file = InputImage::Open(path.string(), console);
    int channels = 0;
    size_t stride = 0;
    const std::vector<float> expected = Expected(path, channels, stride);
    const ReadPlan whole = PlanRead(path.string(), file.Header());
    EXPECT_EQ(whole.rowsPerRead, layout.height) << "a small image is read whole";
    const int grain = layout.tile ? layout.tile : 32;
    for (int rows : {grain, 2 * grain, 3 * grain, layout.height}) {
      SCOPED_TRACE(std::to_string(rows) + " rows a read");
      ReadPlan plan = whole;
      plan.rowsPerRead = rows;
      Image image(layout.width, layout.height, plan.extras, ImageMemory::Start::Overwritten);
      DecodePixels(path.string(), file.Header(), plan, image.Row(0));
      ExpectHolds(image, expected, channels, stride);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Read, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<Layout>& layout) {
                           std::string name = layout.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A frame read into memory an earlier frame of the same size left (a sequence's next
// frame, with the isolation kept shared memory) holds exactly what a first read holds:
// nothing of the frame before, padding included, and the same bytes every time.
TEST(ReadAgain, MemoryFromTheFrameBeforeKeepsNothingOfIt) {
  Console console;
  Picture bright = MakePicture(90, 37, {"R", "G", "B", "A"}, OIIO::TypeDesc::HALF, 5);
  for (float& value : bright.values) value = 1e6f;
  const fs::path first = Folder() / "bright.exr";
  WritePicture(first, bright);
  // Fewer channels than the frame before: its alpha and padding must not show through.
  Picture dim = MakePicture(90, 37, {"R", "G", "B"}, OIIO::TypeDesc::HALF, 6);
  const fs::path second = Folder() / "dim.exr";
  WritePicture(second, dim);
  int channels = 0;
  size_t stride = 0;
  const std::vector<float> expected = Expected(second, channels, stride);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    { InputImage::Open(first.string(), console).Read(console); }
    if (Isolated) {
      EXPECT_GE(KeptSharedBlocks(), 1u) << "an image's shared memory is kept for the next frame";
    }
    InputImage file = InputImage::Open(second.string(), console);
    ExpectHolds(*file.Read(console), expected, channels, stride);
  }
}

// Shared memory is kept for two frames in flight at most, and goes with the images
// above that. (In process, images take the host's own memory, and nothing is kept here.)
#if VARNEL_READ_ISOLATED
TEST(ReadAgain, AtMostTwoFramesOfSharedMemoryAreKept) {
  Console console;
  std::vector<Ref<Image>> images;
  for (int seed = 0; seed < 4; ++seed) {
    const fs::path path = Folder() / ("frame" + std::to_string(seed) + ".exr");
    WritePicture(path, MakePicture(40 + seed, 20, {"R", "G", "B", "A"}, OIIO::TypeDesc::HALF, seed));
    images.push_back(InputImage::Open(path.string(), console).Read(console));
  }
  images.clear();
  EXPECT_EQ(KeptSharedBlocks(), 2u);
}
#endif

}  // namespace

namespace {

// Files opened together and read in another order (a render's inputs, a mask): each
// read holds its own file's values, whichever child reads it.
TEST(ReadAgain, FilesOpenedTogetherAreReadInAnyOrder) {
  Console console;
  std::vector<fs::path> paths;
  std::vector<InputImage> files;
  for (int seed = 0; seed < 3; ++seed) {
    paths.push_back(Folder() / ("together" + std::to_string(seed) + ".exr"));
    WritePicture(paths.back(), MakePicture(50, 30 + seed, {"R", "G", "B", "A"}, OIIO::TypeDesc::HALF, 10 + seed));
    files.push_back(InputImage::Open(paths.back().string(), console));
  }
  for (int i : {1, 2, 0}) {
    SCOPED_TRACE(paths[static_cast<size_t>(i)].filename().string());
    int channels = 0;
    size_t stride = 0;
    const std::vector<float> expected = Expected(paths[static_cast<size_t>(i)], channels, stride);
    ExpectHolds(*files[static_cast<size_t>(i)].Read(console), expected, channels, stride);
  }
}

}  // namespace
