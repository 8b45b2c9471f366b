// --radius N|Npx, shorthand for --high N --low N --blend 0.5, through the built varnel:
// what it sets is read back from the outputs' settings record and pixels by OpenImageIO.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

constexpr int Width = 64, Height = 40;

std::string RecordOf(const fs::path& path) {
  const std::string record = ReadPicture(path).header.get_string_attribute("varnel:Settings");
  // The input's token ends it; the settings are what is compared.
  return record.substr(0, record.find(" input="));
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (size_t start = 0; start < text.size();) {
    const size_t space = std::min(text.find(' ', start), text.size());
    if (space > start) words.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each line with --radius sets what its spelled-out twin sets: the same settings record
// and the same pixels.
TEST(Radius, SetsHighLowAndBlendUnlessGivenThemselves) {
  struct Case {
    const char* radius;
    const char* spelled;
  };
  const Case cases[] = {
      {"--radius 4px", "--high 4px --low 4px --blend 0.5"},
      {"--radius 0.01", "--high 0.01 --low 0.01 --blend 0.5"},
      {"--radius=3px", "--high 3px --low 3px --blend 0.5"},
      {"--high 2px --radius 6px", "--high 2px --low 6px --blend 0.5"},
      {"--radius 6px --low 12px", "--high 6px --low 12px --blend 0.5"},
      {"--radius 5px --blend 0.8", "--high 5px --low 5px --blend 0.8"},
      {"--blend 1.5 --radius 5px --high 1px", "--high 1px --low 5px --blend 1.5"},
      {"--radius 2px --radius 7px", "--high 7px --low 7px --blend 0.5"},
  };
  Scratch scratch;
  WritePicture(scratch / "input.exr", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const RunResult radius = Varnel(scratch.Path(), Join(Join({"input.exr"}, Words(c.radius)), {"-o", "radius.exr"}));
    ASSERT_EQ(radius.code, 0) << radius.err;
    EXPECT_EQ(radius.err, "");
    const RunResult spelled = Varnel(scratch.Path(), Join(Join({"input.exr"}, Words(c.spelled)), {"-o", "spelled.exr"}));
    ASSERT_EQ(spelled.code, 0) << spelled.err;
    EXPECT_EQ(RecordOf(scratch / "radius.exr"), RecordOf(scratch / "spelled.exr"));
    const Difference difference = Compare(ReadPicture(scratch / "radius.exr"), ReadPicture(scratch / "spelled.exr"));
    EXPECT_EQ(difference.largest, 0.0) << difference.Text();
  }
  // High = Low with Blend 0.5 gives the input back, to float precision.
  ASSERT_EQ(Varnel(scratch.Path(), {"input.exr", "--radius", "4px", "-o", "back.exr"}).code, 0);
  const Difference back = Compare(ReadPicture(scratch / "input.exr"), ReadPicture(scratch / "back.exr"));
  EXPECT_LT(back.largest, 1e-5) << back.Text();
}

// A value --high does not take is refused under --radius's name, and one outside the
// sizes' range is warned of and passed on, as --high's is.
TEST(Radius, ValuesAreCheckedAsHighChecksThem) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"--radius", "nan"}, 2, "varnel: error: --radius takes a number, or a number of pixels such as 12px, not 'nan'\n"},
      {{"--radius", "wide"}, 2, "varnel: error: --radius takes a number, or a number of pixels such as 12px, not 'wide'\n"},
      {{"--radius", "inf"}, 2, "varnel: error: --radius takes a number, or a number of pixels such as 12px, not 'inf'\n"},
      {{"--radius", "4em"}, 2, "varnel: error: --radius takes a number, or a number of pixels such as 12px, not '4em'\n"},
      {{"--radius", "-1"}, 0,
       "varnel: warning: --high -1 is outside its range 0 to 0.01; passed on as given\n"
       "varnel: warning: --low -1 is outside its range 0 to 0.1; passed on as given\n"},
  };
  Scratch scratch;
  WritePicture(scratch / "input.exr", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(scratch / "out.exr");
    const RunResult run = Varnel(scratch.Path(), Join(Join({"input.exr"}, c.args), {"-o", "out.exr"}));
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::exists(scratch / "out.exr"), c.code == 0);
  }
}

