/*
 * Starts a program as a child process with its output going to log files, then turns its end and
 * those files into a RunResult; the rest makes, stores and compares float images and sets up the
 * folders and limits that tests run under. Program goes through Spawn and Collect in one call,
 * while Background keeps the pid between the two so that a test can watch stderr and send signals.
 * A child must be reaped once only, and Background marks that by setting its pid to -1. Image
 * helpers report file errors as test failures rather than by return value.
 */
#include "Harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines varnel tells of a stage that takes long (after a second) would make what a
// test reads on stderr depend on the machine's speed: runs leave them out unless a test
// sets the threshold itself.
constexpr const char* StageNoticeSeconds = "VARNEL_STAGE_NOTICE_SECONDS";

std::vector<std::string> EnvironmentWith(const Environment& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // An inherited threshold is dropped even when the test says nothing of it, so the developer's
    // own shell cannot change what a run prints.
    if (!changes.count(name) && name != StageNoticeSeconds) entries.push_back(text);
  }
  // A name mapped to nullopt was skipped above and is not added here, which is how a variable gets
  // removed.
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  if (!changes.count(StageNoticeSeconds)) entries.push_back(std::string(StageNoticeSeconds) + "=1e9");
  return entries;
}

pid_t Spawn(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
            const Environment& environment, const fs::path& out, const fs::path& err) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  // The pointers lead into argv's strings, so argv must be complete before this loop and outlive
  // the execve; env and envp work the same way.
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child starts in `folder` with stdin closed and its output in two files.
  pid_t pid = fork();
  if (pid == 0) {
    // The logs are opened after this chdir but read by the parent from its own directory, so their
    // paths must be absolute. Any failure in the child ends with 127.
    if (chdir(folder.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argp[0], argp.data(), envp.data());
    // _exit, unlike exit, does not flush the stdio buffers copied from the test process or run its
    // exit handlers.
    _exit(127);
  }
  return pid;
}

RunResult Collect(pid_t pid, const fs::path& out, const fs::path& err) {
  RunResult run;
  int status = 0;
  // A signal that reaches the test process can interrupt the wait, which then has to start again.
  // The logs are read only after it, when the child's output is complete.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

fs::path LogFolder() {
  static const fs::path folder = [] {
    // The pid in the name keeps test processes that run at the same time out of each other's logs.
    fs::path path = fs::path(VARNEL_TEST_OUTPUT) / ("logs-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

fs::path NewLog(const char* kind) {
  static int counter = 0;
  return LogFolder() / (std::to_string(++counter) + kind);
}

}  // namespace

std::vector<std::string> RunResult::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream text(err);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

FrameNeed StatedFrameNeed(const std::string& err) {
  // Reads the number and unit after the first occurrence of `before`. Each unit that does not
  // match multiplies by 1024, so "157 MiB" passes two and gives 157 * 1024 * 1024 = 164626432.
  // Matching the start of the word lets punctuation follow the unit; an unknown unit gives 0.
  auto bytes = [&](const std::string& before) {
    const size_t at = err.find(before);
    if (at == std::string::npos) return 0.0;
    std::istringstream text(err.substr(at + before.size()));
    double value = 0;
    std::string unit;
    text >> value >> unit;
    for (const char* known : {"bytes", "KiB", "MiB", "GiB"}) {
      if (unit.rfind(known, 0) == 0) return value;
      value *= 1024;
    }
    return 0.0;
  };
  return {bytes("needs "), bytes("the processes ")};
}

RunResult Varnel(const fs::path& folder, const std::vector<std::string>& args, const Environment& environment) {
  return Program(folder, VARNEL_PROGRAM, args, environment);
}

RunResult Program(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
                  const Environment& environment) {
  const fs::path out = NewLog(".out"), err = NewLog(".err");
  return Collect(Spawn(folder, program, args, environment, out, err), out, err);
}

Background::Background(const fs::path& folder, const std::vector<std::string>& args)
    : out_(NewLog(".out")), err_(NewLog(".err")) {
  pid_ = Spawn(folder, VARNEL_PROGRAM, args, {}, out_, err_);
}

Background::~Background() {
  // A pid already reaped may belong to another process by now, so -1 must never reach kill.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Background::WaitForError(const std::string& text, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(err_).find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The text may have been written between the read above and the exit, so the finished file
      // is read once more.
      return ReadFile(err_).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Background::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

RunResult Background::Wait() {
  // After WaitForError or an earlier Wait has reaped the process, only the logs can still be had:
  // code and signal keep their defaults, -1 and 0.
  if (pid_ < 0) {
    RunResult run;
    run.err = ReadFile(err_);
    run.out = ReadFile(out_);
    return run;
  }
  RunResult run = Collect(pid_, out_, err_);
  pid_ = -1;
  return run;
}

// Needs a running test, whose name becomes the folder's. Two of these alive in one test would
// share a folder, the second emptying it under the first.
Scratch::Scratch() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = fs::path(VARNEL_TEST_OUTPUT) / name;
  fs::remove_all(path_);
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  if (!testing::Test::HasFailure()) fs::remove_all(path_);
}

std::vector<std::string> Scratch::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Picture::Channel(const std::string& name) const {
  for (int c = 0; c < header.nchannels; ++c)
    if (header.channelnames[c] == name) return c;
  return -1;
}

// The same arguments give the same value, as the hash uses wrapping unsigned arithmetic. With
// smooth in [0.2, 0.8] and noise in [0, 1], the result stays within about 0.176 and 0.824.
float Pattern(int x, int y, int c, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(c + 1) * 83492791u ^ static_cast<uint32_t>(seed) * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  const double noise = static_cast<double>(h & 0xffff) / 65535.0;
  const double smooth = 0.5 + 0.3 * std::sin(0.21 * x + 0.9 * c + seed) * std::cos(0.17 * y - 0.4 * c);
  return static_cast<float>(0.05 + 0.9 * (0.7 * smooth + 0.3 * noise));
}

Picture MakePicture(int width, int height, std::vector<std::string> channels, OIIO::TypeDesc type, int seed) {
  Picture picture;
  picture.header = OIIO::ImageSpec(width, height, static_cast<int>(channels.size()), type);
  picture.header.channelnames = channels;
  // ImageSpec's constructor assumes an alpha from the channel count alone, so it is cleared and
  // looked up by name.
  picture.header.alpha_channel = -1;
  for (size_t c = 0; c < channels.size(); ++c)
    if (channels[c] == "A") picture.header.alpha_channel = static_cast<int>(c);
  picture.values.resize(static_cast<size_t>(width) * height * channels.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < static_cast<int>(channels.size()); ++c) {
        float value = Pattern(x, y, c, seed);
        if (channels[c] == "A") value = 0.5f + 0.5f * value;
        picture.At(x, y, c) = value;
      }
  return picture;
}

void WritePicture(const fs::path& path, const Picture& picture) {
  auto out = OIIO::ImageOutput::create(path.string());
  // ASSERT_TRUE returns from this function only; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(out) << path << ": " << OIIO::geterror();
  ASSERT_TRUE(out->open(path.string(), picture.header)) << path << ": " << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, picture.values.data())) << path << ": " << out->geterror();
  ASSERT_TRUE(out->close()) << path << ": " << out->geterror();
}

std::string Bytes(const fs::path& path) { return ReadFile(path); }

Picture ReadPicture(const fs::path& path) {
  Picture picture;
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return picture;
  }
  picture.header = in->spec();
  picture.values.resize(static_cast<size_t>(picture.header.width) * picture.header.height * picture.header.nchannels);
  if (!in->read_image(0, 0, 0, picture.header.nchannels, OIIO::TypeFloat, picture.values.data()))
    ADD_FAILURE() << path << ": " << in->geterror();
  return picture;
}

