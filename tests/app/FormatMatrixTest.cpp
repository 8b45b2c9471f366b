// Every writable format times inputs that carry the metadata real files carry: each of
// the three outputs reads back through a reader of its own (libtiff's tiffinfo for TIFF,
// a fresh OpenImageIO reader for the pixels of every format) with the size, channels and
// pixels of the same render written as float EXR, to the precision of its type.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "Harness.h"

namespace {

// One output format of the matrix: the extension, the -d type, the compression the
// input carries (and so the output keeps, but for a lossy one in HighFreq), and the
// slack of a lossy encoding.
struct OutputFormat {
  const char* name;
  const char* extension;
  const char* type;
  const char* compression;  // "" for the format's own
  double lossyMax = 0.0;    // largest difference a lossy encoding may add
  double lossyMean = 0.0;   // and mean difference
  bool holdsOrientation = false;
};
void PrintTo(const OutputFormat& format, std::ostream* out) { *out << format.name; }

// Formats that keep a long ImageDescription, where the settings go.
bool KeepsDescription(const std::string& extension) {
  return extension == "exr" || extension == "tif" || extension == "png" || extension == "jpg";
}

const OutputFormat Formats[] = {
    {"exr_none", "exr", "half", "none", 0, 0, true},
    {"exr_zip", "exr", "half", "zip", 0, 0, true},
    {"exr_piz", "exr", "half", "piz", 0, 0, true},
    {"exr_dwaa", "exr", "half", "dwaa", 0.1, 0.01, true},
    {"tif8_none", "tif", "uint8", "none", 0, 0, true},
    {"tif8_lzw", "tif", "uint8", "lzw", 0, 0, true},
    {"tif8_deflate", "tif", "uint8", "zip", 0, 0, true},
    {"tif16_none", "tif", "uint16", "none", 0, 0, true},
    {"tif16_lzw", "tif", "uint16", "lzw", 0, 0, true},
    {"tif16_deflate", "tif", "uint16", "zip", 0, 0, true},
    {"tif32f_none", "tif", "float", "none", 0, 0, true},
    {"tif32f_lzw", "tif", "float", "lzw", 0, 0, true},
    {"tif32f_deflate", "tif", "float", "zip", 0, 0, true},
    {"png8", "png", "uint8", "", 0, 0, false},
    {"png16", "png", "uint16", "", 0, 0, false},
    {"jpeg", "jpg", "uint8", "", 0.35, 0.04, true},
    {"dpx8", "dpx", "uint8", "", 0, 0, false},
    {"dpx10", "dpx", "uint10", "", 0, 0, false},
    {"dpx16", "dpx", "uint16", "", 0, 0, false},
    {"tga", "tga", "uint8", "", 0, 0, false},
    {"bmp", "bmp", "uint8", "", 0, 0, false},
    {"sgi", "sgi", "uint8", "", 0, 0, false},
    {"pnm", "ppm", "uint8", "", 0, 0, false},
    {"hdr", "hdr", "float", "", 0.01, 0.004, false},
};

constexpr int Width = 48, Height = 32;
constexpr int Orientation = 6;

// A small ICC profile: the header of a display RGB profile with no tags.
std::vector<unsigned char> IccProfile() {
  std::vector<unsigned char> profile(132, 0);
  profile[3] = 132;  // size, big-endian
  const auto put = [&](size_t at, const char* text) { std::copy(text, text + 4, profile.begin() + static_cast<long>(at)); };
  put(4, "none");
  profile[8] = 2;
  profile[9] = 0x40;  // version 2.4
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  const unsigned char d50[12] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};  // the PCS illuminant, as s15Fixed16
  std::copy(std::begin(d50), std::end(d50), profile.begin() + 68);
  return profile;
}

// One input of the matrix: what it adds to a plain RGB picture's header.
struct InputCase {
  const char* name;
  void (*add)(OIIO::ImageSpec&);
};

