/*
 * Writes output files under temporary names and gives them their real ones only when a whole frame
 * is done. A process-wide list holds the temporary paths in existence; frame files add to it and
 * take from it, and a signal thread deletes what it lists before ending the process. One mutex
 * covers the list together with the creation, renaming and deletion of the files.
 * StartSignalCleanup has to run before other threads are started, because they inherit the signal
 * mask it sets.
 */
#include "app/SafeOutput.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "app/Failure.h"

namespace {

// The temporary files that exist now. Never destroyed, so that the cleanup thread can
// use it even while the process is exiting.
struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::atomic<unsigned> counter{0};
  int messageFd = STDERR_FILENO;
  std::atomic<void (*)(int)> interruptHook{nullptr};
  std::mutex stopMutex;
  std::function<void()> stop;  // called once, on the first signal
};

TemporaryFiles& Registry() {
  static auto* files = new TemporaryFiles();
  return *files;
}

// The caller holds files.mutex. A path not on the list is ignored.
void Forget(TemporaryFiles& files, const std::string& path) {
  auto found = std::find(files.paths.begin(), files.paths.end(), path);
  if (found != files.paths.end()) files.paths.erase(found);
}

const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Runs on the thread that waits in sigwait, not in a signal handler, so it may lock a mutex and
// build strings.
[[noreturn]] void CleanUpAndDie(int signal) {
  TemporaryFiles& files = Registry();
  // Held until the process ends: no file is created or renamed after this.
  files.mutex.lock();
  for (const std::string& path : files.paths) unlink(path.c_str());
  std::string message = std::string("varnel: error: interrupted by ") + SignalName(signal) +
                        "; unfinished files removed\n";
  if (write(files.messageFd, message.data(), message.size()) < 0) {
    // Nothing more can be done about a lost message.
  }
  if (void (*hook)(int) = files.interruptHook.load()) hook(signal);
  // End as the signal would have ended the process, so that a shell sees it.
  std::signal(signal, SIG_DFL);
  // The signal is blocked in this thread, so raise alone would leave it pending; unblocking it
  // lets the default action end the process. Should that not happen, the exit code follows the
  // shell's custom: 128 + 2 = 130 for SIGINT.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Process 4242 with number 0 turns out/a.exr into out/.a.exr.varnel-4242-0.tmp. Staying in the
// same folder keeps the later rename within one file system.
std::string TemporaryNameFor(const std::string& finalPath, unsigned number) {
  const std::filesystem::path path(finalPath);
  const std::string name = "." + path.filename().string() + ".varnel-" + std::to_string(getpid()) + "-" +
                           std::to_string(number) + ".tmp";
  return (path.parent_path() / name).string();
}

}  // namespace

void StartSignalCleanup() {
  TemporaryFiles& files = Registry();
  files.messageFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (files.messageFd < 0) files.messageFd = STDERR_FILENO;
  // A closed pipe on stderr or stdout must not end the process with files half-done.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : CleanupSignals) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The first signal takes the stop request and calls it; the next finds none and ends the
  // process, as does the first when no request was set. The request is called outside stopMutex so
  // that it can set a new one without deadlock.
  std::thread([set] {
    TemporaryFiles& registry = Registry();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      std::function<void()> stop;
      {
        std::lock_guard<std::mutex> lock(registry.stopMutex);
        stop = std::exchange(registry.stop, nullptr);
      }
      if (!stop) CleanUpAndDie(signal);
      stop();
    }
  }).detach();
}

void SetInterruptHook(void (*hook)(int signal)) { Registry().interruptHook.store(hook); }
void SetStopRequest(std::function<void()> stop) {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.stopMutex);
  files.stop = std::move(stop);
}

FrameFiles::~FrameFiles() {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  for (const File& file : files_) {
    unlink(file.temporary.c_str());
    Forget(files, file.temporary);
  }
}

// The mutex is held while `open` runs, so the signal cleanup cannot come between creating a file
// and listing it. For the same reason `open` must not call Create or destroy a FrameFiles, which
// would lock it again.
bool FrameFiles::Create(const std::string& finalPath, const std::function<bool(const std::string&)>& open) {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryNameFor(finalPath, files.counter++);
    // O_EXCL refuses a name already present, and the loop then tries the next number; another
    // error ends it at once.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw OutputError(finalPath + ": cannot create a file in its folder: " + std::strerror(errno));
  files.paths.push_back(temporary);
  struct stat existing {};
  // A replaced file passes its permission bits on; a new one has 0666 less the umask.
  if (stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) fchmod(fd, existing.st_mode & 07777);
  close(fd);
  files_.push_back({temporary, finalPath});
  bool opened = false;
  try {
    opened = open(temporary);
  } catch (...) {
    unlink(temporary.c_str());
    Forget(files, temporary);
    files_.pop_back();
    throw;
  }
  if (!opened) {
    unlink(temporary.c_str());
    Forget(files, temporary);
    files_.pop_back();
  }
  return opened;
}

// Flushes all the files before renaming the first, so a full disk shows while the old outputs are
// still in place.
void FrameFiles::Commit() {
  for (const File& file : files_) {
    int fd = ::open(file.temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!synced) throw OutputError(file.final + ": cannot write the file to disk: " + std::strerror(error));
  }
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  while (!files_.empty()) {
    const File& file = files_.front();
    if (rename(file.temporary.c_str(), file.final.c_str()) != 0)
      throw OutputError(file.final + ": cannot give the file its name: " + std::strerror(errno));
    // `file` refers to the front element, so its path is taken off the list before that element is
    // erased.
    Forget(files, file.temporary);
    files_.erase(files_.begin());
  }
}
