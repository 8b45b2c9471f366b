// Batches of stills: several inputs (as a shell's glob gives them), outputs named from
// each input's {dir}, {stem}, {ext} and {name}, names checked before anything runs, and
// the run of a sequence for them: per-file failures, --skip-existing, --dry-run,
// --report, --chunk, --mask.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "Harness.h"
#include "ProgressLines.h"

namespace {

using Json = nlohmann::json;

const std::vector<std::string> Settings = {"--high", "2px", "--low", "3px", "--blend", "0.7"};

// Three stills of different sizes, formats and folders, and a copy of the first under
// the same stem in another folder.
void WriteStills(const Scratch& scratch) {
  fs::create_directories(scratch / "photos");
  fs::create_directories(scratch / "more");
  fs::create_directories(scratch / "out");
  WritePicture(scratch / "photos/a.png", MakePicture(24, 16, {"R", "G", "B"}, OIIO::TypeUInt8, 1));
  WritePicture(scratch / "photos/b.exr", MakePicture(17, 9, {"R", "G", "B", "A"}, OIIO::TypeHalf, 2));
  WritePicture(scratch / "more/c.tif", MakePicture(31, 20, {"R", "G", "B"}, OIIO::TypeUInt16, 3));
  fs::copy_file(scratch / "photos/a.png", scratch / "more/a.png");
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The file a run of `input` alone writes with `option`: what a batch's must equal.
std::string SingleRun(const fs::path& folder, const std::string& input, const std::string& option,
                      const std::string& extension) {
  const std::string name = "single/" + fs::path(input).stem().string() + "-alone." + extension;
  fs::create_directories(folder / "single");
  const RunResult run = Varnel(folder, With({input, option, name}, Settings));
  EXPECT_EQ(run.code, 0) << run.err;
  return name;
}

// Whether two files hold the same pixels and metadata, read back by the image library,
// but for the time they were written: a layered EXR's DateTime, and the date in the
// ICC profile a layered document is given for an input without one.
bool SameButTheTime(const fs::path& a, const fs::path& b) {
  const Picture one = ReadPicture(a), other = ReadPicture(b);
  auto attributes = [](const auto& header) {
    std::vector<std::string> texts;
    for (const OIIO::ParamValue& attribute : header.extra_attribs)
      if (attribute.name() != "DateTime" && !attribute.name().string().starts_with("ICCProfile")) texts.push_back(attribute.name().string() + "=" + attribute.get_string());
    return texts;
  };
  return one.header.width == other.header.width && one.header.height == other.header.height &&
         one.header.channelnames == other.header.channelnames && one.values == other.values &&
         attributes(one.header) == attributes(other.header);
}

// Runs varnel in `folder` on a terminal of its own (a pseudo-terminal, raw, so that
// what it writes arrives as written): everything it wrote there, and its exit code.
std::pair<std::string, int> OnATerminal(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv{VARNEL_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  termios raw{};
  cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("VARNEL_STAGE_NOTICE_SECONDS", "1e9", 1);
    execv(argp[0], argp.data());
    _exit(127);
  }
  std::string written;
  if (pid < 0) return {written, -1};
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
    if (got > 0) written.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {written, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

Json ReadReport(const fs::path& path) {
  std::ifstream file(path);
  return Json::parse(file);
}

// Each field names the files made of each input; every file reads back whole through
// the image library, at its input's size, and holds the bytes a run of that input alone
// writes (the layered EXR's pixels and metadata but its time of writing).
TEST(Batch, OutputNamesFromFields) {
  struct Case {
    const char* name;
    std::string option, output;
    std::vector<std::string> inputs, made;
    const char* extension;  // of the files made, for the single-input runs
    bool stamped = false;   // the files carry the time they were written
  };
  const Case cases[] = {
      {"stem into another folder", "-o", "out/{stem}_retouched.tif", {"photos/a.png", "photos/b.exr", "more/c.tif"},
       {"out/a_retouched.tif", "out/b_retouched.tif", "out/c_retouched.tif"}, "tif"},
      {"beside each input", "--highfreq", "{dir}/{stem}_detail.exr", {"photos/a.png", "more/c.tif"},
       {"photos/a_detail.exr", "more/c_detail.exr"}, "exr"},
      {"the whole name", "--lowfreq", "out/{name}.tif", {"photos/b.exr", "photos/a.png"}, {"out/b.exr.tif", "out/a.png.tif"},
       "tif"},
      {"the input's own format", "-o", "out/{stem}.{ext}", {"photos/a.png", "more/c.tif"}, {"out/a.png", "out/c.tif"}, nullptr},
      {"braces written as {{ and }}", "-o", "out/{{{stem}}}.exr", {"photos/a.png", "photos/b.exr"},
       {"out/{a}.exr", "out/{b}.exr"}, "exr"},
      {"one input, named by a field", "-o", "out/{stem}-one.tif", {"more/c.tif"}, {"out/c-one.tif"}, "tif"},
      {"the layered file", "--layers", "out/{stem}_layers.exr", {"photos/a.png", "more/c.tif"},
       {"out/a_layers.exr", "out/c_layers.exr"}, "exr", true},
      {"the layered document", "--psd", "{dir}/{stem}.psd", {"photos/b.exr", "more/c.tif"}, {"photos/b.psd", "more/c.psd"},
       "psd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteStills(scratch);
    const RunResult run = Varnel(scratch.Path(), With(With(c.inputs, {c.option, c.output}), Settings));
    ASSERT_EQ(run.code, 0) << run.err;
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      SCOPED_TRACE(c.made[k]);
      ASSERT_TRUE(fs::exists(scratch / c.made[k])) << run.err;
      const Picture made = ReadPicture(scratch / c.made[k]);
      const Picture input = ReadPicture(scratch / c.inputs[k]);
      EXPECT_EQ(made.header.width, input.header.width);
      EXPECT_EQ(made.header.height, input.header.height);
      const std::string extension = c.extension ? c.extension : fs::path(c.inputs[k]).extension().string().substr(1);
      const std::string alone = SingleRun(scratch.Path(), c.inputs[k], c.option, extension);
      if (c.stamped)
        EXPECT_TRUE(SameButTheTime(scratch / c.made[k], scratch / alone)) << "differs from a run of " << c.inputs[k] << " alone";
      else
        EXPECT_TRUE(Bytes(scratch / c.made[k]) == Bytes(scratch / alone)) << "differs from a run of " << c.inputs[k] << " alone";
    }
  }
}

// Whatever would write two inputs to one file, an input over, or a file named by no
// input is refused before anything is read or written, naming what collides.
TEST(Batch, NamesRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"two inputs, one output", {"photos/a.png", "more/a.png", "-o", "out/{stem}.tif"},
       "the inputs photos/a.png and more/a.png both make out/a.tif (--output out/{stem}.tif)"},
      {"two outputs of two inputs, one file", {"photos/a.png", "more/c.tif", "-o", "out/{stem}.tif", "--lowfreq", "out/a.{ext}"},
       "the inputs photos/a.png and more/c.tif both make out/a.tif (--output, --lowfreq)"},
      {"an output that is its own input", {"photos/a.png", "photos/b.exr", "-o", "{dir}/{name}"},
       "--output {dir}/{name} of photos/a.png is that input itself, photos/a.png: a batch writes no input over"},
      {"an output that is another input", {"photos/a.png", "photos/b.exr", "--highfreq", "{dir}/b.exr"},
       "--highfreq {dir}/b.exr of photos/a.png is the input photos/b.exr, photos/b.exr"},
      {"two outputs of one input, one file", {"photos/a.png", "photos/b.exr", "-o", "out/{stem}.exr", "--highfreq", "out/{name}"},
       "--output and --highfreq name the same file for photos/b.exr, out/b.exr"},
      {"an input given twice", {"photos/a.png", "photos/../photos/a.png", "-o", "out/{stem}.tif"},
       "photos/../photos/a.png is given twice as an input of the batch (photos/a.png)"},
      {"an unknown field", {"photos/a.png", "photos/b.exr", "-o", "out/{base}.tif"},
       "out/{base}.tif: unknown field {base} (a batch's names take {dir}, {stem}, {ext} and {name})"},
      {"a brace left open", {"photos/a.png", "-o", "out/{stem.tif"}, "out/{stem.tif: a '{' without its '}'"},
      {"an output without a field", {"photos/a.png", "photos/b.exr", "-o", "out/{stem}.tif", "--highfreq", "out/detail.exr"},
       "--highfreq out/detail.exr: a batch writes a file for each input, so each output needs a field such as {stem}"},
      {"--layers without a field", {"photos/a.png", "photos/b.exr", "-o", "out/{stem}.tif", "--layers", "out/all.exr"},
       "--layers out/all.exr: a batch writes a file for each input"},
      {"--psd without a field", {"photos/a.png", "photos/b.exr", "--psd", "out/doc.psd"},
       "--psd out/doc.psd: a batch writes a file for each input"},
      {"--frames", {"photos/a.png", "photos/b.exr", "-o", "out/{stem}.tif", "--frames", "1-2"},
       "--frames picks frames of a sequence; a batch renders each input given"},
      {"a sequence's outputs named by fields", {"photos/s.#.png", "-o", "out/{stem}.tif"},
       "photos/s.#.png is a sequence, whose outputs take a frame number field (#, @ or %0Nd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteStills(scratch);
    const std::vector<std::string> before = scratch.Files();
    const RunResult run = Varnel(scratch.Path(), c.args);
    EXPECT_EQ(run.code, 2) << run.err;
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("varnel: error: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(scratch.Files(), before);
    EXPECT_TRUE(fs::is_empty(scratch / "out"));
  }
}

// A file that cannot be read costs that file only, as a frame of a sequence: the others
// are written and the run ends with exit 1, each failure told by its file; with
// --stop-on-error the run ends at the first, with its own code, and writes nothing after
// it.
TEST(Batch, OneInputFailsAlone) {
  struct Case {
    const char* name;
    bool stop;
    int code;
    std::vector<std::string> written, unwritten;
  };
  const Case cases[] = {
      {"the others written", false, 1, {"out/a.tif", "out/b.tif", "out/c.tif"}, {"out/junk.tif", "out/gone.tif"}},
      {"stopping at the first", true, 3, {"out/a.tif"}, {"out/junk.tif", "out/b.tif", "out/gone.tif", "out/c.tif"}},
  };
  const std::map<std::string, std::string> inputOf = {
      {"out/a.tif", "photos/a.png"}, {"out/b.tif", "photos/b.exr"}, {"out/c.tif", "more/c.tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteStills(scratch);
    std::ofstream(scratch / "photos/junk.png") << "not an image at all";
    std::vector<std::string> args = {"photos/a.png", "photos/junk.png", "photos/b.exr", "photos/gone.png", "more/c.tif",
                                     "-o", "out/{stem}.tif"};
    if (c.stop) args.push_back("--stop-on-error");
    const RunResult run = Varnel(scratch.Path(), With(args, Settings));
    EXPECT_EQ(run.code, c.code) << run.err;
    for (const std::string& name : c.written) {
      ASSERT_TRUE(fs::exists(scratch / name)) << name << "\n" << run.err;
      const Picture made = ReadPicture(scratch / name), input = ReadPicture(scratch / inputOf.at(name));
      EXPECT_EQ(made.header.width, input.header.width) << name;
      EXPECT_EQ(made.header.height, input.header.height) << name;
    }
    for (const std::string& name : c.unwritten) EXPECT_FALSE(fs::exists(scratch / name)) << name;
    EXPECT_NE(run.err.find("varnel: error: photos/junk.png: "), std::string::npos) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    if (!c.stop) {
      EXPECT_NE(run.err.find("varnel: error: photos/gone.png: no such file\n"), std::string::npos) << run.err;
      ASSERT_GE(lines.size(), 2u);
      const std::optional<SummaryLine> summary = ParseSummary(lines[lines.size() - 2]);
      ASSERT_TRUE(summary) << run.err;
      EXPECT_EQ(summary->items, "files");
      EXPECT_EQ(summary->total, 5u);
      EXPECT_EQ(summary->done, 3u);
      EXPECT_EQ(summary->failed, 2u);
      EXPECT_EQ(lines.back(), "varnel: error: 2 of 5 files failed: photos/junk.png, photos/gone.png");
    } else {
      EXPECT_EQ(run.err.find("gone.png"), std::string::npos) << run.err;
      const std::optional<SummaryLine> summary = ParseSummary(lines.back());
      ASSERT_TRUE(summary) << run.err;
      EXPECT_EQ(summary->done, 1u);
      EXPECT_EQ(summary->failed, 1u);
      EXPECT_EQ(summary->notRun, 3u);
    }
  }
}

// --skip-existing leaves the files whose outputs are up to date, --dry-run lists each
// input with what it would do, and --report names each item by its input.
TEST(Batch, SkipExistingDryRunAndReport) {
  Scratch scratch;
  WriteStills(scratch);
  const std::vector<std::string> batch =
      With({"photos/a.png", "photos/b.exr", "more/c.tif", "-o", "out/{stem}.tif", "--highfreq", "out/{stem}_hf.exr"}, Settings);
  const RunResult first = Varnel(scratch.Path(), batch);
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string keptBytes = Bytes(scratch / "out/a.tif");
  const auto keptTime = fs::last_write_time(scratch / "out/a.tif");
  fs::remove(scratch / "out/b_hf.exr");

  const RunResult dry = Varnel(scratch.Path(), With(batch, {"--skip-existing", "--dry-run"}));
  ASSERT_EQ(dry.code, 0) << dry.err;
  std::istringstream listed(dry.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(listed, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << dry.out;
  EXPECT_EQ(lines[0], "photos/a.png: skip out/a.tif, out/a_hf.exr");
  EXPECT_EQ(lines[1].rfind("photos/b.exr: render out/b.tif, out/b_hf.exr (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "more/c.tif: skip out/c.tif, out/c_hf.exr");
  EXPECT_FALSE(fs::exists(scratch / "out/b_hf.exr"));

  const RunResult again = Varnel(scratch.Path(), With(batch, {"--skip-existing", "--report", "r.json"}));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(fs::exists(scratch / "out/b_hf.exr"));
  EXPECT_EQ(fs::last_write_time(scratch / "out/a.tif"), keptTime);
  EXPECT_TRUE(Bytes(scratch / "out/a.tif") == keptBytes);
  const Json report = ReadReport(scratch / "r.json");
  std::vector<std::pair<std::string, std::string>> items;
  for (const Json& item : report.at("frames")) items.emplace_back(item.at("input"), item.at("status"));
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"photos/a.png", "skipped"}, {"photos/b.exr", "done"}, {"more/c.tif", "skipped"}}));
  EXPECT_EQ(report.at("totals").at("done"), 1);
  EXPECT_EQ(report.at("totals").at("skipped"), 2);
  const std::optional<SummaryLine> summary = ParseSummary(again.ErrorLines().back());
  ASSERT_TRUE(summary) << again.err;
  EXPECT_EQ(summary->done, 1u);
  EXPECT_EQ(summary->skipped, 2u);
}

// The mask is one file for every input or a template of a file for each (every one
// needed before anything runs); --chunk K/N renders the K-th share of the inputs, the
// names of all of them checked alike.
TEST(Batch, MasksAndChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int code;
    std::vector<std::string> written;
    std::string message;
  };
  const Case cases[] = {
      {"one mask for all", {"--mask", "masks/one.png"}, 0, {"out/a.tif", "out/b.tif"}, ""},
      {"a mask for each", {"--mask", "masks/{stem}_m.png"}, 0, {"out/a.tif", "out/b.tif"}, ""},
      {"a mask missing", {"--mask", "masks/{stem}_m.exr"}, 3, {},
       "masks/{stem}_m.exr: no mask for photos/a.png, masks/a_m.exr: no such file"},
      {"the second share", {"--chunk", "2/2"}, 0, {"out/b.tif"}, ""},
      {"a share checked as the whole", {"--chunk", "1/2", "--lowfreq", "out/{ext}.exr"}, 2, {},
       "the inputs photos/a.png and more/c.png both make out/png.exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteStills(scratch);
    fs::create_directory(scratch / "masks");
    fs::copy_file(scratch / "photos/a.png", scratch / "more/c.png");
    WritePicture(scratch / "masks/one.png", MakePicture(8, 8, {"Y"}, OIIO::TypeUInt8, 7));
    WritePicture(scratch / "masks/a_m.png", MakePicture(24, 16, {"Y"}, OIIO::TypeUInt8, 8));
    WritePicture(scratch / "masks/b_m.png", MakePicture(17, 9, {"Y"}, OIIO::TypeUInt8, 9));
    const std::vector<std::string> inputs =
        c.name == std::string("a share checked as the whole") ? std::vector<std::string>{"photos/a.png", "photos/b.exr", "more/c.png"}
                                                              : std::vector<std::string>{"photos/a.png", "photos/b.exr"};
    const RunResult run = Varnel(scratch.Path(), With(With(inputs, {"-o", "out/{stem}.tif"}), With(c.extra, Settings)));
    EXPECT_EQ(run.code, c.code) << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find("varnel: error: " + c.message), std::string::npos) << run.err;
    }
    for (const std::string name : {"out/a.tif", "out/b.tif"}) {
      const bool wanted = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      EXPECT_EQ(fs::exists(scratch / name), wanted) << name << "\n" << run.err;
    }
  }
  // A mask for each input is that input's: the batch's file equals the single run's with
  // that mask.
  Scratch scratch;
  WriteStills(scratch);
  fs::create_directory(scratch / "masks");
  WritePicture(scratch / "masks/a_m.png", MakePicture(24, 16, {"Y"}, OIIO::TypeUInt8, 8));
  WritePicture(scratch / "masks/b_m.png", MakePicture(17, 9, {"Y"}, OIIO::TypeUInt8, 9));
  const RunResult run = Varnel(scratch.Path(), With({"photos/a.png", "photos/b.exr", "-o", "out/{stem}.exr", "--mask",
                                                     "masks/{stem}_m.png"}, Settings));
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* stem : {"a", "b"}) {
    const std::string input = std::string("photos/") + stem + (stem == std::string("a") ? ".png" : ".exr");
    const RunResult alone = Varnel(scratch.Path(), With({input, "-o", std::string("alone_") + stem + ".exr", "--mask",
                                                         std::string("masks/") + stem + "_m.png"}, Settings));
    ASSERT_EQ(alone.code, 0) << alone.err;
    EXPECT_TRUE(Bytes(scratch / ("out/" + std::string(stem) + ".exr")) == Bytes(scratch / ("alone_" + std::string(stem) + ".exr")))
        << stem;
  }
}

// --compression with outputs whose format is the input's ({ext}): taken when every name
// is of one format (read back from the files: the inputs are zip), refused when they
// are of two.
TEST(Batch, CompressionOfTheInputsFormat) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    int code;
    std::string said;  // the error, or the compression the files hold
  };
  const Case cases[] = {
      {"one format", {"more/c.tif", "more/d.tif"}, 0, "lzw"},
      {"two formats", {"more/c.tif", "photos/a.png"}, 2,
       "--compression lzw is one format's, and --output out/{stem}.{ext} writes TIFF (out/c.tif) and PNG (out/a.png)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteStills(scratch);
    fs::copy_file(scratch / "more/c.tif", scratch / "more/d.tif");
    const RunResult run = Varnel(scratch.Path(), With(c.inputs, {"-o", "out/{stem}.{ext}", "--compression", "lzw"}));
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code != 0) {
      EXPECT_NE(run.err.find("varnel: error: " + c.said), std::string::npos) << run.err;
      EXPECT_TRUE(fs::is_empty(scratch / "out"));
      continue;
    }
    for (const char* made : {"out/c.tif", "out/d.tif"})
      EXPECT_EQ(ReadPicture(scratch / made).header.get_string_attribute("compression"), c.said) << made;
  }
}

