// Inputs that make the image library crash, abort or run away, inputs that are not
// files, and the edges of the process itself: each costs one frame, with exit 3 and
// one line, and leaves nothing behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "Harness.h"

namespace {

const std::vector<std::string> Settings{"--high", "1px", "--low", "1px", "--blend", "0.7"};

std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.end(), Settings.begin(), Settings.end());
  return args;
}

// A fresh folder with a short path under /tmp, removed with its contents afterwards.
struct ShortFolder {
  fs::path path;
  ShortFolder() {
    std::string name = "/tmp/varnel-XXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a folder from " + name + ": " + std::strerror(errno));
    path = name;
  }
  ~ShortFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  ShortFolder(const ShortFolder&) = delete;
  ShortFolder& operator=(const ShortFolder&) = delete;
};

// A kept fuzz input: its first two bytes picked the fuzz target's formats, the rest
// is the file.
void WriteKept(const std::string& name, const fs::path& to) {
  std::ifstream in(fs::path(VARNEL_LIBRARY_ABORTS) / name, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(bytes.size(), 2u) << name;
  std::ofstream(to, std::ios::binary) << bytes.substr(2);
}

struct Crasher {
  const char* kept;       // in tests/fuzz/library-aborts
  const char* name;       // as the input is named
  std::vector<std::string> options;
  std::vector<std::string> reasons;  // the error line's reason: one of these
};

// The library aborting while it opens a DPX header, and allocating gigabytes on a
// truncated EXR: each exit 3 with the reason, and no file left. The DPX reader works
// for seconds before it aborts, and a sanitizer build sets no address-space limit, so
// that either may meet the time limit first (in a sanitizer build, say).
TEST(HostileFiles, LibraryFailuresCostTheFileOnly) {
  const Crasher crashers[] = {
      {"imagefile-dpx-header-abort",
       "abort.dpx",
       {},
       {"the image library failed on this file (signal 6, SIGABRT)", "the image library failed on this file (time limit: 5 s of CPU time)"}},
      {"imagefile-exr-slow-header",
       "bomb.exr",
       {"--max-memory", "64M"},
       {"the image library failed on this file (memory limit: 64 MiB, --max-memory)",
        "the image library failed on this file (time limit: 5 s of CPU time)",
        // Its header's tiles (16777469 x 4 of five floats) need more than the limit.
        "a 8x8 image needs "}},
  };
  for (const Crasher& crasher : crashers) {
    SCOPED_TRACE(crasher.name);
    Scratch scratch;
    WriteKept(crasher.kept, scratch / crasher.name);
    std::vector<std::string> args{crasher.name, "-o", "out.exr"};
    args.insert(args.end(), crasher.options.begin(), crasher.options.end());
    const RunResult run = Varnel(scratch.Path(), With(args));
    EXPECT_EQ(run.code, 3) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    bool known = false;
    for (const std::string& reason : crasher.reasons)
      known = known || lines[0].rfind("varnel: error: " + std::string(crasher.name) + ": " + reason, 0) == 0;
    EXPECT_TRUE(known) << lines[0];
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{crasher.name});
  }
}

// A frame the library aborts on, in the middle of a sequence: the others are rendered.
TEST(HostileFiles, SequenceGoesOnPastACrashingFrame) {
  Scratch scratch;
  WritePicture(scratch / "s.1001.dpx", MakePicture(24, 16, {"R", "G", "B"}, OIIO::TypeDesc::UINT16, 1));
  WriteKept("imagefile-dpx-header-abort", scratch / "s.1002.dpx");
  WritePicture(scratch / "s.1003.dpx", MakePicture(24, 16, {"R", "G", "B"}, OIIO::TypeDesc::UINT16, 3));
  const RunResult run = Varnel(scratch.Path(), With({"-q", "s.#.dpx", "-o", "o.#.exr"}));
  EXPECT_EQ(run.code, 1) << run.err;
  const std::vector<std::string> lines = run.ErrorLines();
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind("varnel: error: frame 1002: s.1002.dpx: the image library failed on this file (", 0), 0u) << run.err;
  EXPECT_EQ(lines[1], "varnel: error: 1 of 3 frames failed: 1002");
  EXPECT_EQ(scratch.Files(),
            (std::vector<std::string>{"o.1001.exr", "o.1003.exr", "s.1001.dpx", "s.1002.dpx", "s.1003.dpx"}));
}

// Inputs that are not files are refused before anything opens them: reading a device
// or a FIFO would block or run on forever.
TEST(HostileFiles, InputsThatAreNotFilesAreRefused) {
  Scratch scratch;
  ASSERT_EQ(mkfifo((scratch / "fifo.exr").c_str(), 0644), 0) << std::strerror(errno);
  fs::create_directory(scratch / "folder.exr");
  // A socket's path must fit in 108 bytes, which a scratch folder deep in a build
  // need not: the socket lies in a short folder of its own.
  const ShortFolder sockets;
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (sockets.path / "socket.exr").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "is a character device, not an image file"},
      {"fifo.exr", "is a FIFO (named pipe), not an image file"},
      {"folder.exr", "is a folder, not an image file"},
      {socketPath, "is a socket, not an image file"},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(input);
    const RunResult run = Varnel(scratch.Path(), With({input, "-o", "out.exr"}));
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{"varnel: error: " + input + ": " + reason});
  }
  close(listening);
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"fifo.exr", "folder.exr"}));
  EXPECT_TRUE(fs::is_socket(socketPath));
}

