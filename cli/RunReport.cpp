/*
 * Keeps the outcome of each frame of a run and writes it as one JSON record, at the end of the run
 * or when a signal cuts it short. The constructor arms the report and sets the interrupt hook;
 * Started marks the frame at work, Record stores how it ended, and Finish writes the result.
 * OnSignal goes through the same Text and Store after marking the frame at work as failed. Those
 * two take no lock themselves: their callers hold ReportMutex, which is not recursive, so neither
 * may lock it again.
 */
#include "cli/RunReport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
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
  // Allocated and never deleted, so the mutex outlives static destruction and a signal that comes
  // during exit can still lock it.
  static auto* mutex = new std::mutex();
  return *mutex;
}
// Null while no report is alive. A report constructed later takes the place of an earlier one.
RunReport* armed = nullptr;

const char* StatusName(RunReport::Status status) {
  switch (status) {
    case RunReport::Status::Done: return "done";
    case RunReport::Status::Skipped: return "skipped";
    case RunReport::Status::Failed: return "failed";
    case RunReport::Status::NotRun: return "not run";
  }
  // Reached only for a value outside the enumeration.
  return "not run";
}

// The names cover the signals listed here; another one still gets a readable phrase for the
// message and the record.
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

// The braces become a JSON object, not an array, because each element is a pair starting with a
// string. The ordered type keeps the keys in the order written here.
nlohmann::ordered_json SecondsOf(double read, double render, double write) {
  return {{"read", Rounded(read)}, {"render", Rounded(render)}, {"write", Rounded(write)}};
}

// A failed query gives 0, so the report is still written.
size_t PeakMemory() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

// write may take only part of the text, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated, and a result of 0 counts as failure, since repeating it
// could loop for ever. Empty text succeeds without a call.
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

// Static in effect: it needs only the path, so a bad one can be refused before any report exists.
// The failure is thrown again as an OutputError with the option's name added, which tells the user
// which of the outputs is meant.
void RunReport::CheckPath(const std::string& path) {
  if (path == "-") return;
  try {
    CheckOutput(path);
  } catch (const Failure& failure) {
    throw OutputError(std::string(failure.what()) + " (--report)");
  }
}

// The frame slots are sized from the member `description_`, as the parameter has been moved from
// by then. This relies on `description_` being declared before `frames_`.
RunReport::RunReport(std::string path, Description description)
    : path_(std::move(path)),
      description_(std::move(description)),
      frames_(description_.frames.size()),
      start_(std::chrono::steady_clock::now()) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  // Arming comes last, when all members are set, so a signal cannot find a half-built report.
  armed = this;
  SetInterruptHook(&RunReport::OnSignal);
}

RunReport::~RunReport() {
  std::lock_guard<std::mutex> lock(ReportMutex());
  // A report that has been replaced by a newer one must not disarm it.
  if (armed == this) armed = nullptr;
}

void RunReport::Started(size_t index) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  // From here until Record, a signal counts this frame as the one that was interrupted.
  current_ = index;
}

void RunReport::Record(size_t index, Status status, const FrameStats& stats, ExitCode code, const std::string& message) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  // The index must be below the number of frames in the description; it is not checked here.
  // Clearing `current_` under the same lock means a signal between two frames leaves the finished
  // one as recorded.
  frames_[index] = {status, stats, static_cast<int>(code), message};
  current_.reset();
}

void RunReport::Finish(ExitCode code) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  // Signal 0 stands for a run that was not interrupted and leaves "interrupted_by" out. A failed
  // write becomes an OutputError here, while OnSignal can only print it.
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
    // The shell's convention for death by signal: SIGINT is 2, which gives 130.
    frame.exit = 128 + signal;
    frame.message = std::string("interrupted by ") + SignalName(signal);
  }
  if (auto error = report->Store(report->Text(128 + signal, signal))) {
    // Written straight to the descriptor, without going through the program's console or stream
    // buffers.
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
    // The first settings found become the report's common ones. A later frame lists its own only
    // where they differ, so a run with the same settings throughout states them once.
    if (!settings && !frame.stats.settings.empty()) settings = frame.stats.settings;
    Json entry;
    // `description_.frames` and `frames_` run in parallel. An entry without a number, as for a
    // single image, becomes null.
    entry["frame"] = description_.frames[i] ? Json(*description_.frames[i]) : Json(nullptr);
    entry["status"] = StatusName(frame.status);
    if (frame.status == Status::Failed) {
      entry["exit"] = frame.exit;
      entry["message"] = frame.message;
    }
    entry["seconds"] = SecondsOf(frame.stats.read, frame.stats.render, frame.stats.write);
    // `settings` is certain to be set when it is dereferenced: a frame with non-empty settings has
    // either filled it above or found it filled.
    if (!frame.stats.settings.empty() && frame.stats.settings != *settings) entry["settings"] = frame.stats.settings;
    frames.push_back(std::move(entry));
    // The enumerator's value is the index, so a status added to the enumeration needs a larger
    // array and its own entry in the totals.
    ++counts[static_cast<int>(frame.status)];
    read += frame.stats.read;
    render += frame.stats.render;
    write += frame.stats.write;
  }
  // Measured from construction to this call, separately from the summed times of the frames.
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

// Returns the error text instead of throwing, so that the signal path can use it too. Nothing
// returned means the report is written.
std::optional<std::string> RunReport::Store(const std::string& text) const {
  if (path_ == "-") {
    if (!WriteAll(STDOUT_FILENO, text)) return "cannot write the report to stdout: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  const std::filesystem::path path(path_);
  // The temporary file lies in the target's own directory because rename cannot cross file
  // systems. With process 42, out/run.json is first written as out/.run.json.varnel-42-report.tmp.
  const std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".varnel-" + std::to_string(getpid()) + "-report.tmp")).string();
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return path_ + ": cannot write the report: " + std::strerror(errno);
  // Data is flushed to disk before the rename, so the final name does not come to stand for a file
  // whose contents are still pending.
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  close(fd);
  // rename replaces an older report in one step: a reader sees the old file or the complete new
  // one. On failure the temporary file is removed and the older report stays.
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    // If writing succeeded, the rename failed and errno is its own; otherwise the saved value
    // tells the cause. It is read before unlink can change it.
    const int failure = written ? errno : error;
    unlink(temporary.c_str());
    return path_ + ": cannot write the report: " + std::strerror(failure);
  }
  return std::nullopt;
}

RunReport::Description ReportDescription(const Job& job) {
  RunReport::Description description;
  description.tool = job.toolClass;
  // The job must have at least one input, as front on an empty list is undefined.
  description.input = job.inputs.front().name;
  for (const Job::File& file : job.outputs) description.outputs.push_back(file.name);
  description.chunk = job.chunk;
  description.dryRun = job.dryRun;
  description.threads = ThreadPool::Global().Threads();
  description.memoryLimit = job.memoryLimit;
  // A job that is not a sequence gets a single entry without a number, so the report still has a
  // slot at index 0 for its outcome.
  if (job.sequence)
    description.frames.assign(job.frames.begin(), job.frames.end());
  else
    description.frames.emplace_back(std::nullopt);
  return description;
}
