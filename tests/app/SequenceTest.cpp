// Sequences: frame number fields, frame lists, frames found on disk, progress lines.

#include <gtest/gtest.h>

#include <cstdio>

#include "Harness.h"
#include "ProgressLines.h"

namespace {

// The frames a run reported, in order, from its progress lines; every stderr line must
// be one, but the last, the run's summary. Each line carries the time since the run
// began, and from the third on, while frames are left, the time left.
std::vector<long long> ProgressFrames(const RunResult& run) {
  std::vector<long long> frames;
  std::vector<std::string> lines = run.ErrorLines();
  if (lines.empty() || !ParseSummary(lines.back())) {
    ADD_FAILURE() << "no summary line last: " << run.err;
  } else {
    const SummaryLine summary = *ParseSummary(lines.back());
    lines.pop_back();
    EXPECT_EQ(summary.items, "frames");
    EXPECT_EQ(summary.total, lines.size());
    EXPECT_EQ(summary.done, lines.size());
    EXPECT_EQ(summary.skipped + summary.failed + summary.notRun, 0u);
  }
  double elapsed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<ProgressLine> told = ParseProgress(lines[i]);
    long long frame = 0;
    int length = 0;
    if (!told || told->skipped || std::sscanf(told->label.c_str(), "frame %lld%n", &frame, &length) != 1 ||
        static_cast<size_t>(length) != told->label.size()) {
      ADD_FAILURE() << "not a progress line: " << lines[i];
      continue;
    }
    frames.push_back(frame);
    EXPECT_EQ(told->done, i + 1);
    EXPECT_EQ(told->total, lines.size());
    EXPECT_EQ(told->percent, (i + 1) * 100 / lines.size());
    EXPECT_GE(told->elapsed, elapsed) << lines[i];
    elapsed = told->elapsed;
    EXPECT_EQ(told->eta.has_value(), i >= 2 && i + 1 < lines.size()) << lines[i];
  }
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no carriage returns when stderr is not a terminal";
  return frames;
}

// Each field kind names the frames' files, and each output frame is made from its own
// input frame. Without --frames the frames are those on disk: names of another width
// or with more after the number are not frames.
TEST(Sequences, FieldsAndFramesOnDisk) {
  struct Case {
    const char* input;
    const char* output;
    std::vector<long long> frames;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
  };
  const Case cases[] = {
      {"s.#.exr", "o.#.exr", {1, 2, 12}, {"s.0001.exr", "s.0002.exr", "s.0012.exr"}, {"o.0001.exr", "o.0002.exr", "o.0012.exr"}},
      {"s.@.exr", "o.%03d.exr", {9, 10}, {"s.9.exr", "s.10.exr"}, {"o.009.exr", "o.010.exr"}},
      {"s_%04d.exr", "sub/o_@@.exr", {7, 123}, {"s_0007.exr", "s_0123.exr"}, {"sub/o_07.exr", "sub/o_123.exr"}},
      {"s.%d.exr", "o.##.exr", {0, 5}, {"s.0.exr", "s.5.exr"}, {"o.00000000.exr", "o.00000005.exr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    Scratch scratch;
    fs::create_directory(scratch / "sub");
    for (size_t i = 0; i < c.frames.size(); ++i)
      WritePicture(scratch / c.inputNames[i], MakePicture(9, 7, {"R", "G", "B"}, OIIO::TypeFloat, static_cast<int>(c.frames[i])));
    // Not frames of the pattern.
    for (const char* decoy : {"s.00001.exr.bak", "s.003.exr", "s.1.exr2", "s.x1.exr"})
      fs::copy_file(scratch / c.inputNames[0], scratch / decoy, fs::copy_options::overwrite_existing);

    const RunResult run = Varnel(scratch.Path(), {c.input, "-o", c.output, "--high", "1px", "--low", "1px", "--blend", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ProgressFrames(run), c.frames);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(c.outputNames[i]);
      ASSERT_TRUE(fs::exists(scratch / c.outputNames[i]));
      EXPECT_LE(Compare(ReadPicture(scratch / c.outputNames[i]), ReadPicture(scratch / c.inputNames[i])).largest, 1e-6);
    }
  }
}

// Frame lists run their frames in the order given, each once.
TEST(Sequences, FrameLists) {
  Scratch scratch;
  for (int frame = 1; frame <= 6; ++frame)
    WritePicture(scratch / ("s.000" + std::to_string(frame) + ".png"), MakePicture(4, 4, {"R", "G", "B"}, OIIO::TypeUInt8, frame));
  struct Case {
    const char* list;
    std::vector<long long> frames;
  };
  const Case cases[] = {
      {"4", {4}},          {"2-4", {2, 3, 4}},         {"1-6x2", {1, 3, 5}}, {"5-1x2", {5, 3, 1}},
      {"3,1,3", {3, 1}},   {"6,1-2", {6, 1, 2}},       {"+2", {}},           {"1-", {}},
      {"-1", {}},          {"1-3x0", {}},              {"1,,2", {}},         {"", {}},
      {"3x2", {}},         {"1.5", {}},                {"1 - 3", {}},        {"1;2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--frames '") + c.list + "'");
    const RunResult run = Varnel(scratch.Path(), {"s.#.png", "--lowfreq", "o.#.png", "--frames", c.list});
    if (c.frames.empty()) {
      EXPECT_EQ(run.code, 2) << run.err;
      EXPECT_NE(run.err.find("varnel: error: --frames"), std::string::npos) << run.err;
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ProgressFrames(run), c.frames);
  }
}

// -q drops the progress lines.
TEST(Sequences, QuietRunsSayNothing) {
  Scratch scratch;
  for (int frame = 1; frame <= 2; ++frame)
    WritePicture(scratch / ("s.000" + std::to_string(frame) + ".png"), MakePicture(4, 4, {"R", "G", "B"}, OIIO::TypeUInt8, frame));
  const RunResult run = Varnel(scratch.Path(), {"-q", "s.#.png", "--highfreq", "o.#.png"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(scratch / "o.0002.png"));
}

}  // namespace
