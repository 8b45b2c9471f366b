// A disk that refuses the writes: a small tmpfs that fills up (in a mount namespace of
// the test's own, where the test may mount), and a file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails rather than the process). Every writable format
// (files/WritableFormats.h) ends with exit code 4, an error naming the file, and the folder
// as it was: no partial output, no temporary file, and a previous output untouched. A
// sequence on a disk nearly full writes the frames that fit one at a time, although its
// frames in flight together need more room than that.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "files/WritableFormats.h"
#include "tests/app/Harness.h"

namespace {

constexpr rlim_t SmallSpace = 32 * 1024;

// Runs varnel on a 256x192 RGB picture of fine detail (larger than SmallSpace in every
// format; RGB, which every writable format holds) with all three outputs in `folder`,
// and checks how it fails there.
void ExpectRefusedEverywhere(const fs::path& input, const fs::path& folder) {
  for (const WritableFormat* format = WritableFormatsBegin(); format != WritableFormatsEnd(); ++format) {
    const std::string extensions = format->extensions;
    const std::string ext = extensions.substr(0, extensions.find(' '));
    SCOPED_TRACE(ext);
    {
      std::ofstream previous(folder / ("out." + ext), std::ios::binary);
      previous << "the previous output";
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder)) before.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());

    const RunResult run = Varnel(input.parent_path(), {input.filename().string(), "-o", (folder / ("out." + ext)).string(),
                                                       "--lowfreq", (folder / ("low." + ext)).string(), "--highfreq",
                                                       (folder / ("high." + ext)).string(), "--high", "1px"});
    EXPECT_EQ(run.code, 4) << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : run.ErrorLines())
      if (line.rfind("varnel: error: ", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("varnel: error: " + folder.string() + "/", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("." + ext + ": cannot write"), std::string::npos) << lines[0];

    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(folder)) after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(Bytes(folder / ("out." + ext)), "the previous output");
    fs::remove(folder / ("out." + ext));
  }
}

