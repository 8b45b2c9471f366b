#include "files/DecoderChild.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/DecoderWire.h"
#include "files/FileDecoder.h"
#include "files/HeaderBytes.h"
#include "files/ReadPlan.h"
#include "host/ThreadPool.h"

// Where a sanitizer writes its reports; present only in a sanitizer build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space: no address-space limit is set.
constexpr bool LimitAddressSpace = false;
#else
constexpr bool LimitAddressSpace = true;
#endif

// The child's address space is capped only against absurd reservations (a header that
// claims terabytes): what a decoder reserves is not what it uses (OpenImageIO reserves
// whole tiles for a read, 11 GB for a 256x256 float EXR of 16 x 2,752,528 tiles, of
// which it touches one tile, 674 MiB). What the child holds resident is watched by the
// decoder process against --max-memory instead (see Watch in DecoderServer.cpp).
constexpr uint64_t AddressSpaceCap = uint64_t{16} << 40;
constexpr int MallocArenas = 2;
// The fds of a child: its message file, its pixels, and the first stderr for reports.
constexpr int MessageFd = 3, PixelsFd = 4, ReportFd = 5, DoneFd = 6;

#if defined(__SANITIZE_ADDRESS__)
// The signals the address sanitizer reports a crash on (its handle_segv, handle_sigbus,
// handle_sigfpe, handle_sigill), whose handlers a child keeps.
constexpr int SanitizerSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
#else
constexpr int SanitizerSignals[] = {0};
#endif

// Ends the child at once, with no exit handlers: not even a sanitizer's, which would
// report the library's threads as leaked and change the exit code. (A sanitizer's
// findings are reported when they are made.) No leak check either: stopping a forked
// child's threads to scan them fails now and then ("Unable to get registers from
// thread", "not suspended"), and that noise would end up in varnel's errors. The
// readers' leaks are checked in process, by the read tests and the fuzz targets.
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
  // A sanitizer build keeps the sanitizer's crash handlers, so that a library's crash is
  // reported (it ends the child with the sanitizer's exit code rather than the signal).
  for (int signal = 1; signal < NSIG; ++signal)
    if (std::find(std::begin(SanitizerSignals), std::end(SanitizerSignals), signal) == std::end(SanitizerSignals))
      std::signal(signal, SIG_DFL);
  // A stop sent to the whole process group (as `timeout` and a terminal's Ctrl-C send
  // it) is the main process's to act on: a child ends with the decoder process, or by
  // its watchdog.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_IGN);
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
      DecodePixels(path, header->header, plan, static_cast<float*>(mapping), ReaderMemory::Confirmed);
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
[[noreturn]] void RunChild(const DecodeRequest& first, const std::string& path, int message, int pixels, int report,
                           int done) {
  MoveFds(message, pixels, report, done, first.verbose != 0);
  if (LimitAddressSpace) {
    const uint64_t space = AddressSpaceNow() + AddressSpaceCap;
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

}  // namespace

void RunDecoderChild(int socket, int report, int threads) {
  PrepareChild(threads);
  std::vector<char> path(MostPathBytes);
  DecodeMessage received;
  if (!ReceiveDecodeMessage(socket, path, received)) EndChild(0);
  RunChild(received.request, received.path, received.fds[0], received.request.hasPixels ? received.fds[1] : -1, report,
           socket);
}
