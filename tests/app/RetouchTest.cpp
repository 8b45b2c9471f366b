// The retouching round trip: an effect mask the host applies, recombining layers read
// back from files, and the layered EXR. References: the tool's own Output (a recombine
// of unedited layers must give its bits), the input (mask 0), today's output (mask 1),
// and the blend evaluated here in double.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "Harness.h"

namespace {

const std::vector<std::string> RGBA{"R", "G", "B", "A"};
// The extra Z shows what becomes of a channel that is neither colour nor alpha: the main output
// and the layered file carry it, the separate layer files do not.
const std::vector<std::string> RGBAZ{"R", "G", "B", "A", "Z"};

// Where two pictures differ in their bits (NaN included), or "" when they do not.
std::string BitDifference(const Picture& a, const Picture& b) {
  // The shapes must agree before the loop below, which walks both value arrays by the size of the
  // first. Channel names are not compared, so highfreq.R can be held against a plain R.
  if (a.header.width != b.header.width || a.header.height != b.header.height || a.header.nchannels != b.header.nchannels)
    return "shapes differ: " + std::to_string(a.header.width) + "x" + std::to_string(a.header.height) + "x" +
           std::to_string(a.header.nchannels) + " and " + std::to_string(b.header.width) + "x" +
           std::to_string(b.header.height) + "x" + std::to_string(b.header.nchannels);
  // first means something only once differing is above zero.
  size_t differing = 0, first = 0;
  // Comparing the bytes makes two NaNs of the same bits equal and tells 0.0 from -0.0, the reverse
  // of what == would do. The post-increment runs only on a mismatch, so first is set once, at the
  // earliest one.
  for (size_t i = 0; i < a.values.size(); ++i)
    if (std::memcmp(&a.values[i], &b.values[i], sizeof(float)) != 0 && differing++ == 0) first = i;
  if (differing == 0) return "";
  // Values lie row by row with the channels of a pixel side by side. With 47 columns and 5
  // channels, index 240 is pixel 48, channel 0, so the message says (1, 1) channel R.
  const size_t pixel = first / a.header.nchannels;
  return std::to_string(differing) + " values differ, the first at (" + std::to_string(pixel % a.header.width) + ", " +
         std::to_string(pixel / a.header.width) + ") channel " + a.header.channelnames[first % a.header.nchannels] + ": " +
         std::to_string(a.values[first]) + " vs " + std::to_string(b.values[first]);
}

// A picture of some channels of another, by name.
Picture Channels(const Picture& picture, const std::vector<std::string>& names) {
  Picture part;
  // The new header is float whatever the source's channel formats were, and its channels stand in
  // the order of the names asked for, not in the source's order.
  part.header = OIIO::ImageSpec(picture.header.width, picture.header.height, static_cast<int>(names.size()), OIIO::TypeFloat);
  part.header.channelnames = names;
  // The push order, row, then column, then channel, is the layout that BitDifference's index
  // arithmetic relies on. Each name must exist in the picture, since its index goes to At
  // unchecked.
  for (int y = 0; y < picture.header.height; ++y)
    for (int x = 0; x < picture.header.width; ++x)
      for (const std::string& name : names) part.values.push_back(picture.At(x, y, picture.Channel(name)));
  return part;
}

// A float picture of the single channel Y, filled by calling value(x, y) for each pixel. The tests
// use it for masks: having no alpha, it also serves as the file from which an alpha mask cannot be
// taken.
Picture Plane(int width, int height, const std::function<float(int, int)>& value) {
  Picture plane;
  plane.header = OIIO::ImageSpec(width, height, 1, OIIO::TypeFloat);
  plane.header.channelnames = {"Y"};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) plane.values.push_back(value(x, y));
  return plane;
}

// Settings of a render, and whether a recombine of its layers can do without the source.
struct Setting {
  const char* name;
  // Given both to the render and to the recombine: the layers hold the two frequency parts but the
  // comparison is bit for bit, so both runs must work with the same settings.
  std::vector<std::string> args;
  // When true, the recombine without --input must fail with code 2. When false, it must succeed
  // and match.
  bool needsSource;
};

