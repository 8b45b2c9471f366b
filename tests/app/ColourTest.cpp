// Colour management: the input converted to the working space before the tool runs, the
// colour outputs back to their files' space, the detail left in the working space; the
// config's errors. The config is tests/app/colour/config.ocio (linear, sRGB, log).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Harness.h"

namespace {

const std::vector<std::string> RGBA{"R", "G", "B", "A"};

std::string Config() { return std::string(VARNEL_TEST_DATA) + "/colour/config.ocio"; }

// The config's curves, written out here in double from their definitions.
double SRGBToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToLog(double x) {
  // log2(x) / 17.52 + 9.72 / 17.52 above the break, and the straight line that meets it
  // with the same slope below.
  const double slope = 1.0 / 17.52, offset = 9.72 / 17.52, brk = 0.0078125;
  if (x > brk) return slope * std::log2(x) + offset;
  const double atBreak = slope * std::log2(brk) + offset;
  const double gradient = slope / (brk * std::log(2.0));
  return atBreak + gradient * (x - brk);
}
double LogToLinear(double y) {
  const double slope = 1.0 / 17.52, offset = 9.72 / 17.52, brk = 0.0078125;
  const double atBreak = slope * std::log2(brk) + offset;
  if (y > atBreak) return std::exp2((y - offset) / slope);
  return brk + (y - atBreak) * (brk * std::log(2.0)) / slope;
}

// The exact sampled Gaussian of a row, edges clamped, kernel cut at ceil(4 sigma).
double BlurredAt(const std::vector<double>& row, int x, double sigma) {
  const int reach = static_cast<int>(std::ceil(4.0 * sigma));
  double sum = 0.0, weights = 0.0;
  for (int k = -reach; k <= reach; ++k) {
    const int at = std::clamp(x + k, 0, static_cast<int>(row.size()) - 1);
    const double weight = std::exp(-0.5 * k * k / (sigma * sigma));
    sum += weight * row[at];
    weights += weight;
  }
  return sum / weights;
}

// With the tool at identity (High = Low, Blend 0.5), input -> working -> the input's
// space gives the input back, within what float conversions lose.
TEST(Colour, IdentityRoundTripThroughEachWorkingSpace) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(37, 23, RGBA, OIIO::TypeFloat));
  const Picture input = ReadPicture(scratch / "in.exr");
  for (const char* space : {"linear", "sRGB", "log"}) {
    SCOPED_TRACE(space);
    const RunResult run = Varnel(scratch.Path(), {"in.exr", "-o", "out.exr", "--colorconfig", Config(), "--in-colorspace",
                                                  "sRGB", "--working-space", space, "--high", "2px", "--low", "2px",
                                                  "--blend", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture output = ReadPicture(scratch / "out.exr");
    const Difference difference = Compare(output, input);
    std::printf("round trip sRGB -> %s -> sRGB: largest error %.3g\n", space, difference.largest);
    EXPECT_LE(difference.largest, 2e-5) << difference.Text();
    EXPECT_EQ(output.header.get_string_attribute("varnel:ColorSpace"), "sRGB");
  }
}

// A dark edge: a step from 0.002 to 1 in linear light. Smoothed in linear, the blur
// lifts the dark side into a halo; smoothed in log it stays far darker. Each LowFreq is
// held against the exact Gaussian computed here in its own space.
TEST(Colour, LogSmoothingKeepsTheDarkSideOfAnEdge) {
  Scratch scratch;
  constexpr int Width = 64, Height = 4, Edge = 32;
  constexpr double Dark = 0.002, Bright = 1.0, Sigma = 3.0;
  Picture picture = MakePicture(Width, Height, RGBA, OIIO::TypeFloat);
  std::vector<double> row(Width);
  for (int x = 0; x < Width; ++x) row[x] = x < Edge ? Dark : Bright;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      for (int c = 0; c < 3; ++c) picture.At(x, y, c) = static_cast<float>(row[x]);
      picture.At(x, y, 3) = 1.0f;
    }
  picture.header.attribute("oiio:ColorSpace", "linear");
  WritePicture(scratch / "edge.exr", picture);

  auto lowFreq = [&](const std::string& space) {
    const RunResult run = Varnel(scratch.Path(), {"edge.exr", "-o", "out.exr", "--lowfreq", "low-" + space + ".exr",
                                                  "--colorconfig", Config(), "--working-space", space, "--low", "3px"});
    EXPECT_EQ(run.code, 0) << run.err;
    return ReadPicture(scratch / ("low-" + space + ".exr"));
  };
  const Picture linear = lowFreq("linear");
  const Picture log = lowFreq("log");
  std::vector<double> logRow(Width);
  for (int x = 0; x < Width; ++x) logRow[x] = LinearToLog(row[x]);
  for (int x = Edge - 8; x < Edge; ++x) {
    SCOPED_TRACE("x = " + std::to_string(x));
    const double expectLinear = BlurredAt(row, x, Sigma);
    const double expectLog = LogToLinear(BlurredAt(logRow, x, Sigma));
    EXPECT_NEAR(linear.At(x, 1, 0), expectLinear, 1e-3 * expectLinear + 1e-6);
    EXPECT_NEAR(log.At(x, 1, 0), expectLog, 2e-3 * expectLog + 1e-6);
  }
  // Two pixels into the dark side: linear smoothing lifts it tenfold and more.
  EXPECT_GT(linear.At(Edge - 2, 1, 0), 10.0 * log.At(Edge - 2, 1, 0));
}