// In a log each file has its line, with the time since the run began and, from the
// third on while files are left, the time left; the run ends with its summary.
TEST(BatchProgress, LogLinesCarryElapsedEtaAndSummary) {
  Scratch scratch;
  std::vector<std::string> args;
  for (int k = 0; k < 5; ++k) {
    const std::string name = "in" + std::to_string(k) + ".png";
    WritePicture(scratch / name, MakePicture(12 + k, 10, {"R", "G", "B"}, OIIO::TypeUInt8, k));
    args.push_back(name);
  }
  const RunResult run = Varnel(scratch.Path(), With(args, {"--lowfreq", "lf_{stem}.png"}));
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = run.ErrorLines();
  ASSERT_EQ(lines.size(), 6u) << run.err;
  double elapsed = 0;
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(lines[k]);
    const std::optional<ProgressLine> told = ParseProgress(lines[k]);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->label, args[k]);
    EXPECT_EQ(told->done, k + 1);
    EXPECT_EQ(told->total, 5u);
    EXPECT_GE(told->elapsed, elapsed);
    elapsed = told->elapsed;
    EXPECT_EQ(told->eta.has_value(), k == 2 || k == 3);
  }
  const std::optional<SummaryLine> summary = ParseSummary(lines.back());
  ASSERT_TRUE(summary) << lines.back();
  EXPECT_EQ(summary->items, "files");
  EXPECT_EQ(summary->total, 5u);
  EXPECT_EQ(summary->done, 5u);
  EXPECT_EQ(summary->skipped + summary->failed + summary->notRun, 0u);
  EXPECT_GE(summary->wall, elapsed);
  EXPECT_EQ(run.err.find('\r'), std::string::npos);

  const RunResult quiet = Varnel(scratch.Path(), With(args, {"-q", "--lowfreq", "lf_{stem}.png"}));
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
}

