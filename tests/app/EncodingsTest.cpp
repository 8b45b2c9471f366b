// The encodings chosen for the outputs: --compression per format, each output's own
// type (--output-type, --lowfreq-type, --highfreq-type), what --skip-existing makes of
// a changed encoding, and the temporary files a killed run leaves. Every file is read
// back through a fresh OpenImageIO reader, TIFF also through libtiff's tiffinfo, and a
// PNG's deflate level and a JPEG's quality from the file's own bytes.

#include <Imath/half.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/app/Harness.h"

namespace {

const std::vector<std::string> RGBA = {"R", "G", "B", "A"};
const std::vector<std::string> Separation = {"--high", "2px", "--low", "2px", "--blend", "0.3"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The FLEVEL of a PNG's zlib stream (0 fastest, 1 fast, 2 default, 3 best: RFC 1950),
// from its first IDAT chunk; -1 when there is none.
int PngDeflateLevel(const fs::path& path) {
  const std::string bytes = Bytes(path);
  for (size_t at = 8; at + 10 <= bytes.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (bytes.compare(at + 4, 4, "IDAT") == 0) return static_cast<int>(byte(9) >> 6);
    at += 12 + static_cast<size_t>(length);
  }
  return -1;
}

// The first value of a JPEG's first quantisation table (the luminance DC step), as
// libjpeg's quality scaling sets it from its base value 16.
int JpegFirstStep(const fs::path& path) {
  const std::string bytes = Bytes(path);
  const size_t at = bytes.find("\xff\xdb");
  return at == std::string::npos || at + 5 >= bytes.size() ? -1 : static_cast<unsigned char>(bytes[at + 5]);
}
int ExpectedJpegStep(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

double MeanDifference(const Picture& a, const Picture& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.values.size(); ++i) sum += std::fabs(static_cast<double>(a.values[i]) - b.values[i]);
  return a.values.empty() ? 0.0 : sum / static_cast<double>(a.values.size());
}

// A PID that names no process: a child's, once it has ended and been reaped.
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

// Each compression a format takes gives a file that a fresh reader reports with it, and
// the pixels of the same render written with the format's default: the same for a
// lossless one, near them for a lossy one.
TEST(Encodings, EachCompressionIsWrittenAndReadsBack) {
  struct Case {
    const char* input;        // "in.exr" (half), "in.tif" (uint16), "in.png" (uint8)
    const char* output;       // its extension gives the format
    const char* compression;  // as given
    const char* reported;     // as a fresh reader reports it; "" for PNG and JPEG, whose readers say none
    double largest;           // the largest difference from the default's pixels allowed
    const char* tiffScheme;   // tiffinfo's "Compression Scheme", for TIFF
  };
  const Case cases[] = {
      {"in.exr", "out.exr", "none", "none", 0.0, ""},
      {"in.exr", "out.exr", "rle", "rle", 0.0, ""},
      {"in.exr", "out.exr", "zips", "zips", 0.0, ""},
      {"in.exr", "out.exr", "zip", "zip", 0.0, ""},
      {"in.exr", "out.exr", "zip:1", "zip", 0.0, ""},
      {"in.exr", "out.exr", "ZIP:9", "zip", 0.0, ""},
      {"in.exr", "out.exr", "piz", "piz", 0.0, ""},
      {"in.exr", "out.exr", "pxr24", "pxr24", 1e-4, ""},  // lossless on half, 24 bits of float
      {"in.exr", "out.exr", "b44", "b44", 0.05, ""},
      {"in.exr", "out.exr", "b44a", "b44a", 0.05, ""},
      {"in.exr", "out.exr", "dwaa", "dwaa", 0.05, ""},
      {"in.exr", "out.exr", "dwaa:20", "dwaa", 0.05, ""},
      {"in.exr", "out.exr", "dwab", "dwab", 0.05, ""},
      {"in.exr", "out.exr", "dwab:300", "dwab", 0.2, ""},
      {"in.tif", "out.tif", "none", "none", 0.0, "None"},
      {"in.tif", "out.tif", "lzw", "lzw", 0.0, "LZW"},
      {"in.tif", "out.tif", "zip", "zip", 0.0, "AdobeDeflate"},
      {"in.tif", "out.tif", "zip:1", "zip", 0.0, "AdobeDeflate"},
      {"in.tif", "out.tif", "deflate", "zip", 0.0, "AdobeDeflate"},
      {"in.tif", "out.tif", "packbits", "packbits", 0.0, "PackBits"},
      {"in.exr", "out.tif", "lzw", "lzw", 0.0, "LZW"},  // another format than the input's
      {"in.png", "out.png", "zip", "", 0.0, ""},
      {"in.png", "out.png", "zip:0", "", 0.0, ""},
      {"in.png", "out.png", "zip:9", "", 0.0, ""},
      {"in.png", "out.jpg", "jpeg:95", "", 0.25, ""},
      {"in.png", "out.jpg", "jpeg:40", "", 0.5, ""},
  };
  Scratch scratch;
  Picture exr = MakePicture(64, 48, RGBA, OIIO::TypeHalf);
  exr.header.attribute("compression", "piz");
  WritePicture(scratch / "in.exr", exr);
  Picture tiff = MakePicture(64, 48, RGBA, OIIO::TypeUInt16);
  tiff.header.attribute("compression", "packbits");
  WritePicture(scratch / "in.tif", tiff);
  WritePicture(scratch / "in.png", MakePicture(64, 48, {"R", "G", "B"}, OIIO::TypeUInt8));
  std::set<std::string> rendered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " --compression " + c.compression);
    const std::string extension = fs::path(c.output).extension().string();
    // The reference: the same render, written losslessly in the format's default (PNG
    // for a JPEG), once for each input and format.
    const std::string reference = "reference_of_" + fs::path(c.input).extension().string().substr(1) +
                                  (extension == ".jpg" ? std::string(".png") : extension);
    RunResult run;
    if (rendered.insert(reference).second) {
      run = Varnel(scratch.Path(), Join({c.input, "-o", reference, "--highfreq", "high_" + reference}, Separation));
      ASSERT_EQ(run.code, 0) << run.err;
    }
    const bool withHigh = extension == ".exr" || extension == ".tif";  // elsewhere the detail layer is 8-bit
    std::vector<std::string> args = {c.input, "-o", c.output, "--compression", c.compression};
    if (withHigh) args = Join(args, {"--highfreq", std::string("high_") + c.output});
    run = Varnel(scratch.Path(), Join(args, Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string prefix : {"", "high_"}) {
      if (!prefix.empty() && !withHigh) continue;
      SCOPED_TRACE(prefix + c.output);
      const Picture written = ReadPicture(scratch / (prefix + c.output));
      const Picture expected = ReadPicture(scratch / (prefix + reference));
      if (*c.reported) {
        EXPECT_EQ(written.header.get_string_attribute("compression"), c.reported);
      }
      ASSERT_EQ(written.values.size(), expected.values.size());
      const Difference difference = Compare(written, expected);
      EXPECT_LE(difference.largest, c.largest) << difference.Text();
      if (c.largest > 0.0) {
        EXPECT_LE(MeanDifference(written, expected), c.largest / 5);
      }
      if (*c.tiffScheme) {
        const auto [clean, info] = TiffInfo(scratch / (prefix + c.output));
        EXPECT_TRUE(clean) << info;
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.tiffScheme), std::string::npos) << info;
      }
    }
  }
}

