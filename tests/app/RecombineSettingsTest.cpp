// varnel recombine takes the settings the layers were made with from their settings
// record: without settings on the command line it gives back the render's Output bit for
// bit; a setting that contradicts the record, layers of renders that disagree, and a
// record of another tool are refused; layers without a record take the command line's
// settings, else the starting values, as before records were read.

#include <gtest/gtest.h>

#include <cstring>

#include "Harness.h"

namespace {

const std::vector<std::string> RGBA{"R", "G", "B", "A"};

// Sizes and a blend that make the layers differ from the input; they do not enter a
// recombine.
const std::vector<std::string> Sizes{"--high", "2px", "--low", "6px", "--blend", "0.8"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Where two pictures differ in their bits, or "" when they do not.
std::string BitDifference(const Picture& a, const Picture& b) {
  if (a.header.width != b.header.width || a.header.height != b.header.height || a.header.nchannels != b.header.nchannels)
    return "shapes differ";
  for (size_t i = 0; i < a.values.size(); ++i)
    if (std::memcmp(&a.values[i], &b.values[i], sizeof(float)) != 0) {
      const size_t pixel = i / a.header.nchannels;
      return "differ first at (" + std::to_string(pixel % a.header.width) + ", " + std::to_string(pixel / a.header.width) +
             ") channel " + a.header.channelnames[i % a.header.nchannels] + ": " + std::to_string(a.values[i]) + " vs " +
             std::to_string(b.values[i]);
    }
  return "";
}

// Renders in.exr with these settings to NAME.exr (Output), NAME_low.exr, NAME_high.exr
// and NAME_layers.exr, float EXR all.
void Render(const Scratch& scratch, const std::string& name, const std::vector<std::string>& settings) {
  const RunResult run = Varnel(scratch.Path(), With({"in.exr", "-o", name + ".exr", "--lowfreq", name + "_low.exr", "--highfreq",
                                                     name + "_high.exr", "--layers", name + "_layers.exr"},
                                                    settings));
  ASSERT_EQ(run.code, 0) << run.err;
}

// Rewrites a file as it is but for its header's settings attributes, as another program
// would: the record set to `record` (as both attributes), or with "" both removed.
void SetRecord(const fs::path& path, const std::string& record) {
  Picture picture = ReadPicture(path);
  picture.header.erase_attribute("varnel:Settings");
  picture.header.erase_attribute("ImageDescription");
  if (!record.empty()) {
    picture.header.attribute("varnel:Settings", record);
    picture.header.attribute("ImageDescription", record);
  }
  WritePicture(path, picture);
}

std::string RecordOf(const fs::path& path) { return ReadPicture(path).header.get_string_attribute("varnel:Settings"); }

void WriteInput(const Scratch& scratch) { WritePicture(scratch / "in.exr", MakePicture(41, 29, RGBA, OIIO::TypeFloat, 7)); }

// Settings a recombine reads, of the render and so of its layers' record.
struct Made {
  const char* name;
  std::vector<std::string> settings;
};
const Made Renders[] = {
    {"HSV, Sat off", {"--colorspace", "hsv", "--sat", "off"}},
    {"RGB, Red off", {"--red", "off"}},
    {"HSV, Hue and Val off, Blue off", {"--colorspace", "hsv", "--hue", "off", "--val", "off", "--blue", "off"}},
    {"the starting values", {}},
};

TEST(RecombineSettings, LayersRecombineWithTheSettingsTheyWereMadeWith) {
  Scratch scratch;
  WriteInput(scratch);
  for (const Made& made : Renders) {
    SCOPED_TRACE(made.name);
    Render(scratch, "r", With(made.settings, Sizes));
    const Picture output = ReadPicture(scratch / "r.exr");
    // The layered file gets the record its separate layers carry, in case it has none.
    SetRecord(scratch / "r_layers.exr", RecordOf(scratch / "r_low.exr"));
    for (const std::vector<std::string>& layers : {std::vector<std::string>{"--lowfreq", "r_low.exr", "--highfreq", "r_high.exr"},
                                                   std::vector<std::string>{"--layers", "r_layers.exr"}}) {
      SCOPED_TRACE(layers.front());
      const RunResult run = Varnel(scratch.Path(), With({"recombine", "--input", "in.exr", "-o", "rec.exr"}, layers));
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), output), "");
    }
  }
}

// A TIFF keeps the record in its ImageDescription alone, the detail's after its data
// label.
TEST(RecombineSettings, TheRecordInADescriptionIsRead) {
  Scratch scratch;
  WriteInput(scratch);
  const RunResult render = Varnel(scratch.Path(), With({"in.exr", "-o", "r.exr", "--lowfreq", "r_low.tif", "--highfreq",
                                                        "r_high.tif", "--colorspace", "hsv", "--sat", "off"},
                                                       Sizes));
  ASSERT_EQ(render.code, 0) << render.err;
  ASSERT_EQ(ReadPicture(scratch / "r_low.tif").header.format, OIIO::TypeFloat);
  const RunResult run = Varnel(scratch.Path(), {"recombine", "--input", "in.exr", "--lowfreq", "r_low.tif", "--highfreq",
                                                "r_high.tif", "-o", "rec.exr"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), ReadPicture(scratch / "r.exr")), "");
}

