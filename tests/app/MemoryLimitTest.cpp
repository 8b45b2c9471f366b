// --max-memory holds for the whole run: varnel, its decoder process and the decoder's
// children together stay within the limit, measured from outside, for every frame the
// limit lets through, in each format, for one frame and for a sequence with and
// without the overlap; and a decoder child is held to what it uses, not to what it
// reserves.
//
// The measure: the run's process tree is sampled every millisecond, each sample every
// page it holds resident counted once (see Resident): varnel's pages, its libraries'
// included, and what its decoder process and that one's children hold of their own.
// A memory cgroup would see the peak exactly; sampling may miss a spike of a
// millisecond or two, which a frame's images, held for tens of milliseconds, are not.
// Summing per-process high-water marks (what /usr/bin/time gives, one process each)
// would count the pixels varnel shares with the decoder's child twice, and the pages a
// fork shares with its parent once per process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Harness.h"

namespace {

#ifdef VARNEL_SANITIZED
// A sanitizer's shadow memory is resident beside varnel's own (and its runs are many
// times slower): no peak is held to the limit.
constexpr bool HoldsPeak = false;
#else
constexpr bool HoldsPeak = true;
#endif

const std::vector<std::string> Settings{"--high", "2px", "--low", "2px", "--blend", "0.7"};

// One /proc file's fields, in bytes (they are given in kB).
size_t Field(const std::string& path, const char* name) {
  std::ifstream file(path);
  std::string line;
  const std::string key = std::string(name) + ":";
  size_t total = 0;
  while (std::getline(file, line))
    if (line.rfind(key, 0) == 0) total += std::stoull(line.substr(key.size())) * 1024;
  return total;
}

// The process and its descendants. Each forks from its first thread (varnel its
// decoder process first thing, the decoder process its children), whose children are
// the ones listed.
std::vector<pid_t> Tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    const std::string pid = std::to_string(tree[i]);
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    for (long child = 0; children >> child;) tree.push_back(static_cast<pid_t>(child));
  }
  return tree;
}

// Every page the run holds resident, once: varnel's own (from its status, whose
// counters cost no walk of its page tables: reading smaps_rollup of a process faulting
// pages in on 15 threads took its memory map's lock often enough to slow it twofold), and
// the pages only the other processes map (private to them: not the pages a fork shares
// with varnel, nor the pixels varnel maps too).
size_t Resident(pid_t root) {
  const std::vector<pid_t> tree = Tree(root);
  const std::string own = "/proc/" + std::to_string(root) + "/status";
  size_t total = Field(own, "RssAnon") + Field(own, "RssFile") + Field(own, "RssShmem");
  for (size_t i = 1; i < tree.size(); ++i) {
    const std::string rollup = "/proc/" + std::to_string(tree[i]) + "/smaps_rollup";
    total += Field(rollup, "Private_Clean") + Field(rollup, "Private_Dirty");
  }
  return total;
}

struct Measured {
  int code = -1;
  std::string err;
  size_t peak = 0;     // bytes
  size_t samples = 0;
};

// Runs varnel in `folder` and samples its process tree until it ends.
Measured RunMeasured(const fs::path& folder, std::vector<std::string> args, bool overlap) {
  args.insert(args.end(), Settings.begin(), Settings.end());
  const fs::path err = folder / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
    if (overlap)
      unsetenv("VARNEL_PIPELINE");
    else
      setenv("VARNEL_PIPELINE", "0", 1);
    std::vector<char*> argv{const_cast<char*>(VARNEL_PROGRAM)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(VARNEL_PROGRAM, argv.data());
    _exit(127);
  }
  Measured measured;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      measured.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    measured.peak = std::max(measured.peak, Resident(pid));
    ++measured.samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::ifstream text(err);
  measured.err.assign(std::istreambuf_iterator<char>(text), {});
  fs::remove(err);
  return measured;
}

// What varnel says a frame of these arguments needs at its peak, and of that its
// processes' own memory, in bytes, from its refusal under a limit of one byte ("needs
// 228 MiB at its peak ... the processes 157 MiB)"), each to the 3 digits it gives.
FrameNeed AskFrameNeed(const fs::path& folder, std::vector<std::string> args, bool overlap) {
  args.insert(args.end(), {"--max-memory", "1"});
  const Measured run = RunMeasured(folder, args, overlap);
  EXPECT_EQ(run.code, 3) << run.err;
  return StatedFrameNeed(run.err);
}

