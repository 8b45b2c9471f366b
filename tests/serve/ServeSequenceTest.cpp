// varnel serve's session over a small sequence, with the real plug-in and real files:
// the frames on disk or --frames, each frame's render of its own file, a missing frame
// failing alone, the memory kept within the limit (the frame shown and the snapshot's
// staying), Save frame and Save sequence (read back with OpenImageIO, and held against
// the command line's run), and the forms refused as the command line refuses them.
#include <gtest/gtest.h>

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "host/Image.h"
#include "serve/ServeSession.h"
#include "support/Console.h"
#include "support/Failure.h"

#include "ServedSession.h"

namespace fs = std::filesystem;

namespace {

constexpr int Width = 64, Height = 32;
// How the command lines shown begin, with the plug-ins' folder serve was given.
const std::string Varnel = std::string("varnel --plugins ") + VARNEL_PLUGINS + " ";

// The value every pixel of frame `frame` holds: each frame its own.
float ValueOf(long long frame) { return 0.1f * static_cast<float>(frame); }

// A frame of that value in every channel, a float EXR written by oiiotool.
void WriteFrame(const fs::path& path, long long frame) {
  const std::string value = std::to_string(ValueOf(frame));
  const std::string command = "oiiotool --pattern constant:color=" + value + "," + value + "," + value + " " +
                              std::to_string(Width) + "x" + std::to_string(Height) + " 3 -d float -o '" + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The red value of a file's first pixel, as OpenImageIO reads it; -1 when unreadable.
float FirstRed(const fs::path& path) {
  OIIO::ImageBuf image(path.string());
  if (!image.read(0, 0, true, OIIO::TypeDesc::FLOAT)) return -1.0f;
  return image.getchannel(0, 0, 0, 0);
}

// The exit code of the Failure `act` throws, or Success.
template <typename Act>
ExitCode Refusal(Act act) {
  try {
    act();
  } catch (const Failure& failure) {
    return failure.Code();
  }
  return ExitCode::Success;
}

std::string Bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

using Served = ServedSession;

class ServeSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(VARNEL_TEST_OUTPUT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (long long frame : {1, 2, 3, 4}) WriteFrame(folder / ("plate.000" + std::to_string(frame) + ".exr"), frame);
    std::ofstream(folder / "plate.notes.exr") << "not a frame";
  }
  std::string In(const std::string& name) const { return (folder / name).string(); }

  // The input's red at (0, 0) in a render.
  static float InputRed(ServeSession& session, uint64_t id) {
    const auto probe = session.Probe(id, 0, 0);
    if (!probe) return -1.0f;
    return probe->layers.front().second[0];
  }

  fs::path folder;
};

TEST_F(ServeSequence, FramesAreThoseOnDiskOrGivenAndEachRendersItsOwnFile) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<long long> frames;
    long long refused;  // a frame the render refuses
  };
  const Case cases[] = {
      {{}, {1, 2, 3, 4}, 5},
      {{"--frames", "4,2"}, {4, 2}, 3},
      {{"--frames", "2-3"}, {2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames.size());
    std::vector<std::string> args = {In("plate.#.exr"), "-o", In("out.#.exr")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Served served(args);
    ServeSession& session = served.Session();
    EXPECT_TRUE(session.IsSequence());
    EXPECT_EQ(session.Frames(), c.frames);
    EXPECT_EQ(session.Panel()["sequence"]["frames"], c.frames);
    EXPECT_EQ(session.Panel()["sequence"]["first"], c.frames.front());
    for (long long frame : c.frames)
      for (bool proxy : {true, false}) {
        const auto reply = session.Render(session.Settings(nullptr), proxy, "", frame);
        ASSERT_EQ(reply.outcome, RenderScheduler::Outcome::Done) << reply.error;
        EXPECT_NEAR(InputRed(session, reply.id), ValueOf(frame), 1e-6) << frame;
      }
    // Without a frame: the first.
    const auto first = session.Render(session.Settings(nullptr), true, "");
    EXPECT_NEAR(InputRed(session, first.id), ValueOf(c.frames.front()), 1e-6);
    EXPECT_EQ(Refusal([&] { session.Render(session.Settings(nullptr), true, "", c.refused); }), ExitCode::Usage);
    EXPECT_EQ(Refusal([&] { session.CommandLineFor(session.Settings(nullptr), {"Output"}, "", c.refused); }), ExitCode::Usage);
    const std::string frames = c.extra.empty() ? "" : " --frames " + c.extra[1];
    EXPECT_EQ(session.CommandLineFor(session.Settings(nullptr), {"Output"}, ""),
              Varnel + In("plate.#.exr") + frames + " -o " + In("out.#.exr"));
    EXPECT_EQ(session.CommandLineFor(session.Settings(nullptr), {"Output"}, "", c.frames.back()),
              Varnel + In("plate.000" + std::to_string(c.frames.back()) + ".exr") + " -o " +
                  In("out.000" + std::to_string(c.frames.back()) + ".exr"));
  }
}

TEST_F(ServeSequence, AMissingFrameFailsAloneAndTheOthersKeepWorking) {
  // --frames past the files: frame 5 has none; frame 3's file is not an image.
  fs::remove(folder / "plate.0003.exr");
  std::ofstream(folder / "plate.0003.exr") << "not an image";
  Served served({In("plate.#.exr"), "-o", In("out.#.exr"), "--frames", "1-5"});
  ServeSession& session = served.Session();
  for (long long frame : {5, 3}) {
    const auto failed = session.Render(session.Settings(nullptr), true, "", frame);
    EXPECT_EQ(failed.outcome, RenderScheduler::Outcome::Failed);
    EXPECT_EQ(failed.error.rfind("frame " + std::to_string(frame) + ": ", 0), 0u) << failed.error;
    EXPECT_NE(failed.error.find("plate.000" + std::to_string(frame) + ".exr"), std::string::npos) << failed.error;
  }
  const auto working = session.Render(session.Settings(nullptr), false, "", 4);
  ASSERT_EQ(working.outcome, RenderScheduler::Outcome::Done);
  EXPECT_NEAR(InputRed(session, working.id), ValueOf(4), 1e-6);

  // Save sequence: the command line's run, the failing frames told, the rest written.
  const auto begun = session.SaveSequence(session.Settings(nullptr), {"Output"});
  EXPECT_EQ(begun.total, 5u);
  ServeSession::SequenceProgress progress = session.Progress();
  while (progress.running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress = session.Progress();
  }
  EXPECT_EQ(progress.told, 5u);
  ASSERT_EQ(progress.failures.size(), 2u);
  EXPECT_EQ(progress.failures[0].first, 3);
  EXPECT_EQ(progress.failures[1].first, 5);
  EXPECT_NE(progress.failures[1].second.find("plate.0005.exr: no such file"), std::string::npos) << progress.failures[1].second;
  for (long long frame : {1, 2, 4}) EXPECT_NEAR(FirstRed(folder / ("out.000" + std::to_string(frame) + ".exr")), ValueOf(frame), 1e-3);
  for (long long frame : {3, 5}) EXPECT_FALSE(fs::exists(folder / ("out.000" + std::to_string(frame) + ".exr")));
}

TEST_F(ServeSequence, SaveFrameAndSaveSequenceWriteTheCommandLinesFiles) {
  Served served({In("plate.#.exr"), "-o", In("out.#.exr"), "--highfreq", In("high.#.exr")});
  ServeSession& session = served.Session();
  const ControlSettings settings = session.Settings({{"Blend", "0.5"}});
  const auto saved = session.Save(settings, {"Output"}, "", 3);
  EXPECT_EQ(saved.files, std::vector<std::string>{In("out.0003.exr")});
  EXPECT_EQ(saved.commandLine, Varnel + In("plate.0003.exr") + " --blend 0.5 -o " + In("out.0003.exr"));
  EXPECT_FALSE(fs::exists(folder / "out.0002.exr"));

  const auto begun = session.SaveSequence(settings, {"Output", "HighFreq"});
  EXPECT_TRUE(begun.running);
  EXPECT_EQ(begun.commandLine, Varnel + In("plate.#.exr") + " --blend 0.5 -o " + In("out.#.exr") + " --highfreq " + In("high.#.exr"));
  ServeSession::SequenceProgress progress = session.Progress();
  while (progress.running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress = session.Progress();
  }
  EXPECT_EQ(progress.told, 4u);
  EXPECT_TRUE(progress.failures.empty());
  EXPECT_EQ(progress.exitCode, 0);
  // The same run from the command line, into another folder, writes the same bytes.
  const fs::path again = folder / "again";
  fs::create_directories(again);
  std::string command = begun.commandLine;
  command.replace(0, std::string("varnel").size(), VARNEL_PROGRAM);
  for (const char* name : {"out.#.exr", "high.#.exr"})
    command.replace(command.find(In(name)), In(name).size(), (again / name).string());
  ASSERT_EQ(std::system((command + " 2> " + (folder / "again.stderr").string()).c_str()), 0) << command;
  for (long long frame = 1; frame <= 4; ++frame)
    for (const std::string name : {"out.", "high."}) {
      const std::string file = name + "000" + std::to_string(frame) + ".exr";
      EXPECT_EQ(Bytes(folder / file), Bytes(again / file)) << file;
      EXPECT_GE(FirstRed(folder / file), 0.0f) << file << " reads back";
    }
}

TEST_F(ServeSequence, MemoryKeptStaysWithinTheLimitKeepingTheFrameShownAndTheSnapshot) {
  // What one frame's input and proxy take (the proxy of a 64-wide frame is as wide).
  const size_t frame = 2 * Image::BytesFor(Width, Height, 4);
  const std::vector<std::string> args = {In("plate.#.exr"), "-o", In("out.#.exr")};
  {
    // Room for every frame: all are kept, each counted.
    Served served(args);
    ServeSession& session = served.Session();
    for (long long number : {1, 2, 3, 4}) session.Render(session.Settings(nullptr), true, "", number);
    EXPECT_EQ(session.FramesKept(), (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_GE(session.MemoryKept(), 4 * frame);
  }
  // Room for about two frames beside a render: the oldest go, and come back when asked.
  const size_t limit = 9 * frame;
  Served served(args, limit);
  ServeSession& session = served.Session();
  const auto two = session.Render(session.Settings(nullptr), false, "", 2);
  ASSERT_EQ(two.outcome, RenderScheduler::Outcome::Done);
  ASSERT_TRUE(session.TakeSnapshot(two.id, nullptr, "", {"Output"}));
  EXPECT_EQ(session.CurrentSnapshot()->frame, 2);
  for (long long number : {3, 4, 1, 3, 4, 1}) {
    SCOPED_TRACE(number);
    const auto reply = session.Render(session.Settings(nullptr), false, "", number);
    ASSERT_EQ(reply.outcome, RenderScheduler::Outcome::Done) << reply.error;
    EXPECT_NEAR(InputRed(session, reply.id), ValueOf(number), 1e-6);
    EXPECT_LE(session.MemoryKept(), limit);
    const std::vector<long long> kept = session.FramesKept();
    EXPECT_LT(kept.size(), 4u);
    EXPECT_TRUE(std::count(kept.begin(), kept.end(), number)) << "the frame shown";
    EXPECT_TRUE(std::count(kept.begin(), kept.end(), 2)) << "the snapshot's frame";
    EXPECT_NEAR(InputRed(session, two.id), ValueOf(2), 1e-6) << "the snapshot's render";
  }
}

TEST_F(ServeSequence, FormsTheCommandLineRefusesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    ExitCode code;
    std::string says;
  };
  WriteFrame(folder / "single.exr", 1);
  const Case cases[] = {
      {{In("plate.#.exr"), "-o", In("out.exr")}, ExitCode::Usage, "the input is a sequence, so each output needs a frame number field"},
      {{In("plate.#.exr"), "-o", In("out.#.exr"), "--highfreq", In("high.exr")}, ExitCode::Usage, "high.exr: the input is a sequence"},
      {{In("single.exr"), "-o", In("out.exr"), "--frames", "1-3"}, ExitCode::Usage, "--frames needs an input with a frame number field"},
      {{In("none.#.exr"), "-o", In("out.#.exr")}, ExitCode::Input, "no frames found"},
      {{In("plate.#.exr"), "-o", In("out.#.exr"), "--frames", "7-9"}, ExitCode::Input, "plate.0007.exr"},
      {{In("plate.#.exr"), "-o", In("out.#.exr"), "--frames", "1:3"}, ExitCode::Usage, "--frames 1:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      Served served(c.args);
      ADD_FAILURE() << "not refused";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Code(), c.code) << failure.what();
      EXPECT_NE(std::string(failure.what()).find(c.says), std::string::npos) << failure.what();
    }
  }
  // A single image has no frames, and no Save sequence.
  Served single({In("single.exr"), "-o", In("out.exr")});
  EXPECT_FALSE(single.Session().IsSequence());
  EXPECT_FALSE(single.Session().Panel().contains("sequence"));
  EXPECT_EQ(Refusal([&] { single.Session().Render(single.Session().Settings(nullptr), true, "", 1); }), ExitCode::Usage);
  EXPECT_EQ(Refusal([&] { single.Session().SaveSequence(single.Session().Settings(nullptr), {"Output"}); }), ExitCode::Usage);
  EXPECT_EQ(single.Session().Render(single.Session().Settings(nullptr), true, "").outcome, RenderScheduler::Outcome::Done);
}

}  // namespace

