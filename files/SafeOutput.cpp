#include "files/SafeOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <string>
#include <mutex>
#include <thread>
#include <utility>

#include "files/ReplacedFileRelease.h"
#include "support/Failure.h"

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

void Forget(TemporaryFiles& files, const std::string& path) {
  auto found = std::find(files.paths.begin(), files.paths.end(), path);
  if (found != files.paths.end()) files.paths.erase(found);
}

// The signals whose default action ends the process and that arrive from outside (a
// scheduler's SIGUSR1 or SIGXCPU before its kill, an alarm, a file size limit).
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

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
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The longest name a file may have in `folder`.
size_t NameLimit(const std::filesystem::path& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// A hidden name beside `finalPath`: "." + its name + `suffix`, the name cut short (at a
// UTF-8 character's start) when the whole would pass the file system's name length.
std::string HiddenNameBeside(const std::string& finalPath, const std::string& suffix) {
  const std::filesystem::path path(finalPath);
  std::string name = path.filename().string();
  const size_t limit = NameLimit(path.parent_path());
  if (1 + name.size() + suffix.size() > limit) {
    size_t keep = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    name.resize(keep);
  }
  return (path.parent_path() / ("." + name + suffix)).string();
}

std::string TemporaryNameFor(const std::string& finalPath, unsigned number) {
  return HiddenNameBeside(finalPath, ".varnel-" + std::to_string(getpid()) + "-" + std::to_string(number) + ".tmp");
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

FrameFiles::~FrameFiles() { Drop(); }

void FrameFiles::Drop() {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  for (const File& file : files_) {
    unlink(file.temporary.c_str());
    Forget(files, file.temporary);
  }
  files_.clear();
}

bool FrameFiles::Create(const std::string& finalPath, const std::function<bool(const std::string&)>& open) {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryNameFor(finalPath, files.counter++);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw OutputError(finalPath + ": cannot create a file in its folder: " + std::strerror(errno));
  files.paths.push_back(temporary);
  struct stat existing {};
  if (stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) fchmod(fd, existing.st_mode & 07777);
  close(fd);
  files_.push_back({temporary, finalPath, false});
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

void FrameFiles::Sync() {
  for (File& file : files_) {
    if (file.synced) continue;
    int fd = ::open(file.temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!synced) throw OutputError(file.final + ": cannot write the file to disk: " + std::strerror(error));
    file.synced = true;
  }
}

void FrameFiles::Adopt(FrameFiles& other) {
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  other.files_.clear();
}

void FrameFiles::Commit() {
  Sync();
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  while (!files_.empty()) {
    const File& file = files_.front();
    const int replaced = HoldReplacedFile(file.final);
    const bool renamed = rename(file.temporary.c_str(), file.final.c_str()) == 0;
    const int error = errno;
    ReleaseReplacedFile(replaced);
    if (!renamed) throw OutputError(file.final + ": cannot give the file its name: " + std::strerror(error));
    Forget(files, file.temporary);
    files_.erase(files_.begin());
  }
}

namespace {

// The PID of a temporary file's name beside `finalPath` (".NAME.varnel-PID-N.tmp",
// exactly as TemporaryNameFor makes it), or 0 when `name` is no such name.
long long TemporaryFilePid(const std::string& finalPath, std::string_view name) {
  constexpr std::string_view end = ".tmp", mark = ".varnel-";
  if (name.size() < end.size() || name.substr(name.size() - end.size()) != end) return 0;
  std::string_view rest = name.substr(0, name.size() - end.size());
  auto digitsBefore = [&rest](char separator) -> std::string_view {
    const size_t at = rest.rfind(separator);
    if (at == std::string_view::npos) return {};
    const std::string_view digits = rest.substr(at + 1);
    rest = rest.substr(0, at);
    const bool all = !digits.empty() && digits.size() <= 18 &&
                     std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    return all ? digits : std::string_view();
  };
  const std::string_view number = digitsBefore('-');
  const std::string_view pid = digitsBefore('-');
  if (number.empty() || pid.empty() || pid[0] == '0') return 0;
  const std::string suffix = std::string(mark) + std::string(pid) + "-" + std::string(number) + std::string(end);
  if (std::filesystem::path(HiddenNameBeside(finalPath, suffix)).filename().string() != name) return 0;
  return std::stoll(std::string(pid));
}

bool ProcessAlive(long long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;  // EPERM: alive, another user's
}

}  // namespace

std::vector<StaleFile> RemoveStaleTemporaries(const std::string& finalPath) {
  const std::filesystem::path folder = std::filesystem::path(finalPath).parent_path();
  std::vector<StaleFile> removed;
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return removed;  // the output's write says what is wrong with its folder
  const int fd = dirfd(directory);
  const long long self = getpid();
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name.size() < 2 || name[0] != '.') continue;
    const long long pid = TemporaryFilePid(finalPath, name);
    if (pid == 0 || pid == self || ProcessAlive(pid)) continue;
    struct stat status {};
    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (unlinkat(fd, entry->d_name, 0) == 0) removed.push_back({(folder / std::string(name)).string(), pid});
  }
  closedir(directory);
  return removed;
}

OutputLock::OutputLock(std::vector<std::string> outputs) {
  std::sort(outputs.begin(), outputs.end());
  outputs.erase(std::unique(outputs.begin(), outputs.end()), outputs.end());
  try {
    for (const std::string& output : outputs) Take(output);
  } catch (...) {
    Release();
    throw;
  }
}

void OutputLock::Take(const std::string& output) {
  TemporaryFiles& files = Registry();
  {
    const std::string path = HiddenNameBeside(output, ".varnel-lock");
    for (;;) {
      std::lock_guard<std::mutex> lock(files.mutex);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      // A folder that is missing or cannot be written to: the output's write says so.
      if (fd < 0) return;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
          throw OutputError(output + ": another varnel run is writing it now (it holds " + path + ")");
        throw OutputError(output + ": cannot lock " + path + ": " + std::strerror(error));
      }
      // The run before may have removed the file between its open and its lock here:
      // the lock counts only on the file that is still there.
      struct stat held {}, named {};
      if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        files.paths.push_back(path);
        held_.push_back({path, fd});
        break;
      }
      close(fd);
    }
  }
}

OutputLock::~OutputLock() { Release(); }

void OutputLock::Release() {
  TemporaryFiles& files = Registry();
  std::lock_guard<std::mutex> lock(files.mutex);
  for (const Held& held : held_) {
    unlink(held.path.c_str());
    Forget(files, held.path);
    close(held.fd);
  }
  held_.clear();
}
