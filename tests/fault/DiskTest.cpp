// A disk that refuses the writes: a small tmpfs that fills up (in a mount namespace of
// the test's own, where the test may mount), and a file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails rather than the process). Every writable format
// (files/WritableFormats.h) ends with exit code 4, an error naming the file, and the folder
// as it was: no partial output, no temporary file, and a previous output untouched.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fstream>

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
