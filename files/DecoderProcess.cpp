#include "files/DecoderProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "files/DecoderServer.h"
#include "files/DecoderWire.h"
#include "files/FileDecoder.h"
#include "host/Image.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// The limits of one child. CPU time counts all of its threads.
constexpr double CpuFloorSeconds = 5.0;
constexpr double CpuSecondsPerValue = 0.5e-6;  // a 4K RGBA frame: 16.6 s beyond the floor
constexpr double WallPerCpuSecond = 3.0;
constexpr double WallFloorSeconds = 10.0;

// The fd the decoder program is given its end of the socket at.
constexpr int ProgramSocketFd = 3;

// The decoder process, as the main process sees it: forked by StartDecoderProcess, or
// the decoder program, spawned on the first request (and again when it has gone).
struct Decoder {
  // Changed under `mutex`; atomic, since EndAtExit reads them without it.
  std::atomic<int> socket{-1};
  std::mutex mutex;  // one request at a time
  std::string program;             // the decoder program, once UseDecoderProgram named it
  std::atomic<pid_t> spawned{-1};  // the decoder program's process, which this process reaps
  std::atomic<pid_t> owner{-1};    // the process that spawned it: a fork's child holds a copy of the socket it must not use
  std::atomic<bool> ending{false};  // the process is exiting: no new decoder program
};
Decoder& TheDecoder() {
  static auto* decoder = new Decoder();
  return *decoder;
}
// Set once, before the first request that uses it: whether requests go to a decoder.
std::atomic<bool>& Spawns() {
  static std::atomic<bool> spawns{false};
  return spawns;
}

thread_local std::optional<size_t> callMemoryLimit;

ChildLimits LimitsFor(const OIIO::ImageSpec* header) {
  ChildLimits limits;
  double values = 0;
  if (header) values = static_cast<double>(header->width) * header->height * header->nchannels;
  limits.cpuSeconds = CpuFloorSeconds + values * CpuSecondsPerValue;
  limits.wallSeconds = WallFloorSeconds + WallPerCpuSecond * limits.cpuSeconds;
  limits.memoryBytes = callMemoryLimit.value_or(Image::MemoryLimit());
  return limits;
}

