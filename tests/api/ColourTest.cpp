// The library's colour management in memory (Tool::SetColour) gives what its file render
// (RenderFiles with the same options, varnel's own job) writes, read back through
// OpenImageIO; and its warnings reach LoadOptions::warning once per call.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/Error.h"
#include "api/Tool.h"

namespace {

namespace fs = std::filesystem;
// Runs each colour setup twice over one small EXR, first through RenderFiles with the options
// given for that call, then in memory with the same options set on the tool, and compares the
// three outputs byte for byte. Separate tests cover the code and text of refused colour options,
// and how often an out-of-range setting warns. The file tests write below VARNEL_TEST_OUTPUT and
// take their colour config from VARNEL_TEST_DATA.
const std::string Config = std::string(VARNEL_TEST_DATA) + "/colour/config.ocio";

// Returns an empty vector if the file does not open, which then fails the caller's size check. It
// uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value.
std::vector<float> ReadBack(const std::string& path, int& channels) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& header = in->spec();
  channels = header.nchannels;
  std::vector<float> values(static_cast<size_t>(header.width) * header.height * header.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, OIIO::TypeFloat, values.data()));
  return values;
}

void WriteInput(const std::string& path, int width, int height) {
  std::vector<float> values(static_cast<size_t>(width) * height * 4);
  // 53 and 97 share no factor, so 97 values pass before one repeats. They run from 0.02 to 0.02 +
  // 96/90, about 1.09, so a few lie above 1.
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.02f + static_cast<float>((i * 53) % 97) / 90.0f;
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, OIIO::ImageSpec(width, height, 4, OIIO::TypeFloat)));
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, values.data()));
  out->close();
}

// The name serves as both output folder and test name suffix, so it must be unique and made of
// characters gtest accepts there.
struct ColourCase {
  const char* name;
  varnel::ColourOptions colour;
};

class ApiColour : public testing::TestWithParam<ColourCase> {};

TEST_P(ApiColour, InMemoryIsTheFileRendersPixels) {
  const ColourCase& row = GetParam();
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / "colour" / row.name;
  fs::create_directories(folder);
  const std::string input = (folder / "in.exr").string();
  WriteInput(input, 21, 9);

  varnel::Tool tool;
  tool.Set("High", "2px");
  tool.Set("Low", "5px");
  varnel::FileOptions options;
  options.colourConfig = row.colour.colourConfig;
  options.inColourSpace = row.colour.inColourSpace;
  options.workingSpace = row.colour.workingSpace;
  options.outColourSpace = row.colour.outColourSpace;
  // The order must match the order in which Render returns its outputs, since files[i] is compared
  // with made[i] below.
  const char* const ids[] = {"Output", "LowFreq", "HighFreq"};
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* id : ids) files.push_back({id, (folder / (std::string(id) + ".exr")).string()});
  tool.RenderFiles(input, files, options);

  const varnel::ImageBuffer image = varnel::ReadImage(input);
  // Set only after RenderFiles, so that the file render takes its colour management from its
  // options alone.
  tool.SetColour(row.colour);
  const std::vector<varnel::ImageBuffer> made = tool.Render(image.View());
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    int channels = 0;
    const std::vector<float> written = ReadBack(files[i].second, channels);
    // Must stop the test on a mismatch, or memcmp could read past the shorter buffer.
    ASSERT_EQ(written.size(), made[i].pixels.size());
    EXPECT_EQ(std::memcmp(written.data(), made[i].pixels.data(), written.size() * sizeof(float)), 0);
  }
  // Reset drops the colour management with the controls: a plain render differs.
  tool.Reset();
  // The same sizes again, so that colour management is the only thing left to make the Output
  // differ from made[0].
  tool.Set("High", "2px");
  tool.Set("Low", "5px");
  EXPECT_NE(tool.Render(image.View())[0].pixels, made[0].pixels);
}

// Fields not named in a row keep their defaults, so the cases cover a working space alone, an
// output space alone, and input and working spaces together.
INSTANTIATE_TEST_SUITE_P(Spaces, ApiColour,
                         testing::Values(ColourCase{"Working", {.colourConfig = Config, .workingSpace = "log"}},
                                         ColourCase{"Output", {.colourConfig = Config, .outColourSpace = "sRGB"}},
                                         ColourCase{"InputAndWorking",
                                                    {.colourConfig = Config, .inColourSpace = "sRGB", .workingSpace = "linear"}}),
                         [](const testing::TestParamInfo<ColourCase>& row) { return std::string(row.param.name); });

TEST(ApiColourErrors, AreTheCommandLines) {
  varnel::Tool tool;
  const struct {
    varnel::ColourOptions colour;
    varnel::Error::Code code;
    std::string message;
  } cases[] = {
      {{.colourConfig = Config, .workingSpace = "ACEScct"}, varnel::Error::Usage, "--working-space ACEScct: no such colour space in "},
      {{.colourConfig = "/nonexistent.ocio"}, varnel::Error::Input, "/nonexistent.ocio: no such colour config file"},
  };
  // One tool takes both rows, so the second refusal also shows that it still checks options after
  // the first. Messages are matched in part, as the first goes on after "in ".
  for (const auto& row : cases) {
    try {
      tool.SetColour(row.colour);
      ADD_FAILURE() << "not refused: " << row.message;
    } catch (const varnel::Error& error) {
      EXPECT_EQ(error.GetCode(), row.code);
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
  }
}

TEST(ApiWarnings, GoToTheCallbackOncePerCall) {
  std::vector<std::string> warnings;
  varnel::LoadOptions load;
  // The callback holds a reference to warnings, which is declared before the tool and so outlives
  // it.
  load.warning = [&](const std::string& text) { warnings.push_back(text); };
  varnel::Tool tool(load);
  // A bare number counts in image widths: 4 times the 48-pixel width gives the 192 pixels in the
  // expected text.
  tool.Set("High", 4.0);
  std::vector<float> pixels(static_cast<size_t>(48) * 4 * 3, 0.5f);
  const varnel::ImageView in{pixels.data(), varnel::PixelLayout::Interleaved(48, 4, 3)};
  tool.Render(in);
  tool.Render(in);
  const std::string expected =
      "--high 4 is outside its range 0 to 0.01: 4 image widths, a blur of sigma 192 pixels on this 48-pixel-wide input "
      "(--high 4px is 4 pixels); passed on as given";
  // Two renders give two entries: the warning is neither repeated within a call nor silenced after
  // the first.
  EXPECT_EQ(warnings, std::vector<std::string>({expected, expected}));
  warnings.clear();
  // Inside the range 0 to 0.01, so the same tool must now stay quiet.
  tool.Set("High", 0.005);
  tool.Render(in);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
