// The write side's layers in process: a file's rows packed from host images (PackRow)
// give the bytes the image library's writer makes of the same float values, with the
// clipped values counted; strips of any size give the same file as one whole image.
// Each file is read back through a fresh OpenImageIO reader, in its own types.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "app/CheckedFile.h"
#include "app/FileChannels.h"
#include "app/PackRow.h"
#include "app/WritePlan.h"
#include "app/WriteStrips.h"
#include "host/Image.h"

namespace {

// An odd width, so that no row is a whole number of any vector's lanes.
constexpr int Width = 37, Height = 5;

// Host values that test every rule: out of range both ways, NaN, exact half-code ties
// for 8 and 16 bits, and an alpha of 0 in some pixels (no division there).
Ref<Image> HostImage() {
  Ref<Image> image = Ref<Image>::Adopt(new Image(Width, Height, {"Z"}));
  for (int y = 0; y < Height; ++y) {
    float* row = image->Row(y);
    for (int x = 0; x < Width; ++x) {
      float* pixel = row + static_cast<size_t>(x) * static_cast<size_t>(image->Channels());
      const int i = x + Width * y;
      pixel[HostRed] = static_cast<float>((i % 256) + 0.5) / 255.0f;  // ties for uint8
      pixel[HostGreen] = static_cast<float>((i * 97 % 65535) + 0.5) / 65535.0f;  // ties for uint16
      pixel[HostBlue] = -0.4f + 1.9f * static_cast<float>(i) / (Width * Height);
      pixel[HostAlpha] = x % 7 == 0 ? 0.0f : 0.25f + 0.75f * static_cast<float>(x) / Width;
      pixel[Image::ColourChannels] = 1000.0f + 0.37f * static_cast<float>(i);
      if (i % 11 == 3) pixel[HostBlue] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  return image;
}

// The value a file channel takes of a host pixel, written out the plain way.
float Expected(const float* pixel, const ChannelSource& source) {
  float value = source.from == GreyOffset
                    ? static_cast<float>((static_cast<double>(pixel[HostRed]) + pixel[HostGreen] + pixel[HostBlue]) / 3.0)
                    : pixel[source.from];
  if (source.divided && pixel[HostAlpha] != 0.0f) value /= pixel[HostAlpha];
  return value;
}

struct PackCase {
  const char* name;
  const char* extension;  // of the file the library writes
  OIIO::TypeDesc type;
  std::vector<OIIO::TypeDesc> channelTypes;  // empty: `type` for all
  int bits;                                  // oiio:BitsPerSample, 0 for the type's
  std::vector<int> from;                     // host offsets, GreyOffset for grey
  bool divided;                              // colour divided by alpha
};
void PrintTo(const PackCase& row, std::ostream* out) { *out << row.name; }

const PackCase PackCases[] = {
    {"uint8_rgb", "tif", OIIO::TypeUInt8, {}, 0, {HostRed, HostGreen, HostBlue}, false},
    {"uint8_rgba_divided", "tif", OIIO::TypeUInt8, {}, 0, {HostRed, HostGreen, HostBlue, HostAlpha}, true},
    {"uint16_rgba", "tif", OIIO::TypeUInt16, {}, 0, {HostRed, HostGreen, HostBlue, HostAlpha}, false},
    {"uint16_grey_alpha_divided", "tif", OIIO::TypeUInt16, {}, 0, {GreyOffset, HostAlpha}, true},
    {"uint10", "tif", OIIO::TypeUInt16, {}, 10, {HostRed, HostGreen, HostBlue}, false},
    {"int16", "tif", OIIO::TypeInt16, {}, 0, {HostRed, HostGreen, HostBlue}, false},
    {"half_rgba_z", "exr", OIIO::TypeHalf, {}, 0, {HostRed, HostGreen, HostBlue, HostAlpha, Image::ColourChannels}, false},
    {"float_rgba", "exr", OIIO::TypeFloat, {}, 0, {HostRed, HostGreen, HostBlue, HostAlpha}, false},
    {"half_rgba_float_z",
     "exr",
     OIIO::TypeFloat,
     {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat},
     0,
     {HostRed, HostGreen, HostBlue, HostAlpha, Image::ColourChannels},
     false},
};

OIIO::ImageSpec HeaderOf(const PackCase& row) {
  OIIO::ImageSpec header(Width, Height, static_cast<int>(row.from.size()), row.type);
  header.channelformats = row.channelTypes;
  if (row.bits > 0) header.attribute("oiio:BitsPerSample", row.bits);
  header.attribute("compression", "none");
  return header;
}

// The file's values in its own types, as a fresh reader gives them.
std::vector<unsigned char> Stored(const fs::path& path) {
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path.string());
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& header = in->spec();
  std::vector<unsigned char> bytes(header.image_bytes(true));
  EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, OIIO::TypeUnknown, bytes.data())) << in->geterror();
  return bytes;
}

