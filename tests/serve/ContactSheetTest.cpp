// --preview and --wedge, through the built varnel; the sheet read back by OpenImageIO.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>


namespace fs = std::filesystem;

namespace {

// Three 8-bit channels make a row of 480 bytes, which WriteInput relies on when it divides by 480.
constexpr int Width = 160, Height = 100;

// Starts from an empty folder, so that a sheet left by an earlier run cannot satisfy or spoil a
// check. Tests need different names, or one would delete the other's files.
fs::path Folder(const std::string& name) {
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / ("sheet-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Runs varnel in `folder`; its exit code.
int Varnel(const fs::path& folder, const std::string& args) {
  // The cd lets args use bare file names. args is not quoted, so the shell splits it at spaces.
  // Each run overwrites varnel.out and varnel.err, so read them before the next call.
  const std::string command = "cd '" + folder.string() + "' && '" VARNEL_PROGRAM "' --plugins '" VARNEL_PLUGINS "' " +
                              args + " >varnel.out 2>varnel.err";
  const int status = std::system(command.c_str());
  // -1 stands for a shell that did not exit normally, a value no exit code can take.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The file format follows the path's extension. Going one pixel right adds 3 * 37 = 111 modulo
// 256, which gives the strong fine detail the difference thresholds below need. Byte 480, the
// start of row 1, is (17760 + 11) % 256 = 107.
void WriteInput(const fs::path& path) {
  std::vector<uint8_t> pixels(static_cast<size_t>(Width) * Height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37 + (i / 480) * 11) % 256);
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), OIIO::ImageSpec(Width, Height, 3, OIIO::TypeDesc::UINT8)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close());
}

// A picture as packed RGB bytes. Width 0 marks one that could not be read; At checks no bounds, so
// test the width before using it.
struct Sheet {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

Sheet ReadSheet(const fs::path& path) {
  Sheet sheet;
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) return sheet;
  sheet.width = in->spec().width;
  sheet.height = in->spec().height;
  sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height * 3);
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, sheet.pixels.data())) sheet.width = 0;
  return sheet;
}

// The largest difference between two tiles of the sheet, of the tile's size.
int TileDifference(const Sheet& sheet, int ax, int ay, int bx, int by, int width, int height) {
  // One maximum over all three channels: 0 means identical tiles, and a single differing pixel is
  // enough to exceed a limit.
  int largest = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(sheet.At(ax + x, ay + y)[c] - sheet.At(bx + x, by + y)[c]));
  return largest;
}

TEST(ContactSheet, AWedgeRowPerValueWithTheLayersSideBySide) {
  const fs::path folder = Folder("wedge");
  WriteInput(folder / "input.png");
  ASSERT_EQ(Varnel(folder, "input.png --high 3px --low 3px --preview sheet.png --wedge Blend=0.5,2"), 0) << Read(folder / "varnel.err");
  const Sheet sheet = ReadSheet(folder / "sheet.png");
  ASSERT_GT(sheet.width, 0);
  // The layout: a title row, then per row a label and the tiles, 8 pixels apart.
  const int gap = 8, label = 26;
  // Four tiles per row make 8 + 4 * 168 = 680 wide; two rows make 26 + 2 * 134 = 294 high.
  EXPECT_EQ(sheet.width, gap + 4 * (Width + gap));
  EXPECT_EQ(sheet.height, label + 2 * (label + Height + gap));
  // row0 is 26 + 26 = 52 and row1 is 52 + 100 + 8 + 26 = 186; the second row then ends at 186 +
  // 100 + 8 = 294, the full height. Columns start at 8, 176, 344 and 512.
  const int row0 = label + label, row1 = row0 + Height + gap + label;
  auto column = [&](int c) { return gap + c * (Width + gap); };
  // Input is shown as stored: codes of an 8-bit file come back unchanged.
  EXPECT_LE(TileDifference(sheet, column(0), row0, column(0), row1, Width, Height), 0);
  // Blend 0.5 with High = Low gives the input back; blend 2 does not.
  EXPECT_LE(TileDifference(sheet, column(3), row0, column(0), row0, Width, Height), 1);
  EXPECT_GT(TileDifference(sheet, column(3), row1, column(0), row1, Width, Height), 20);
  // HighFreq at blend 0.5, spread by the gain of 4 about mid-grey, is not flat.
  EXPECT_GT(TileDifference(sheet, column(2), row0, column(1), row0, Width, Height), 20);
  EXPECT_EQ(Read(folder / "varnel.out"), "");
  // Nothing but the sheet is written.
  std::vector<std::string> files;
  // Directory order is unspecified, hence the sort. The two varnel files come from the redirection
  // in Varnel.
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"input.png", "sheet.png", "varnel.err", "varnel.out"}));
}

TEST(ContactSheet, TheOutputsWrittenBesideASheetAreThoseWithoutIt) {
  // An EXR input: outputs of a PNG input carry the time they were written.
  const fs::path folder = Folder("beside");
  WriteInput(folder / "input.exr");
  ASSERT_EQ(Varnel(folder, "input.exr --high 2px -o plain.exr"), 0) << Read(folder / "varnel.err");
  ASSERT_EQ(Varnel(folder, "input.exr --high 2px --preview sheet.png --wedge blend=0,3 -o with.exr"), 0) << Read(folder / "varnel.err");
  // Compares the files byte for byte, so metadata counts as well as pixels.
  EXPECT_EQ(Read(folder / "plain.exr"), Read(folder / "with.exr"));
  EXPECT_TRUE(fs::exists(folder / "sheet.png"));
}

TEST(ContactSheet, RefusesWhatItCannotDo) {
  const fs::path folder = Folder("refusals");
  WriteInput(folder / "input.png");
  // A null error means that only the exit code is checked, not the message.
  struct Case {
    const char* args;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {"input.png --wedge blend=1,2 -o out.png", 2, "varnel: error: --wedge needs --preview FILE.png, the sheet its rows go to\n"},
      {"input.png --preview sheet.png --wedge size=1,2", 2, "varnel: error: --wedge: the tool has no control size (varnel --describe lists them)\n"},
      {"input.png --preview sheet.png --wedge blend", 2, "varnel: error: --wedge takes NAME=V1,V2,..., not 'blend'\n"},
      {"input.png --preview sheet.png --wedge blend=1,,2", 2, "varnel: error: --wedge: an empty value in 'blend=1,,2'\n"},
      {"input.png --preview sheet.png --wedge colorspace=rgb,lab", 2, "varnel: error: --colorspace takes RGB, HSV, or a number, not 'lab'\n"},
      {"input.png --preview missing/sheet.png", 4, "varnel: error: missing/sheet.png: the folder missing does not exist\n"},
      {"absent.png --preview sheet.png", 3, nullptr},
  };
  // The cases share one folder, so a sheet written by one would also fail those after it.
  for (const Case& c : cases) {
    EXPECT_EQ(Varnel(folder, c.args), c.code) << c.args;
    if (c.error) {
      EXPECT_EQ(Read(folder / "varnel.err"), c.error) << c.args;
    }
    EXPECT_FALSE(fs::exists(folder / "sheet.png")) << c.args;
  }
}

}  // namespace
