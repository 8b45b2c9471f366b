#include "files/DecoderProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <algorithm>

#include "files/FileDecoder.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

// Where a sanitizer writes its reports; present only in a sanitizer build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space: no address-space limit is set.
constexpr bool LimitAddressSpace = false;
#else
constexpr bool LimitAddressSpace = true;
#endif

// The limits of one child. CPU time counts all of its threads.
constexpr double CpuFloorSeconds = 5.0;
constexpr double CpuSecondsPerValue = 0.5e-6;  // a 4K RGBA frame: 16.6 s beyond the floor
constexpr double WallPerCpuSecond = 3.0;
constexpr double WallFloorSeconds = 10.0;
// Address space the child needs beyond what it holds at its start and the frame's
// memory: a stack per decoding thread, malloc's arenas, the libraries' own buffers.
constexpr uint64_t StackBytes = uint64_t{8} << 20;
constexpr int MallocArenas = 2;
constexpr uint64_t ArenaBytes = uint64_t{64} << 20;
constexpr uint64_t SlackBytes = uint64_t{256} << 20;

enum class DecodeTask : uint32_t { Header = 1, Pixels = 2 };

struct ChildLimits {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  uint64_t memoryBytes = 0;
};

struct DecodeRequest {
  DecodeTask task = DecodeTask::Header;
  int32_t threads = 0;
  uint8_t verbose = 0;
  uint8_t hasPixels = 0;
  uint8_t reused = 0;       // the pixels' file holds pages already (an earlier frame's)
  uint64_t pixelBytes = 0;  // the size the pixels' file is given
  ChildLimits limits;
  uint32_t pathSize = 0;
};
constexpr size_t MostPathBytes = 1 << 16;

struct DecodeReply {
  int32_t status = 0;     // as wait4 gives it
  uint8_t timedOut = 0;   // ended by the watchdog
  double cpuSeconds = 0;  // the CPU time the child used
};

// What the child leaves in its message file: a byte set once an allocation failed,
// a byte for what follows (Header: the header's bytes; Error: a message; Pixels: the
// pixels are decoded), then that.
constexpr off_t MemoryMarkAt = 0;
constexpr off_t KindAt = 1;
constexpr off_t PayloadAt = 2;
constexpr char HeaderKind = 'H', ErrorKind = 'E', PixelsKind = 'P';
// The fds of a child: its message file, its pixels, and the first stderr for reports.
constexpr int MessageFd = 3, PixelsFd = 4, ReportFd = 5, DoneFd = 6;
constexpr char DoneMark = 'D';  // sent to the decoder process once the result is left
constexpr int OutOfMemoryExit = 86;

// The decoder process, as the main process sees it.
struct Decoder {
  int socket = -1;
  std::mutex mutex;  // one request at a time
};
Decoder& TheDecoder() {
  static auto* decoder = new Decoder();
  return *decoder;
}

bool WriteAll(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
    at += written;
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

int NewMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw ProcessingError(std::string("cannot make shared memory for decoding: ") + std::strerror(errno));
  return fd;
}

// One request as it travels on a socket: its head, the file's name and the fds (the
// message file, and the pixels' file or -1).
struct DecodeMessage {
  DecodeRequest request;
  std::string path;
  int fds[2] = {-1, -1};
};