void WriteFile(const fs::path& path, const OIIO::ImageSpec& header, OIIO::TypeDesc format, const void* data) {
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), header)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(format, data)) << out->geterror();
  ASSERT_TRUE(out->close()) << out->geterror();
}

class PackRowCases : public testing::TestWithParam<PackCase> {};

TEST_P(PackRowCases, GivesTheLibrarysBytesAndCountsClippedValues) {
  const PackCase& row = GetParam();
  Scratch scratch;
  const Ref<Image> image = HostImage();
  const OIIO::ImageSpec header = HeaderOf(row);
  std::vector<ChannelSource> sources;
  for (int from : row.from)
    sources.push_back({image.Get(), from, row.divided && from != HostAlpha && from < Image::ColourChannels});
  const WritePlan plan = PlanWrite(header, sources);

  std::vector<unsigned char> packed(plan.RowBytes() * Height);
  std::vector<float> values(PackRowScratch(plan));
  size_t clipped = 0;
  for (int y = 0; y < Height; ++y) clipped += PackRow(plan, y, values.data(), packed.data() + y * plan.RowBytes());

  // The reference: the same values as float, in file order, converted by the writer.
  const size_t channels = row.from.size();
  std::vector<float> asFloat;
  size_t expectedClipped = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (size_t c = 0; c < channels; ++c) {
        const float value = Expected(image->Row(y) + static_cast<size_t>(x) * static_cast<size_t>(image->Channels()), sources[c]);
        asFloat.push_back(value);
        const OIIO::TypeDesc type = header.channelformat(static_cast<int>(c));
        if (type.is_floating_point()) continue;
        const int bits = row.bits > 0 ? row.bits : static_cast<int>(type.size() * 8);
        const double codes = std::ldexp(1.0, type.is_signed() ? bits - 1 : bits) - 1.0;
        const double low = (type.is_signed() ? -1.0 : 0.0) - 0.5 / codes, high = 1.0 + 0.5 / codes;
        if (!(value >= static_cast<float>(low) && value <= static_cast<float>(high))) ++expectedClipped;
      }
  const std::string extension = std::string(".") + row.extension;
  WriteFile(scratch / ("library" + extension), header, OIIO::TypeFloat, asFloat.data());
  WriteFile(scratch / ("packed" + extension), header, plan.format, packed.data());
  const std::vector<unsigned char> library = Stored(scratch / ("library" + extension));
  const std::vector<unsigned char> ours = Stored(scratch / ("packed" + extension));
  ASSERT_EQ(ours.size(), library.size());
  EXPECT_TRUE(ours == library) << "the packed file's values differ from the library's conversion";
  EXPECT_EQ(clipped, expectedClipped);
  if (!header.channelformat(0).is_floating_point()) {
    EXPECT_GT(expectedClipped, 0u);  // the case tests the count
  }
}

INSTANTIATE_TEST_SUITE_P(Types, PackRowCases, testing::ValuesIn(PackCases),
                         [](const testing::TestParamInfo<PackCase>& row) { return std::string(row.param.name); });

// A strip is two chunks a thread (64 rows at least) within the budget, whole chunks
// unless it is the whole image, never less than one chunk.
TEST(WriteStrips, StripRowsFollowTheThreadsTheBudgetAndTheChunk) {
  WritePlan plan;
  plan.width = 100;
  plan.height = 1000;
  plan.pixelBytes = 8;  // 800 bytes a row
  const size_t plenty = 800 * 100000;
  struct Row {
    int chunk, threads;
    size_t budget;
    int rows;
  };
  const Row rows[] = {{16, 11, plenty, 352}, {32, 11, plenty, 704}, {32, 16, plenty, 1000}, {1, 11, plenty, 64},
                      {1, 64, plenty, 128},  {16, 11, 800 * 100, 96}, {32, 11, 800 * 10, 32}, {1, 11, 800 * 10, 10},
                      {16, 1, 0, 16},        {256, 11, plenty, 1000}};
  for (const Row& row : rows)
    EXPECT_EQ(StripRows(plan, row.chunk, row.threads, row.budget), row.rows) << row.chunk << " " << row.threads << " " << row.budget;

  OIIO::ImageSpec exr(64, 64, 3, OIIO::TypeHalf);
  const std::pair<const char*, int> chunks[] = {{"none", 1}, {"zip", 16}, {"zips", 1}, {"piz", 32},
                                                {"dwaa:45", 32}, {"dwab", 256}, {"pxr24", 16}};
  for (const auto& [compression, expected] : chunks) {
    exr.attribute("compression", compression);
    EXPECT_EQ(ChunkRows(exr, "openexr"), expected) << compression;
  }
  EXPECT_EQ(ChunkRows(exr, "tiff"), 1);
  exr.tile_width = exr.tile_height = 16;
  EXPECT_EQ(ChunkRows(exr, "openexr"), 16);
}

