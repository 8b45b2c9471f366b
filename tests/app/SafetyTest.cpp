// Writing is atomic: an output may be its input; a signal leaves no file half-written.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "Harness.h"

namespace {

TEST(Safety, OutputMayBeItsInput) {
  Scratch scratch;
  const Picture original = MakePicture(31, 23, {"R", "G", "B", "A"}, OIIO::TypeFloat);
  WritePicture(scratch / "image.exr", original);
  const std::vector<std::string> settings{"--high", "2px", "--low", "6px", "--blend", "0.8"};
  std::vector<std::string> apart{"image.exr", "-o", "apart.exr"};
  apart.insert(apart.end(), settings.begin(), settings.end());
  ASSERT_EQ(Varnel(scratch.Path(), apart).code, 0);
  std::vector<std::string> inPlace{"image.exr", "-o", "image.exr"};
  inPlace.insert(inPlace.end(), settings.begin(), settings.end());
  const RunResult run = Varnel(scratch.Path(), inPlace);
  ASSERT_EQ(run.code, 0) << run.err;

  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"apart.exr", "image.exr"}));
  const Picture result = ReadPicture(scratch / "image.exr");
  EXPECT_EQ(Compare(result, ReadPicture(scratch / "apart.exr")).largest, 0.0);
  EXPECT_GT(Compare(result, original).largest, 0.01);
}

// An output takes the place of what had its name, and of nothing else: another name of
// the replaced file keeps the old image, and a symbolic link is replaced, not followed.
// The replaced files are let go after the outputs have their names.
TEST(Safety, AnOutputReplacesOnlyWhatHadItsName) {
  Scratch scratch;
  WritePicture(scratch / "old.exr", MakePicture(9, 7, {"R", "G", "B"}, OIIO::TypeHalf));
  const std::string old = Bytes(scratch / "old.exr");
  auto name = [](const char* prefix, int frame) { return prefix + std::string(".000") + std::to_string(frame) + ".exr"; };
  for (int frame = 1; frame <= 3; ++frame) {
    WritePicture(scratch / name("plate", frame), MakePicture(31, 23, {"R", "G", "B"}, OIIO::TypeHalf, frame));
    // Output: another name of a file; LowFreq: a link to one.
    fs::copy_file(scratch / "old.exr", scratch / name("kept", frame));
    fs::create_hard_link(scratch / name("kept", frame), scratch / name("o", frame));
    fs::create_symlink("old.exr", scratch / name("l", frame));
  }
  const RunResult run = Varnel(scratch.Path(), {"plate.#.exr", "--frames", "1-3", "-o", "o.#.exr", "--lowfreq", "l.#.exr",
                                                "--high", "2px", "--low", "6px"});
  ASSERT_EQ(run.code, 0) << run.err;
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_EQ(Bytes(scratch / name("kept", frame)), old);
    for (const char* output : {"o", "l"}) {
      const fs::path path = scratch / name(output, frame);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(fs::hard_link_count(path), 1u) << path;
      EXPECT_EQ(ReadPicture(path).header.width, 31) << path;
    }
  }
  EXPECT_EQ(Bytes(scratch / "old.exr"), old);
}

// A signal in the middle of a sequence ends the run as the signal does, after removing
// the frame's unfinished files: every output left is a whole frame.
TEST(Safety, SignalsLeaveNoUnfinishedFile) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Scratch scratch;
    constexpr int Frames = 40;
    for (int frame = 1; frame <= Frames; ++frame)
      WritePicture(scratch / ("s." + std::to_string(1000 + frame) + ".exr"),
                   MakePicture(256, 192, {"R", "G", "B", "A"}, OIIO::TypeFloat, frame));
    // A frame's progress line comes once its outputs all have their names: 1001 and 1002
    // are whole then, while the frames after them are read, rendered and written.
    Background run(scratch.Path(), {"-v", "s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.exr", "--highfreq", "h.#.exr",
                                    "--high", "1px", "--low", "1px", "--blend", "0.5"});
    ASSERT_TRUE(run.WaitForError("varnel: frame 1002: ", 60)) << run.Wait().err;
    run.Signal(signal);
    const RunResult ended = run.Wait();
    if (ended.signal == 0) {
      // Finished before the signal came: nothing to check but that it did.
      EXPECT_EQ(ended.code, 0);
      continue;
    }
    EXPECT_EQ(ended.signal, signal);
    EXPECT_NE(ended.err.find(std::string("varnel: error: interrupted by SIG") + sigabbrev_np(signal) +
                             "; unfinished files removed"),
              std::string::npos)
        << ended.err;
    int whole = 0;
    for (const std::string& name : scratch.Files()) {
      EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
      if (name[0] != 'o') continue;
      ++whole;
      // o.NNNN.exr is the identity of s.NNNN.exr, and so is whole.
      const Picture output = ReadPicture(scratch / name);
      EXPECT_LE(Compare(output, ReadPicture(scratch / ("s" + name.substr(1)))).largest, 1e-6) << name;
      EXPECT_TRUE(fs::exists(scratch / ("l" + name.substr(1)))) << name;
      EXPECT_TRUE(fs::exists(scratch / ("h" + name.substr(1)))) << name;
    }
    EXPECT_GE(whole, 2);
    EXPECT_LT(whole, Frames);
  }
}

}  // namespace