// On a terminal the progress is one line that each file's replaces, the summary last on
// it, and the line ended once.
TEST(BatchProgress, OneLiveLineOnATerminal) {
  Scratch scratch;
  std::vector<std::string> args;
  for (int k = 0; k < 4; ++k) {
    const std::string name = "in" + std::to_string(k) + ".png";
    WritePicture(scratch / name, MakePicture(10, 8 + k, {"R", "G", "B"}, OIIO::TypeUInt8, k));
    args.push_back(name);
  }
  const auto [written, code] = OnATerminal(scratch.Path(), With(args, {"--highfreq", "hf_{stem}.exr"}));
  ASSERT_EQ(code, 0) << written;
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
  std::vector<std::string> shown;  // each state of the line, as each \r begins it anew
  for (size_t at = 0; (at = written.find('\r', at)) != std::string::npos; ++at) {
    const size_t end = written.find_first_of("\r\n", at + 1);
    std::string text = written.substr(at + 1, end - at - 1);
    const std::string clear = "\x1b[K";  // what is left of the line before
    ASSERT_TRUE(text.ends_with(clear)) << text;
    shown.push_back(text.substr(0, text.size() - clear.size()));
  }
  ASSERT_EQ(shown.size(), 5u) << written;
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<ProgressLine> told = ParseProgress(shown[k]);
    ASSERT_TRUE(told) << shown[k];
    EXPECT_EQ(told->label, args[k]);
  }
  const std::optional<SummaryLine> summary = ParseSummary(shown.back());
  ASSERT_TRUE(summary) << shown.back();
  EXPECT_EQ(summary->done, 4u);
}