// A file written in many strips (a budget of a few rows) holds what one written whole
// holds, for a scanline EXR, a tiled one, and a per-channel-type one.
TEST(WriteStrips, StripsOfAnySizeWriteTheSameFile) {
  Scratch scratch;
  const Ref<Image> image = HostImage();
  struct Layout {
    const char* name;
    int tile;
    std::vector<OIIO::TypeDesc> channelTypes;
  };
  const Layout layouts[] = {{"scanlines", 0, {}},
                            {"tiles", 2, {}},
                            {"mixed", 0, {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat}}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::vector<std::vector<unsigned char>> files;
    for (size_t budget : {size_t{1}, Image::BytesFor(Width, Height, image->Channels())}) {
      OIIO::ImageSpec header(Width, Height, 4, OIIO::TypeHalf);
      header.channelnames = {"R", "G", "B", "Z"};
      header.channelformats = layout.channelTypes;
      header.tile_width = header.tile_height = layout.tile;
      header.attribute("compression", "zips");
      const fs::path path = scratch / (std::string(layout.name) + std::to_string(files.size()) + ".exr");
      std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path.string());
      ASSERT_TRUE(out && out->open(path.string(), header)) << OIIO::geterror();
      const std::vector<ChannelSource> sources{
          {image.Get(), HostRed}, {image.Get(), HostGreen}, {image.Get(), HostBlue}, {image.Get(), Image::ColourChannels}};
      const StripsWritten written = WriteStrips(*out, PlanWrite(out->spec(), sources), budget);
      ASSERT_TRUE(written.written) << written.error;
      EXPECT_EQ(written.values, static_cast<size_t>(Width * Height * 4));
      ASSERT_TRUE(out->close()) << out->geterror();
      files.push_back(Stored(path));
    }
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// Handing the disk each strip as it is written (as varnel's outputs do) leaves the file
// as it would be otherwise: a many-strip scanline EXR through a CheckedFile that starts
// writeback after every strip holds the bytes of one written whole to a plain file.
TEST(WriteStrips, WritingBackAfterEachStripWritesTheSameFile) {
  Scratch scratch;
  const Ref<Image> image = HostImage();
  const std::vector<ChannelSource> sources{{image.Get(), HostRed}, {image.Get(), HostGreen}, {image.Get(), HostBlue}};
  OIIO::ImageSpec header(Width, Height, 3, OIIO::TypeFloat);
  header.attribute("compression", "none");

  const fs::path whole = scratch / "whole.exr";
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(whole.string());
  ASSERT_TRUE(out && out->open(whole.string(), header)) << OIIO::geterror();
  ASSERT_TRUE(WriteStrips(*out, PlanWrite(out->spec(), sources), Image::BytesFor(Width, Height, 4)).written);
  ASSERT_TRUE(out->close()) << out->geterror();

  const fs::path strips = scratch / "strips.exr";
  CheckedFile file(strips.string());
  ASSERT_TRUE(file.Opened());
  out = OIIO::ImageOutput::create(strips.string());
  ASSERT_TRUE(out && out->set_ioproxy(&file) && out->open(strips.string(), header)) << OIIO::geterror();
  int calls = 0;
  const StripsWritten written = WriteStrips(*out, PlanWrite(out->spec(), sources), 1, [&]() {
    file.StartWriteBack();
    ++calls;
  });
  ASSERT_TRUE(written.written) << written.error;
  EXPECT_EQ(calls, Height);  // a budget of one byte: a strip a row
  ASSERT_TRUE(out->close()) << out->geterror();
  EXPECT_EQ(file.Finish(), 0);
  EXPECT_TRUE(Stored(strips) == Stored(whole));
}

// A write the disk refuses when the stream is flushed to start writeback is reported by
// Finish, as one refused at any other flush is (/dev/full refuses every write).
TEST(WriteStrips, WriteBackKeepsARefusedWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CheckedFile file("/dev/full");
  ASSERT_TRUE(file.Opened());
  const char bytes[] = "a few bytes, held in the stream's buffer";
  EXPECT_EQ(file.write(bytes, sizeof bytes), sizeof bytes);
  file.StartWriteBack();
  EXPECT_EQ(file.Finish(), ENOSPC);
}

}  // namespace