// Ends the spawned decoder program, if any, and reaps it.
void EndSpawned(Decoder& decoder) {
  if (decoder.socket >= 0 && decoder.owner == getpid()) close(decoder.socket);
  if (decoder.spawned > 0 && decoder.owner == getpid()) {
    kill(decoder.spawned, SIGKILL);
    while (waitpid(decoder.spawned, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  decoder.socket = -1;
  decoder.spawned = -1;
}

// At the caller's exit, the decoder program is ended and waited for, so that nothing of
// it outlives the process, not even as a zombie under an init that does not reap. Only
// with no request in flight: a thread woken while its host is ending (an interpreter's
// daemon thread) may be ended in a way C++ cannot unwind from; the program then ends
// when the process's end closes the socket. The lock is kept: no request starts after.
void EndAtExit() {
  Decoder& decoder = TheDecoder();
  decoder.ending = true;
  const pid_t spawned = decoder.spawned;
  if (spawned <= 0 || decoder.owner != getpid() || !decoder.mutex.try_lock()) return;
  shutdown(decoder.socket, SHUT_RDWR);
  while (waitpid(spawned, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Spawns the decoder program with its end of a new socket at ProgramSocketFd and
// nothing else of this process's but stderr, with no signal blocked or ignored.
// posix_spawn, not fork: the caller may have threads (a library's host).
void SpawnDecoder(Decoder& decoder) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    throw ProcessingError(std::string("cannot make a socket for the decoder program: ") + std::strerror(errno));
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, ends[1], ProgramSocketFd);
  posix_spawn_file_actions_addclosefrom_np(&files, ProgramSocketFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string socketArgument = "--socket=" + std::to_string(ProgramSocketFd);
  char* const argv[] = {decoder.program.data(), socketArgument.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, decoder.program.c_str(), &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    throw ProcessingError("cannot start the decoder program " + decoder.program + ": " + std::strerror(failed));
  }
  decoder.socket = ends[0];
  decoder.spawned = pid;
  decoder.owner = getpid();
  static bool registered = false;  // under the mutex
  if (!registered) registered = std::atexit(EndAtExit) == 0;
}

// Sends one request and waits for its reply; false when the decoder process has gone.
bool Ask(int socket, const DecodeMessage& outgoing, DecodeReply& reply) {
  if (!SendDecodeMessage(socket, outgoing)) return false;
  ssize_t got = -1;
  do got = recv(socket, &reply, sizeof reply, 0);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof reply);
}

std::string SignalText(int signal) {
  const char* name = sigabbrev_np(signal);
  return "signal " + std::to_string(signal) + (name ? std::string(", SIG") + name : std::string());
}

// Runs one task in a child and gives back what it left: the bytes of a header, or
// nothing for pixels. Throws the child's error, or its failure.
std::string RunTask(DecodeTask task, const std::string& path, std::string_view payload, int pixels, size_t pixelBytes,
                    bool reused, const ChildLimits& limits, const Console& console) {
  Decoder& decoder = TheDecoder();
  const int messageFd = NewMemoryFile("varnel-message");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{messageFd};
  if (path.size() > MostPathBytes) throw InputError(path.substr(0, 64) + "...: the name is too long");

  DecodeRequest request;
  request.task = task;
  OIIO::getattribute("threads", request.threads);
  request.verbose = console.Verbose() ? 1 : 0;
  request.hasPixels = pixels >= 0 ? 1 : 0;
  request.reused = reused ? 1 : 0;
  request.pixelBytes = pixelBytes;
  request.limits = limits;
  request.pathSize = static_cast<uint32_t>(path.size());
  const DecodeMessage outgoing{request, path, {messageFd, pixels}};

  DecodeReply reply;
  {
    std::lock_guard<std::mutex> lock(decoder.mutex);
    const bool spawns = !decoder.program.empty();
    // A fork's child of the process that spawned the decoder program spawns its own.
    if (spawns && decoder.socket >= 0 && decoder.owner != getpid()) {
      close(decoder.socket);
      decoder.socket = -1;
      decoder.spawned = -1;
    }
    if (spawns && decoder.ending) throw ProcessingError(path + ": the process is exiting: its decoder process has ended");
    if (spawns && decoder.socket < 0) SpawnDecoder(decoder);
    // The message is written for each attempt: a child that began on it may have
    // changed it.
    auto attempt = [&] {
      if (ftruncate(messageFd, 0) != 0 || !WriteAll(messageFd, payload.data(), payload.size(), 0))
        throw ProcessingError(std::string("cannot write to shared memory for decoding: ") + std::strerror(errno));
      return Ask(decoder.socket, outgoing, reply);
    };
    bool answered = attempt();
    // A spawned decoder program that has gone (killed, say) is replaced: a new one
    // takes the request once.
    if (!answered && spawns && !decoder.ending) {
      EndSpawned(decoder);
      SpawnDecoder(decoder);
      answered = attempt();
    }
    if (!answered || reply.status == -1)
      throw ProcessingError(path + ": the decoder process is gone, or cannot start a child or give it memory");
  }

  const std::string left = ReadAll(messageFd);
  const bool memory = !left.empty() && left[MemoryMarkAt] != 0;
  const char kind = left.size() > static_cast<size_t>(KindAt) ? left[KindAt] : 0;
  const std::string failed = path + ": the image library failed on this file (";
  const int status = reply.status;
  if (reply.timedOut) throw InputError(failed + "time limit: " + FormatNumber(limits.wallSeconds) + " s of wall-clock time)");
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || (signal == SIGKILL && reply.cpuSeconds >= std::ceil(limits.cpuSeconds)))
      throw InputError(failed + "time limit: " + FormatNumber(std::ceil(limits.cpuSeconds)) + " s of CPU time)");
    if (memory) throw InputError(failed + "memory limit, then " + SignalText(signal) + ")");
    throw InputError(failed + SignalText(signal) + ")");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == OutOfMemoryExit)
    throw InputError(failed + "memory limit: " + FormatBytes(static_cast<double>(limits.memoryBytes)) + ", --max-memory)");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kind == 0)
    throw InputError(failed + "exit " + std::to_string(WEXITSTATUS(status)) + ")");
  const std::string rest = left.substr(static_cast<size_t>(PayloadAt));
  if (kind == ErrorKind) {
    if (memory) throw InputError(failed + "memory limit: " + FormatBytes(static_cast<double>(limits.memoryBytes)) + ", --max-memory)");
    throw InputError(rest);
  }
  if (kind != (task == DecodeTask::Header ? HeaderKind : PixelsKind)) throw InputError(failed + "no result)");
  return rest;
}

bool Isolated() { return Spawns().load(std::memory_order_acquire) || TheDecoder().socket >= 0; }

int ThreadCount() {
  int threads = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    std::fclose(status);
  }
  return threads;
}