// The input's space is its file's tag unless --in-colorspace says otherwise; an output
// goes to --out-colorspace, else back to the input's space, and says so in its tag. The
// detail names the working space it was made in. (The image library reads every EXR
// as "Linear", so the tagged input is a PNG.)
TEST(Colour, TheFilesTagAndTheOutputSpace) {
  Scratch scratch;
  Picture picture = MakePicture(19, 17, {"R", "G", "B"}, OIIO::TypeUInt16);
  picture.header.attribute("oiio:ColorSpace", "sRGB");
  WritePicture(scratch / "tagged.png", picture);
  Picture values = ReadPicture(scratch / "tagged.png");
  ASSERT_EQ(values.header.get_string_attribute("oiio:ColorSpace"), "sRGB");
  values.header.set_format(OIIO::TypeFloat);
  values.header.erase_attribute("oiio:ColorSpace");
  WritePicture(scratch / "plain.exr", values);
  const std::vector<std::string> settings{"--colorconfig", Config(), "--working-space", "log", "--high", "2px", "--low",
                                          "5px", "--blend", "0.7", "-d", "float"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), settings.begin(), settings.end());  // what follows overrides them
    const RunResult result = Varnel(scratch.Path(), args);
    EXPECT_EQ(result.code, 0) << result.err;
  };
  run({"tagged.png", "-o", "a.exr", "--highfreq", "a-high.exr"});
  run({"plain.exr", "--in-colorspace", "srgb", "-o", "b.exr"});
  run({"plain.exr", "-o", "c.exr"});  // read as linear
  EXPECT_EQ(Compare(ReadPicture(scratch / "a.exr"), ReadPicture(scratch / "b.exr")).largest, 0.0);
  EXPECT_GT(Compare(ReadPicture(scratch / "a.exr"), ReadPicture(scratch / "c.exr")).largest, 1e-3);
  EXPECT_EQ(ReadPicture(scratch / "a.exr").header.get_string_attribute("varnel:ColorSpace"), "sRGB");
  EXPECT_EQ(ReadPicture(scratch / "a-high.exr").header.get_string_attribute("varnel:WorkingSpace"), "log");

  // At identity, an output in log is the input's values through sRGB's curve and the log one.
  run({"tagged.png", "-o", "in-log.exr", "--out-colorspace", "log", "--high", "2px", "--low", "2px", "--blend", "0.5"});
  const Picture inLog = ReadPicture(scratch / "in-log.exr");
  EXPECT_EQ(inLog.header.get_string_attribute("varnel:ColorSpace"), "log");
  double largest = 0.0;
  for (int y = 0; y < values.header.height; ++y)
    for (int x = 0; x < values.header.width; ++x)
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(inLog.At(x, y, c) - LinearToLog(SRGBToLinear(values.At(x, y, c)))));
  EXPECT_LE(largest, 1e-4);
  // Read again, varnel's own file says it holds log.
  run({"in-log.exr", "-o", "again.png", "--out-colorspace", "sRGB", "--high", "2px", "--low", "2px", "--blend", "0.5",
       "-d", "uint16"});
  EXPECT_LE(Compare(ReadPicture(scratch / "again.png"), values).largest, 1.0 / 65535 + 1e-9);
}

TEST(Colour, ConfigErrors) {
  Scratch scratch;
  Picture picture = MakePicture(8, 8, RGBA, OIIO::TypeUInt8);
  picture.header.attribute("oiio:ColorSpace", "ACEScg");
  WritePicture(scratch / "aces.png", picture);
  picture.header.erase_attribute("oiio:ColorSpace");
  WritePicture(scratch / "in.exr", picture);
  {
    std::FILE* broken = std::fopen((scratch / "broken.ocio").c_str(), "w");
    std::fputs("ocio_profile_version: 2\ncolorspaces: [\n", broken);
    std::fclose(broken);
  }
  struct Case {
    std::vector<std::string> args;
    Environment environment;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"in.exr", "--colorconfig", Config(), "--working-space", "ACEScct"}, {}, 2,
       "--working-space ACEScct: no such colour space in " + Config() + " (its spaces: linear, sRGB, log, raw)"},
      {{"in.exr", "--colorconfig", Config(), "--out-colorspace", "nope"}, {}, 2, "--out-colorspace nope: no such colour space"},
      {{"in.exr", "--colorconfig", "missing.ocio", "--working-space", "log"}, {}, 3, "missing.ocio: no such colour config file"},
      {{"in.exr", "--working-space", "log"}, {{"OCIO", (scratch / "gone.ocio").string()}}, 3, "(named by $OCIO)"},
      {{"in.exr", "--colorconfig", "broken.ocio", "--working-space", "log"}, {}, 3, "broken.ocio: cannot load the colour config"},
      {{"aces.png", "--colorconfig", Config(), "--working-space", "log"}, {}, 3,
       "its colour-space tag \"ACEScg\" names no space of " + Config()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.exr"});
    SCOPED_TRACE(args[1] + " " + args[2]);
    const RunResult run = Varnel(scratch.Path(), args, c.environment);
    EXPECT_EQ(run.code, c.code) << run.err;
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch / "out.exr"));
  }
}

// --describe names the config and its spaces.
TEST(Colour, DescribeListsTheConfig) {
  Scratch scratch;
  const RunResult run = Varnel(scratch.Path(), {"--describe", "--colorconfig", Config()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("config: " + Config()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("spaces: linear, sRGB, log, raw"), std::string::npos) << run.out;
}

}  // namespace