// False when the socket has closed; ends the process on a malformed request.
bool ReceiveDecodeMessage(int socket, std::vector<char>& path, DecodeMessage& received) {
  for (;;) {
    iovec parts[2] = {{&received.request, sizeof received.request}, {path.data(), path.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
        std::memcpy(received.fds, CMSG_DATA(header), std::min<size_t>(header->cmsg_len - CMSG_LEN(0), sizeof received.fds));
    if (static_cast<size_t>(got) < sizeof received.request ||
        received.request.pathSize != static_cast<size_t>(got) - sizeof received.request || received.fds[0] < 0)
      _exit(1);
    received.path.assign(path.data(), received.request.pathSize);
    return true;
  }
}

bool SendDecodeMessage(int socket, const DecodeMessage& outgoing) {
  iovec parts[2] = {{const_cast<DecodeRequest*>(&outgoing.request), sizeof outgoing.request},
                    {const_cast<char*>(outgoing.path.data()), outgoing.path.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof outgoing.fds)] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof outgoing.fds);
  const int fds[2] = {outgoing.fds[0], outgoing.fds[1] >= 0 ? outgoing.fds[1] : outgoing.fds[0]};
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent = -1;
  do sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent >= 0;
}

// ---- the child

// Ends the child at once, with no exit handlers: not even a sanitizer's, which would
// report the library's threads as leaked and change the exit code. (A sanitizer's
// findings are reported when they are made.)
[[noreturn]] void EndChild(int code) {
  syscall(SYS_exit_group, code);
  _exit(code);
}

void MarkMemoryExhausted() {
  const char mark = 1;
  if (pwrite(MessageFd, &mark, 1, MemoryMarkAt) < 0) {
    // The child's end says the rest.
  }
}

void OnAllocationFailure() {
  MarkMemoryExhausted();
  throw std::bad_alloc();
}

void Leave(char kind, std::string_view payload) {
  if (!WriteAll(MessageFd, &kind, 1, KindAt) || !WriteAll(MessageFd, payload.data(), payload.size(), PayloadAt)) EndChild(1);
}

uint64_t AddressSpaceNow() {
  unsigned long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  setrlimit(resource, &limit);
}

// Gives the child its fds at fixed numbers (the ones given may sit anywhere) and closes
// every other.
void MoveFds(int message, int pixels, int report, int done, bool verbose) {
  const int messageCopy = fcntl(message, F_DUPFD, 10);
  const int pixelsCopy = pixels >= 0 ? fcntl(pixels, F_DUPFD, 10) : -1;
  const int reportCopy = fcntl(report, F_DUPFD, 10);
  const int doneCopy = fcntl(done, F_DUPFD, 10);
  const int devNull = open("/dev/null", O_RDWR);
  if (messageCopy < 0 || reportCopy < 0 || doneCopy < 0 || devNull < 0) EndChild(1);
  dup2(devNull, STDIN_FILENO);
  dup2(devNull, STDOUT_FILENO);
  // The libraries' chatter is kept with -v only; a sanitizer's report always.
  dup2(verbose ? reportCopy : devNull, STDERR_FILENO);
  dup2(messageCopy, MessageFd);
  dup2(pixelsCopy >= 0 ? pixelsCopy : devNull, PixelsFd);
  dup2(reportCopy, ReportFd);
  dup2(doneCopy, DoneFd);
  // Nothing else of varnel's: no output file, no other socket.
  if (syscall(SYS_close_range, DoneFd + 1, ~0U, 0) != 0)
    for (int fd = DoneFd + 1; fd < 65536; ++fd) close(fd);
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(ReportFd)));
}

// What a child sets up before it knows its request, while it waits as a spare: its
// signals, no core file, malloc's arenas, and the library's and the host's thread pools
// of the count the last request asked for (0: none known yet), whose threads are then
// started off the way of the request.
void PrepareChild(int threads) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // No core file: a library's crash on a damaged file is reported, not dumped (a core
  // pattern that pipes to a handler takes no notice of RLIMIT_CORE).
  SetLimit(RLIMIT_CORE, 0, 0);
  prctl(PR_SET_DUMPABLE, 0);
  mallopt(M_ARENA_MAX, MallocArenas);
  if (threads > 0) {
    OIIO::attribute("threads", threads);
    // The host's pool, which unpacks the rows, started by a first range.
    ThreadPool& pool = ThreadPool::Global();
    if (pool.Threads() != threads) pool.Resize(threads);
    pool.ParallelFor(static_cast<size_t>(threads), 1, [](size_t, size_t) {});
  }
  std::set_new_handler(OnAllocationFailure);
}

double CpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs one step of a file and leaves its result; true when it succeeded.
bool RunStep(const DecodeRequest& request, const std::string& path) {
  const std::string payload = ReadAll(MessageFd);
  if (ftruncate(MessageFd, 0) != 0 || !WriteAll(MessageFd, "\0\0", 2, 0)) EndChild(1);
  // The step's CPU time beyond what the steps before it used. The hard limit stays as it
  // is, so that the next step may raise the soft one: the wall-clock watchdog ends a
  // child that ignores SIGXCPU.
  rlimit cpuLimit{};
  getrlimit(RLIMIT_CPU, &cpuLimit);
  const auto cpu = static_cast<rlim_t>(std::ceil(CpuSecondsUsed() + request.limits.cpuSeconds));
  SetLimit(RLIMIT_CPU, std::min(cpu, cpuLimit.rlim_max), cpuLimit.rlim_max);
  // Setting the count starts the library's thread pool at once: only when it changes.
  int threadsNow = 0;
  OIIO::getattribute("threads", threadsNow);
  if (threadsNow != request.threads) OIIO::attribute("threads", request.threads);
  if (ThreadPool::Global().Threads() != std::max(1, request.threads)) ThreadPool::Global().Resize(request.threads);

  bool succeeded = false;
  try {
    if (request.task == DecodeTask::Header) {
      Leave(HeaderKind, ToBytes(DecodeHeader(path)));
    } else {
      const std::optional<FileHeader> header = FromBytes(payload);
      if (!header) EndChild(1);
      const ReadPlan plan = PlanRead(path, header->header);
      if (plan.hostBytes != request.pixelBytes) EndChild(1);
      // Pages an earlier frame left are mapped at once; fresh ones are faulted in by
      // the threads that unpack into them, in parallel.
      const int populate = request.reused ? MAP_POPULATE : 0;
      void* mapping = mmap(nullptr, plan.hostBytes, PROT_READ | PROT_WRITE, MAP_SHARED | populate, PixelsFd, 0);
      if (plan.hostBytes == 0 || mapping == MAP_FAILED) throw std::bad_alloc();
      DecodePixels(path, header->header, plan, static_cast<float*>(mapping));
      Leave(PixelsKind, {});
    }
    succeeded = true;
  } catch (const std::bad_alloc&) {
    MarkMemoryExhausted();
    EndChild(OutOfMemoryExit);
  } catch (const std::exception& error) {
    Leave(ErrorKind, error.what());
  } catch (...) {
    Leave(ErrorKind, path + ": the image library failed on this file (an unknown exception)");
  }
  // The result is complete: the decoder process need not wait for this process's end.
  if (send(DoneFd, &DoneMark, 1, MSG_NOSIGNAL) != 1) EndChild(1);
  return succeeded;
}

// One child decodes one file: its header, then, when the decoder process sends them
// next, its pixels, so that a file costs one fork. Anything else, or the socket's end,
// ends it.
[[noreturn]] void RunChild(const DecodeRequest& first, const std::string& path, int message, int pixels, int report, int done) {
  MoveFds(message, pixels, report, done, first.verbose != 0);
  const uint64_t threads = static_cast<uint64_t>(std::max(1, first.threads));
  if (LimitAddressSpace) {
    const uint64_t space =
        AddressSpaceNow() + first.limits.memoryBytes + threads * StackBytes + MallocArenas * ArenaBytes + SlackBytes;
    SetLimit(RLIMIT_AS, space, space);
  }
  DecodeRequest request = first;
  std::vector<char> pathBuffer(MostPathBytes);
  for (;;) {
    if (!RunStep(request, path) || request.task != DecodeTask::Header) EndChild(0);
    DecodeMessage next;
    if (!ReceiveDecodeMessage(DoneFd, pathBuffer, next)) EndChild(0);
    if (next.request.task != DecodeTask::Pixels || next.path != path || !next.request.hasPixels) EndChild(1);
    if (dup2(next.fds[0], MessageFd) < 0 || dup2(next.fds[1], PixelsFd) < 0) EndChild(1);
    close(next.fds[0]);
    close(next.fds[1]);
    request = next.request;
  }
}

// ---- the decoder process