// Started with stderr closed, varnel's -v notes must not land in the file that would
// otherwise take fd 2.
TEST(HostileFiles, ClosedStandardFdsAreNotReused) {
  Scratch scratch;
  const Picture picture = MakePicture(20, 12, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
  WritePicture(scratch / "in.png", picture);
  std::vector<std::string> argv = With({VARNEL_PROGRAM, "-v", "in.png", "-o", "out.png", "--lowfreq", "low.png"});
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(scratch.Path().c_str()) != 0) _exit(127);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    execv(argp[0], argp.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {"out.png", "low.png"}) {
    auto in = OIIO::ImageInput::open((scratch / name).string());
    ASSERT_TRUE(in) << name << ": " << OIIO::geterror();
    std::vector<float> values(static_cast<size_t>(in->spec().image_pixels()) * in->spec().nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeFloat, values.data())) << in->geterror();
  }
}

// A 250-character output name: the hidden names beside it are cut to fit the file
// system's name length; a folder named like a frame field is only a folder.
TEST(HostileFiles, LongNamesAndFieldLikeFolders) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 8, {"R", "G", "B"}, OIIO::TypeFloat));
  const std::string longName = std::string(246, 'n') + ".exr";
  RunResult run = Varnel(scratch.Path(), With({"in.exr", "-o", longName}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::exists(scratch / longName));

  fs::create_directory(scratch / "u@host");
  WritePicture(scratch / "u@host" / "p.1001.exr", MakePicture(16, 8, {"R", "G", "B"}, OIIO::TypeFloat));
  run = Varnel(scratch.Path(), With({"-q", "u@host/p.#.exr", "-o", "u@host/o.#.exr"}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::exists(scratch / "u@host" / "o.1001.exr"));
}

// A --frames range far past the frames on disk: a line per run of missing frames.
TEST(HostileFiles, MissingFramesAreSummarised) {
  Scratch scratch;
  for (int frame : {1, 2, 50})
    WritePicture(scratch / ("s." + std::to_string(1000 + frame) + ".exr"), MakePicture(8, 4, {"R", "G", "B"}, OIIO::TypeFloat));
  const RunResult run = Varnel(scratch.Path(), With({"-q", "s.#.exr", "--frames", "1001-200000", "-o", "o.#.exr"}));
  EXPECT_EQ(run.code, 1) << run.err.substr(0, 2000);
  EXPECT_EQ(run.ErrorLines(),
            (std::vector<std::string>{"varnel: error: frames 1003-1049: 47 frames of s.#.exr do not exist",
                                      "varnel: error: frames 1051-200000: 198950 frames of s.#.exr do not exist",
                                      "varnel: error: 198997 of 199000 frames failed: 1003-1049, 1051-200000"}));
  EXPECT_TRUE(fs::exists(scratch / "o.1050.exr"));
}

// Two runs writing the same output at once: the second is refused at once (exit 4),
// naming the output, and writes nothing; once the first is done the name is free.
TEST(HostileFiles, OutputsAreLockedAgainstASecondRun) {
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(16, 8, {"R", "G", "B"}, OIIO::TypeFloat));
  // The lock another run would hold.
  const int held = open((scratch / ".out.exr.varnel-lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult run = Varnel(scratch.Path(), With({"in.exr", "-o", "out.exr"}));
  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{"varnel: error: out.exr: another varnel run is writing it now (it holds "
                                                       ".out.exr.varnel-lock)"});
  EXPECT_FALSE(fs::exists(scratch / "out.exr"));
  close(held);
  run = Varnel(scratch.Path(), With({"in.exr", "-o", "out.exr"}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"in.exr", "out.exr"}));
}

// The signals a scheduler or a limit sends clean up as SIGTERM does.
TEST(HostileFiles, MoreSignalsCleanUp) {
  for (int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    Scratch scratch;
    constexpr int Frames = 30;
    for (int frame = 1; frame <= Frames; ++frame)
      WritePicture(scratch / ("s." + std::to_string(1000 + frame) + ".exr"),
                   MakePicture(256, 192, {"R", "G", "B", "A"}, OIIO::TypeFloat, frame));
    Background background(scratch.Path(), With({"-v", "s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.exr"}));
    ASSERT_TRUE(background.WaitForError("varnel: wrote o.1002.exr", 60)) << background.Wait().err;
    background.Signal(signal);
    const RunResult ended = background.Wait();
    if (ended.signal == 0) {
      EXPECT_EQ(ended.code, 0);
      continue;
    }
    EXPECT_EQ(ended.signal, signal);
    EXPECT_NE(ended.err.find(std::string("interrupted by SIG") + sigabbrev_np(signal) + "; unfinished files removed"),
              std::string::npos)
        << ended.err;
    for (const std::string& name : scratch.Files()) EXPECT_NE(name[0], '.') << "left behind: " << name;
  }
}

}  // namespace
