// Every option that changes pixels, on every face: the command line, varnel serve's
// Save, the library's RenderFiles, Python's separate() and write(), and a recombine of
// the layers the command line wrote. Each face either gives the command line's pixels,
// read back through OpenImageIO, or refuses the option with an error; none drops it.
// And --skip-existing renders again once any of these options changed.
//
// The library and serve run in a process of their own each (this program again), so
// that each loads the plug-in on its own, as a program of its own would.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/Error.h"
#include "api/Tool.h"
#include "app/Harness.h"
#include "frame/CommandLine.h"
#include "frame/ToolOptions.h"
#include "frame/ToolSource.h"
#include "host/Image.h"
#include "serve/ServeSession.h"
#include "support/Console.h"
#include "support/Failure.h"

namespace {

constexpr int Width = 48, Height = 32;
const char* const Class = "Tavrin.Quorlin";
const std::string ColourConfigFile = std::string(VARNEL_TEST_DATA) + "/colour/config.ocio";

enum class Face { Serve, Library, Python, Recombine };
const char* Name(Face face) {
  switch (face) {
    case Face::Serve: return "serve Save";
    case Face::Library: return "the library's RenderFiles";
    case Face::Python: return "Python separate + write";
    case Face::Recombine: return "recombine of the layers";
  }
  return "";
}

// What a face does with a row's option.
struct Expect {
  enum Kind { Same, Close, Refused, NotCompared } kind = Same;
  double tolerance = 0.0;  // Close: the largest difference allowed
  std::string why;         // Close and NotCompared: why not the same bits
};
const Expect Same{};
const Expect Refused{Expect::Refused, 0.0, ""};

struct Row {
  const char* name;
  std::vector<std::pair<std::string, std::string>> controls;  // (ID, value as the command line takes it)
  std::vector<std::string> options;                          // the command line's further options
  varnel::FileOptions library;                               // the same for RenderFiles
  std::string python;                                        // separate()'s keywords beyond the controls
  std::string workingSpace;                                  // what serve's panel sends
  std::map<Face, Expect> faces;                              // those not named give the same bits
  std::string layered = {};                                  // a layered file to compare too
};

std::vector<std::string> ControlWords(const Row& row) {
  std::vector<std::string> words;
  for (const auto& [id, value] : row.controls) {
    std::string option = "--" + id;
    for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.insert(words.end(), {option, value});
  }
  return words;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> OutputWords(const fs::path& folder) {
  return {"-o", (folder / "Output.exr").string(), "--lowfreq", (folder / "LowFreq.exr").string(), "--highfreq",
          (folder / "HighFreq.exr").string()};
}

// The library and serve run in a process of their own: this program again, told which
// face to run for which row (see main).
RunResult InProcessFace(const char* face, const Row& row, const fs::path& input, const fs::path& mask, const fs::path& folder) {
  return Program(folder, "/proc/self/exe", {"--face", face, row.name, input.string(), mask.string(), folder.string()});
}

void ServeSave(const Row& row, const fs::path& input, const fs::path& folder) {
  Console console;
  console.SetLevel(Console::Level::Quiet);
  ToolSource source;
  source.Load({VARNEL_PLUGINS}, console);
  Operator& tool = source.Create(Class);
  const ToolOptions options = OptionsOf(tool, Class, OwnOptionNames());
  // The options on serve's command line; the controls come from the page, as an artist
  // sets them.
  const CommandLine line = Parse(Join(Join({input.string()}, row.options), OutputWords(folder)), options);
  ServeSession session(tool, source.ClassID(), options, line, console, Image::MemoryLimit());
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& [id, value] : row.controls) settings[id] = value;
  session.Save(session.Settings(settings), {"Output", "LowFreq", "HighFreq"}, row.workingSpace);
}

void LibraryRender(const Row& row, const fs::path& input, const fs::path& folder) {
  varnel::LoadOptions load;
  load.pluginFolders = {VARNEL_PLUGINS};
  load.quiet = true;
  varnel::Tool tool(load);
  for (const auto& [id, value] : row.controls) tool.Set(id, value);
  // The library has no --radius; its caller's nearest, Set("radius", ...), is refused.
  for (size_t i = 0; i + 1 < row.options.size(); ++i)
    if (row.options[i] == "--radius") tool.Set("radius", row.options[i + 1]);
  varnel::FileOptions options = row.library;
  if (!options.layers.empty()) options.layers = (folder / options.layers).string();
  if (!options.psd.empty()) options.psd = (folder / options.psd).string();
  tool.RenderFiles(input.string(),
                   {{"Output", (folder / "Output.exr").string()},
                    {"LowFreq", (folder / "LowFreq.exr").string()},
                    {"HighFreq", (folder / "HighFreq.exr").string()}},
                   options);
}

RunResult PythonRender(const Row& row, const fs::path& input, const fs::path& folder) {
  std::string keywords;
  for (const auto& [id, value] : row.controls) {
    std::string name = id;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keywords += name + "='" + value + "', ";
  }
  keywords += row.python;
  const std::string script =
      "import sys, varnel\n"
      "source, folder = sys.argv[1], sys.argv[2]\n"
      "def read(path): return varnel.read(path)\n"
      "try:\n"
      "    layers = varnel.separate(varnel.read(source), " + keywords + ")\n"
      "except (TypeError, varnel.Error) as error:\n"
      "    print('refused:', error, file=sys.stderr)\n"
      "    sys.exit(getattr(error, 'code', 2))\n"
      "for name, image in zip(('Output', 'LowFreq', 'HighFreq'), layers):\n"
      "    varnel.write(folder + '/' + name + '.exr', image, like=source)\n";
  std::ofstream(folder / "separate.py") << script;
  Environment environment = {{"PYTHONPATH", std::string(VARNEL_PYTHON_MODULE)},
                             {"VARNEL_PLUGIN_PATH", std::string(VARNEL_PLUGINS)}};
  if (const std::string preload = VARNEL_PYTHON_PRELOAD; !preload.empty()) {
    // A sanitized module in an interpreter that is not: the runtimes go first, and the
    // interpreter's own memory left at exit is no leak of ours.
    environment["LD_PRELOAD"] = preload;
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
  }
  return Program(folder, VARNEL_PYTHON, {(folder / "separate.py").string(), input.string(), folder.string()}, environment);
}

// The recombine takes what the render's own command line gave of the options it takes:
// the colour config, the mask with its choices, -d and --compression.
std::vector<std::string> RecombineOptions(const Row& row) {
  std::vector<std::string> taken;
  for (size_t i = 0; i < row.options.size(); ++i) {
    const std::string& option = row.options[i];
    if (option == "--invert-mask") {
      taken.push_back(option);
    } else if (option == "--colorconfig" || option == "--mask" || option == "--mask-channel" || option == "--mask-outputs" ||
               option == "-d" || option == "--compression") {
      taken.insert(taken.end(), {option, row.options[i + 1]});
      ++i;
    } else {
      ++i;  // --working-space, --out-colorspace, --layers: the layers' record says them
    }
  }
  return taken;
}

RunResult RecombineLayers(const Row& row, const fs::path& input, const fs::path& rendered, const fs::path& folder) {
  std::vector<std::string> layers = {"--lowfreq", (rendered / "LowFreq.exr").string(), "--highfreq",
                                     (rendered / "HighFreq.exr").string()};
  if (row.layered == "layers.exr") layers = {"--layers", (rendered / "layers.exr").string()};
  return Varnel(folder, Join(Join(Join({"recombine", "--input", input.string()}, layers), RecombineOptions(row)),
                             {"-o", (folder / "Output.exr").string()}));
}

// Where two files' pixels differ (beyond `tolerance`), as OpenImageIO reads them; "" when
// they do not.
std::string Differ(const fs::path& expected, const fs::path& made, double tolerance) {
  if (!fs::exists(made)) return made.string() + " was not written";
  const Picture a = ReadPicture(expected), b = ReadPicture(made);
  if (a.header.width != b.header.width || a.header.height != b.header.height || a.header.nchannels != b.header.nchannels ||
      a.header.channelnames != b.header.channelnames)
    return made.string() + ": another shape or other channels than " + expected.string();
  if (a.header.format != b.header.format) return made.string() + ": " + b.header.format.c_str() + ", not " + a.header.format.c_str();
  for (size_t i = 0; i < a.values.size(); ++i) {
    const bool same = tolerance == 0.0 ? std::memcmp(&a.values[i], &b.values[i], sizeof(float)) == 0
                                       : std::abs(static_cast<double>(a.values[i]) - b.values[i]) <= tolerance;
    if (!same) {
      const size_t pixel = i / a.header.nchannels;
      return made.string() + ": " + std::to_string(b.values[i]) + " at (" + std::to_string(pixel % a.header.width) + ", " +
             std::to_string(pixel / a.header.width) + ") channel " + a.header.channelnames[i % a.header.nchannels] +
             ", where the command line wrote " + std::to_string(a.values[i]);
    }
  }
  return "";
}

std::vector<std::string> Compared(const Row& row, Face face) {
  if (face == Face::Recombine) return {"Output.exr"};
  if (!row.layered.empty()) return {"Output.exr", "LowFreq.exr", "HighFreq.exr", row.layered};
  return {"Output.exr", "LowFreq.exr", "HighFreq.exr"};
}

const Row Rows[] = {
    {"Controls", {{"High", "3px"}, {"Low", "16px"}, {"Blend", "0.5"}}, {}, {}, "", "", {}},
    {"Radius", {{"Low", "8px"}}, {"--radius", "3px"}, {}, "radius='3px'", "", {{Face::Library, Refused}, {Face::Python, Refused}}},
    {"HSV", {{"Colorspace", "hsv"}, {"Sat", "off"}, {"High", "2px"}, {"Low", "8px"}}, {}, {}, "", "", {}},
    {"Channels", {{"Red", "off"}, {"Low", "6px"}}, {}, {}, "", "", {}},
    {"Mask",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--mask", "MASK"},
     {.mask = "MASK"},
     "mask=read('MASK')",
     "",
     {}},
    {"MaskChoices",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--mask", "MASK", "--mask-channel", "R", "--invert-mask", "--mask-outputs", "output,highfreq"},
     {.mask = "MASK", .maskChannel = "R", .invertMask = true, .maskOutputs = {"output", "highfreq"}},
     "mask=read('MASK'), mask_channel='R', invert_mask=True, mask_outputs='output,highfreq'",
     "",
     {{Face::Recombine, Refused}}},
    {"WorkingSpace",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--colorconfig", ColourConfigFile, "--working-space", "log"},
     {.colourConfig = ColourConfigFile, .workingSpace = "log"},
     "colorconfig='" + ColourConfigFile + "', working_space='log'",
     "log",
     {{Face::Recombine, {Expect::Close, 1e-5, "the tone layer is stored in the output space and converted back"}}}},
    {"OutputSpace",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--colorconfig", ColourConfigFile, "--out-colorspace", "sRGB"},
     {.colourConfig = ColourConfigFile, .outColourSpace = "sRGB"},
     "colorconfig='" + ColourConfigFile + "', out_colorspace='sRGB'",
     "",
     {{Face::Recombine, {Expect::Close, 1e-5, "the tone layer is stored in the output space and converted back"}}}},
    {"DataType",
     {{"High", "2px"}, {"Low", "8px"}},
     {"-d", "half"},
     {.dataType = "half"},
     "data_type='half'",
     "",
     {{Face::Python, Refused},
      {Face::Recombine, {Expect::NotCompared, 0.0, "the tone layer holds half values, the Output was made from float"}}}},
    {"LossyCompression",
     {{"High", "2px"}, {"Low", "8px"}},
     {"-d", "half", "--compression", "dwaa:45"},
     {.dataType = "half", .compression = "dwaa:45"},
     "compression='dwaa:45'",
     "",
     {{Face::Python, Refused},
      {Face::Recombine, {Expect::NotCompared, 0.0, "the layers hold what the lossy codec made of them"}}}},
    {"Layers",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--layers", "layers.exr"},
     {.layers = "layers.exr"},
     "layers='layers.exr'",
     "",
     {{Face::Python, Refused}},
     "layers.exr"},
    {"LayeredDocument",
     {{"High", "2px"}, {"Low", "8px"}},
     {"--psd", "doc.psd", "--psd-type", "uint8"},
     {.psd = "doc.psd", .psdType = "uint8"},
     "psd='doc.psd'",
     "",
     {{Face::Python, Refused}},
     "doc.psd"},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Composition : public testing::TestWithParam<Row> {};

// The fixture's words, with the mask's and the layered file's names made whole.
Row Placed(Row row, const fs::path& mask, const fs::path& folder) {
  for (std::string& word : row.options) {
    if (word == "MASK") word = mask.string();
    if (word == "layers.exr" || word == "doc.psd") word = (folder / word).string();
  }
  if (row.library.mask == "MASK") row.library.mask = mask.string();
  const size_t at = row.python.find("MASK");
  if (at != std::string::npos) row.python.replace(at, 4, mask.string());
  return row;
}

TEST_P(Composition, EveryFaceGivesTheCommandLinesPixelsOrRefuses) {
  Scratch scratch;
  const fs::path input = scratch / "input.exr", mask = scratch / "mask.png";
  WritePicture(input, MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 3));
  WritePicture(mask, MakePicture(Width, Height, {"R", "G", "B"}, OIIO::TypeUInt8, 4));

  const fs::path reference = scratch / "cli";
  fs::create_directories(reference);
  const Row row = Placed(GetParam(), mask, reference);
  const RunResult cli = Varnel(scratch.Path(), Join(Join(Join({input.string()}, ControlWords(row)), row.options),
                                                    OutputWords(reference)));
  ASSERT_EQ(cli.code, 0) << cli.err;

  for (const Face face : {Face::Serve, Face::Library, Face::Python, Face::Recombine}) {
    SCOPED_TRACE(Name(face));
    const fs::path folder = scratch / Name(face);
    fs::create_directories(folder);
    const Row placed = Placed(GetParam(), mask, folder);
    const RunResult run = face == Face::Serve     ? InProcessFace("serve", placed, input, mask, folder)
                          : face == Face::Library ? InProcessFace("library", placed, input, mask, folder)
                          : face == Face::Python  ? PythonRender(placed, input, folder)
                                                  : RecombineLayers(placed, input, reference, folder);
    const auto listed = row.faces.find(face);
    const Expect expect = listed == row.faces.end() ? Same : listed->second;
    if (expect.kind == Expect::Refused) {
      EXPECT_NE(run.code, 0) << "not refused";
      EXPECT_EQ(run.signal, 0);
      EXPECT_FALSE(run.err.empty()) << "refused without a word";
      EXPECT_FALSE(fs::exists(folder / "Output.exr")) << "refused, yet it wrote";
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    if (expect.kind == Expect::NotCompared) continue;
    for (const std::string& file : Compared(row, face))
      EXPECT_EQ(Differ(reference / file, folder / file, expect.tolerance), "") << expect.why;
  }
}

// --skip-existing renders again once the option changed, and leaves the frame once its
// outputs were made with it.
TEST_P(Composition, SkipExistingRendersAgainWhenTheOptionChanged) {
  Scratch scratch;
  const fs::path input = scratch / "input.exr", mask = scratch / "mask.png";
  WritePicture(input, MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 3));
  WritePicture(mask, MakePicture(Width, Height, {"R", "G", "B"}, OIIO::TypeUInt8, 4));
  const Row row = Placed(GetParam(), mask, scratch.Path());
  const std::vector<std::string> outputs = OutputWords(scratch.Path());
  // Made without the row's options, with its controls.
  ASSERT_EQ(Varnel(scratch.Path(), Join(Join({input.string()}, ControlWords(row)), outputs)).code, 0);
  const std::vector<std::string> asked = Join(Join(Join({input.string()}, ControlWords(row)), row.options), outputs);
  const RunResult changed = Varnel(scratch.Path(), Join(asked, {"--skip-existing", "-v"}));
  ASSERT_EQ(changed.code, 0) << changed.err;
  if (!row.options.empty()) {
    EXPECT_EQ(changed.err.find("skipped: the outputs are up to date"), std::string::npos) << changed.err;
  }
  const RunResult again = Varnel(scratch.Path(), Join(asked, {"--skip-existing", "-v"}));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("skipped: the outputs are up to date"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Options, Composition, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A mask, a new colour setting: each one changed after a render leaves no frame skipped.
TEST(CompositionOfRuns, SkipExistingSeesTheWorkingSpaceChangeAndGo) {
  Scratch scratch;
  WritePicture(scratch / "input.exr", MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeFloat, 3));
  const std::vector<std::string> render = {"input.exr", "--high", "2px", "--low", "8px", "-o", "o.exr", "--skip-existing", "-v"};
  const std::vector<std::string> colour = {"--colorconfig", ColourConfigFile};
  struct Step {
    std::vector<std::string> options;
    bool skipped;
  };
  const Step steps[] = {
      {Join(colour, {"--working-space", "log"}), false},
      {Join(colour, {"--working-space", "log"}), true},
      {Join(colour, {"--working-space", "sRGB"}), false},
      {{}, false},
      {{}, true},
  };
  for (const Step& step : steps) {
    const RunResult run = Varnel(scratch.Path(), Join(render, step.options));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped: the outputs are up to date") != std::string::npos, step.skipped)
        << testing::PrintToString(step.options) << "\n" << run.err;
  }
}

}  // namespace

// With --face FACE ROW INPUT MASK FOLDER, runs one row on serve or the library and ends
// with its exit code (a Failure's, or varnel::Error's), its message on stderr; else the
// tests.
int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--face") {
    const std::string face = argv[2], name = argv[3];
    const fs::path input = argv[4], mask = argv[5], folder = argv[6];
    for (const Row& listed : Rows) {
      if (name != listed.name) continue;
      const Row row = Placed(listed, mask, folder);
      try {
        if (face == "serve") ServeSave(row, input, folder);
        else LibraryRender(row, input, folder);
        return 0;
      } catch (const Failure& failure) {
        std::fprintf(stderr, "varnel: error: %s\n", failure.what());
        return static_cast<int>(failure.Code());
      } catch (const varnel::Error& error) {
        std::fprintf(stderr, "varnel: error: %s\n", error.what());
        return static_cast<int>(error.GetCode());
      }
    }
    std::fprintf(stderr, "no row %s\n", name.c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
