// What varnel writes: the identity, each format read back, the layers and their sizes,
// channels, grey images, data types and headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "Harness.h"
#include "UnwrittenFormats.h"

namespace {

const std::vector<std::string> RGBA{"R", "G", "B", "A"};
const std::vector<std::string> RGB{"R", "G", "B"};

// High = Low with Blend 0.5 gives the input back: the detail is half the difference to
// the blur and the output adds twice that to the same blur.
TEST(Outputs, IdentityGivesTheInputBack) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(41, 29, RGBA, OIIO::TypeFloat));
  const Picture input = ReadPicture(scratch / "in.exr");
  struct Case {
    const char* mode;
    const char* size;
  };
  for (const Case& c : {Case{"rgb", "0"}, Case{"rgb", "3px"}, Case{"rgb", "0.02"}, Case{"hsv", "3px"}, Case{"hsv", "0.02"}}) {
    SCOPED_TRACE(std::string(c.mode) + " at size " + c.size);
    const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.exr", "--colorspace", c.mode, "--hue", "on", "--sat", "on",
                                            "--val", "on", "--high", c.size, "--low", c.size, "--blend", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Difference difference = Compare(ReadPicture(scratch / "out.exr"), input);
    EXPECT_LE(difference.largest, 1e-6) << difference.Text();
  }
}

