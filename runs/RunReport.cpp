#include "runs/RunReport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/SafeOutput.h"
#include "frame/Frame.h"
#include "frame/FrameChecks.h"
#include "frame/Render.h"
#include "host/ThreadPool.h"

namespace {

// Guards every report's state and the report a signal writes; the signal's thread
// keeps it locked until the process ends, so nothing changes the report after.
std::mutex& ReportMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
RunReport* armed = nullptr;

const char* StatusName(RunReport::Status status) {
  switch (status) {
    case RunReport::Status::Done: return "done";
    case RunReport::Status::Skipped: return "skipped";
    case RunReport::Status::Failed: return "failed";
    case RunReport::Status::NotRun: return "not run";
  }
  return "not run";
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Microseconds are plenty, and keep the file readable.
double Rounded(double seconds) { return std::round(seconds * 1e6) / 1e6; }

nlohmann::ordered_json SecondsOf(double read, double render, double write) {
  return {{"read", Rounded(read)}, {"render", Rounded(render)}, {"write", Rounded(write)}};
}

// The whole run's resident memory, as a memory cgroup or the kernel's OOM killer sees
// it: varnel's own resident pages (its images, the decoded pixels it shares with the
// decoder, its libraries' pages) and what its decoder process and that one's children
// hold of their own (their private pages: not the pages a fork shares with its parent
// until written, nor the pixels shared with varnel). getrusage gives one process's
// high-water mark (RUSAGE_CHILDREN only reaped children's, and the largest one's), so
// the tree is sampled, every SampleMilliseconds, by a thread of its own; the figure is
// never below varnel's own high-water mark. Reading varnel's statm and the small
// processes' smaps_rollup costs some tens of microseconds a sample.
constexpr int SampleMilliseconds = 10;
constexpr const char* PeakMeasures =
    "resident memory of varnel, its decoder process and their children, sampled every 10 ms";

// The private pages of a process (Private_Clean and Private_Dirty of its smaps_rollup),
// in one read: each read walks the process's page tables.
size_t PrivateBytes(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  if (!file) return 0;
  char line[256];
  size_t total = 0;
  while (std::fgets(line, sizeof line, file))
    for (const char* name : {"Private_Clean:", "Private_Dirty:"})
      if (std::strncmp(line, name, std::strlen(name)) == 0) total += std::strtoull(line + std::strlen(name), nullptr, 10);
  std::fclose(file);
  return total * 1024;  // in kB
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    for (long child = 0; std::fscanf(file, "%ld", &child) == 1;) children.push_back(static_cast<pid_t>(child));
    std::fclose(file);
  }
  return children;
}

size_t RunResidentNow() {
  size_t total = 0;
  {
    unsigned long long size = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    total = static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  }
  std::vector<pid_t> others = Children(getpid());
  for (size_t i = 0; i < others.size(); ++i) {
    total += PrivateBytes(others[i]);
    for (pid_t child : Children(others[i])) others.push_back(child);
  }
  return total;
}

size_t OwnPeak() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

// Samples RunResidentNow from its start to its end, on a thread of its own.
class RunMemory {
 public:
  RunMemory() : thread_([this] { Sample(); }) {}
  ~RunMemory() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  size_t Peak() const { return std::max(peak_.load(), OwnPeak()); }

 private:
  void Sample() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      const size_t now = RunResidentNow();
      if (now > peak_.load()) peak_.store(now);
      lock.lock();
      woken_.wait_for(lock, std::chrono::milliseconds(SampleMilliseconds), [this] { return stop_; });
    }
  }

  std::atomic<size_t> peak_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// The run's sampler, while a report is armed.
std::unique_ptr<RunMemory>& Sampler() {
  static auto* sampler = new std::unique_ptr<RunMemory>();
  return *sampler;
}

size_t PeakMemory() {
  const std::unique_ptr<RunMemory>& sampler = Sampler();
  return sampler ? sampler->Peak() : OwnPeak();
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void RunReport::CheckPath(const std::string& path) {
  if (path == "-") return;
  try {
    CheckOutput(path);
  } catch (const Failure& failure) {
    throw OutputError(std::string(failure.what()) + " (--report)");
  }
}

RunReport::RunReport(std::string path, Description description)
    : path_(std::move(path)),
      description_(std::move(description)),
      frames_(description_.frames.size()),
      start_(std::chrono::steady_clock::now()) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  armed = this;
  if (!Sampler()) Sampler() = std::make_unique<RunMemory>();
  SetInterruptHook(&RunReport::OnSignal);
}

RunReport::~RunReport() {
  std::lock_guard<std::mutex> lock(ReportMutex());
  if (armed == this) {
    armed = nullptr;
    Sampler().reset();
  }
}

void RunReport::Started(size_t index) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  current_ = index;
}

