#include "files/DecoderServer.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/DecoderChild.h"
#include "files/DecoderWire.h"

namespace {

// What the child holds of its own, in bytes: its resident pages less those of files and
// shared memory (the pixels' file, which the main process counts as the image it maps).
// 0 when it cannot be read.
uint64_t PrivateResident(pid_t child) {
  const std::string path = "/proc/" + std::to_string(child) + "/statm";
  unsigned long long size = 0, resident = 0, shared = 0;
  FILE* statm = std::fopen(path.c_str(), "r");
  if (!statm) return 0;
  const bool read = std::fscanf(statm, "%llu %llu %llu", &size, &resident, &shared) == 3;
  std::fclose(statm);
  if (!read || shared > resident) return 0;
  return (resident - shared) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// How often the child's memory is looked at: reading its statm costs some microseconds,
// and a decoder touching fresh pages on every thread passes a few tens of MiB in that time.
constexpr int WatchMilliseconds = 5;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory and its quarantine of freed blocks are resident beside
// what the child holds: no watch (as no address-space limit, see DecoderChild.cpp).
constexpr bool WatchMemory = false;
#else
constexpr bool WatchMemory = true;
#endif
// What the child may hold beyond the limit: opening a file starts the library's format
// plug-in and reads its header, a few MiB, which a limit too small for any frame must
// still let through so that the frame's own check can say what it needs.
constexpr uint64_t WatchSlackBytes = uint64_t{64} << 20;

// Waits for the child to leave its result or end, killing it when the watchdog runs
// out, when what it holds of its own grows by more than the memory limit and the slack
// (its use, not its reservations: see DecoderChild.cpp), told then as the child's own
// exit for memory, or when the main process has gone (its end of the socket closed). A
// child that has left its result is reaped later, off the main process's way: true then.
bool Watch(pid_t child, int socket, int childSocket, const ChildLimits& limits, DecodeReply& reply) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limits.wallSeconds);
  const uint64_t start = WatchMemory ? PrivateResident(child) : 0;
  bool tooLarge = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      reply.timedOut = 1;
      break;
    }
    pollfd watched[3] = {{socket, POLLIN, 0}, {childSocket, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), WatchMilliseconds));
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
    if (WatchMemory && limits.memoryBytes > 0 && PrivateResident(child) > start + limits.memoryBytes + WatchSlackBytes) {
      kill(child, SIGKILL);
      tooLarge = true;
      break;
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
  reply.status = tooLarge ? OutOfMemoryExit << 8 : status;  // as the exit of a child whose allocation failed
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
    RunDecoderChild(ends[1], report, threads);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

// Waits for the next request while reaping the children that left their result and
// are ending, so that none stays defunct while the main process has nothing to ask
// (varnel serve between renders).
void AwaitRequest(int socket, std::vector<pid_t>& finishing) {
  while (!finishing.empty()) {
    std::vector<pollfd> watched{{socket, POLLIN, 0}};
    for (pid_t pid : finishing) {
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      watched.push_back({pidfd, POLLIN, 0});
    }
    // Without pidfds (before Linux 5.3) the children are looked at every 20 ms.
    const bool pidfds = std::all_of(watched.begin() + 1, watched.end(), [](const pollfd& p) { return p.fd >= 0; });
    const int ready = poll(watched.data(), watched.size(), pidfds ? -1 : 20);
    for (auto watch = watched.begin() + 1; watch != watched.end(); ++watch)
      if (watch->fd >= 0) close(watch->fd);
    for (auto pid = finishing.begin(); pid != finishing.end();)
      pid = waitpid(*pid, nullptr, WNOHANG) == 0 ? pid + 1 : finishing.erase(pid);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && watched[0].revents != 0) return;  // a request, or the main process's end
  }
}

}  // namespace

void ServeDecodeRequests(int socket, int report) {
  // The main process decides about interruptions; this one ends with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The shared memory is a file: a file size limit, meant for the outputs, must not
  // refuse it.
  rlimit size{};
  if (getrlimit(RLIMIT_FSIZE, &size) == 0) {
    size.rlim_cur = size.rlim_max;
    setrlimit(RLIMIT_FSIZE, &size);
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) std::signal(signal, SIG_IGN);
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
    AwaitRequest(socket, finishing);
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
        if (Watch(child.pid, socket, child.socket, request.limits, reply)) {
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