std::string Mebibytes(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

struct Format {
  const char* name;
  const char* extension;
  OIIO::TypeDesc type;
  const char* compression;  // nullptr: the format's own
  int tile;                 // 0: scanlines
  bool sequence;            // also run as a sequence
};

constexpr int Width = 768, Height = 512;

void WriteFrame(const fs::path& path, const Format& format, int seed) {
  Picture picture = MakePicture(Width, Height, {"R", "G", "B", "A"}, format.type, seed);
  if (format.compression) picture.header.attribute("compression", format.compression);
  if (format.tile) picture.header.tile_width = picture.header.tile_height = format.tile;
  WritePicture(path, picture);
}

// Every output is there and reads back whole through the image library.
void ExpectOutputs(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto in = OIIO::ImageInput::open((folder / name).string());
    ASSERT_TRUE(in) << name << ": " << OIIO::geterror();
    std::vector<float> values(static_cast<size_t>(in->spec().width) * in->spec().height * in->spec().nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeFloat, values.data()))
        << name << ": " << in->geterror();
  }
}

}  // namespace

// For each format: one frame under a limit 5% above what varnel says it needs, and a
// sequence of three under that limit (its frames then one at a time), under one with
// room for two frames (overlapped), and without the overlap. The whole run's peak stays
// within the limit each time.
TEST(MemoryLimit, WholeRunStaysWithinTheLimit) {
  if (!HoldsPeak) GTEST_SKIP() << "a sanitizer's shadow memory is resident beside varnel's own";
  const Format formats[] = {
      {"EXR float zip", "exr", OIIO::TypeDesc::FLOAT, "zip", 0, true},
      {"EXR half piz, tiled", "exr", OIIO::TypeDesc::HALF, "piz", 64, false},
      {"TIFF uint16 zip", "tif", OIIO::TypeDesc::UINT16, "zip", 0, true},
      {"PNG uint8", "png", OIIO::TypeDesc::UINT8, nullptr, 0, false},
      {"DPX uint16", "dpx", OIIO::TypeDesc::UINT16, nullptr, 0, false},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    Scratch scratch;
    const std::string ext = format.extension;
    for (int frame = 1; frame <= 3; ++frame)
      WriteFrame(scratch / ("s.100" + std::to_string(frame) + "." + ext), format, frame);

    struct Run {
      const char* name;
      std::vector<std::string> args;
      bool overlap;
      int frames;  // how much room: one frame's need, or two overlapped
    };
    const std::vector<std::string> one{"s.1001." + ext, "-o", "o." + ext, "--lowfreq", "l." + ext, "--highfreq", "h." + ext};
    const std::vector<std::string> sequence{"s.#." + ext, "-o", "o.#." + ext, "--lowfreq", "l.#." + ext, "--highfreq",
                                            "h.#." + ext};
    std::vector<Run> runs{{"one frame", one, true, 1}};
    if (format.sequence) {
      runs.push_back({"a sequence within one frame's need", sequence, true, 1});
      runs.push_back({"a sequence with room for two frames", sequence, true, 2});
      runs.push_back({"a sequence without the overlap", sequence, false, 1});
    }
    std::optional<FrameNeed> needs[2];  // without the overlap, with it
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      std::optional<FrameNeed>& asked = needs[run.overlap ? 1 : 0];
      if (!asked) asked = AskFrameNeed(scratch.Path(), one, run.overlap);
      const FrameNeed need = *asked;
      ASSERT_GT(need.peak, need.processes);
      ASSERT_GT(need.processes, 0.0);
      const double frame = need.peak - need.processes;
      // 5% over: the processes' own memory, measured as each run starts, differs by a
      // few MiB from one run to the next.
      const auto limit = static_cast<size_t>((need.processes + frame * run.frames) * 1.05);
      std::vector<std::string> args = run.args;
      args.insert(args.end(), {"--max-memory", std::to_string(limit)});
      const Measured measured = RunMeasured(scratch.Path(), args, run.overlap);
      ASSERT_EQ(measured.code, 0) << measured.err;
      EXPECT_GT(measured.samples, 0u);
      if (HoldsPeak) {
        EXPECT_LE(measured.peak, limit) << "peak " << Mebibytes(measured.peak) << " over the limit of " << Mebibytes(limit);
      }
      std::printf("%s, %s: limit %s, peak %s (%zu samples)\n", format.name, run.name, Mebibytes(limit).c_str(),
                  Mebibytes(measured.peak).c_str(), measured.samples);
      if (run.args == one) {
        ExpectOutputs(scratch.Path(), {"o." + ext, "l." + ext, "h." + ext});
      } else {
        for (int f = 1; f <= 3; ++f) {
          const std::string n = "100" + std::to_string(f) + "." + ext;
          ExpectOutputs(scratch.Path(), {"o." + n, "l." + n, "h." + n});
        }
      }
    }
  }
}