void RunReport::Record(size_t index, Status status, const FrameStats& stats, ExitCode code, const std::string& message) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  frames_[index] = {status, stats, static_cast<int>(code), message};
  current_.reset();
}

void RunReport::Finish(ExitCode code) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  if (auto error = Store(Text(static_cast<int>(code), 0))) throw OutputError(*error);
}

void RunReport::OnSignal(int signal) {
  // Never unlocked: the process ends after this.
  ReportMutex().lock();
  RunReport* report = armed;
  if (!report) return;
  if (report->current_) {
    Frame& frame = report->frames_[*report->current_];
    frame.status = Status::Failed;
    frame.exit = 128 + signal;
    frame.message = std::string("interrupted by ") + SignalName(signal);
  }
  if (auto error = report->Store(report->Text(128 + signal, signal))) {
    const std::string line = "varnel: error: " + *error + "\n";
    WriteAll(STDERR_FILENO, line);
  }
}

std::string RunReport::Text(int exit, int signal) const {
  using Json = nlohmann::ordered_json;
  Json frames = Json::array();
  std::optional<std::string> settings;
  size_t counts[4] = {0, 0, 0, 0};
  double read = 0.0, render = 0.0, write = 0.0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const Frame& frame = frames_[i];
    if (!settings && !frame.stats.settings.empty()) settings = frame.stats.settings;
    Json entry;
    entry["frame"] = description_.frames[i] ? Json(*description_.frames[i]) : Json(nullptr);
    if (i < description_.files.size()) entry["input"] = description_.files[i];
    entry["status"] = StatusName(frame.status);
    if (frame.status == Status::Failed) {
      entry["exit"] = frame.exit;
      entry["message"] = frame.message;
    }
    entry["seconds"] = SecondsOf(frame.stats.read, frame.stats.render, frame.stats.write);
    if (!frame.stats.settings.empty() && frame.stats.settings != *settings) entry["settings"] = frame.stats.settings;
    frames.push_back(std::move(entry));
    ++counts[static_cast<int>(frame.status)];
    read += frame.stats.read;
    render += frame.stats.render;
    write += frame.stats.write;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();

  Json report;
  report["tool"] = description_.tool;
  report["settings"] = settings ? Json(*settings) : Json(nullptr);
  report["input"] = description_.input;
  report["outputs"] = description_.outputs;
  report["chunk"] = description_.chunk ? Json(*description_.chunk) : Json(nullptr);
  report["dry_run"] = description_.dryRun;
  report["threads"] = description_.threads;
  report["memory_limit_bytes"] = description_.memoryLimit;
  report["exit"] = exit;
  if (signal != 0) report["interrupted_by"] = SignalName(signal);
  report["frames"] = std::move(frames);
  report["peak_memory_bytes"] = PeakMemory();
  report["peak_memory_of"] = PeakMeasures;
  Json seconds = SecondsOf(read, render, write);
  seconds["wall"] = Rounded(wall);
  report["totals"] = {{"frames", frames_.size()},
                      {"done", counts[static_cast<int>(Status::Done)]},
                      {"skipped", counts[static_cast<int>(Status::Skipped)]},
                      {"failed", counts[static_cast<int>(Status::Failed)]},
                      {"not run", counts[static_cast<int>(Status::NotRun)]},
                      {"seconds", std::move(seconds)}};
  // File names and messages are bytes, not always UTF-8: a byte that is not is written
  // as U+FFFD rather than failing the record.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> RunReport::Store(const std::string& text) const {
  if (path_ == "-") {
    if (!WriteAll(STDOUT_FILENO, text)) return "cannot write the report to stdout: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  const std::filesystem::path path(path_);
  const std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".varnel-" + std::to_string(getpid()) + "-report.tmp")).string();
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return path_ + ": cannot write the report: " + std::strerror(errno);
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    const int failure = written ? errno : error;
    unlink(temporary.c_str());
    return path_ + ": cannot write the report: " + std::strerror(failure);
  }
  return std::nullopt;
}

RunReport::Description ReportDescription(const Job& job) {
  RunReport::Description description;
  description.tool = job.toolClass;
  description.input = job.inputs.front().name;
  for (const Job::File& file : job.outputs) description.outputs.push_back(file.name);
  if (job.psd) description.outputs.push_back(job.psd->name);
  description.chunk = job.chunk;
  description.dryRun = job.dryRun;
  description.threads = ThreadPool::Global().Threads();
  description.memoryLimit = job.memoryLimit;
  if (job.sequence)
    description.frames.assign(job.frames.begin(), job.frames.end());
  else
    description.frames.emplace_back(std::nullopt);
  if (job.batch)
    for (long long frame : job.frames) description.files.push_back(job.inputs.front().pattern->Name(frame));
  return description;
}