TEST(Faults, FullDisk) {
  // A namespace needs a process of one thread: made before anything starts a thread.
  if (unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no mount namespace to mount a small tmpfs in (unshare: " << std::strerror(errno)
                 << "; needs CAP_SYS_ADMIN)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make the mounts private (mount: " << std::strerror(errno) << ")";
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(256, 192, {"R", "G", "B"}, OIIO::TypeFloat));
  const fs::path small = scratch / "small";
  fs::create_directory(small);
  const std::string options = "size=" + std::to_string(SmallSpace);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (mount: " << std::strerror(errno) << ")";
  ExpectRefusedEverywhere(scratch / "in.exr", small);
  EXPECT_EQ(umount(small.c_str()), 0) << std::strerror(errno);
}

// The room tmpfs gives the files of `folder`: each file's size in whole pages.
uintmax_t PagesBytes(const fs::path& folder, const std::vector<std::string>& names) {
  uintmax_t bytes = 0;
  for (const std::string& name : names) bytes += (fs::file_size(folder / name) + 4095) / 4096 * 4096;
  return bytes;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Four frames whose outputs are written while the next frame's are (the TIFF, zip
// compressed, takes the longest: the next frame's EXRs are written meanwhile), on a
// tmpfs that holds one frame's outputs and a quarter more. Together two frames in
// flight need more than that; one at a time, frame 1 fits. So frame 1 is written, byte
// for byte as on a roomy disk, frames 2 to 4 fail for want of room, each told, and
// nothing else is left. Given room for all, a run with --skip-existing leaves frame 1
// and writes the others. The same at one thread, where the writes overlap otherwise.
TEST(Faults, FullDiskSequence) {
  if (unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no mount namespace to mount a small tmpfs in (unshare: " << std::strerror(errno)
                 << "; needs CAP_SYS_ADMIN)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make the mounts private (mount: " << std::strerror(errno) << ")";
  Scratch scratch;
  const Picture picture = MakePicture(640, 640, {"R", "G", "B", "A"}, OIIO::TypeFloat);
  WritePicture(scratch / "plate.0001.exr", picture);
  for (const char* frame : {"0002", "0003", "0004"})
    fs::copy_file(scratch / "plate.0001.exr", scratch / ("plate." + std::string(frame) + ".exr"));
  auto run = [&](const fs::path& folder, std::vector<std::string> more) {
    std::vector<std::string> args = {"plate.#.exr", "--frames", "1-4", "--compression", "zip", "--high", "2px",
                                     "--low", "4px", "-o", (folder / "out.#.exr").string(), "--lowfreq",
                                     (folder / "low.#.tif").string(), "--highfreq", (folder / "high.#.exr").string()};
    args.insert(args.end(), more.begin(), more.end());
    return Varnel(scratch.Path(), args);
  };
  const fs::path roomy = scratch / "roomy";
  fs::create_directory(roomy);
  const RunResult reference = run(roomy, {});
  ASSERT_EQ(reference.code, 0) << reference.err;
  std::vector<std::string> all = FilesIn(roomy), first;
  for (const std::string& name : all)
    if (name.find(".0001.") != std::string::npos) first.push_back(name);
  ASSERT_EQ(all.size(), 12u);
  ASSERT_EQ(first.size(), 3u);
  const uintmax_t frameBytes = PagesBytes(roomy, first);

  const fs::path small = scratch / "small";
  fs::create_directory(small);
  for (const char* threads : {"0", "1"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const std::vector<std::string> options = threads == std::string("0") ? std::vector<std::string>{}
                                                                          : std::vector<std::string>{"--threads", threads};
    const std::string size = "size=" + std::to_string((frameBytes + frameBytes / 4 + 4095) / 4096 * 4096);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (mount: " << std::strerror(errno) << ")";
    const RunResult full = run(small, options);
    EXPECT_EQ(full.code, 1) << full.err;
    std::vector<std::string> errors;
    for (const std::string& line : full.ErrorLines())
      if (line.rfind("varnel: error: ", 0) == 0) errors.push_back(line);
    ASSERT_EQ(errors.size(), 4u) << full.err;
    for (int frame = 2; frame <= 4; ++frame) {
      const std::string& line = errors[static_cast<size_t>(frame - 2)];
      EXPECT_EQ(line.rfind("varnel: error: frame " + std::to_string(frame) + ": " + small.string() + "/", 0), 0u) << line;
      EXPECT_NE(line.find(".000" + std::to_string(frame) + "."), std::string::npos) << line;
      EXPECT_NE(line.find(": cannot write"), std::string::npos) << line;
    }
    EXPECT_EQ(errors.back(), "varnel: error: 3 of 4 frames failed: 2-4");
    EXPECT_EQ(FilesIn(small), first);
    for (const std::string& name : FilesIn(small)) EXPECT_TRUE(Bytes(small / name) == Bytes(roomy / name)) << name;

    const std::string room = "size=" + std::to_string((4 * frameBytes + frameBytes / 4 + 4095) / 4096 * 4096);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, room.c_str()), 0) << std::strerror(errno);
    std::vector<std::string> resume = options;
    resume.push_back("--skip-existing");
    const RunResult resumed = run(small, resume);
    EXPECT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("frame 1: 1/4 (25%), skipped"), std::string::npos) << resumed.err;
    EXPECT_EQ(FilesIn(small), all);
    for (const std::string& name : FilesIn(small)) EXPECT_TRUE(Bytes(small / name) == Bytes(roomy / name)) << name;
    EXPECT_EQ(umount(small.c_str()), 0) << std::strerror(errno);
  }
}

TEST(Faults, FileSizeLimit) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(256, 192, {"R", "G", "B"}, OIIO::TypeFloat));
  const fs::path outputs = scratch / "outputs";
  fs::create_directory(outputs);
  {
    const FileSizeLimit limit(SmallSpace);
    ExpectRefusedEverywhere(scratch / "in.exr", outputs);
  }
}

}  // namespace