// Each format written and read back: the identity gives the input's values in the
// input's type; the detail layer is float where the format holds float.
TEST(Outputs, EachFormatRoundTrips) {
  struct Case {
    const char* extension;
    OIIO::TypeDesc type;
    std::vector<std::string> channels;
    int bits;
    double tolerance;
    const char* highType;
  };
  const Case cases[] = {
      {"exr", OIIO::TypeHalf, RGBA, 0, 1e-6, "float"},  {"exr", OIIO::TypeFloat, RGB, 0, 1e-6, "float"},
      {"tif", OIIO::TypeUInt8, RGBA, 0, 1e-6, "float"}, {"tif", OIIO::TypeUInt16, RGB, 0, 1e-6, "float"},
      {"tif", OIIO::TypeFloat, RGBA, 0, 1e-6, "float"}, {"png", OIIO::TypeUInt8, RGB, 0, 1e-6, "uint8"},
      {"png", OIIO::TypeUInt16, RGBA, 0, 1e-6, "uint16"}, {"jpg", OIIO::TypeUInt8, RGB, 0, 0.05, "uint8"},
      {"dpx", OIIO::TypeUInt16, RGB, 10, 1e-6, "float"}, {"tga", OIIO::TypeUInt8, RGBA, 0, 1e-6, "uint8"},
  };
  for (const Case& c : cases) {
    const std::string ext = c.extension;
    SCOPED_TRACE(ext + " " + c.type.c_str() + " with " + std::to_string(c.channels.size()) + " channels");
    Scratch scratch;
    Picture picture = MakePicture(33, 21, c.channels, c.type);
    if (c.bits) picture.header.attribute("oiio:BitsPerSample", c.bits);
    WritePicture(scratch / ("in." + ext), picture);
    const Picture input = ReadPicture(scratch / ("in." + ext));

    const RunResult run = Varnel(scratch.Path(), {"in." + ext, "-o", "out." + ext, "--lowfreq", "low." + ext, "--highfreq",
                                            "high." + ext, "--high", "2px", "--low", "2px", "--blend", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture output = ReadPicture(scratch / ("out." + ext));
    const Picture low = ReadPicture(scratch / ("low." + ext));
    const Picture high = ReadPicture(scratch / ("high." + ext));
    const Difference difference = Compare(output, input);
    EXPECT_LE(difference.largest, c.tolerance) << difference.Text();
    EXPECT_EQ(output.header.channelnames, input.header.channelnames);
    EXPECT_EQ(output.header.format, input.header.format);
    EXPECT_EQ(low.header.format, input.header.format);
    EXPECT_EQ(output.header.get_int_attribute("oiio:BitsPerSample"), input.header.get_int_attribute("oiio:BitsPerSample"));
    EXPECT_EQ(std::string(high.header.format.c_str()), c.highType);
    const bool warned = run.err.find("HighFreq is written as") != std::string::npos;
    EXPECT_EQ(warned, std::string(c.highType) != "float") << run.err;
  }
}

// An impulse: one pixel of 1 in every colour channel, 0 elsewhere.
Picture Impulse(int width, int height, int x0, int y0, int px, int py) {
  Picture picture;
  picture.header = OIIO::ImageSpec(width, height, 3, OIIO::TypeFloat);
  picture.header.x = x0;
  picture.header.y = y0;
  picture.values.assign(static_cast<size_t>(width) * height * 3, 0.0f);
  for (int c = 0; c < 3; ++c) picture.At(px, py, c) = 1.0f;
  return picture;
}

// The spread of a channel about its centre: mass, and the standard deviation along x
// and along y, computed from the values alone.
struct Spread {
  double mass = 0, sigmaX = 0, sigmaY = 0;
};
Spread SpreadOf(const Picture& picture, int c, const std::function<double(int, int)>& value) {
  double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
  for (int y = 0; y < picture.header.height; ++y)
    for (int x = 0; x < picture.header.width; ++x) {
      const double v = value(x, y);
      sum += v;
      sx += v * x;
      sy += v * y;
      sxx += v * x * x;
      syy += v * y * y;
    }
  (void)c;
  const double mx = sx / sum, my = sy / sum;
  return {sum, std::sqrt(sxx / sum - mx * mx), std::sqrt(syy / sum - my * my)};
}

// A size is the blur's standard deviation as a fraction of the image's width, in both
// directions; "px" gives it in pixels. The image is the whole data window, which here
// is wider than the display window (overscan) and holds the impulse outside it.
TEST(Outputs, SizesAreSigmasAsFractionsOfTheWidth) {
  Scratch scratch;
  Picture picture = Impulse(80, 50, -20, -5, 12, 25);  // the impulse at x = -8, left of the display window
  picture.header.full_x = 0;
  picture.header.full_y = 0;
  picture.header.full_width = 60;
  picture.header.full_height = 40;
  WritePicture(scratch / "in.exr", picture);
  struct Case {
    const char* low;
    double sigma;  // pixels
  };
  for (const Case& c : {Case{"3px", 3.0}, Case{"0.0375", 3.0}, Case{"2.5PX", 2.5}}) {
    SCOPED_TRACE(std::string("--low ") + c.low);
    const RunResult run = Varnel(scratch.Path(), {"in.exr", "--lowfreq", "low.exr", "--low", c.low});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture low = ReadPicture(scratch / "low.exr");
    EXPECT_EQ(low.header.x, -20);
    EXPECT_EQ(low.header.full_width, 60);
    const Spread spread = SpreadOf(low, 0, [&](int x, int y) { return low.At(x, y, 0); });
    EXPECT_NEAR(spread.mass, 1.0, 1e-3);
    EXPECT_NEAR(spread.sigmaX, c.sigma, 0.05);
    EXPECT_NEAR(spread.sigmaY, c.sigma, 0.05);
  }
}

// Each file holds its own layer: LowFreq the "Low" blur, HighFreq the detail against
// the "High" blur scaled by Blend around 0.5, Output the low layer plus twice the
// detail's departure from 0.5. A Blend beyond its slider's range is passed on as given.
TEST(Outputs, EachOutputHoldsItsLayer) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", Impulse(61, 45, 0, 0, 30, 22));
  for (double blend : {0.7, 4.5}) {
    SCOPED_TRACE("blend " + std::to_string(blend));
    const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.exr", "--lowfreq", "low.exr", "--highfreq", "high.exr",
                                                  "--high", "2px", "--low", "5px", "--blend", std::to_string(blend)});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture out = ReadPicture(scratch / "out.exr");
    const Picture low = ReadPicture(scratch / "low.exr");
    const Picture high = ReadPicture(scratch / "high.exr");

    const Spread lowSpread = SpreadOf(low, 0, [&](int x, int y) { return low.At(x, y, 0); });
    EXPECT_NEAR(lowSpread.mass, 1.0, 1e-3);
    EXPECT_NEAR(lowSpread.sigmaX, 5.0, 0.05);
    // The "High" blur, recovered from the detail: input - (detail - 0.5) / blend.
    auto highBlur = [&](int x, int y) { return (x == 30 && y == 22 ? 1.0 : 0.0) - (high.At(x, y, 1) - 0.5) / blend; };
    const Spread highSpread = SpreadOf(high, 1, highBlur);
    EXPECT_NEAR(highSpread.mass, 1.0, 1e-3);
    EXPECT_NEAR(highSpread.sigmaX, 2.0, 0.05);
    EXPECT_NEAR(highSpread.sigmaY, 2.0, 0.05);

    double largest = 0;
    for (int y = 0; y < out.header.height; ++y)
      for (int x = 0; x < out.header.width; ++x)
        for (int c = 0; c < 3; ++c)
          largest = std::max(largest, std::fabs(out.At(x, y, c) - (low.At(x, y, c) + 2.0 * (high.At(x, y, c) - 0.5))));
    EXPECT_LE(largest, 1e-6 * (1.0 + blend));
  }
}

