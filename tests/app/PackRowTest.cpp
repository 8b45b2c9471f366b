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
#include <OpenImageIO/filesystem.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "files/CheckedFile.h"
#include "files/FileChannels.h"
#include "files/PackRow.h"
#include "files/WritePlan.h"
#include "files/WriteStrips.h"
#include "host/Image.h"

namespace {

// An odd width, so that no row is a whole number of any vector's lanes.
constexpr int Width = 37, Height = 5;

// Host values that test every rule: out of range both ways, NaN, exact half-code ties
// for 8 and 16 bits, and an alpha of 0 in some pixels (no division there).
Ref<Image> HostImage(int width = Width, int height = Height) {
  Ref<Image> image = Ref<Image>::Adopt(new Image(width, height, {"Z"}));
  for (int y = 0; y < height; ++y) {
    float* row = image->Row(y);
    for (int x = 0; x < width; ++x) {
      float* pixel = row + static_cast<size_t>(x) * static_cast<size_t>(image->Channels());
      const int i = x + width * y;
      pixel[HostRed] = static_cast<float>((i % 256) + 0.5) / 255.0f;  // ties for uint8
      pixel[HostGreen] = static_cast<float>((i * 97 % 65535) + 0.5) / 65535.0f;  // ties for uint16
      pixel[HostBlue] = -0.4f + 1.9f * static_cast<float>(i) / static_cast<float>(width * height);
      pixel[HostAlpha] = x % 7 == 0 ? 0.0f : 0.25f + 0.75f * static_cast<float>(x) / static_cast<float>(width);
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

// A strip is two chunks a thread (64 rows at least) within the budget and the writer's
// limit a call, whole chunks unless it is the whole image, never less than one chunk;
// one cut short of two chunks a thread, whose second round of the threads would be less
// than half full, has one chunk a thread.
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
    size_t callBytes = 0;
  };
  const Row rows[] = {{16, 11, plenty, 352}, {32, 11, plenty, 704}, {32, 16, plenty, 1000}, {1, 11, plenty, 64},
                      {1, 64, plenty, 128},  {16, 11, 800 * 100, 96}, {32, 11, 800 * 10, 32}, {1, 11, 800 * 10, 10},
                      {16, 1, 0, 16},        {256, 11, plenty, 1000},
                      // The writer's limit a call: whole chunks within it, never less than one.
                      {16, 11, plenty, 96, 800 * 100}, {32, 16, plenty, 96, 800 * 100}, {16, 11, 800 * 50, 48, 800 * 100},
                      {16, 11, plenty, 16, 800 * 10}, {1, 11, plenty, 64, 800 * 1000},
                      // Cut short: one chunk a thread, 15 of the 22 the call holds; 29 fill
                      // a second round nearly.
                      {16, 15, plenty, 240, 800 * 352}, {16, 11, 800 * 260, 176}, {16, 15, plenty, 464, 800 * 470}};
  for (const Row& row : rows)
    EXPECT_EQ(StripRows(plan, row.chunk, row.threads, row.budget, row.callBytes), row.rows)
        << row.chunk << " " << row.threads << " " << row.budget << " " << row.callBytes;

  OIIO::ImageSpec exr(64, 64, 3, OIIO::TypeHalf);
  const std::pair<const char*, int> chunks[] = {{"none", 1}, {"zip", 16}, {"zips", 1}, {"piz", 32},
                                                {"dwaa:45", 32}, {"dwab", 256}, {"pxr24", 16}};
  for (const auto& [compression, expected] : chunks) {
    exr.attribute("compression", compression);
    EXPECT_EQ(ChunkRows(exr, "openexr"), expected) << compression;
  }
  EXPECT_EQ(ChunkRows(exr, "tiff"), 1);
  // The EXR writer hands OpenEXR scanlines 16 MB at a time, and tiles whole.
  EXPECT_EQ(CallBytes(exr, "openexr"), size_t{16} << 20);
  EXPECT_EQ(CallBytes(exr, "tiff"), 0u);
  exr.tile_width = exr.tile_height = 16;
  EXPECT_EQ(ChunkRows(exr, "openexr"), 16);
  EXPECT_EQ(CallBytes(exr, "openexr"), 0u);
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

// The whole file as bytes.
std::string FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A tall picture (83 rows: no strip size below divides it) written in strips of a few
// chunks, the next strip packed as the writer takes the last, makes the file written in
// turn and the file written in strips as large as they come, byte for byte; the last
// strip is short. A
// fresh reader gives what the library makes of the same float values written whole.
TEST(WriteStrips, OverlappedStripsWriteTheSameBytes) {
  constexpr int Tall = 83;
  Scratch scratch;
  const Ref<Image> image = HostImage(Width, Tall);
  struct Layout {
    const char* name;
    const char* extension;
    OIIO::TypeDesc type;
    const char* compression;
    int tile;
    int stripRows;  // a multiple of the file's chunk
  };
  const Layout layouts[] = {{"exr_zip", "exr", OIIO::TypeHalf, "zip", 0, 32},
                            {"exr_piz_float", "exr", OIIO::TypeFloat, "piz", 0, 32},
                            {"exr_zips", "exr", OIIO::TypeHalf, "zips", 0, 2},
                            {"exr_tiles", "exr", OIIO::TypeHalf, "zip", 8, 16},
                            {"tiff_uint16", "tif", OIIO::TypeUInt16, "zip", 0, 10}};
  const std::vector<ChannelSource> sources{
      {image.Get(), HostRed}, {image.Get(), HostGreen}, {image.Get(), HostBlue}, {image.Get(), HostAlpha}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    OIIO::ImageSpec header(Width, Tall, 4, layout.type);
    header.tile_width = header.tile_height = layout.tile;
    header.attribute("compression", layout.compression);
    // Given, so that the writer does not stamp each file with the second it is written.
    header.attribute("DateTime", "2020:01:01 00:00:00");
    if (std::string(layout.extension) == "tif") header.attribute("tiff:RowsPerStrip", 1);
    auto write = [&](const std::string& name, bool whole, bool overlap) {
      const fs::path path = scratch / (std::string(layout.name) + "-" + name + "." + layout.extension);
      std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path.string());
      EXPECT_TRUE(out && out->open(path.string(), header)) << OIIO::geterror();
      if (!out) return path;
      const WritePlan plan = PlanWrite(out->spec(), sources);
      const size_t budget = whole ? Image::BytesFor(Width, Tall, image->Channels()) : plan.RowBytes() * layout.stripRows;
      int strips = 0;
      const StripsWritten written = WriteStrips(*out, plan, budget, [&]() { ++strips; }, overlap);
      EXPECT_TRUE(written.written) << written.error;
      EXPECT_EQ(written.values, static_cast<size_t>(Width * Tall * 4));
      if (whole) {
        EXPECT_LT(strips, (Tall + layout.stripRows - 1) / layout.stripRows) << name;
      } else {
        EXPECT_EQ(strips, (Tall + layout.stripRows - 1) / layout.stripRows) << name;
      }
      EXPECT_TRUE(out->close()) << out->geterror();
      return path;
    };
    const fs::path overlapped = write("overlapped", false, true);
    const fs::path inTurn = write("in-turn", false, false);
    const fs::path whole = write("whole", true, true);
    const std::string bytes = FileBytes(overlapped);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == FileBytes(inTurn)) << "overlapped and in-turn strips wrote different files";
    EXPECT_TRUE(bytes == FileBytes(whole)) << "strips and one whole strip wrote different files";

    std::vector<float> asFloat;
    for (int y = 0; y < Tall; ++y)
      for (int x = 0; x < Width; ++x)
        for (const ChannelSource& source : sources)
          asFloat.push_back(Expected(image->Row(y) + static_cast<size_t>(x) * static_cast<size_t>(image->Channels()), source));
    const fs::path library = scratch / (std::string(layout.name) + "-library." + layout.extension);
    WriteFile(library, header, OIIO::TypeFloat, asFloat.data());
    const std::vector<unsigned char> stored = Stored(overlapped);
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(stored == Stored(library)) << "the file's values differ from the library's own write";
  }
}

// A file that takes its first `limit` bytes and refuses the rest, as a full disk does.
class RefusingFile final : public OIIO::Filesystem::IOVecOutput {
 public:
  RefusingFile(std::vector<unsigned char>& bytes, size_t limit) : IOVecOutput(bytes), limit_(limit) {}
  size_t write(const void* data, size_t size) override {
    if (static_cast<size_t>(tell()) + size > limit_) return 0;
    return IOVecOutput::write(data, size);
  }
  size_t pwrite(const void* data, size_t size, int64_t offset) override {
    if (static_cast<size_t>(offset) + size > limit_) return 0;
    return IOVecOutput::pwrite(data, size, offset);
  }