// The record as the render wrote it, with facts after the controls that are not
// controls: keys in lower case, values quoted where they hold spaces, even spaces and
// text that read like a control's token. Only a key that is a control's ID counts.
TEST(RecombineSettings, TokensAfterTheControlsAreNoSettings) {
  Scratch scratch;
  WriteInput(scratch);
  Render(scratch, "r", With({"--colorspace", "hsv", "--sat", "off"}, Sizes));
  const std::string further =
      " type=float compression=dwaa:45 origin=\"/shows/a b/Sat=1 Colorspace=0.exr\" note=\"Linear Rec.709\""
      " sat=1 colorspace=RGB";
  for (const char* file : {"r_low.exr", "r_high.exr"}) SetRecord(scratch / file, RecordOf(scratch / file) + further);
  const RunResult run = Varnel(scratch.Path(), {"recombine", "--input", "in.exr", "--lowfreq", "r_low.exr", "--highfreq",
                                                "r_high.exr", "-o", "rec.exr"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), ReadPicture(scratch / "r.exr")), "");
}

// Settings given that agree with the record, in any of the words a control takes, are
// fine; one that contradicts it is refused, naming the option, its value, the file and
// the value it records. Sizes and blend do not enter, so they contradict nothing.
TEST(RecombineSettings, ASettingThatContradictsTheRecordIsRefused) {
  Scratch scratch;
  WriteInput(scratch);
  Render(scratch, "r", With({"--colorspace", "hsv", "--sat", "off"}, Sizes));
  SetRecord(scratch / "r_layers.exr", RecordOf(scratch / "r_low.exr"));
  fs::copy_file(scratch / "r_low.exr", scratch / "bare_low.exr");
  SetRecord(scratch / "bare_low.exr", "");
  const std::vector<std::string> separate{"--lowfreq", "r_low.exr", "--highfreq", "r_high.exr"};
  const std::vector<std::string> layered{"--layers", "r_layers.exr"};
  const std::vector<std::string> bareLow{"--lowfreq", "bare_low.exr", "--highfreq", "r_high.exr"};
  struct Case {
    const char* name;
    std::vector<std::string> layers;
    std::vector<std::string> settings;
    const char* error;  // nullptr: the recombine gives the render's Output
  };
  const Case cases[] = {
      {"agreeing, in other words", separate, {"--colorspace", "HSV", "--sat", "0", "--hue", "yes", "--red", "true"}, nullptr},
      {"the blend and sizes of another render", separate, {"--blend", "0.3", "--high", "5px"}, nullptr},
      {"another colour space", separate, {"--colorspace", "rgb"},
       "varnel: error: --colorspace 0 (RGB), but r_low.exr was made with Colorspace 1 (HSV): give the settings the layers "
       "were made with, or none"},
      {"a box on that was off", separate, {"--colorspace", "hsv", "--sat", "on"},
       "varnel: error: --sat 1 (on), but r_low.exr was made with Sat 0 (off): give the settings the layers were made with, "
       "or none"},
      {"a box off that was on", separate, {"--red", "off"},
       "varnel: error: --red 0 (off), but r_low.exr was made with Red 1 (on): give the settings the layers were made with, "
       "or none"},
      {"against the layered file", layered, {"--sat", "on"},
       "varnel: error: --sat 1 (on), but r_layers.exr was made with Sat 0 (off): give the settings the layers were made "
       "with, or none"},
      {"against the detail when the low layer has no record", bareLow, {"--sat", "yes"},
       "varnel: error: --sat 1 (on), but r_high.exr was made with Sat 0 (off): give the settings the layers were made "
       "with, or none"},
  };
  const Picture output = ReadPicture(scratch / "r.exr");
  const RunResult help = Varnel(scratch.Path(), {"recombine", "--help"});
  EXPECT_NE(help.out.find("that contradicts it is an error (exit 2)"), std::string::npos) << help.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Varnel(scratch.Path(), With(With({"recombine", "--input", "in.exr", "-o", "rec.exr"}, c.layers), c.settings));
    if (c.error) {
      EXPECT_EQ(run.code, 2) << run.err;
      EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{c.error});
      EXPECT_FALSE(fs::exists(scratch / "rec.exr"));
    } else {
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), output), "");
    }
    fs::remove(scratch / "rec.exr");
  }
}

