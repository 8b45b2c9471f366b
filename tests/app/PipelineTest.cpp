// Sequences as a pipeline: the next frame read and the last one written while one
// renders. The files are those of one frame at a time (VARNEL_PIPELINE=0), byte for
// byte, whatever --max-memory leaves of the overlap; failures, --stop-on-error and
// signals end frames as they do one at a time.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fstream>
#include <sstream>

#include "Harness.h"
#include "ProgressLines.h"

namespace {

using Json = nlohmann::json;

constexpr int Width = 200, Height = 150;  // rows of 3200 bytes: no padding in the host's images

std::string Name(const char* prefix, int frame) { return prefix + std::to_string(1000 + frame) + ".exr"; }

// Frames 1001.. of half zip EXR, each its own picture.
void WriteFrames(const Scratch& scratch, int frames) {
  for (int frame = 1; frame <= frames; ++frame) {
    Picture picture = MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeHalf, frame);
    picture.header.attribute("compression", "zip");
    WritePicture(scratch / Name("s.", frame), picture);
  }
}

// The frames of the progress lines, in the order told, and the other lines of stderr.
struct Told {
  std::vector<long long> frames;
  std::vector<std::string> others;
  std::optional<SummaryLine> summary;
  unsigned long last = 0;
};
Told Progress(const RunResult& run) {
  Told told;
  for (const std::string& line : run.ErrorLines()) {
    const std::optional<ProgressLine> progress = ParseProgress(line);
    long long frame = 0;
    if (progress && !progress->skipped && std::sscanf(progress->label.c_str(), "frame %lld", &frame) == 1) {
      EXPECT_GT(progress->done, told.last) << line;  // the frame's place in the run, in order
      told.last = progress->done;
      told.frames.push_back(frame);
    } else if (const std::optional<SummaryLine> summary = ParseSummary(line)) {
      EXPECT_FALSE(told.summary) << "a second summary: " << line;
      told.summary = summary;
    } else if (!progress) {
      told.others.push_back(line);
    }
  }
  return told;
}

std::vector<long long> FrameList(int first, int last) {
  std::vector<long long> frames;
  for (int frame = first; frame <= last; ++frame) frames.push_back(1000 + frame);
  return frames;
}

std::map<long long, Json> ReportFrames(const fs::path& path) {
  std::ifstream file(path);
  const Json report = Json::parse(file);
  std::map<long long, Json> frames;
  for (const Json& frame : report.at("frames")) frames[frame.at("frame").get<long long>()] = frame;
  return frames;
}

// The main output of a frame read back: the tool's identity settings give the input.
void ExpectWhole(const Scratch& scratch, int frame) {
  SCOPED_TRACE(Name("o.", frame));
  const Picture output = ReadPicture(scratch / Name("o.", frame));
  const Picture input = ReadPicture(scratch / Name("s.", frame));
  ASSERT_EQ(output.values.size(), input.values.size());
  EXPECT_LE(Compare(output, input).largest, 1e-3);
  for (const char* other : {"l.", "h."}) {
    const Picture layer = ReadPicture(scratch / Name(other, frame));
    EXPECT_EQ(layer.header.width, input.header.width);
    EXPECT_EQ(layer.header.height, input.header.height);
  }
}

const std::vector<std::string> Identity{"--high", "1px", "--low", "1px", "--blend", "0.5"};

