// The library's views as the README uses them: a writable view reads as a read-only one
// (never the other way round), so that images the library wrote pass straight on to
// WriteImage and Recombine, and what they give is read back through OpenImageIO.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "api/Tool.h"

namespace {

using varnel::ImageBuffer;
using varnel::ImageView;
using varnel::WritableImageView;

static_assert(std::is_convertible_v<WritableImageView, ImageView>, "a writable view reads as a read-only one");
static_assert(!std::is_convertible_v<ImageView, WritableImageView>, "a read-only view never becomes writable");
static_assert(std::is_same_v<decltype(std::declval<ImageBuffer&>().View()), WritableImageView>);
static_assert(std::is_same_v<decltype(std::declval<const ImageBuffer&>().View()), ImageView>);
// The README's two lines, on the outputs of Render as a caller holds them.
static_assert(requires(std::vector<ImageBuffer>& out, varnel::Tool& tool) {
  varnel::WriteImage("o.exr", out[0].View(), std::string("like.exr"));
  tool.Recombine(out[1].View(), out[2].View());
});

std::vector<float> Ramp(int width, int height, int channels) {
  std::vector<float> values(static_cast<size_t>(width) * height * channels);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return values;
}

std::vector<float> ReadBack(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& header = in->spec();
  std::vector<float> values(static_cast<size_t>(header.width) * header.height * header.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, OIIO::TypeFloat, values.data()));
  return values;
}

TEST(ApiViews, WrittenImagesPassOnToWriteImageAndRecombine) {
  const int width = 11, height = 6, channels = 4;
  const std::filesystem::path folder = std::filesystem::path(VARNEL_TEST_OUTPUT) / "views";
  std::filesystem::create_directories(folder);
  const std::vector<float> pixels = Ramp(width, height, channels);
  const ImageView in{pixels.data(), varnel::PixelLayout::Interleaved(width, height, channels)};

  varnel::Tool tool;
  tool.Set("High", "2px");
  tool.Set("Low", "3px");
  std::vector<ImageBuffer> out = tool.Render(in);
  ASSERT_EQ(out.size(), 3u);

  // Unedited layers give the Output back bit for bit.
  const ImageBuffer rebuilt = tool.Recombine(out[1].View(), out[2].View());
  ASSERT_EQ(rebuilt.pixels.size(), out[0].pixels.size());
  EXPECT_EQ(std::memcmp(rebuilt.pixels.data(), out[0].pixels.data(), rebuilt.pixels.size() * sizeof(float)), 0);

  // Written in float, laid out like one file and without one.
  const std::string like = (folder / "like.exr").string(), o = (folder / "o.exr").string(),
                    plain = (folder / "plain.exr").string();
  varnel::WriteImage(like, in, varnel::WriteOptions{});
  varnel::WriteImage(o, out[0].View(), like);
  varnel::WriteImage(plain, out[0].View(), varnel::WriteOptions{.dataType = "float", .compression = "zip"});
  for (const std::string& path : {o, plain}) {
    SCOPED_TRACE(path);
    const std::vector<float> back = ReadBack(path);
    ASSERT_EQ(back.size(), out[0].pixels.size());
    EXPECT_EQ(std::memcmp(back.data(), out[0].pixels.data(), back.size() * sizeof(float)), 0);
  }
}

}  // namespace