// A library loaded with the image library (log4cplus, which its OpenVDB reader uses)
// starts a pool of idle threads in its static initialiser, before main. The pool is
// stopped, so that the decoder process is forked from a single thread; log4cplus
// appends synchronously without it.
void StopLibraryThreads() {
  using Stop = void (*)();
  auto stop = reinterpret_cast<Stop>(dlsym(RTLD_DEFAULT, "_ZN9log4cplus18shutdownThreadPoolEv"));
  if (!stop) return;
  stop();
  // The pool's threads are told to end; they are gone once the process has one thread.
  for (int wait = 0; wait < 200 && ThreadCount() > 1; ++wait) usleep(1000);
}

}  // namespace

void UseDecoderProgram(const std::string& program) {
  Decoder& decoder = TheDecoder();
  std::lock_guard<std::mutex> lock(decoder.mutex);
  if (decoder.socket >= 0 || !decoder.program.empty()) return;  // varnel's own decoder process, or named already
  decoder.program = program;
  Spawns().store(true, std::memory_order_release);
}

bool DecodesInIsolation() { return Isolated(); }

DecodeMemoryLimit::DecodeMemoryLimit(std::optional<size_t> bytes) : before_(callMemoryLimit) {
  if (bytes) callMemoryLimit = bytes;
}
DecodeMemoryLimit::~DecodeMemoryLimit() { callMemoryLimit = before_; }

void ServeDecoderProgram(int socket) {
  struct stat status{};
  if (fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) _exit(2);
  StopLibraryThreads();
  // The decoder process proper is a child of this one, so that its parent-death signal
  // follows this process, which lives as long as it does, rather than the thread of the
  // library's caller that spawned the program (whose end would send it).
  // It is also the subreaper of the decoder's children, which come to it when the decoder
  // process ends before them: it ends once it has reaped every one.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t server = fork();
  if (server == 0) {
    const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ServeDecodeRequests(socket, report >= 0 ? report : STDERR_FILENO);
  }
  close(socket);
  if (server < 0) _exit(1);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) std::signal(signal, SIG_IGN);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  _exit(0);
}

void StartDecoderProcess() {
  StopLibraryThreads();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;  // decoding stays in process
  const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    ServeDecodeRequests(ends[1], report >= 0 ? report : STDERR_FILENO);
  }
  close(ends[1]);
  if (report >= 0) close(report);
  if (pid < 0) {
    close(ends[0]);
    return;
  }
  TheDecoder().socket = ends[0];
}

FileHeader IsolatedHeader(const std::string& path, const Console& console) {
  if (!Isolated()) {
    LibraryQuiet quiet(console);
    return DecodeHeader(path);
  }
  const std::string bytes = RunTask(DecodeTask::Header, path, {}, -1, 0, false, LimitsFor(nullptr), console);
  std::optional<FileHeader> header = FromBytes(bytes);
  if (!header) throw ProcessingError(path + ": the decoder's child gave back a header that cannot be read");
  return std::move(*header);
}

Ref<Image> IsolatedRead(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, const Console& console) {
  Image::CheckShape(plan.width, plan.height, plan.hostChannels);
  if (!Isolated()) {
    Ref<Image> image = Ref<Image>::Adopt(new Image(plan.width, plan.height, plan.extras, ImageMemory::Start::Overwritten));
    if (image->Stride() != plan.hostStride) throw ProcessingError(path + ": the read plan's rows are not the image's");
    LibraryQuiet quiet(console);
    DecodePixels(path, header, plan, image->Row(0));
    return image;
  }
  SharedBlock block = TakeShared(plan.hostBytes);
  try {
    FileHeader expected;
    expected.header = header;
    RunTask(DecodeTask::Pixels, path, ToBytes(expected), block.fd, block.bytes, block.mapping != nullptr, LimitsFor(&header),
            console);
    if (!block.mapping) {
      // The child has made every page: mapping them faults none in.
      void* mapping = mmap(nullptr, block.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, block.fd, 0);
      if (mapping == MAP_FAILED) throw ProcessingError(path + ": cannot map the decoded pixels: " + std::strerror(errno));
      block.mapping = static_cast<float*>(mapping);
    }
  } catch (...) {
    GiveShared(block);
    throw;
  }
  ImageMemory::Adopted adopted{block.mapping, block.bytes, [block] { GiveShared(block); }};
  return Ref<Image>::Adopt(new Image(plan.width, plan.height, plan.extras, std::move(adopted)));
}