const InputCase Inputs[] = {
    {"colour-space tags",
     [](OIIO::ImageSpec& header) {
       header.attribute("oiio:ColorSpace", "sRGB");
       header.attribute("Exif:ColorSpace", 1);
     }},
    {"ICC profile",
     [](OIIO::ImageSpec& header) {
       const std::vector<unsigned char> profile = IccProfile();
       header.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())), profile.data());
       header.attribute("oiio:ColorSpace", "sRGB");
     }},
    {"Exif with Orientation",
     [](OIIO::ImageSpec& header) {
       header.attribute("Orientation", Orientation);
       header.attribute("Make", "Camera maker");
       header.attribute("Model", "Camera");
       header.attribute("Exif:DateTimeOriginal", "2024:05:06 07:08:09");
       header.attribute("Exif:FNumber", 2.8f);
       header.attribute("Exif:ISOSpeedRatings", 200);
       header.attribute("Software", "Some editor 3.1");
     }},
    {"XMP", [](OIIO::ImageSpec& header) {
       header.attribute("photoshop:Headline", "A headline");
       header.attribute("xmp:CreatorTool", "Some editor 3.1");
       header.attribute("xmp:Rating", 3);
     }},
    {"IPTC", [](OIIO::ImageSpec& header) {
       header.attribute("IPTC:Caption", "A caption");
       header.attribute("IPTC:Keywords", "one; two");
       header.attribute("IPTC:City", "A city");
       header.attribute("Artist", "A photographer");
       header.attribute("Copyright", "(c) A photographer");
     }},
    {"tiled", [](OIIO::ImageSpec& header) {
       header.tile_width = 16;
       header.tile_height = 16;
     }},
    {"data window", [](OIIO::ImageSpec& header) {
       header.x = 5;
       header.y = 3;
       header.full_x = 0;
       header.full_y = 0;
       header.full_width = Width + 12;
       header.full_height = Height + 8;
     }},
};

const char* const Outputs[] = {"out", "low", "high"};

// The step of a stored value's type, as a fresh reader reports it.
double Step(const OIIO::ImageSpec& header, int channel) {
  const OIIO::TypeDesc type = header.channelformat(channel);
  if (type == OIIO::TypeFloat) return 2e-6;
  if (type == OIIO::TypeHalf) return 1.0 / 1024.0;
  const int container = static_cast<int>(type.size() * 8);
  const int bits = header.get_int_attribute("oiio:BitsPerSample", container);
  // Fewer bits than the type (10-bit DPX) are cut from 16-bit codes: up to a whole step.
  return (bits < container ? 2.0 : 1.0) / (std::ldexp(1.0, bits) - 1.0);
}

// The chunks of a PNG file that claim a colour space: sRGB, gAMA, cHRM, iCCP.
std::string PngColourChunks(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::string found;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "sRGB" || type == "gAMA" || type == "cHRM" || type == "iCCP") found += type + " ";
    at += 12 + static_cast<size_t>(length);
  }
  return found;
}

bool HaveTiffInfo() { return std::system("tiffinfo >/dev/null 2>&1; test $? -ne 127") == 0; }

class FormatMatrix : public testing::TestWithParam<OutputFormat> {};