// A batch whose first file is small: its larger files after it overlap as a sequence's
// frames do, within the limit, whether it has room for one of them or for two.
TEST(MemoryLimit, BatchOfTwoSizesStaysWithinTheLimit) {
  if (!HoldsPeak) GTEST_SKIP() << "a sanitizer's shadow memory is resident beside varnel's own";
  const Format format{"EXR float zip", "exr", OIIO::TypeDesc::FLOAT, "zip", 0, true};
  Scratch scratch;
  WritePicture(scratch / "small.exr", MakePicture(64, 48, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT, 9));
  for (int k = 1; k <= 3; ++k) WriteFrame(scratch / ("large" + std::to_string(k) + ".exr"), format, k);
  const std::vector<std::string> one{"large1.exr", "-o", "o.exr", "--lowfreq", "l.exr", "--highfreq", "h.exr"};
  const FrameNeed need = AskFrameNeed(scratch.Path(), one, true);
  ASSERT_GT(need.peak, need.processes);
  const std::vector<std::string> batch{"small.exr", "large1.exr", "large2.exr", "large3.exr", "-o", "o_{stem}.exr",
                                       "--lowfreq", "l_{stem}.exr", "--highfreq", "h_{stem}.exr"};
  for (int frames : {1, 2}) {
    SCOPED_TRACE(std::to_string(frames) + " large frames' room");
    const auto limit = static_cast<size_t>((need.processes + (need.peak - need.processes) * frames) * 1.05);
    std::vector<std::string> args = batch;
    args.insert(args.end(), {"--max-memory", std::to_string(limit)});
    const Measured measured = RunMeasured(scratch.Path(), args, true);
    ASSERT_EQ(measured.code, 0) << measured.err;
    EXPECT_LE(measured.peak, limit) << "peak " << Mebibytes(measured.peak) << " over the limit of " << Mebibytes(limit);
    std::printf("batch, room for %d: limit %s, peak %s (%zu samples)\n", frames, Mebibytes(limit).c_str(),
                Mebibytes(measured.peak).c_str(), measured.samples);
    for (const char* stem : {"small", "large1", "large2", "large3"})
      ExpectOutputs(scratch.Path(), {std::string("o_") + stem + ".exr", std::string("l_") + stem + ".exr",
                                     std::string("h_") + stem + ".exr"});
  }
}

// A valid EXR whose tiles are 16 x 700,000: the image library reserves whole tiles of
// address space for a read (2.9 GB for a 256x256 float image) but touches one, 171 MiB.
// The decoder's child is held to what it holds, not to its address space, so the file
// reads within a limit that covers that (an address-space limit of the child refused
// it at any --max-memory below some gigabytes); the whole run stays within the limit.
TEST(MemoryLimit, TallTilesReadWithinTheirUse) {
  Scratch scratch;
  Picture picture = MakePicture(256, 256, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT, 4);
  picture.header.tile_width = 16;
  picture.header.tile_height = 700000;
  picture.header.attribute("compression", "zip");
  WritePicture(scratch / "tall.exr", picture);
  const std::vector<std::string> args{"tall.exr", "-o", "out.png"};
  const FrameNeed need = AskFrameNeed(scratch.Path(), args, true);
  ASSERT_GT(need.peak, 0.0);
  const auto limit = static_cast<size_t>(need.peak * 1.05);
  std::vector<std::string> limited = args;
  limited.insert(limited.end(), {"--max-memory", std::to_string(limit)});
  const Measured measured = RunMeasured(scratch.Path(), limited, true);
  ASSERT_EQ(measured.code, 0) << measured.err;
  if (HoldsPeak) {
    EXPECT_LE(measured.peak, limit) << "peak " << Mebibytes(measured.peak) << " over the limit of " << Mebibytes(limit);
  }
  std::printf("tall tiles: limit %s, peak %s\n", Mebibytes(limit).c_str(), Mebibytes(measured.peak).c_str());
  const Picture out = ReadPicture(scratch / "out.png");
  EXPECT_EQ(out.header.width, 256);
  EXPECT_EQ(out.header.height, 256);
}