// Only RGB with every box on can do without the source. HSV needs it even with all components on,
// an RGB box that is off needs it for the channel it keeps, and the last row shows that a colour
// space number that is no mode counts as needing it too.
const Setting Settings[] = {
    {"RGB, High = Low, Blend 0.5", {"--high", "3px", "--low", "3px", "--blend", "0.5"}, false},
    {"RGB, Low above High, Blend 1.3", {"--high", "2px", "--low", "9px", "--blend", "1.3"}, false},
    {"RGB, Blend 3, sizes as fractions", {"--high", "0.004", "--low", "0.08", "--blend", "3"}, false},
    {"HSV, all components", {"--colorspace", "hsv", "--high", "2px", "--low", "6px", "--blend", "0.8"}, true},
    {"HSV, value only", {"--colorspace", "hsv", "--hue", "off", "--sat", "off", "--high", "2px", "--low", "5px", "--blend", "0.9"}, true},
    {"HSV, hue off", {"--colorspace", "hsv", "--hue", "off", "--high", "4px", "--low", "4px", "--blend", "2"}, true},
    {"RGB, red box off", {"--red", "off", "--high", "2px", "--low", "7px", "--blend", "1.1"}, true},
    {"HSV, green and blue boxes off", {"--colorspace", "hsv", "--green", "off", "--blue", "off", "--high", "3px", "--low", "8px", "--blend", "0.6"}, true},
    {"a colour space that is no mode", {"--colorspace", "2", "--high", "3px", "--low", "8px"}, true},
};

// The first list is taken by value, so the caller's list stays as it was and can be reused for the
// next run. The additions go at the end, which keeps the input name or the word recombine in front
// when calls are nested.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Unedited layers recombine to the render's Output bit for bit: from separate EXR files
// and from one layered file, with the source and (where the settings allow) without it.
TEST(Retouch, RecombineGivesTheOutputBitForBit) {
  Scratch scratch;
  Picture picture = MakePicture(47, 31, RGBAZ, OIIO::TypeFloat, 5);
  // Colours the HSV conversions treat apart: grey, black, a negative value, above 1.
  for (int c = 0; c < 3; ++c) {
    picture.At(3, 3, c) = 0.25f;
    picture.At(4, 3, c) = 0.0f;
  }
  picture.At(5, 3, 0) = -0.2f;
  picture.At(6, 3, 1) = 1.7f;
  // Written after the pixels above are set, so that the tool sees them. The one file then serves
  // every setting.
  WritePicture(scratch / "in.exr", picture);
  for (const Setting& setting : Settings) {
    SCOPED_TRACE(setting.name);
    // One run writes the output and both forms of the layers, so the separate files and the
    // layered file come from the same render. Each setting overwrites the files of the one before.
    const RunResult render = Varnel(scratch.Path(), With({"in.exr", "-o", "out.exr", "--lowfreq", "low.exr", "--highfreq",
                                                          "high.exr", "--layers", "layers.exr"},
                                                         setting.args));
    ASSERT_EQ(render.code, 0) << render.err;
    // The recombines below write to rec.exr and alone.exr, so this reference holds for both forms
    // of the layers.
    const Picture output = ReadPicture(scratch / "out.exr");

    // The vector type is spelled out because a range-for cannot deduce an element type from nested
    // braces. The first word of each list also labels the failure trace.
    for (const std::vector<std::string>& layers :
         {std::vector<std::string>{"--lowfreq", "low.exr", "--highfreq", "high.exr"}, std::vector<std::string>{"--layers", "layers.exr"}}) {
      SCOPED_TRACE(layers.front());
      const RunResult run = Varnel(scratch.Path(), With(With({"recombine", "--input", "in.exr", "-o", "rec.exr"}, layers), setting.args));
      ASSERT_EQ(run.code, 0) << run.err;
      // The whole picture is compared, Z included. As the shapes must match as well, a recombine
      // with the source has to write all five channels.
      EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), output), "");

      // The same run without --input; whether it may succeed depends on the setting.
      const RunResult alone = Varnel(scratch.Path(), With(With({"recombine", "-o", "alone.exr"}, layers), setting.args));
      if (setting.needsSource) {
        EXPECT_EQ(alone.code, 2) << alone.err;
        EXPECT_NE(alone.err.find("give it with --input"), std::string::npos) << alone.err;
        EXPECT_FALSE(fs::exists(scratch / "alone.exr"));
      } else {
        ASSERT_EQ(alone.code, 0) << alone.err;
        // Only colour and alpha are compared here: the separate layers hold no Z, and without the
        // source there is nowhere to take it from.
        EXPECT_EQ(BitDifference(Channels(ReadPicture(scratch / "alone.exr"), RGBA), Channels(output, RGBA)), "");
      }
      // The next pass must start without this file. Left over from the third setting, it would
      // make the first HSV setting fail its check that a refused run writes nothing. In the
      // refused case there is nothing to remove, which fs::remove accepts.
      fs::remove(scratch / "alone.exr");
    }
  }
}