// The compression oiiotool, a reader of its own, reports of a file ("dwab").
std::string CompressionOf(const fs::path& path) {
  const RunResult info = Program(path.parent_path(), "/usr/bin/oiiotool", {"--info", "-v", path.filename().string()});
  EXPECT_EQ(info.code, 0) << info.err;
  const std::string key = "compression: \"";
  const size_t at = info.out.find(key);
  if (at == std::string::npos) return "(none)";
  return info.out.substr(at + key.size(), info.out.find('"', at + key.size()) - at - key.size());
}

// The detail is data: without --compression it never takes a lossy compression of the
// input (EXR's DWA and B44, PXR24 on float, JPEG in TIFF), but the format's lossless zip,
// and says so once; Output and LowFreq keep the input's. --compression is taken as given.
TEST(Encodings, TheDetailTakesNoLossyCompressionOfTheInput) {
  if (!fs::exists("/usr/bin/oiiotool")) GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
  struct Case {
    const char* input;        // in.exr (half) or in.tif (uint8)
    const char* compression;  // the input's
    std::vector<std::string> options;
    const char* colour;  // Output's and LowFreq's, as oiiotool reports it
    const char* detail;  // HighFreq's
    bool noted;
  };
  const Case cases[] = {
      {"in.exr", "dwab", {}, "dwab", "zip", true},
      {"in.exr", "dwaa", {}, "dwaa", "zip", true},
      {"in.exr", "b44", {}, "b44", "zip", true},
      {"in.exr", "pxr24", {}, "pxr24", "zip", true},  // it cuts float
      {"in.exr", "pxr24", {"--highfreq-type", "half"}, "pxr24", "pxr24", false},  // and keeps half
      {"in.exr", "piz", {}, "piz", "piz", false},
      {"in.exr", "dwab", {"--compression", "dwab"}, "dwab", "dwab", false},
      {"in.exr", "dwab", {"--compression", "piz"}, "piz", "piz", false},
      {"in.tif", "jpeg", {"--highfreq-type", "uint8"}, "jpeg", "zip", true},
  };
  for (const Case& c : cases) {
    const std::string ext = fs::path(c.input).extension().string();
    SCOPED_TRACE(std::string(c.input) + " in " + c.compression + (c.options.empty() ? "" : " " + c.options.front() + " " + c.options.back()));
    Scratch scratch;
    Picture picture = MakePicture(64, 48, {"R", "G", "B"}, ext == ".exr" ? OIIO::TypeHalf : OIIO::TypeUInt8);
    picture.header.attribute("compression", c.compression);
    WritePicture(scratch / c.input, picture);
    ASSERT_EQ(CompressionOf(scratch / c.input), c.compression);
    const RunResult run = Varnel(scratch.Path(), Join(Join({c.input, "-o", "o" + ext, "--lowfreq", "l" + ext, "--highfreq", "h" + ext}, c.options),
                                                      Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(CompressionOf(scratch / ("o" + ext)), c.colour);
    EXPECT_EQ(CompressionOf(scratch / ("l" + ext)), c.colour);
    EXPECT_EQ(CompressionOf(scratch / ("h" + ext)), c.detail);
    const std::string note = std::string("varnel: warning: HighFreq is written with zip, not the input's ") + c.compression +
                             ", which is lossy: the detail is data, kept as computed (--compression chooses another)\n";
    EXPECT_EQ(run.err, c.noted ? note : "");
  }
}

// A compression's level reaches the file: PNG's deflate level and JPEG's quality, read
// from the files' bytes.
TEST(Encodings, LevelsReachTheFile) {
  Scratch scratch;
  WritePicture(scratch / "in.png", MakePicture(64, 48, {"R", "G", "B"}, OIIO::TypeUInt8));
  struct Png {
    const char* compression;
    int flevel;  // RFC 1950: 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6, 3 for 7 to 9
  };
  for (const Png& c : {Png{"zip:0", 0}, Png{"zip:1", 0}, Png{"zip:4", 1}, Png{"zip", 2}, Png{"zip:9", 3}}) {
    SCOPED_TRACE(c.compression);
    const RunResult run = Varnel(scratch.Path(), Join({"in.png", "-o", "out.png", "--compression", c.compression}, Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(PngDeflateLevel(scratch / "out.png"), c.flevel);
  }
  for (int quality : {10, 50, 90, 100}) {
    SCOPED_TRACE(quality);
    const RunResult run =
        Varnel(scratch.Path(), Join({"in.png", "-o", "out.jpg", "--compression", "jpeg:" + std::to_string(quality)}, Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(JpegFirstStep(scratch / "out.jpg"), ExpectedJpegStep(quality));
  }
  // EXR's DWA level and TIFF's deflate level show in the files' sizes: a higher DWA level
  // quantises more coarsely, a higher deflate level searches further.
  WritePicture(scratch / "in.exr", MakePicture(64, 48, RGBA, OIIO::TypeHalf));
  struct Sized {
    const char* output;
    const char* smaller;
    const char* larger;
  };
  for (const Sized& c : {Sized{"out.exr", "dwaa:2000", "dwaa:5"}, Sized{"out.exr", "dwab:2000", "dwab:5"},
                         Sized{"out.tif", "zip:9", "zip:1"}, Sized{"out.exr", "zip:9", "zip:1"}}) {
    SCOPED_TRACE(std::string(c.output) + " " + c.smaller + " " + c.larger);
    uintmax_t sizes[2] = {};
    for (int i = 0; i < 2; ++i) {
      const RunResult run =
          Varnel(scratch.Path(), Join({"in.exr", "-o", c.output, "--compression", i == 0 ? c.smaller : c.larger}, Separation));
      ASSERT_EQ(run.code, 0) << run.err;
      sizes[i] = fs::file_size(scratch / c.output);
    }
    EXPECT_LT(sizes[0], sizes[1]);
  }
  // The layered file takes it too.
  const RunResult run = Varnel(scratch.Path(), Join({"in.exr", "--layers", "layers.exr", "--compression", "dwab"}, Separation));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadPicture(scratch / "layers.exr").header.get_string_attribute("compression"), "dwab");
}

// A compression an output's format does not take, or a level out of its range, is a
// usage error before anything is rendered, naming the output and what its format takes;
// every output is checked.
TEST(Encodings, CompressionsAFormatDoesNotTakeAreUsageErrors) {
  struct Case {
    std::vector<std::string> outputs;
    const char* compression;
    const char* named;  // in the message: the output and what its format takes
  };
  const Case cases[] = {
      {{"-o", "out.exr"}, "lzw", "Output (out.exr) is EXR"},
      {{"-o", "out.exr"}, "zip:0", "EXR files take none, rle, zips, zip[:LEVEL] (1 to 9), piz"},
      {{"-o", "out.exr"}, "zip:10", "(1 to 9)"},
      {{"-o", "out.exr"}, "piz:3", "piz takes no level"},
      {{"-o", "out.exr"}, "dwaa:fast", "dwaa[:LEVEL] (1 to 10000)"},
      {{"-o", "out.exr"}, "", "EXR files take"},
      {{"-o", "out.tif"}, "piz", "TIFF files take none, lzw, zip[:LEVEL] (1 to 9), deflate[:LEVEL] (1 to 9) or packbits"},
      {{"-o", "out.tif"}, "zip:", "TIFF files take"},
      {{"-o", "out.png"}, "none", "PNG files take zip[:LEVEL] (0 to 9)"},
      {{"-o", "out.png"}, "zip:10", "PNG files take zip[:LEVEL] (0 to 9)"},
      {{"-o", "out.jpg"}, "jpeg:0", "JPEG files take jpeg[:QUALITY] (1 to 100)"},
      {{"-o", "out.jpg"}, "jpeg:101", "JPEG files take jpeg[:QUALITY] (1 to 100)"},
      {{"-o", "out.jpg"}, "zip", "JPEG files take jpeg"},
      {{"-o", "out.dpx"}, "rle", "DPX files take no --compression"},
      // One output's format takes it, another's does not.
      {{"-o", "out.exr", "--lowfreq", "low.exr", "--highfreq", "high.png"}, "piz", "HighFreq (high.png) is PNG"},
      {{"-o", "out.tif", "--layers", "layers.exr"}, "lzw", "--layers (layers.exr) is EXR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--compression ") + c.compression);
    Scratch scratch;
    WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
    const RunResult run = Varnel(scratch.Path(), Join(Join({"in.exr", "--compression", c.compression}, c.outputs), Separation));
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"in.exr"});
  }
}

// Each output's own type overrides -d for it, and a data output (HighFreq) takes its own
// type rather than float; a type an output's format does not hold is written as the one
// it does, with a warning naming it.
TEST(Encodings, EachOutputTakesItsOwnType) {
  struct Case {
    std::vector<std::string> options;
    std::array<const char*, 3> files;   // Output, LowFreq, HighFreq
    std::array<const char*, 3> types;   // as a fresh reader reports them
    const char* warning;                // "" for none
  };
  const Case cases[] = {
      {{}, {"o.exr", "l.exr", "h.exr"}, {"half", "half", "float"}, ""},
      {{"--highfreq-type", "half"}, {"o.exr", "l.exr", "h.exr"}, {"half", "half", "half"}, ""},
      {{"-d", "float", "--highfreq-type", "half"}, {"o.exr", "l.exr", "h.exr"}, {"float", "float", "half"}, ""},
      {{"-d", "uint8", "--lowfreq-type", "uint16", "--output-type", "float"},
       {"o.tif", "l.tif", "h.tif"},
       {"float", "uint16", "float"},
       ""},
      {{"--highfreq-type", "uint16"}, {"o.tif", "l.png", "h.tif"}, {"float", "uint8", "uint16"}, ""},  // TIFF: no half
      {{"-d", "uint16"}, {"o.png", "l.png", "h.exr"}, {"uint16", "uint16", "float"}, ""},
      // Types the formats do not hold.
      {{"-d", "float"}, {"o.png", "l.exr", "h.exr"}, {"uint8", "float", "float"},
       "Output is written as uint8, not float (-d): PNG files of its channels hold no float"},
      {{"--highfreq-type", "half"}, {"o.exr", "l.exr", "h.png"}, {"half", "half", "uint8"},
       "HighFreq is written as uint8, not half (--highfreq-type): PNG files of its channels hold no half"},
      {{"--lowfreq-type", "uint16"}, {"o.exr", "l.exr", "h.exr"}, {"half", "half", "float"},
       "LowFreq is written as half, not uint16 (--lowfreq-type): EXR files of its channels hold no uint16"},
  };
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(32, 24, RGBA, OIIO::TypeHalf));
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& option : c.options) trace += option + " ";
    SCOPED_TRACE(trace + c.files[0] + " " + c.files[1] + " " + c.files[2]);
    const std::vector<std::string> outputs = {"in.exr", "-o", c.files[0], "--lowfreq", c.files[1], "--highfreq", c.files[2]};
    const RunResult run = Varnel(scratch.Path(), Join(Join(outputs, c.options), Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(ReadPicture(scratch / c.files[i]).header.format.c_str(), std::string(c.types[i])) << c.files[i];
    if (*c.warning)
      EXPECT_NE(run.err.find(std::string("warning: ") + c.warning), std::string::npos) << run.err;
    else
      EXPECT_EQ(run.err.find("is written as"), std::string::npos) << run.err;
    for (const char* file : c.files) fs::remove(scratch / file);
  }
}

// A recombine warns as the separation does when its output's format cannot hold -d.
TEST(Encodings, ARecombineWarnsOfATypeItsFormatCannotHold) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
  ASSERT_EQ(Varnel(scratch.Path(), Join({"in.exr", "--lowfreq", "l.exr", "--highfreq", "h.exr"}, Separation)).code, 0);
  const RunResult run = Varnel(scratch.Path(), Join({"recombine", "--lowfreq", "l.exr", "--highfreq", "h.exr", "-d", "float",
                                                     "-o", "rec.png"},
                                                    Separation));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadPicture(scratch / "rec.png").header.format, OIIO::TypeUInt8);
  EXPECT_NE(run.err.find("warning: Output is written as uint8, not float (-d): PNG files of its channels hold no float"),
            std::string::npos)
      << run.err;
}

