#include "support/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

// Where a sanitizer writes its reports; present only in a sanitizer build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

void ReportSanitizerFindingsTo(int fd) {
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

// Messages are one line: line breaks inside a library's message become "; ".
std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += "; ";
    } else {
      line += c;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

// Shared by every LibraryQuiet of the process: stderr is one, so the first to begin
// moves it to /dev/null and the last to end puts it back, whichever threads they are on.
struct QuietState {
  std::mutex mutex;
  int holders = 0;
  int saved = -1;  // the real stderr while quieted
};

QuietState& Quiet() {
  static auto* state = new QuietState();
  return *state;
}

}  // namespace

Console::Console() : fd_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)), terminal_(isatty(STDERR_FILENO) == 1) {
  if (fd_ < 0) fd_ = STDERR_FILENO;
}

Console::~Console() {
  EndProgress();
  if (fd_ != STDERR_FILENO) close(fd_);
}

void Console::WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to tell anyone
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void Console::Line(std::string_view prefix, std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line;
  if (progressOpen_) {
    line += "\n";
    progressOpen_ = false;
  }
  line += "varnel: ";
  line += prefix;
  line += OneLine(message);
  line += "\n";
  WriteAll(fd_, line);
}

void Console::Error(std::string_view message) { Line("error: ", message); }

void Console::Warning(std::string_view message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepWarnings_) kept_.push_back(OneLine(message));
  }
  if (level_ != Level::Quiet) Line("warning: ", message);
}

void Console::KeepWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  keepWarnings_ = true;
}

std::vector<std::string> Console::KeptWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

void Console::WarningOnce(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!warned_.insert(message).second) return;
  }
  Warning(message);
}

void Console::Note(std::string_view message) {
  if (level_ == Level::Verbose) Line("", message);
}

void Console::Progress(std::string_view message) {
  if (level_ == Level::Quiet) return;
  if (!terminal_) {
    Line("", message);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Back to the line's start, the new text, and clear what is left of the old one.
  WriteAll(fd_, "\rvarnel: " + OneLine(message) + "\x1b[K");
  progressOpen_ = true;
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!progressOpen_) return;
  WriteAll(fd_, "\n");
  progressOpen_ = false;
}

void Console::Print(std::string_view text) {
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, text);
}

LibraryQuiet::LibraryQuiet(const Console& console) {
  if (console.Verbose()) return;
  QuietState& quiet = Quiet();
  std::lock_guard<std::mutex> lock(quiet.mutex);
  if (quiet.holders > 0) {
    ++quiet.holders;
    holds_ = true;
    return;
  }
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  std::fflush(stderr);
  quiet.saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (quiet.saved >= 0) {
    // A sanitizer's report from inside a library call is never dropped with the chatter.
    ReportSanitizerFindingsTo(quiet.saved);
    dup2(devNull, STDERR_FILENO);
    quiet.holders = 1;
    holds_ = true;
  }
  close(devNull);
}

LibraryQuiet::~LibraryQuiet() {
  if (!holds_) return;
  QuietState& quiet = Quiet();
  std::lock_guard<std::mutex> lock(quiet.mutex);
  if (--quiet.holders > 0) return;
  std::fflush(stderr);
  ReportSanitizerFindingsTo(STDERR_FILENO);
  dup2(quiet.saved, STDERR_FILENO);
  close(quiet.saved);
  quiet.saved = -1;
}