// An 8-bit PNG with alpha, as a retoucher has it: the layered file keeps the layers in
// float, and the recombine writes the same PNG bytes' values the render wrote.
TEST(Retouch, RecombineOfAPNGMatchesItsRenderedPNG) {
  Scratch scratch;
  WritePicture(scratch / "in.png", MakePicture(40, 26, RGBA, OIIO::TypeUInt8, 2));
  const std::vector<std::string> settings{"--high", "2px", "--low", "8px", "--blend", "0.7"};
  ASSERT_EQ(Varnel(scratch.Path(), With({"in.png", "-o", "out.png", "--layers", "layers.exr"}, settings)).code, 0);
  // The settings repeat those of the render, and the layers come from the float EXR, so the values
  // are rounded to 8 bits only once, when rec.png is written. Layers already rounded to 8 bits
  // would be rounded a second time and could land on a neighbouring value.
  const RunResult run = Varnel(scratch.Path(), With({"recombine", "--layers", "layers.exr", "--input", "in.png", "-o", "rec.png"}, settings));
  ASSERT_EQ(run.code, 0) << run.err;
  // This compares the decoded pixels, not the bytes of the two files.
  EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.png"), ReadPicture(scratch / "out.png")), "");
}

// Separate, paint on a region of the low layer, recombine: only that region changes,
// by what was painted.
TEST(Retouch, EditingTheLowLayerChangesOnlyThatRegion) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(50, 40, RGBA, OIIO::TypeFloat, 3));
  // RGB with every box on, so the recombine below needs no --input.
  const std::vector<std::string> settings{"--high", "2px", "--low", "10px", "--blend", "0.8"};
  ASSERT_EQ(Varnel(scratch.Path(), With({"in.exr", "-o", "out.exr", "--lowfreq", "low.exr", "--highfreq", "high.exr"}, settings)).code, 0);
  Picture low = ReadPicture(scratch / "low.exr");
  // The upper bounds are exclusive: columns 12 to 29 and rows 8 to 19, a region of 18 by 12
  // pixels.
  const int x0 = 12, x1 = 30, y0 = 8, y1 = 20;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) low.At(x, y, c) += 0.125f;
  // The painted layer gets a name of its own, and high.exr is used as the render left it, so the
  // paint is the only change that goes into the recombine.
  WritePicture(scratch / "painted.exr", low);
  const RunResult run = Varnel(scratch.Path(), With({"recombine", "--lowfreq", "painted.exr", "--highfreq", "high.exr", "-o", "rec.exr"}, settings));
  ASSERT_EQ(run.code, 0) << run.err;
  const Picture output = ReadPicture(scratch / "out.exr");
  const Picture rec = ReadPicture(scratch / "rec.exr");
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      for (int c = 0; c < 4; ++c) {
        // Alpha was not painted, so it must stay the same inside the region too.
        const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1 && c < 3;
        // Paint on the low layer arrives in full, whatever the blend: with --blend 0.8 an added
        // 0.125 still raises the result by 0.125, not by 0.1.
        const float expected = inside ? output.At(x, y, c) + 0.125f : output.At(x, y, c);
        // Inside, the addition happens before the recombine here and after it in the expected
        // value, so rounding may differ slightly. Outside, nothing was touched and the match must
        // be exact, which also shows that the recombine does not spread an edit to neighbouring
        // pixels.
        if (inside)
          ASSERT_NEAR(rec.At(x, y, c), expected, 1e-6) << "(" << x << ", " << y << ") channel " << c;
        else
          ASSERT_EQ(rec.At(x, y, c), expected) << "(" << x << ", " << y << ") channel " << c;
      }
}