// A half detail layer holds the float one's values to half's precision.
TEST(Encodings, AHalfDetailLayerHoldsTheFloatOnesValues) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(48, 32, RGBA, OIIO::TypeHalf));
  ASSERT_EQ(Varnel(scratch.Path(), Join({"in.exr", "--highfreq", "float.exr"}, Separation)).code, 0);
  ASSERT_EQ(Varnel(scratch.Path(), Join({"in.exr", "--highfreq", "half.exr", "--highfreq-type", "half"}, Separation)).code, 0);
  const Picture full = ReadPicture(scratch / "float.exr");
  const Picture halved = ReadPicture(scratch / "half.exr");
  ASSERT_EQ(full.header.format, OIIO::TypeFloat);
  ASSERT_EQ(halved.header.format, OIIO::TypeHalf);
  ASSERT_EQ(full.values.size(), halved.values.size());
  for (size_t i = 0; i < full.values.size(); ++i)
    ASSERT_EQ(halved.values[i], static_cast<float>(static_cast<half>(full.values[i]))) << i;
}

TEST(Encodings, BadTypeOptionsAreUsageErrors) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  for (const Case& c : {Case{{"-o", "o.exr", "--highfreq-type", "halfish"}, "--highfreq-type takes one of uint8"},
                        Case{{"-o", "o.exr", "--lowfreq-type", "half"},
                             "--lowfreq-type is the type of --lowfreq, which is not given"},
                        Case{{"-o", "o.exr", "--output-type", "half", "--output-type", "float"}, "--output-type is given twice"}}) {
    SCOPED_TRACE(c.message);
    const RunResult run = Varnel(scratch.Path(), Join(Join({"in.exr"}, c.options), Separation));
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// --skip-existing asks whether the outputs hold the values this run would store: another
// lossless packing of them counts as up to date and is left as it is; another type or a
// lossy compression stores other values and renders again.
TEST(Encodings, SkipExistingLeavesOnlyAnotherPackingOfTheSameValues) {
  struct Case {
    std::vector<std::string> changed;
    bool skipped;
  };
  const Case cases[] = {
      {{"--compression", "piz"}, true},        {{"--compression", "rle"}, true},
      {{"--highfreq-type", "half"}, false},    {{"-d", "float"}, false},
      {{"--compression", "dwaa:45"}, false},   {{"--compression", "b44"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed.front() + " " + c.changed.back());
    Scratch scratch;
    WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
    const std::vector<std::string> outputs = {"in.exr", "-o", "o.exr", "--highfreq", "h.exr"};
    ASSERT_EQ(Varnel(scratch.Path(), Join(Join(outputs, {"--compression", "zip"}), Separation)).code, 0);
    const RunResult run = Varnel(scratch.Path(), Join(Join(Join(outputs, c.changed), {"--skip-existing", "-v"}), Separation));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped: the outputs are up to date") != std::string::npos, c.skipped) << run.err;
    const Picture output = ReadPicture(scratch / "o.exr");
    if (c.skipped) {
      EXPECT_EQ(output.header.get_string_attribute("compression"), "zip");
      EXPECT_EQ(output.header.format, OIIO::TypeHalf);
      EXPECT_EQ(ReadPicture(scratch / "h.exr").header.format, OIIO::TypeFloat);
    } else {
      // What the run asked for, as a fresh reader sees it.
      const Picture detail = ReadPicture(scratch / "h.exr");
      if (c.changed.front() == "--compression") {
        // A level is the writer's to keep: "dwaa:45" reads back as "dwaa".
        EXPECT_EQ(output.header.get_string_attribute("compression"), c.changed.back().substr(0, c.changed.back().find(':')));
      }
      if (c.changed.front() == "-d") {
        EXPECT_EQ(output.header.format, OIIO::TypeFloat);
      }
      if (c.changed.front() == "--highfreq-type") {
        EXPECT_EQ(detail.header.format, OIIO::TypeHalf);
      }
      // Once written so, it is up to date for the same command line.
      const RunResult again = Varnel(scratch.Path(), Join(Join(Join(outputs, c.changed), {"--skip-existing", "-v"}), Separation));
      EXPECT_NE(again.err.find("skipped: the outputs are up to date"), std::string::npos) << again.err;
    }
  }
  // Without --skip-existing, the new encoding is written.
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
  const std::vector<std::string> outputs = {"in.exr", "-o", "o.exr", "--highfreq", "h.exr"};
  ASSERT_EQ(Varnel(scratch.Path(), Join(Join(outputs, {"--compression", "zip"}), Separation)).code, 0);
  ASSERT_EQ(Varnel(scratch.Path(), Join(Join(outputs, {"--compression", "piz"}), Separation)).code, 0);
  EXPECT_EQ(ReadPicture(scratch / "o.exr").header.get_string_attribute("compression"), "piz");
}

// A run writing an output removes the temporary files of it that a killed run left
// (its process gone), and nothing else: not those of a live process, of another
// output, or a symbolic link of such a name.
TEST(Encodings, TemporaryFilesOfAKilledRunAreRemoved) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeHalf));
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> stale = {".o.exr.varnel-" + dead + "-0.tmp", ".h.exr.varnel-" + dead + "-12.tmp"};
  const std::vector<std::string> kept = {
      ".o.exr.varnel-" + live + "-0.tmp",       // a live process's
      ".other.exr.varnel-" + dead + "-0.tmp",   // another output's
      ".o.exr.varnel-" + dead + "-x.tmp",       // not the pattern
      "o.exr.varnel-" + dead + "-0.tmp",        // not hidden
      ".o.exr.varnel-" + dead + "-0.tmp.keep",  // not the pattern
      ".xo.exr.varnel-" + dead + "-0.tmp",      // another output's
      "target",
  };
  for (const std::string& name : Join(stale, kept)) std::ofstream(scratch / name) << "left";
  const std::string link = ".o.exr.varnel-" + dead + "-1.tmp";
  fs::create_symlink("target", scratch / link);
  const RunResult run = Varnel(scratch.Path(), Join({"in.exr", "-o", "o.exr", "--highfreq", "h.exr", "-v"}, Separation));
  ASSERT_EQ(run.code, 0) << run.err;
  for (const std::string& name : stale) {
    EXPECT_FALSE(fs::exists(scratch / name)) << name;
    EXPECT_NE(run.err.find("removed " + name + ", left unfinished by process " + dead + ", which has ended"), std::string::npos)
        << run.err;
  }
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(scratch / name)) << name;
  EXPECT_TRUE(fs::is_symlink(scratch / link));
  EXPECT_EQ(Bytes(scratch / "target"), "left");
  EXPECT_TRUE(fs::exists(scratch / "o.exr"));
}