TEST_P(FormatMatrix, EachInputReadsBackWhole) {
  const OutputFormat& format = GetParam();
  const std::string ext = format.extension;
  if (ext == "tif" && !HaveTiffInfo()) GTEST_SKIP() << "tiffinfo is missing (Debian package libtiff-tools)";
  for (const InputCase& input : Inputs) {
    SCOPED_TRACE(std::string(format.name) + " from an input with " + input.name);
    Scratch scratch;
    // EXR and TIFF outputs keep the input's compression: the input is of their format;
    // the rest read a 16-bit TIFF, where every kind of metadata has its place.
    const std::string inputExt = ext == "exr" ? "exr" : "tif";
    Picture picture = MakePicture(Width, Height, {"R", "G", "B"}, inputExt == "exr" ? OIIO::TypeHalf : OIIO::TypeUInt16);
    input.add(picture.header);
    if (*format.compression) picture.header.attribute("compression", format.compression);
    WritePicture(scratch / ("in." + inputExt), picture);

    const std::vector<std::string> settings{"--high", "2px", "--low", "2px", "--blend", "0.3"};
    std::vector<std::string> reference{"in." + inputExt, "-o", "out.ref.exr", "--lowfreq", "low.ref.exr", "--highfreq",
                                       "high.ref.exr", "-d", "float"};
    reference.insert(reference.end(), settings.begin(), settings.end());
    const RunResult made = Varnel(scratch.Path(), reference);
    ASSERT_EQ(made.code, 0) << made.err;

    std::vector<std::string> args{"in." + inputExt, "-o", "out." + ext, "--lowfreq", "low." + ext, "--highfreq", "high." + ext,
                                  "-d", format.type};
    args.insert(args.end(), settings.begin(), settings.end());
    const RunResult run = Varnel(scratch.Path(), args);
    ASSERT_EQ(run.code, 0) << run.err;

    for (const char* output : Outputs) {
      SCOPED_TRACE(output);
      const fs::path path = scratch / (std::string(output) + "." + ext);
      if (ext == "tif") {
        const auto [clean, text] = TiffInfo(path);
        EXPECT_TRUE(clean) << text;
        EXPECT_EQ(text.find("Missing"), std::string::npos) << text;
        EXPECT_NE(text.find("Image Width: " + std::to_string(Width) + " Image Length: " + std::to_string(Height)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Samples/Pixel: 3"), std::string::npos) << text;
      }
      const Picture expected = ReadPicture(scratch / (std::string(output) + ".ref.exr"));
      const Picture written = ReadPicture(path);
      ASSERT_EQ(written.header.width, Width);
      ASSERT_EQ(written.header.height, Height);
      ASSERT_EQ(written.header.nchannels, 3);
      if (*format.compression) {
        // The detail is data: in place of a lossy compression of the input it takes zip.
        const bool lossy = std::string(format.compression) == "dwaa";
        EXPECT_EQ(written.header.get_string_attribute("compression"),
                  std::string(output) == "high" && lossy ? "zip" : format.compression);
      }
      double largest = 0.0, sum = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double tolerance = Step(written.header, c) / 2 + 1e-6 + format.lossyMax;
        const Difference difference = CompareChannel(written, c, expected, c);
        EXPECT_LE(difference.largest, tolerance) << difference.Text() << " in a file of " << written.header.channelformat(c);
        largest = std::max(largest, difference.largest);
        for (int y = 0; y < Height; ++y)
          for (int x = 0; x < Width; ++x) sum += std::abs(written.At(x, y, c) - expected.At(x, y, c));
      }
      if (format.lossyMean > 0) {
        EXPECT_LE(sum / (3.0 * Width * Height), format.lossyMean);
      }

      // The metadata says varnel made it, with which settings; the detail is data.
      const OIIO::ImageSpec& header = written.header;
      if (const std::string software = header.get_string_attribute("Software"); !software.empty()) {
        EXPECT_EQ(software.rfind("varnel ", 0), 0u) << software;
      }
      if (KeepsDescription(ext)) {
        EXPECT_NE(header.get_string_attribute("ImageDescription").find("Tavrin.Quorlin"), std::string::npos);
      }
      if (std::string(output) == "high") {
        // PNG's and JPEG's readers say sRGB of a file that says nothing: theirs is
        // looked for in the file.
        if (ext == "exr" || ext == "tif") {
          EXPECT_NE(header.get_string_attribute("oiio:ColorSpace"), "sRGB");
        }
        if (ext == "png") {
          EXPECT_EQ(PngColourChunks(path), "");
        }
        EXPECT_FALSE(header.find_attribute("ICCProfile"));
        EXPECT_NE(header.get_int_attribute("Exif:ColorSpace", 0xffff), 1);  // 0xffff: uncalibrated
      }
      if (std::string(input.name) == "Exif with Orientation" && format.holdsOrientation) {
        EXPECT_EQ(header.get_int_attribute("Orientation", 1), Orientation);
        EXPECT_EQ(header.get_string_attribute("Make"), "Camera maker");  // capture details are kept
      }
      EXPECT_EQ(header.get_string_attribute("xmp:CreatorTool"), "");  // the input's maker is not
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMatrix, testing::ValuesIn(Formats),
                         [](const testing::TestParamInfo<OutputFormat>& row) { return std::string(row.param.name); });

// Half colour and a float Z to TIFF, which holds one type for all channels: every
// channel is written as float, Z exactly.
TEST(FormatMatrixTypes, HalfColourWithFloatDepthToTiff) {
  Scratch scratch;
  Picture picture = MakePicture(Width, Height, {"R", "G", "B", "A", "Z"}, OIIO::TypeHalf);
  picture.header.channelformats = {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat};
  const int z = picture.Channel("Z");
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) picture.At(x, y, z) = 1000.0f + 0.001f * static_cast<float>(x + Width * y);
  WritePicture(scratch / "in.exr", picture);
  const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.tif", "--high", "2px", "--low", "2px", "--blend", "0.5"});
  ASSERT_EQ(run.code, 0) << run.err;
  if (HaveTiffInfo()) {
    const auto [clean, text] = TiffInfo(scratch / "out.tif");
    EXPECT_TRUE(clean) << text;
    EXPECT_NE(text.find("Samples/Pixel: 5"), std::string::npos) << text;
    EXPECT_NE(text.find("Bits/Sample: 32"), std::string::npos) << text;
  }
  const Picture input = ReadPicture(scratch / "in.exr");
  const Picture written = ReadPicture(scratch / "out.tif");
  ASSERT_EQ(written.header.nchannels, 5);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(written.header.channelformat(c), OIIO::TypeFloat) << c;
  const Difference depth = CompareChannel(written, 4, input, z);  // TIFF keeps the order, not the names
  EXPECT_EQ(depth.largest, 0.0) << depth.Text();
}

// A tiled TIFF whose edge tiles pass the image is the same file whatever memory its
// writer is given (each run's fresh memory filled with another byte): the parts of those
// tiles beyond the image are zero, never what the heap held. Float, and 16-bit, which
// the image library compresses tile by tile on its own threads.
TEST(FormatMatrixTypes, TiledTiffEdgesDoNotDependOnMemory) {
  Scratch scratch;
  Picture picture = MakePicture(40, 24, {"R", "G", "B"}, OIIO::TypeHalf);
  picture.header.tile_width = picture.header.tile_height = 16;
  WritePicture(scratch / "in.exr", picture);
  for (const char* type : {"float", "uint16"}) {
    SCOPED_TRACE(type);
    std::string first;
    for (const char* fill : {"85", "170"}) {
      const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.tif", "-d", type, "--high", "2px", "--low", "3px"},
                                   {{"MALLOC_PERTURB_", fill}});
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(ReadPicture(scratch / "out.tif").header.tile_width, 16);
      if (HaveTiffInfo()) {
        const auto [clean, text] = TiffInfo(scratch / "out.tif");
        EXPECT_TRUE(clean) << text;
      }
      if (first.empty())
        first = Bytes(scratch / "out.tif");
      else
        EXPECT_TRUE(Bytes(scratch / "out.tif") == first) << "the file's bytes differ between runs";
    }
  }
}

}  // namespace