TEST(Retouch, RecombineRefusesWhatItCannotDo) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(20, 10, RGBA, OIIO::TypeFloat));
  WritePicture(scratch / "small.exr", MakePicture(10, 10, RGBA, OIIO::TypeFloat));
  // Layers made with the settings that need the source: a setting that contradicts
  // the layers' record is refused before any of these.
  ASSERT_EQ(Varnel(scratch.Path(), {"in.exr", "--colorspace", "hsv", "--lowfreq", "low.exr", "--highfreq", "high.exr"}).code, 0);
  ASSERT_EQ(Varnel(scratch.Path(), {"in.exr", "--blue", "off", "-o", "out.exr", "--layers", "layers.exr"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"recombine", "--lowfreq", "low.exr", "--highfreq", "high.exr", "--colorspace", "hsv", "-o", "x.exr"}, 2,
       "varnel: error: --colorspace hsv keeps the source's hue, saturation or value, so it needs the source: give it with --input FILE"},
      {{"recombine", "--layers", "layers.exr", "--blue", "off", "-o", "x.exr"}, 2,
       "varnel: error: a Channels box that is off keeps the source's channel, so it needs the source: give it with --input FILE"},
      {{"recombine", "--lowfreq", "low.exr", "-o", "x.exr"}, 2, "varnel: error: varnel recombine needs --highfreq too (or one --layers file)"},
      {{"recombine", "--layers", "layers.exr", "--lowfreq", "low.exr", "-o", "x.exr"}, 2,
       "varnel: error: give the layers as --layers FILE.exr or as --lowfreq and --highfreq, not both"},
      {{"recombine", "--layers", "layers.exr"}, 2, "varnel: error: varnel recombine: no output file given (-o)"},
      {{"recombine", "--lowfreq", "low.exr", "--highfreq", "high.exr", "--input", "small.exr", "-o", "x.exr"}, 3,
       "varnel: error: low.exr: 20x10, but small.exr is 10x10: the layers and the source must be of one size"},
      {{"recombine", "--layers", "out.exr", "-o", "x.exr"}, 3, "varnel: error: out.exr: no layer 'lowfreq' (R, G, B and A under lowfreq.)"},
      {{"recombine", "--lowfreq", "low.exr", "--highfreq", "none.exr", "-o", "x.exr"}, 3, "varnel: error: none.exr: no such file"},
  };
  for (const Case& c : cases) {
    const RunResult run = Varnel(scratch.Path(), c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{c.message});
    EXPECT_FALSE(fs::exists(scratch / "x.exr"));
  }
}

// The separation's controls are taken so that a render's settings can be passed as they
// are, with a warning that they do not enter; the recombination's, agreeing with the
// layers' record, are used quietly.
TEST(Retouch, RecombineWarnsOfTheSeparationsControlsOnly) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 12, RGBA, OIIO::TypeFloat));
  ASSERT_EQ(Varnel(scratch.Path(), {"in.exr", "-o", "out.exr", "--lowfreq", "low.exr", "--highfreq", "high.exr"}).code, 0);
  struct Case {
    std::vector<std::string> setting;
    bool warns;
  };
  const Case cases[] = {
      {{"--high", "2px"}, true},         {{"--low", "0.05"}, true}, {{"--blend", "0.7"}, true},
      {{"--colorspace", "rgb"}, false}, {{"--red", "on"}, false},  {{"--hue", "on"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.front());
    const RunResult run = Varnel(scratch.Path(), With({"recombine", "--lowfreq", "low.exr", "--highfreq", "high.exr", "-o",
                                                       "rec.exr"}, c.setting));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> expected =
        c.warns ? std::vector<std::string>{"varnel: warning: " + c.setting.front() +
                                           " does not enter a recombine: the layers were made with it (Blend is baked into "
                                           "HighFreq)"}
                : std::vector<std::string>{};
    EXPECT_EQ(run.ErrorLines(), expected);
  }
}