std::vector<std::string> Args(std::vector<std::string> extra) {
  std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.exr", "--highfreq", "h.#.exr"};
  args.insert(args.end(), Identity.begin(), Identity.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// What varnel says one frame needs at its peak, and of that its processes' own memory,
// in bytes (from its refusal under a limit of one byte: "needs 228 MiB at its peak ...
// the processes 157 MiB)"), each to the 3 digits it gives.
FrameNeed AskFrameNeed(const Scratch& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> refused = args;
  refused.insert(refused.end(), {"--max-memory", "1", "--frames", "1001"});
  const RunResult run = Varnel(scratch.Path(), refused);
  return StatedFrameNeed(run.err);
}

// Every output of every frame is the same file, to the byte, pipelined or not, and with
// a memory limit that leaves room for one frame's render only; the progress lines are
// one per frame, in order, either way. --skip-existing renders only the frame whose
// output is gone, and it comes out the same again.
TEST(Pipeline, SameFilesAsOneFrameAtATime) {
  constexpr int Frames = 6;
  Scratch serial;
  WriteFrames(serial, Frames);
  const RunResult one = Varnel(serial.Path(), Args({}), {{"VARNEL_PIPELINE", "0"}});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Progress(one).frames, FrameList(1, Frames));
  for (int frame = 1; frame <= Frames; ++frame) ExpectWhole(serial, frame);

  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  // A limit 5% above one frame's peak (the processes' own memory, measured as each run
  // starts, differs by a few MiB from one run to the next), and one with room for a
  // frame and a half beside the processes' own memory.
  const FrameNeed need = AskFrameNeed(serial, Args({}));
  ASSERT_GT(need.peak, need.processes);
  ASSERT_GT(need.processes, 0.0);
  const auto oneFrame = static_cast<size_t>(need.peak * 1.05);
  const auto frameAndAHalf = static_cast<size_t>(need.processes + (need.peak - need.processes) * 1.5);
  const Case cases[] = {
      {"pipelined", {}},
      {"pipelined within one frame's memory", {"--max-memory", std::to_string(oneFrame)}},
      {"pipelined within a frame and a half", {"--max-memory", std::to_string(frameAndAHalf)}},
      {"pipelined on one thread", {"--threads", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteFrames(scratch, Frames);
    const RunResult run = Varnel(scratch.Path(), Args(c.extra), {{"VARNEL_PIPELINE", std::nullopt}});
    ASSERT_EQ(run.code, 0) << run.err;
    const Told told = Progress(run);
    EXPECT_EQ(told.frames, FrameList(1, Frames));
    EXPECT_TRUE(told.others.empty()) << run.err;
    EXPECT_EQ(scratch.Files(), serial.Files());
    for (const std::string& name : serial.Files())
      EXPECT_TRUE(Bytes(scratch / name) == Bytes(serial / name)) << name << " differs from one frame at a time";

    fs::remove(scratch / Name("h.", 3));
    const RunResult again = Varnel(scratch.Path(), Args({"--skip-existing"}), {{"VARNEL_PIPELINE", std::nullopt}});
    ASSERT_EQ(again.code, 0) << again.err;
    std::vector<long long> skipped;
    for (const std::string& line : again.ErrorLines()) {
      long long frame = 0;
      if (std::sscanf(line.c_str(), "varnel: frame %lld:", &frame) == 1 &&
          line.find("skipped: its outputs are up to date") != std::string::npos)
        skipped.push_back(frame);
    }
    EXPECT_EQ(skipped, (std::vector<long long>{1001, 1002, 1004, 1005, 1006})) << again.err;
    EXPECT_EQ(Progress(again).frames, (std::vector<long long>{1003})) << again.err;
    for (const std::string& name : serial.Files())
      EXPECT_TRUE(Bytes(scratch / name) == Bytes(serial / name)) << name << " differs after --skip-existing";
  }
}

// With --layers the layered file takes the same images as the separate outputs, written
// at once beside them, and two frames' writes overlap: every file is still that of one
// frame at a time, and the layered file holds the separate files' values (read back by
// a fresh reader).
TEST(Pipeline, LayeredFileBesideTheOutputs) {
  constexpr int Frames = 4;
  const std::vector<std::string> extra{"--layers", "y.#.exr"};
  Scratch serial, scratch;
  WriteFrames(serial, Frames);
  WriteFrames(scratch, Frames);
  const RunResult one = Varnel(serial.Path(), Args(extra), {{"VARNEL_PIPELINE", "0"}});
  ASSERT_EQ(one.code, 0) << one.err;
  const RunResult run = Varnel(scratch.Path(), Args(extra), {{"VARNEL_PIPELINE", std::nullopt}});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Progress(run).frames, FrameList(1, Frames));
  EXPECT_EQ(scratch.Files(), serial.Files());
  for (const std::string& name : serial.Files())
    EXPECT_TRUE(Bytes(scratch / name) == Bytes(serial / name)) << name << " differs from one frame at a time";
  for (int frame = 1; frame <= Frames; ++frame) {
    SCOPED_TRACE(frame);
    ExpectWhole(scratch, frame);
    const Picture layered = ReadPicture(scratch / Name("y.", frame));
    const Picture low = ReadPicture(scratch / Name("l.", frame));
    const Picture high = ReadPicture(scratch / Name("h.", frame));
    ASSERT_EQ(layered.header.width, Width);
    ASSERT_EQ(layered.header.height, Height);
    for (const auto& [layer, separate] : {std::pair{"lowfreq.", &low}, std::pair{"highfreq.", &high}})
      for (int c = 0; c < separate->header.nchannels; ++c) {
        const int in = layered.Channel(layer + separate->header.channelnames[static_cast<size_t>(c)]);
        ASSERT_GE(in, 0) << layer << separate->header.channelnames[static_cast<size_t>(c)];
        float largest = 0;
        for (int y = 0; y < Height; ++y)
          for (int x = 0; x < Width; ++x)
            largest = std::max(largest, std::abs(layered.At(x, y, in) - separate->At(x, y, c)));
        EXPECT_LE(largest, 1e-3f) << layer << c;
      }
  }
}

// A damaged frame in the middle fails alone: its read fails (cut short) or its header
// does not open, while the frames around it are read, rendered and written. The run
// ends with exit 1 and the others are whole; --stop-on-error ends with the frame's own
// code once the frames before it are written, and no frame after it is written. Nothing
// hidden is left either way, and the run report says the same.
TEST(Pipeline, DamagedFrameFailsAlone) {
  constexpr int Frames = 6, Damaged = 3;
  struct Case {
    const char* name;
    double kept;  // of the file's bytes
    bool stop;
    int code;
  };
  const Case cases[] = {
      {"cut short", 0.5, false, 1},
      {"cut short, --stop-on-error", 0.5, true, 3},
      {"header cut", 0.02, false, 1},
      {"header cut, --stop-on-error", 0.02, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteFrames(scratch, Frames);
    const std::string intact = Bytes(scratch / Name("s.", Damaged));
    std::ofstream(scratch / Name("s.", Damaged), std::ios::binary | std::ios::trunc)
        << intact.substr(0, static_cast<size_t>(static_cast<double>(intact.size()) * c.kept));
    std::vector<std::string> extra{"--report", "r.json"};
    if (c.stop) extra.push_back("--stop-on-error");
    const RunResult run = Varnel(scratch.Path(), Args(extra));
    EXPECT_EQ(run.code, c.code) << run.err;

    const int last = c.stop ? Damaged - 1 : Frames;
    std::vector<long long> written = FrameList(1, last);
    if (!c.stop) written.erase(written.begin() + (Damaged - 1));
    const Told told = Progress(run);
    EXPECT_EQ(told.frames, written) << run.err;
    ASSERT_FALSE(told.others.empty()) << run.err;
    EXPECT_EQ(told.others.front().rfind("varnel: error: frame 1003: s.1003.exr: ", 0), 0u) << run.err;
    if (!c.stop) {
      EXPECT_EQ(told.others.back(), "varnel: error: 1 of 6 frames failed: 1003");
    }

    std::vector<std::string> expected{"r.json"};
    for (int frame = 1; frame <= Frames; ++frame) {
      expected.push_back(Name("s.", frame));
      if (frame == Damaged || frame > last) continue;
      for (const char* output : {"o.", "l.", "h."}) expected.push_back(Name(output, frame));
      ExpectWhole(scratch, frame);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.Files(), expected);

    const std::map<long long, Json> report = ReportFrames(scratch / "r.json");
    ASSERT_EQ(report.size(), size_t{Frames});
    for (int frame = 1; frame <= Frames; ++frame) {
      const Json& entry = report.at(1000 + frame);
      const std::string status = frame == Damaged ? "failed" : frame > last ? "not run" : "done";
      EXPECT_EQ(entry.at("status"), status) << entry.dump();
      if (frame == Damaged) {
        EXPECT_EQ(entry.at("exit"), 3) << entry.dump();
      }
    }
  }
}

// SIGTERM while frames are in flight ends the run as the signal does: every output
// left reads back whole, all three of its frame are there, no temporary or lock file
// is left, and the run report calls done exactly the frames written.
TEST(Pipeline, SignalLeavesOnlyWholeFrames) {
  constexpr int Frames = 40;
  Scratch scratch;
  for (int frame = 1; frame <= Frames; ++frame)
    WritePicture(scratch / Name("s.", frame), MakePicture(320, 240, {"R", "G", "B", "A"}, OIIO::TypeHalf, frame));
  Background run(scratch.Path(), Args({"--report", "r.json"}));
  ASSERT_TRUE(run.WaitForError("varnel: frame 1003: ", 60)) << run.Wait().err;
  run.Signal(SIGTERM);
  const RunResult ended = run.Wait();
  if (ended.signal == 0) {
    EXPECT_EQ(ended.code, 0) << ended.err;
    GTEST_SKIP() << "the run finished before the signal came";
  }
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_NE(ended.err.find("varnel: error: interrupted by SIGTERM; unfinished files removed"), std::string::npos)
      << ended.err;
  const std::map<long long, Json> report = ReportFrames(scratch / "r.json");
  int whole = 0, interrupted = 0;
  for (int frame = 1; frame <= Frames; ++frame) {
    const bool there = fs::exists(scratch / Name("o.", frame));
    for (const char* output : {"l.", "h."}) EXPECT_EQ(fs::exists(scratch / Name(output, frame)), there) << frame;
    const std::string status = report.at(1000 + frame).at("status");
    if (status == "failed") {
      ++interrupted;
      EXPECT_EQ(report.at(1000 + frame).at("exit"), 128 + SIGTERM);
    }
    if (!there) {
      EXPECT_NE(status, "done") << frame;
      continue;
    }
    ++whole;
    ExpectWhole(scratch, frame);
    // Written but not yet recorded, at most the frame the signal stopped.
    if (status != "done") {
      EXPECT_EQ(status, "failed") << frame;
    }
  }
  EXPECT_LE(interrupted, 1);
  EXPECT_GE(whole, 3);
  EXPECT_LT(whole, Frames);
  for (const std::string& name : scratch.Files()) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

// A frame whose outputs the disk refuses (a file size limit its larger files pass, with
// SIGXFSZ ignored so that the write fails rather than the process) while the frame
// before it is still being written: that frame is committed whole, the failed one leaves
// nothing, and the frames after it are written as one frame at a time writes them, to
// the byte. With --stop-on-error the run ends with the disk's code and no frame after
// it is written.
TEST(Pipeline, RefusedWriteBesideTheLastFrameFailsAlone) {
  constexpr int Frames = 6, Refused = 3;
  auto writeFrames = [](const Scratch& scratch) {
    WriteFrames(scratch, Frames);
    // Four times as many pixels, of floats: each of its outputs is larger than any other's.
    WritePicture(scratch / Name("s.", Refused), MakePicture(Width * 2, Height * 2, {"R", "G", "B", "A"}, OIIO::TypeFloat, 9));
  };
  Scratch serial;
  writeFrames(serial);
  const RunResult one = Varnel(serial.Path(), Args({}), {{"VARNEL_PIPELINE", "0"}});
  ASSERT_EQ(one.code, 0) << one.err;
  uintmax_t largest = 0, refused = 0;
  for (int frame = 1; frame <= Frames; ++frame)
    for (const char* output : {"o.", "l.", "h."})
      (frame == Refused ? refused : largest) =
          std::max(frame == Refused ? refused : largest, fs::file_size(serial / Name(output, frame)));
  ASSERT_LT(largest, refused);

  struct Case {
    const char* name;
    bool stop;
    int code;
  };
  for (const Case& c : {Case{"run on", false, 1}, Case{"--stop-on-error", true, 4}}) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    writeFrames(scratch);
    const RunResult run = [&] {
      const FileSizeLimit limit(static_cast<rlim_t>(largest + 1024));
      return Varnel(scratch.Path(), Args(c.stop ? std::vector<std::string>{"--stop-on-error"} : std::vector<std::string>{}),
                    {{"VARNEL_PIPELINE", std::nullopt}});
    }();
    EXPECT_EQ(run.code, c.code) << run.err;

    const int last = c.stop ? Refused - 1 : Frames;
    std::vector<long long> written = FrameList(1, last);
    if (!c.stop) written.erase(written.begin() + (Refused - 1));
    const Told told = Progress(run);
    EXPECT_EQ(told.frames, written) << run.err;
    ASSERT_FALSE(told.others.empty()) << run.err;
    EXPECT_EQ(told.others.front().rfind("varnel: error: frame 1003: ", 0), 0u) << run.err;
    EXPECT_NE(told.others.front().find("cannot write"), std::string::npos) << run.err;

    std::vector<std::string> expected;
    for (int frame = 1; frame <= Frames; ++frame) {
      expected.push_back(Name("s.", frame));
      if (frame == Refused || frame > last) continue;
      for (const char* output : {"o.", "l.", "h."}) {
        expected.push_back(Name(output, frame));
        EXPECT_TRUE(Bytes(scratch / Name(output, frame)) == Bytes(serial / Name(output, frame)))
            << Name(output, frame) << " differs from one frame at a time";
      }
      ExpectWhole(scratch, frame);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.Files(), expected);  // nothing hidden left either
  }
}

}  // namespace