// Channels besides colour and alpha pass into Output with their values, names and
// types; alpha passes unchanged; LowFreq and HighFreq carry colour and alpha only.
TEST(Outputs, ExtraChannelsAndAlphaPassThrough) {
  struct Case {
    const char* file;
    std::vector<std::string> channels;
  };
  for (const Case& c : {Case{"in.exr", {"R", "G", "B", "A", "Z", "disp.x"}}, Case{"in.png", RGBA},
                        Case{"in.tif", {"R", "G", "B", "A", "mask"}}}) {
    SCOPED_TRACE(c.file);
    Scratch scratch;
    Picture picture = MakePicture(23, 17, c.channels, OIIO::TypeHalf, 3);
    picture.header.channelformats.assign(c.channels.size(), OIIO::TypeHalf);
    for (size_t i = 4; i < c.channels.size(); ++i) picture.header.channelformats[i] = OIIO::TypeFloat;
    if (c.channels.size() > 4 && c.channels[4] == "Z") picture.header.z_channel = 4;
    const std::string ext = fs::path(c.file).extension().string();
    if (ext != ".exr") {
      picture.header.channelformats.clear();
      picture.header.set_format(OIIO::TypeUInt8);
    }
    WritePicture(scratch / c.file, picture);
    const Picture input = ReadPicture(scratch / c.file);

    const RunResult run = Varnel(scratch.Path(), {c.file, "-o", "out" + ext, "--lowfreq", "low" + ext, "--highfreq", "high" + ext,
                                            "--high", "2px", "--low", "3px", "--blend", "1.2"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture out = ReadPicture(scratch / ("out" + ext));
    ASSERT_EQ(out.header.channelnames, input.header.channelnames);
    for (int ch = 0; ch < input.header.nchannels; ++ch)
      EXPECT_EQ(out.header.channelformat(ch), input.header.channelformat(ch)) << input.header.channelnames[ch];
    for (int ch = 3; ch < input.header.nchannels; ++ch) {
      const Difference difference = CompareChannel(out, ch, input, ch);
      EXPECT_EQ(difference.largest, 0.0) << input.header.channelnames[ch] << ": " << difference.Text();
    }
    // The colour did change, so the pass-through is not a plain copy.
    EXPECT_GT(CompareChannel(out, 0, input, 0).largest, 0.01);
    for (const char* layer : {"low", "high"})
      EXPECT_EQ(ReadPicture(scratch / (layer + ext)).header.channelnames, RGBA) << layer;
  }
}

// A grey image is processed as R = G = B and written with its one channel (and alpha):
// it comes out as the red channel of the same image in colour.
TEST(Outputs, GreyImagesMatchTheirColourTwin) {
  struct Case {
    const char* extension;
    OIIO::TypeDesc type;
    bool alpha;
    const char* mode;
  };
  const Case cases[] = {{"png", OIIO::TypeUInt8, false, "rgb"},  {"png", OIIO::TypeUInt16, true, "rgb"},
                        {"exr", OIIO::TypeFloat, false, "rgb"},  {"exr", OIIO::TypeFloat, true, "hsv"},
                        {"tif", OIIO::TypeUInt16, false, "hsv"}};
  for (const Case& c : cases) {
    const std::string ext = c.extension;
    SCOPED_TRACE(ext + " " + c.type.c_str() + (c.alpha ? " with alpha" : "") + " in " + c.mode);
    Scratch scratch;
    const Picture grey = MakePicture(29, 19, c.alpha ? std::vector<std::string>{"Y", "A"} : std::vector<std::string>{"Y"},
                                     c.type, 5);
    Picture colour = MakePicture(29, 19, c.alpha ? RGBA : RGB, c.type);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 29; ++x) {
        for (int ch = 0; ch < 3; ++ch) colour.At(x, y, ch) = grey.At(x, y, 0);
        if (c.alpha) colour.At(x, y, 3) = grey.At(x, y, 1);
      }
    WritePicture(scratch / ("grey." + ext), grey);
    WritePicture(scratch / ("colour." + ext), colour);
    for (const char* name : {"grey", "colour"}) {
      const RunResult run = Varnel(scratch.Path(), {name + ("." + ext), "-o", std::string(name) + "_out." + ext, "--highfreq",
                                              std::string(name) + "_high.exr", "--colorspace", c.mode, "--high", "2px",
                                              "--low", "4px", "--blend", "0.8"});
      ASSERT_EQ(run.code, 0) << run.err;
    }
    const Picture greyOut = ReadPicture(scratch / ("grey_out." + ext));
    const Picture colourOut = ReadPicture(scratch / ("colour_out." + ext));
    ASSERT_EQ(greyOut.header.nchannels, c.alpha ? 2 : 1);
    EXPECT_EQ(greyOut.header.channelnames[0], "Y");
    Difference difference = CompareChannel(greyOut, 0, colourOut, 0);
    EXPECT_LE(difference.largest, 1e-6) << "Output: " << difference.Text();
    if (c.alpha) {
      EXPECT_EQ(CompareChannel(greyOut, 1, colourOut, 3).largest, 0.0);
    }
    difference = CompareChannel(ReadPicture(scratch / "grey_high.exr"), 0, ReadPicture(scratch / "colour_high.exr"), 0);
    EXPECT_LE(difference.largest, 1e-6) << "HighFreq: " << difference.Text();
  }
}

// A three-element Cineon file is colour, its elements red, green and blue in order,
// whether its header marks them so or leaves them grey (which the image library reads
// as I, I2, I3): the identity gives its 10-bit codes back as R, G, B.
TEST(Outputs, CineonFilesAreColour) {
  struct Case {
    const char* name;
    std::array<uint8_t, 3> descriptors;
  };
  const auto code = [](int x, int y, int c) { return static_cast<uint16_t>((x * 97 + y * 41 + c * 300 + 7) % 1024); };
  constexpr int Width = 13, Height = 7;
  for (const Case& c : {Case{"elements marked red, green, blue", {1, 2, 3}}, Case{"elements left grey", {0, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::ofstream(scratch / "in.cin", std::ios::binary) << CineonBytes(Width, Height, c.descriptors, code);
    const RunResult run = Varnel(scratch.Path(), {"in.cin", "-o", "out.exr", "-d", "float", "--high", "2px", "--low", "2px",
                                                  "--blend", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture output = ReadPicture(scratch / "out.exr");
    ASSERT_EQ(output.header.channelnames, RGB);
    ASSERT_EQ(output.header.width, Width);
    ASSERT_EQ(output.header.height, Height);
    double largest = 0;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        for (int ch = 0; ch < 3; ++ch) largest = std::max(largest, std::abs(output.At(x, y, ch) - code(x, y, ch) / 1023.0));
    // The library widens 10 bits to 16 by repeating the top bits: within half a 10-bit step.
    EXPECT_LE(largest, 0.5 / 1023) << run.err;
  }
}

// -d sets the type of Output and LowFreq; HighFreq stays float where it can. Writing
// to an integer type counts the values it clips: those whose nearest code lies outside
// the type's range.
TEST(Outputs, DataTypesAndClipping) {
  Scratch scratch;
  Picture picture = MakePicture(20, 10, RGB, OIIO::TypeFloat);
  for (int i = 0; i < 10; ++i) picture.At(i, 0, 0) = 1.5f;
  for (int i = 0; i < 7; ++i) picture.At(i, 1, 1) = -0.25f;
  picture.At(0, 2, 2) = 1.0f + 0.4f / 255.0f;  // rounds to 255: not clipped
  WritePicture(scratch / "in.exr", picture);
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* type;
    int bits;
    const char* warning;  // expected in stderr, "" for none at all
  };
  const Case cases[] = {
      {{"-d", "uint8", "-o", "out.png"}, "out.png", "uint8", 0, "out.png: 17 of 600 values lay outside the range of uint8"},
      {{"-d", "uint8", "--lowfreq", "low.tif"}, "low.tif", "uint8", 0, "low.tif: 17 of 600 values"},
      {{"-d", "uint8", "--highfreq", "high.tif"}, "high.tif", "float", 0, ""},
      {{"-d", "half", "-o", "out.exr"}, "out.exr", "half", 0, ""},
      // Half a 10-bit step is less than the 0.4 of an 8-bit step that value is over 1.
      {{"-d", "uint10", "-o", "out.dpx"}, "out.dpx", "uint16", 10, "out.dpx: 18 of 600 values lay outside the range of uint10"},
      {{"-q", "-d", "uint16", "-o", "out.tif"}, "out.tif", "uint16", 0, ""},
      {{"-o", "out.tif"}, "out.tif", "float", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"in.exr", "--high", "0", "--low", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult run = Varnel(scratch.Path(), args);
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture written = ReadPicture(scratch / c.file);
    EXPECT_EQ(std::string(written.header.format.c_str()), c.type);
    if (c.bits) {
      EXPECT_EQ(written.header.get_int_attribute("oiio:BitsPerSample"), c.bits);
    }
    if (*c.warning)
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    else
      EXPECT_EQ(run.err, "");
  }
}

// Display and data windows, pixel aspect, compression and tiling stay as they were.
TEST(Outputs, HeadersAreKept) {
  struct Case {
    const char* file;
    const char* compression;
    bool tiled;
  };
  for (const Case& c : {Case{"in.exr", "piz", true}, Case{"in.exr", "dwaa", false}, Case{"in.tif", "lzw", true}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.compression);
    Scratch scratch;
    Picture picture = MakePicture(40, 30, RGBA, OIIO::TypeHalf);
    if (std::string(c.file) == "in.tif") picture.header.set_format(OIIO::TypeUInt16);
    picture.header.x = 5;
    picture.header.y = 3;
    picture.header.full_x = 0;
    picture.header.full_y = 0;
    picture.header.full_width = 64;
    picture.header.full_height = 48;
    if (c.tiled) picture.header.tile_width = picture.header.tile_height = 16;
    picture.header.attribute("compression", c.compression);
    picture.header.attribute("PixelAspectRatio", 2.0f);
    WritePicture(scratch / c.file, picture);
    const Picture input = ReadPicture(scratch / c.file);
    const std::string out = std::string("out") + fs::path(c.file).extension().string();
    const RunResult run = Varnel(scratch.Path(), {c.file, "-o", out, "--high", "1px", "--low", "3px"});
    ASSERT_EQ(run.code, 0) << run.err;
    const OIIO::ImageSpec& header = ReadPicture(scratch / out).header;
    EXPECT_EQ(header.x, input.header.x);
    EXPECT_EQ(header.y, input.header.y);
    EXPECT_EQ(header.width, input.header.width);
    EXPECT_EQ(header.height, input.header.height);
    EXPECT_EQ(header.full_x, input.header.full_x);
    EXPECT_EQ(header.full_y, input.header.full_y);
    EXPECT_EQ(header.full_width, input.header.full_width);
    EXPECT_EQ(header.full_height, input.header.full_height);
    EXPECT_EQ(header.tile_width, input.header.tile_width);
    EXPECT_EQ(header.get_string_attribute("compression"), input.header.get_string_attribute("compression"));
    EXPECT_EQ(header.get_float_attribute("PixelAspectRatio"), input.header.get_float_attribute("PixelAspectRatio"));
  }
}

// The first part of a multi-part file is used, and the others are named in a warning.
TEST(Outputs, MultiPartFilesUseTheFirstPart) {
  Scratch scratch;
  Picture colour = MakePicture(12, 8, RGBA, OIIO::TypeHalf);
  colour.header.attribute("name", "beauty");
  Picture depth = MakePicture(12, 8, {"Z"}, OIIO::TypeFloat);
  depth.header.attribute("name", "depth");
  {
    const OIIO::ImageSpec headers[] = {colour.header, depth.header};
    auto out = OIIO::ImageOutput::create("in.exr");
    ASSERT_TRUE(out->open((scratch / "in.exr").string(), 2, headers));
    ASSERT_TRUE(out->write_image(OIIO::TypeFloat, colour.values.data()));
    ASSERT_TRUE(out->open((scratch / "in.exr").string(), depth.header, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeFloat, depth.values.data()));
    ASSERT_TRUE(out->close());
  }
  const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.exr", "--high", "1px", "--low", "1px", "--blend", "0.5"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
  EXPECT_NE(run.err.find("varnel: warning: in.exr: 2 parts; using the first, \"beauty\", and leaving out \"depth\""),
            std::string::npos)
      << run.err;
  const Picture out = ReadPicture(scratch / "out.exr");
  EXPECT_EQ(out.header.channelnames, RGBA);
  EXPECT_LE(Compare(out, ReadPicture(scratch / "in.exr")).largest, 1e-6);
}

// The result is the same on any number of threads.
TEST(Outputs, ThreadCountDoesNotChangeTheResult) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(67, 41, RGBA, OIIO::TypeFloat));
  for (const char* threads : {"1", "3", "8"}) {
    const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", std::string("out") + threads + ".exr", "--highfreq",
                                            std::string("high") + threads + ".exr", "--threads", threads, "--high", "3px",
                                            "--low", "9px", "--colorspace", "hsv"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  for (const char* layer : {"out", "high"})
    for (const char* threads : {"3", "8"})
      EXPECT_EQ(Compare(ReadPicture(scratch / (std::string(layer) + "1.exr")),
                        ReadPicture(scratch / (std::string(layer) + threads + ".exr")))
                    .largest,
                0.0)
          << layer << " on " << threads << " threads";
}

}  // namespace