// A mask sequence and a layered file of each frame: Save frame names that frame's mask
// and layered file, and writes the bytes of the command line it shows.
TEST_F(ServeSequence, SaveFrameTakesTheFramesMaskAndNamesItsLayeredFile) {
  for (long long frame : {1, 2, 3, 4}) WriteFrame(folder / ("mask.000" + std::to_string(frame) + ".exr"), 5 - frame);
  Served served({In("plate.#.exr"), "--mask", In("mask.#.exr"), "-o", In("out.#.exr"), "--layers", In("layers.#.exr")});
  ServeSession& session = served.Session();
  const ControlSettings settings = session.Settings({{"Blend", "0.8"}, {"High", "2px"}, {"Low", "4px"}});
  const auto saved = session.Save(settings, {"Output"}, "", 2);
  EXPECT_EQ(saved.files, (std::vector<std::string>{In("out.0002.exr"), In("layers.0002.exr")}));
  EXPECT_NE(saved.commandLine.find(" --mask " + In("mask.0002.exr")), std::string::npos) << saved.commandLine;
  EXPECT_NE(saved.commandLine.find(" --layers " + In("layers.0002.exr")), std::string::npos) << saved.commandLine;
  EXPECT_NE(session.CommandLineFor(settings, {"Output"}).find(" --mask " + In("mask.#.exr") + " "), std::string::npos)
      << "the sequence's command line names the mask sequence";

  const fs::path again = folder / "again";
  fs::create_directories(again);
  std::string command = saved.commandLine;
  command.replace(0, std::string("varnel").size(), VARNEL_PROGRAM);
  for (const char* name : {"out.0002.exr", "layers.0002.exr"})
    command.replace(command.find(In(name)), In(name).size(), (again / name).string());
  ASSERT_EQ(std::system((command + " 2> " + (folder / "again.stderr").string()).c_str()), 0) << command;
  for (const char* name : {"out.0002.exr", "layers.0002.exr"}) {
    EXPECT_TRUE(Bytes(folder / name) == Bytes(again / name)) << name << " is the bytes of the command line shown";
    EXPECT_GE(FirstRed(folder / name), 0.0f) << name << " reads back";
  }
}