// Layers whose records disagree on what the recombine reads are of different renders;
// a record of another tool is not this tool's; a recorded value that its control does
// not take is a damaged record. All refused. Layers that differ only in sizes or blend
// recombine.
TEST(RecombineSettings, LayersWhoseRecordsDoNotFitAreRefused) {
  Scratch scratch;
  WriteInput(scratch);
  Render(scratch, "a", With({"--colorspace", "hsv", "--sat", "off"}, Sizes));
  Render(scratch, "b", With({"--colorspace", "hsv"}, Sizes));
  Render(scratch, "c", {"--colorspace", "hsv", "--sat", "off", "--high", "1px", "--low", "9px", "--blend", "1.4"});
  fs::copy_file(scratch / "a_low.exr", scratch / "other_low.exr");
  std::string other = RecordOf(scratch / "a_low.exr");
  ASSERT_EQ(other.rfind("Tavrin.Quorlin ", 0), 0u) << other;
  other.replace(0, std::strlen("Tavrin.Quorlin"), "Tavrin.Ossery");
  SetRecord(scratch / "other_low.exr", other);
  fs::copy_file(scratch / "a_high.exr", scratch / "damaged_high.exr");
  SetRecord(scratch / "damaged_high.exr", "Tavrin.Quorlin Colorspace=HSL Sat=0");
  struct Case {
    const char* name;
    const char* low;
    const char* detail;
    int code;
    const char* error;  // nullptr: it recombines
  };
  const Case cases[] = {
      {"Sat off and on", "a_low.exr", "b_high.exr", 2,
       "varnel: error: a_low.exr was made with Sat 0 (off), but b_high.exr with Sat 1 (on): the layers are of renders with "
       "different settings"},
      {"the other way round", "b_low.exr", "a_high.exr", 2,
       "varnel: error: b_low.exr was made with Sat 1 (on), but a_high.exr with Sat 0 (off): the layers are of renders with "
       "different settings"},
      {"another tool's record", "other_low.exr", "a_high.exr", 2,
       "varnel: error: other_low.exr was made by the tool Tavrin.Ossery, not Tavrin.Quorlin (--tool chooses the tool)"},
      {"a value its control does not take", "a_low.exr", "damaged_high.exr", 3,
       "varnel: error: damaged_high.exr: its settings record does not hold together: --colorspace takes RGB, HSV, or a "
       "number, not 'HSL'"},
      {"other sizes and blend", "a_low.exr", "c_high.exr", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run =
        Varnel(scratch.Path(), {"recombine", "--input", "in.exr", "--lowfreq", c.low, "--highfreq", c.detail, "-o", "rec.exr"});
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.error) {
      EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{c.error});
      EXPECT_FALSE(fs::exists(scratch / "rec.exr"));
    }
    fs::remove(scratch / "rec.exr");
  }
}

// Layers without a record (metadata dropped, or a caption of another program in its
// place) take the command line's settings, else the starting values.
TEST(RecombineSettings, LayersWithoutARecordTakeTheCommandLine) {
  Scratch scratch;
  WriteInput(scratch);
  const std::vector<std::string> made{"--colorspace", "hsv", "--sat", "off"};
  Render(scratch, "r", With(made, Sizes));
  const Picture output = ReadPicture(scratch / "r.exr");
  struct Case {
    const char* name;
    std::string record;  // "" for none
  };
  const Case cases[] = {
      {"no record", ""},
      {"a caption", "Painted over in the evening, size=3"},
      {"a caption of one word", "Retouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"r_low.exr", "r_high.exr", "r_layers.exr"}) SetRecord(scratch / file, c.record);
    for (const std::vector<std::string>& layers : {std::vector<std::string>{"--lowfreq", "r_low.exr", "--highfreq", "r_high.exr"},
                                                   std::vector<std::string>{"--layers", "r_layers.exr"}}) {
      SCOPED_TRACE(layers.front());
      const std::vector<std::string> recombine = With({"recombine", "--input", "in.exr", "-o", "rec.exr"}, layers);
      RunResult run = Varnel(scratch.Path(), With(recombine, made));
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(BitDifference(ReadPicture(scratch / "rec.exr"), output), "");
      // Without settings, the starting values: RGB with every box on, which is not how
      // the HSV render recombined.
      run = Varnel(scratch.Path(), recombine);
      ASSERT_EQ(run.code, 0) << run.err;
      const Picture rec = ReadPicture(scratch / "rec.exr");
      EXPECT_NE(BitDifference(rec, output), "");
      run = Varnel(scratch.Path(), {"recombine", "--input", "in.exr", "-o", "plain_rec.exr", "--lowfreq", "r_low.exr",
                                    "--highfreq", "r_high.exr", "--colorspace", "rgb", "--hue", "on", "--sat", "on", "--val",
                                    "on", "--red", "on", "--green", "on", "--blue", "on"});
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(BitDifference(rec, ReadPicture(scratch / "plain_rec.exr")), "");
    }
  }
}

}  // namespace