std::string Difference::Text() const {
  std::ostringstream text;
  text << "largest difference " << largest << " at (" << x << ", " << y << ") channel " << c;
  return text.str();
}

Difference CompareChannel(const Picture& a, int ca, const Picture& b, int cb) {
  Difference difference;
  if (a.header.width != b.header.width || a.header.height != b.header.height || ca < 0 || cb < 0) {
    difference.largest = INFINITY;
    return difference;
  }
  for (int y = 0; y < a.header.height; ++y)
    for (int x = 0; x < a.header.width; ++x) {
      const double d = std::fabs(static_cast<double>(a.At(x, y, ca)) - b.At(x, y, cb));
      // Written as a negated <= so that NaN, which fails every comparison, is caught. It is stored
      // as INFINITY so that no later finite difference replaces it: 0.1, NaN, 0.3 ends as INFINITY
      // at the NaN's pixel.
      if (!(d <= difference.largest)) difference = {std::isnan(d) ? INFINITY : d, x, y, ca};
    }
  return difference;
}

Difference Compare(const Picture& a, const Picture& b) {
  Difference largest;
  if (a.header.nchannels != b.header.nchannels) {
    largest.largest = INFINITY;
    return largest;
  }
  // Channels are paired by index, not by name.
  for (int c = 0; c < a.header.nchannels; ++c) {
    Difference d = CompareChannel(a, c, b, c);
    if (!(d.largest <= largest.largest)) largest = d;
  }
  return largest;
}

std::pair<bool, std::string> TiffInfo(const fs::path& path) {
  const std::string command = "tiffinfo '" + path.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {false, "cannot run tiffinfo"};
  std::string text;
  std::array<char, 4096> buffer{};
  for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) text.append(buffer.data(), got);
  // release() keeps the unique_ptr from closing the pipe a second time; closing it here is what
  // yields the exit status.
  const int status = pclose(pipe.release());
  return {status == 0, text};
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &savedAction_);
  getrlimit(RLIMIT_FSIZE, &savedLimit_);
  rlimit limit = savedLimit_;
  // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft limit
  // again without privileges.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "cannot set the file size limit: " << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
  // The limit is lifted before the signal's old action returns, so no write can meet the low limit
  // with SIGXFSZ active.
  setrlimit(RLIMIT_FSIZE, &savedLimit_);
  sigaction(SIGXFSZ, &savedAction_, nullptr);
}