// A stage that takes longer than the threshold is told when it ends: read, rendered and
// written, in that order, for a single image and for each file of a batch. The
// threshold is lowered to 0 (VARNEL_STAGE_NOTICE_SECONDS), which tells every stage,
// rather than a test waiting on a slow frame; at its default no small image says so.
TEST(BatchProgress, StageLinesForALongFrame) {
  Scratch scratch;
  WritePicture(scratch / "one.png", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8, 1));
  WritePicture(scratch / "two.exr", MakePicture(9, 14, {"R", "G", "B"}, OIIO::TypeFloat, 2));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"a single image", {"one.png", "-o", "single.tif"}, {"one.png"}},
      {"a batch", {"one.png", "two.exr", "-o", "b_{stem}.tif"}, {"one.png", "two.exr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Varnel(scratch.Path(), c.args, {{"VARNEL_STAGE_NOTICE_SECONDS", "0"}});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& label : c.labels) {
      std::vector<std::string> ended;
      for (const std::string& line : run.ErrorLines()) {
        const std::string head = "varnel: " + label + ": ";
        if (line.rfind(head, 0) != 0) continue;
        const std::string rest = line.substr(head.size());
        for (const char* stage : {"read", "rendered", "written"}) {
          const std::string said = std::string(stage) + " in ";
          if (rest.rfind(said, 0) == 0) {
            EXPECT_TRUE(ParseDuration(rest.substr(said.size()))) << line;
            ended.push_back(stage);
          }
        }
      }
      EXPECT_EQ(ended, (std::vector<std::string>{"read", "rendered", "written"})) << run.err;
    }
    const RunResult usual = Varnel(scratch.Path(), c.args, {{"VARNEL_STAGE_NOTICE_SECONDS", std::nullopt}});
    ASSERT_EQ(usual.code, 0) << usual.err;
    for (const char* said : {": read in ", ": rendered in ", ": written in "})
      EXPECT_EQ(usual.err.find(said), std::string::npos) << usual.err;
  }
}

}  // namespace