 private:
  size_t limit_;
};

// A write the file refuses in a middle strip, with the next strip being packed, ends
// there: the writer's error is returned, and the strips before it are all that is
// counted as written.
TEST(WriteStrips, AStripTheFileRefusesEndsTheWrite) {
  constexpr int Tall = 83, Rows = 8;
  const Ref<Image> image = HostImage(Width, Tall);
  const std::vector<ChannelSource> sources{{image.Get(), HostRed}, {image.Get(), HostGreen}, {image.Get(), HostBlue}};
  OIIO::ImageSpec header(Width, Tall, 3, OIIO::TypeFloat);
  header.attribute("compression", "none");
  const size_t rowBytes = Width * 3 * sizeof(float);
  // Room for the header and about half of the rows: the failure lands in strip 5 or 6 of 11.
  const size_t limit = 4096 + rowBytes * Tall / 2;
  std::vector<unsigned char> bytes;
  RefusingFile file(bytes, limit);
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("refused.exr");
  ASSERT_TRUE(out && out->set_ioproxy(&file) && out->open("refused.exr", header)) << OIIO::geterror();
  int strips = 0;
  const StripsWritten written = WriteStrips(*out, PlanWrite(out->spec(), sources), rowBytes * Rows, [&]() { ++strips; }, true);
  EXPECT_FALSE(written.written);
  EXPECT_FALSE(written.error.empty());
  EXPECT_GT(strips, 1);
  EXPECT_LT(strips, (Tall + Rows - 1) / Rows - 1);
  EXPECT_EQ(written.values, static_cast<size_t>(strips) * Rows * Width * 3);
  EXPECT_LE(bytes.size(), limit);
  out.reset();
}

// Through varnel, an output its writer fails in a middle strip (a file size limit, with
// SIGXFSZ ignored so that the write fails rather than the process) leaves no file, no
// temporary one, and the run fails naming it.
TEST(WriteStrips, AFailedMiddleStripLeavesNoFile) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(256, 1024, {"R", "G", "B"}, OIIO::TypeHalf));
  const fs::path outputs = scratch / "outputs";
  fs::create_directory(outputs);
  // An uncompressed 16-bit TIFF of 256x1024 RGB holds 1.5 MB: the limit falls in its
  // middle, well past its first strip (one thread: strips of 64 rows, 96 KB).
  constexpr rlim_t Limit = 768 * 1024;
  const RunResult run = [&] {
    const FileSizeLimit limit(Limit);
    return Varnel(scratch.Path(), {"in.exr", "-d", "uint16", "--compression", "none", "-o", (outputs / "out.tif").string(),
                                   "--high", "1px"},
                  {{"VARNEL_THREADS", "1"}});
  }();
  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_NE(run.err.find("out.tif: cannot write"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(outputs)) << "an output or a temporary file was left";
}

}  // namespace