// The layered file opens as layers in the image library: the main output as R, G, B,
// A and Z, then lowfreq.* and highfreq.* in float, each equal to the separate files.
TEST(Retouch, LayeredFileHoldsEveryOutput) {
  Scratch scratch;
  // Half input makes the formats distinguishable: the main channels must keep half while the
  // layers are float.
  WritePicture(scratch / "in.exr", MakePicture(24, 18, RGBAZ, OIIO::TypeHalf, 4));
  const RunResult run = Varnel(scratch.Path(), {"in.exr", "--high", "2px", "--low", "5px", "--blend", "0.9", "-o", "out.exr",
                                                "--lowfreq", "low.exr", "--highfreq", "high.exr", "--layers", "layers.exr"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Picture layers = ReadPicture(scratch / "layers.exr");
  for (const char* name : {"R", "G", "B", "A", "Z", "lowfreq.R", "lowfreq.G", "lowfreq.B", "lowfreq.A", "highfreq.R", "highfreq.G",
                           "highfreq.B", "highfreq.A"})
    EXPECT_GE(layers.Channel(name), 0) << name;
  // Five main channels and four for each of the two layers: 5 + 4 + 4 = 13, so no further channel
  // may slip in.
  EXPECT_EQ(layers.header.nchannels, 13);
  EXPECT_EQ(layers.header.channelformat(layers.Channel("R")), OIIO::TypeHalf);
  EXPECT_EQ(layers.header.channelformat(layers.Channel("highfreq.R")), OIIO::TypeFloat);
  EXPECT_EQ(layers.header.channelformat(layers.Channel("lowfreq.A")), OIIO::TypeFloat);
  const Picture output = ReadPicture(scratch / "out.exr");
  EXPECT_EQ(BitDifference(Channels(layers, RGBAZ), Channels(output, RGBAZ)), "");
  const Picture high = ReadPicture(scratch / "high.exr");
  // The selection keeps the prefixed names, which is harmless because BitDifference goes by
  // position: the names are listed in the order R, G, B, A to line up with the separate file.
  EXPECT_EQ(BitDifference(Channels(layers, {"highfreq.R", "highfreq.G", "highfreq.B", "highfreq.A"}), Channels(high, RGBA)), "");

  // The library's own tool lists the layers.
  if (std::system("command -v oiiotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
  // Reached only where oiiotool is installed, since the skip above returns from the test; that is
  // why this part comes last. std::system gives back only a status, so the listing goes through a
  // file.
  const std::string listing = (scratch / "listing.txt").string();
  ASSERT_EQ(std::system(("oiiotool --info -v " + (scratch / "layers.exr").string() + " > " + listing).c_str()), 0);
  std::ifstream file(listing);
  // The parentheses around the first iterator keep this from being parsed as the declaration of a
  // function.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The search puts a space before each name, so that "R (half)" cannot be found inside "lowfreq.R
  // (half)".
  for (const char* name : {"R (half)", "G (half)", "B (half)", "A (half)", "Z (half)", "lowfreq.R (float)", "lowfreq.G (float)",
                           "lowfreq.B (float)", "lowfreq.A (float)", "highfreq.R (float)", "highfreq.G (float)",
                           "highfreq.B (float)", "highfreq.A (float)"})
    EXPECT_NE(text.find(std::string(" ") + name), std::string::npos) << name << " is not in\n" << text;
}

// The effect mask at its ends and between them, on each output it can take.
TEST(Retouch, MaskBlendsFromTheInputToTheOutput) {
  Scratch scratch;
  const int width = 37, height = 23;
  Picture picture = MakePicture(width, height, RGBAZ, OIIO::TypeFloat, 6);
  WritePicture(scratch / "in.exr", picture);
  const std::vector<std::string> render{"in.exr", "--high", "2px", "--low", "7px", "--blend", "1.2", "-o", "out.exr",
                                        "--lowfreq", "low.exr", "--highfreq", "high.exr"};
  ASSERT_EQ(Varnel(scratch.Path(), render).code, 0);
  const Picture input = ReadPicture(scratch / "in.exr");
  // The references are read into memory now, because every masked run below writes to these same
  // three file names.
  const Picture output = ReadPicture(scratch / "out.exr");
  const Picture low = ReadPicture(scratch / "low.exr");
  const Picture high = ReadPicture(scratch / "high.exr");
  Picture neutral = high;  // neutral detail: 0.5 in colour, the input's alpha
  // Starting from a copy of high keeps its size, channel names and alpha; only the three colours
  // are overwritten.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) neutral.At(x, y, c) = 0.5f;
  // LowFreq is in mixed case on purpose: the run must accept it and mask that output, so case does
  // not matter in these names.
  const std::vector<std::string> all{"--mask-outputs", "output,LowFreq,highfreq"};

  // 0 gives what was put in, 1 today's outputs, bit for bit; outside 0..1 is clamped.
  struct End {
    // A mask of -3 acts as 0 and 7.5 as 1. Inverting swaps the ends, so a mask of 1 gives the
    // input and a mask of 0 the effect. The effect flag says which of the two is expected.
    float value;
    bool invert;
    bool effect;
  };
  for (const End& end : {End{0.0f, false, false}, End{-3.0f, false, false}, End{1.0f, false, true}, End{7.5f, false, true},
                         End{1.0f, true, false}, End{0.0f, true, true}}) {
    SCOPED_TRACE("mask " + std::to_string(end.value) + (end.invert ? ", inverted" : ""));
    WritePicture(scratch / "mask.exr", Plane(width, height, [&](int, int) { return end.value; }));
    std::vector<std::string> args = With(With(render, {"--mask", "mask.exr"}), all);
    if (end.invert) args.push_back("--invert-mask");
    const RunResult run = Varnel(scratch.Path(), args);
    ASSERT_EQ(run.code, 0) << run.err;
    // At mask 0 the main output is the whole input with its Z. The low layer becomes the input's
    // colour and alpha, and the high layer neutral detail rather than the picture.
    EXPECT_EQ(BitDifference(ReadPicture(scratch / "out.exr"), end.effect ? output : input), "");
    EXPECT_EQ(BitDifference(ReadPicture(scratch / "low.exr"), end.effect ? low : Channels(input, RGBA)), "");
    EXPECT_EQ(BitDifference(ReadPicture(scratch / "high.exr"), end.effect ? high : neutral), "");
  }

  // A ramp across the frame, with a column of NaN (counted as 0, so the input; and
  // inverted, the output): each value is the blend evaluated in double.
  auto ramp = [&](int x, int) { return x == 5 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(x) / (width - 1); };
  // The divisor is 36, so column 0 is exactly 0, column 18 is 0.5 and column 36 is exactly 1;
  // column 5 is the NaN one.
  WritePicture(scratch / "ramp.exr", Plane(width, height, ramp));
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert ? "inverted ramp" : "ramp");
    std::vector<std::string> args = With(With(render, {"--mask", "ramp.exr"}), all);
    if (invert) args.push_back("--invert-mask");
    ASSERT_EQ(Varnel(scratch.Path(), args).code, 0);
    // This array and the two below run in step: index o picks an output, its unmasked result and
    // what it falls back to at mask 0.
    const Picture masked[] = {ReadPicture(scratch / "out.exr"), ReadPicture(scratch / "low.exr"), ReadPicture(scratch / "high.exr")};
    const Picture* results[] = {&output, &low, &high};
    const Picture* references[] = {&input, &input, &neutral};
    for (int o = 0; o < 3; ++o)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // The division is done in float, as when the mask was written, and only then widened, so
          // the reference starts from the value in the file. NaN becomes 0 before the inversion,
          // which is why column 5 counts as 1 when inverted.
          double m = x == 5 ? 0.0 : static_cast<double>(static_cast<float>(x) / (width - 1));
          if (invert) m = 1.0 - m;
          for (int c = 0; c < masked[o].header.nchannels; ++c) {
            // Looked up by name because the input serves as reference both for the five-channel
            // output and for the four-channel low layer.
            const double a = references[o]->At(x, y, references[o]->Channel(masked[o].header.channelnames[c]));
            const double b = results[o]->At(x, y, c);
            // At column 9 the mask is 9/36 = 0.25, so going from 0.2 to 0.6 gives 0.2 + 0.25 * 0.4
            // = 0.3.
            const double expected = a + m * (b - a);
            // The tolerance grows with the value, as float rounding does: 4e-7 near zero and 8e-7
            // at 1.
            ASSERT_NEAR(masked[o].At(x, y, c), expected, 4e-7 * (1.0 + std::abs(expected)))
                << "output " << o << " at (" << x << ", " << y << ") channel " << c << ", mask " << m;
            // At weight 0 closeness is not enough, the input must come back exactly. This covers
            // columns 0 and 5 of the plain ramp and column 36 of the inverted one.
            if (m == 0.0) {
              ASSERT_EQ(masked[o].At(x, y, c), static_cast<float>(a));
            }
          }
        }
  }
}

// A mask of another size is resized to the frame; its channel is chosen; a mask
// sequence must match the frames.
TEST(Retouch, MaskFilesAndSequences) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(32, 20, RGBA, OIIO::TypeFloat, 7));
  // Every mask case below extends this list and writes to out.exr, so the unmasked result is read
  // before the first of them runs.
  const std::vector<std::string> render{"in.exr", "--high", "2px", "--low", "6px", "-o", "out.exr"};
  ASSERT_EQ(Varnel(scratch.Path(), render).code, 0);
  const Picture output = ReadPicture(scratch / "out.exr");
  const Picture input = ReadPicture(scratch / "in.exr");

  // A small constant mask resizes to the same constant; alpha is the default channel
  // of a file that has one.
  Picture small = MakePicture(8, 5, RGBA, OIIO::TypeFloat);
  // Only alpha is set to 1. The colours keep their generated values, so a mask taken from them
  // instead would not be expected to give the full effect.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) small.At(x, y, 3) = 1.0f;
  WritePicture(scratch / "small.exr", small);
  ASSERT_EQ(Varnel(scratch.Path(), With(render, {"--mask", "small.exr"})).code, 0);
  EXPECT_EQ(BitDifference(ReadPicture(scratch / "out.exr"), output), "");
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) small.At(x, y, 0) = 0.0f;  // red 0 everywhere
  WritePicture(scratch / "small.exr", small);
  // Alpha is still 1 here, so getting the input back shows that the red channel was used and not
  // the default.
  ASSERT_EQ(Varnel(scratch.Path(), With(render, {"--mask", "small.exr", "--mask-channel", "R"})).code, 0);
  EXPECT_EQ(BitDifference(ReadPicture(scratch / "out.exr"), input), "");

  // A left-to-right step at 4 pixels resized to 32: 0 on the left, 1 on the right, and
  // in between rising without overshoot.
  WritePicture(scratch / "step.exr", Plane(4, 2, [](int x, int) { return x < 2 ? 0.0f : 1.0f; }));
  ASSERT_EQ(Varnel(scratch.Path(), With(render, {"--mask", "step.exr"})).code, 0);
  const Picture stepped = ReadPicture(scratch / "out.exr");
  // Enlarged from 4 to 32 columns, each mask pixel covers 8, and the step falls between columns 15
  // and 16. The outermost columns lie far enough from it that the mask there must be exactly 0 or
  // 1, hence the exact comparison.
  for (int y = 0; y < 20; ++y)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(stepped.At(0, y, c), input.At(0, y, c));
      EXPECT_EQ(stepped.At(31, y, c), output.At(31, y, c));
    }

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // A single channel named Y and the size of the frame, so that neither alpha nor resizing plays a
  // part in the cases that use it.
  WritePicture(scratch / "grey.exr", Plane(32, 20, [](int, int) { return 1.0f; }));
  // An alpha that the file lacks is a fault of the file and gives 3, while Z is not a channel the
  // option takes and gives 2.
  const Case cases[] = {
      {With(render, {"--mask", "grey.exr", "--mask-channel", "A"}), 3,
       "varnel: error: grey.exr: no alpha channel to take the mask from (--mask-channel R, G, B or luminance takes colour)"},
      {With(render, {"--mask", "grey.exr", "--mask-channel", "Z"}), 2,
       "varnel: error: --mask-channel takes A, R, G, B or luminance, not 'Z'"},
      {With(render, {"--mask", "grey.exr", "--mask-outputs", "output,detail"}), 2,
       "varnel: error: --mask-outputs: no output 'detail' (the outputs are output, lowfreq, highfreq)"},
      {With(render, {"--mask", "missing.exr"}), 3, "varnel: error: missing.exr: no such file"},
  };
  for (const Case& c : cases) {
    const RunResult run = Varnel(scratch.Path(), c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{c.message});
  }

  // Sequences: five frames; a mask sequence of three stops the job before any frame,
  // naming the first frame without a mask; one of six names the frame the input lacks.
  for (int frame = 1; frame <= 5; ++frame)
    WritePicture(scratch / ("plate." + std::to_string(frame) + ".exr"), MakePicture(16, 8, RGBA, OIIO::TypeFloat, frame));
  // The mask is 1 in the left eight columns and 0 in the right eight, so one pixel of a frame can
  // tell which side was applied.
  for (int frame = 1; frame <= 6; ++frame)
    WritePicture(scratch / ("matte." + std::to_string(frame) + ".exr"), Plane(16, 8, [](int x, int) { return x < 8 ? 1.0f : 0.0f; }));
  const std::vector<std::string> sequence{"plate.@.exr", "--high", "2px", "--low", "4px", "-o", "out.@.exr", "--mask", "matte.@.exr"};
  const RunResult extra = Varnel(scratch.Path(), sequence);
  EXPECT_EQ(extra.code, 3);
  EXPECT_EQ(extra.ErrorLines(), std::vector<std::string>{"varnel: error: matte.@.exr: frame 6 of the mask has no frame of the input "
                                                         "(the mask sequence has 6 frames, the input 5)"});
  // With these three gone the mask has frames 1 to 3, so frame 4 is the first without one. The
  // same command is then run again.
  fs::remove(scratch / "matte.6.exr");
  fs::remove(scratch / "matte.5.exr");
  fs::remove(scratch / "matte.4.exr");
  const RunResult short_ = Varnel(scratch.Path(), sequence);
  EXPECT_EQ(short_.code, 3);
  EXPECT_EQ(short_.ErrorLines(), std::vector<std::string>{"varnel: error: matte.@.exr: no mask for frame 4, matte.4.exr "
                                                          "(the mask sequence has 3 frames, the input 5)"});
  // Frame 1 had its mask in both refused runs, so its absence shows that the sequences are checked
  // before any frame is rendered.
  EXPECT_FALSE(fs::exists(scratch / "out.1.exr"));
  // With --frames only those frames need a mask; each frame takes its own.
  const RunResult some = Varnel(scratch.Path(), With(sequence, {"--frames", "1-3"}));
  ASSERT_EQ(some.code, 0) << some.err;
  const Picture frame2 = ReadPicture(scratch / "out.2.exr");
  const Picture plate2 = ReadPicture(scratch / "plate.2.exr");
  // Column 12 is in the right half, where the mask is 0, so output frame 2 must hold the values of
  // plate 2 there, unchanged.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(frame2.At(12, 4, c), plate2.At(12, 4, c));
}

}  // namespace