// Waits for the child to leave its result or end, killing it when the watchdog runs
// out or the main process has gone (its end of the socket closed). A child that has
// left its result is reaped later, off the main process's way: true then.
bool Watch(pid_t child, int socket, int childSocket, double wallSeconds, DecodeReply& reply) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      reply.timedOut = 1;
      break;
    }
    pollfd watched[3] = {{socket, POLLIN, 0}, {childSocket, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without pidfds (before Linux 5.3) the child is looked at every 20 ms.
    const int timeout = pidfd >= 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 20;
    const int ready = poll(watched, pidfd >= 0 ? 3 : 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && watched[0].revents != 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      _exit(0);
    }
    if (ready > 0 && watched[1].revents != 0) {
      char mark = 0;
      if (recv(childSocket, &mark, 1, MSG_DONTWAIT) == 1 && mark == DoneMark) {
        if (pidfd >= 0) close(pidfd);
        reply.status = 0;  // as an exit with 0
        return true;
      }
      watched[1].fd = -1;  // ended without its mark: its end says why
    }
    if (pidfd >= 0) {
      if (ready > 0 && watched[2].revents != 0) break;
    } else {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  reply.status = status;
  reply.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return false;
}

// A child forked ahead of its request, so that the fork (some milliseconds for a
// process that maps as many libraries as the image library brings) is made while the
// main process renders, not while it waits.
struct Spare {
  pid_t pid = -1;
  int socket = -1;  // the decoder process's end
};

// Whether a child that left its result is still there, waiting for more.
bool Waiting(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// `others`: the decoder process's ends of the other children's sockets, which the new
// one must not hold (a child waiting for more ends when its socket's other end closes).
Spare ForkSpare(int mainSocket, int report, int threads, const std::vector<int>& others) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(mainSocket);
    close(ends[0]);
    for (int other : others) close(other);
    PrepareChild(threads);
    std::vector<char> path(MostPathBytes);
    DecodeMessage received;
    if (!ReceiveDecodeMessage(ends[1], path, received)) EndChild(0);
    RunChild(received.request, received.path, received.fds[0], received.request.hasPixels ? received.fds[1] : -1, report,
             ends[1]);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

[[noreturn]] void ServeDecodeRequests(int socket, int report) {
  // The main process decides about interruptions; this one ends with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The shared memory is a file: a file size limit, meant for the outputs, must not
  // refuse it.
  rlimit size{};
  if (getrlimit(RLIMIT_FSIZE, &size) == 0) {
    size.rlim_cur = size.rlim_max;
    setrlimit(RLIMIT_FSIZE, &size);
  }
  for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) std::signal(signal, SIG_IGN);
  // The image library finds its format plug-ins once, here, rather than in every child.
  std::string formats;
  OIIO::getattribute("format_list", formats);
  std::vector<char> path(MostPathBytes);
  // Two spares: the next file's child, and one for a file whose child has gone (the
  // pixels of a file opened before the last).
  constexpr size_t Spares = 2;
  std::vector<Spare> spares;
  std::vector<pid_t> finishing;  // children that left their result and are ending
  int threads = 0;               // the library's thread count the last request asked for
  // The child that read the last header, waiting for the same file's pixels.
  Spare lingering;
  std::string lingeringPath;
  auto others = [&] {
    std::vector<int> fds;
    for (const Spare& spare : spares) fds.push_back(spare.socket);
    if (lingering.pid >= 0) fds.push_back(lingering.socket);
    return fds;
  };
  auto dismiss = [&] {
    if (lingering.pid < 0) return;
    close(lingering.socket);  // its end: it ends
    finishing.push_back(lingering.pid);
    lingering = {};
  };
  for (;;) {
    for (auto pid = finishing.begin(); pid != finishing.end();)
      pid = waitpid(*pid, nullptr, WNOHANG) == 0 ? pid + 1 : finishing.erase(pid);
    // Forks only while no request waits: a request that comes soon after the last
    // (the pixels after the header) takes the second spare.
    while (spares.size() < Spares) {
      pollfd waiting{socket, POLLIN, 0};
      if (poll(&waiting, 1, spares.empty() ? 0 : 5) != 0) break;
      const Spare spare = ForkSpare(socket, report, threads, others());
      if (spare.pid < 0) break;
      spares.push_back(spare);
    }
    DecodeMessage received;
    if (!ReceiveDecodeMessage(socket, path, received)) _exit(0);
    const DecodeRequest& request = received.request;
    threads = request.threads;
    DecodeReply reply;
    reply.status = -1;
    Spare child;
    const bool sized = !request.hasPixels || ftruncate(received.fds[1], static_cast<off_t>(request.pixelBytes)) == 0;
    if (sized && request.task == DecodeTask::Pixels && lingering.pid >= 0 && lingeringPath == received.path &&
        Waiting(lingering.pid)) {
      child = lingering;
      lingering = {};
    } else if (sized) {
      dismiss();
      if (spares.empty()) {
        const Spare spare = ForkSpare(socket, report, threads, others());
        if (spare.pid >= 0) spares.push_back(spare);
      }
      if (!spares.empty()) {
        child = spares.front();
        spares.erase(spares.begin());
      }
    }
    if (child.pid >= 0) {
      if (SendDecodeMessage(child.socket, received)) {
        if (Watch(child.pid, socket, child.socket, request.limits.wallSeconds, reply)) {
          if (request.task == DecodeTask::Header) {
            lingering = child;
            lingeringPath = received.path;
            child.socket = -1;
          } else {
            finishing.push_back(child.pid);
          }
        }
      } else {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
      }
      if (child.socket >= 0) close(child.socket);
    }
    for (int fd : received.fds)
      if (fd >= 0) close(fd);
    if (send(socket, &reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) _exit(0);
  }
}

// ---- the main process

ChildLimits LimitsFor(const OIIO::ImageSpec* header) {
  ChildLimits limits;
  double values = 0;
  if (header) values = static_cast<double>(header->width) * header->height * header->nchannels;
  limits.cpuSeconds = CpuFloorSeconds + values * CpuSecondsPerValue;
  limits.wallSeconds = WallFloorSeconds + WallPerCpuSecond * limits.cpuSeconds;
  limits.memoryBytes = Image::MemoryLimit();
  return limits;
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
  if (!WriteAll(messageFd, payload.data(), payload.size(), 0))
    throw ProcessingError(std::string("cannot write to shared memory for decoding: ") + std::strerror(errno));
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
    ssize_t got = -1;
    if (SendDecodeMessage(decoder.socket, outgoing)) {
      do got = recv(decoder.socket, &reply, sizeof reply, 0);
      while (got < 0 && errno == EINTR);
    }
    if (got != static_cast<ssize_t>(sizeof reply) || reply.status == -1)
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

bool Isolated() { return TheDecoder().socket >= 0; }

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

// Memory shared with the children for decoded pixels: a memory file and, once a child
// has filled it, its mapping here. Blocks whose image has gone are kept for the next of
// their size: at most KeptShared, and no more bytes than a quarter of the memory limit,
// as the host keeps its own.
struct SharedBlock {
  int fd = -1;
  size_t bytes = 0;
  float* mapping = nullptr;
};
constexpr size_t KeptShared = 2;

struct SharedPool {
  std::mutex mutex;
  std::vector<SharedBlock> kept;  // oldest first
};
SharedPool& TheSharedPool() {
  static auto* pool = new SharedPool();  // never destroyed: images may outlive static destruction
  return *pool;
}

void FreeShared(const SharedBlock& block) {
  if (block.mapping) munmap(block.mapping, block.bytes);
  close(block.fd);
}

SharedBlock TakeShared(size_t bytes) {
  SharedPool& pool = TheSharedPool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto it = pool.kept.rbegin(); it != pool.kept.rend(); ++it)
      if (it->bytes == bytes) {
        const SharedBlock block = *it;
        pool.kept.erase(std::next(it).base());
        return block;
      }
  }
  // The decoder process gives the file its size, so that a file size limit (meant for
  // the outputs) does not apply to it.
  return {NewMemoryFile("varnel-pixels"), bytes, nullptr};
}

void GiveShared(const SharedBlock& block) {
  SharedPool& pool = TheSharedPool();
  const size_t most = Image::MemoryLimit() / 4;
  std::vector<SharedBlock> freed;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.kept.push_back(block);
    size_t bytes = 0;
    for (const SharedBlock& kept : pool.kept) bytes += kept.bytes;
    while (!pool.kept.empty() && (pool.kept.size() > KeptShared || bytes > most)) {
      bytes -= pool.kept.front().bytes;
      freed.push_back(pool.kept.front());
      pool.kept.erase(pool.kept.begin());
    }
  }
  for (const SharedBlock& gone : freed) FreeShared(gone);
}

}  // namespace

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

size_t KeptSharedBlocks() {
  SharedPool& pool = TheSharedPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.kept.size();
}

size_t KeptSharedBytes() {
  SharedPool& pool = TheSharedPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  size_t bytes = 0;
  for (const SharedBlock& block : pool.kept) bytes += block.bytes;
  return bytes;
}