// The record holds the three --radius set, so --skip-existing takes the spelled-out
// line for the same render, and a changed radius for another.
TEST(Radius, SkipExistingTakesItForTheThreeItSets) {
  Scratch scratch;
  WritePicture(scratch / "input.exr", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 5));
  struct Step {
    std::vector<std::string> controls;
    bool skipped;
  };
  const Step steps[] = {
      {{"--radius", "4px"}, false},
      {{"--high", "4px", "--low", "4px", "--blend", "0.5"}, true},
      {{"--radius", "4px"}, true},
      {{"--radius", "5px"}, false},
      {{"--radius", "5px", "--blend", "0.6"}, false},
      {{"--high", "5px", "--low", "5px", "--blend", "0.6"}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.controls));
    const RunResult run =
        Varnel(scratch.Path(), Join(Join({"input.exr"}, step.controls), {"-o", "o.exr", "--skip-existing", "-v"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped: the outputs are up to date") != std::string::npos, step.skipped) << run.err;
  }
}

// A sheet's Output tile at (row, column 3) against the Input tile of the same row.
double OutputAgainstInput(const Picture& sheet, int row, int tileWidth, int tileHeight) {
  const int gap = 8, label = 26;
  const int top = label + row * (label + tileHeight + gap) + label;
  double largest = 0;
  for (int y = 0; y < tileHeight; ++y)
    for (int x = 0; x < tileWidth; ++x)
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, static_cast<double>(std::abs(sheet.At(gap + 3 * (tileWidth + gap) + x, top + y, c) -
                                                                 sheet.At(gap + x, top + y, c))));
  return largest;
}

// --wedge radius=...: a row per size, each moving High and Low together, with Blend 0.5
// (the Output is the input again) unless --blend is given.
TEST(Radius, WedgeRowsMoveHighAndLowTogether) {
  Scratch scratch;
  WritePicture(scratch / "input.png", MakePicture(Width, Height, {"R", "G", "B"}, OIIO::TypeUInt8, 5));
  struct Case {
    std::vector<std::string> options;
    bool outputIsInput;
  };
  const Case cases[] = {
      {{"--wedge", "radius=2px,6px,16px"}, true},
      {{"--high", "1px", "--wedge", "Radius=2px,6px,16px"}, true},
      {{"--blend", "2", "--wedge", "radius=2px,6px,16px"}, false},
      {{"--radius", "1px", "--wedge", "radius=2px,6px,16px"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    const RunResult run = Varnel(scratch.Path(), Join({"input.png", "--preview", "sheet.png"}, c.options));
    ASSERT_EQ(run.code, 0) << run.err;
    const Picture sheet = ReadPicture(scratch / "sheet.png");
    ASSERT_EQ(sheet.header.height, 26 + 3 * (26 + Height + 8));
    for (int row = 0; row < 3; ++row) {
      const double largest = OutputAgainstInput(sheet, row, Width, Height);
      if (c.outputIsInput)
        EXPECT_LE(largest, 1.0 / 255) << "row " << row;
      else
        EXPECT_GT(largest, 20.0 / 255) << "row " << row;
    }
  }
  const RunResult refused = Varnel(scratch.Path(), {"input.png", "--preview", "sheet.png", "--wedge", "radius=2px,nan"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "varnel: error: --radius takes a number, or a number of pixels such as 12px, not 'nan'\n");
}

// recombine treats --radius as it treats --high: the layers were made with it, so it is
// warned of by its own name and changes nothing.
TEST(Radius, RecombineWarnsThatItDoesNotEnter) {
  Scratch scratch;
  WritePicture(scratch / "input.exr", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 5));
  ASSERT_EQ(Varnel(scratch.Path(), {"input.exr", "--high", "2px", "--low", "8px", "-o", "o.exr", "--lowfreq", "low.exr",
                                    "--highfreq", "high.exr"})
                .code,
            0);
  const RunResult run = Varnel(scratch.Path(), {"recombine", "--lowfreq", "low.exr", "--highfreq", "high.exr", "--radius", "4px",
                                                "-o", "back.exr"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "varnel: warning: --radius does not enter a recombine: the layers were made with it (Blend is baked into HighFreq)\n");
  const Difference difference = Compare(ReadPicture(scratch / "o.exr"), ReadPicture(scratch / "back.exr"));
  EXPECT_EQ(difference.largest, 0.0) << difference.Text();
}

}  // namespace