namespace {

// --verify full decodes every output whole before it takes its name; a value it does
// not know is bad usage.
TEST(FormatMatrixTypes, VerifyFull) {
  Scratch scratch;
  WritePicture(scratch / "in.tif", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeUInt16));
  const RunResult run = Varnel(scratch.Path(), {"in.tif", "-o", "out.tif", "--lowfreq", "low.exr", "--highfreq", "high.png",
                                                "--verify", "full"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Picture input = ReadPicture(scratch / "in.tif");
  const Difference difference = Compare(ReadPicture(scratch / "out.tif"), input);
  EXPECT_LE(difference.largest, 0.5 / 65535 + 1e-6) << difference.Text();
  EXPECT_EQ(ReadPicture(scratch / "low.exr").header.width, Width);
  EXPECT_EQ(ReadPicture(scratch / "high.png").header.width, Width);

  const RunResult bad = Varnel(scratch.Path(), {"in.tif", "-o", "again.tif", "--verify", "sometimes"});
  EXPECT_EQ(bad.code, 2) << bad.err;
  EXPECT_NE(bad.err.find("--verify takes full"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(scratch / "again.tif"));
}

}  // namespace

namespace {

// Every format varnel offers (as its refusal of another lists them) has its rows in the
// matrix above: a format added to the list without them fails here.
TEST(FormatMatrixTypes, EveryWritableFormatIsInTheMatrix) {
  Scratch scratch;
  WritePicture(scratch / "in.tif", MakePicture(8, 8, {"R", "G", "B"}, OIIO::TypeUInt8));
  const RunResult run = Varnel(scratch.Path(), {"in.tif", "-o", "out.xyz"});
  ASSERT_EQ(run.code, 4) << run.err;
  const std::string marker = "; it writes ";
  const size_t at = run.err.find(marker);
  ASSERT_NE(at, std::string::npos) << run.err;
  std::string list = run.err.substr(at + marker.size());
  list = list.substr(0, list.find('\n'));
  // Other names of a format the matrix has under one.
  const std::map<std::string, std::string> sameFormat{{"tiff", "tif"}, {"jpeg", "jpg"}, {"rgb", "sgi"}, {"pgm", "ppm"}, {"pnm", "ppm"}};
  int listed = 0;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(", ", start);
    if (end == std::string::npos) end = list.size();
    std::string extension = list.substr(start + 1, end - start - 1);  // past the dot
    start = end + 2;
    ++listed;
    if (const auto other = sameFormat.find(extension); other != sameFormat.end()) extension = other->second;
    const bool covered = std::any_of(std::begin(Formats), std::end(Formats),
                                     [&](const OutputFormat& format) { return extension == format.extension; });
    EXPECT_TRUE(covered) << "." << extension << " is written but not in the matrix";
  }
  EXPECT_GE(listed, 10) << list;
}

}  // namespace
