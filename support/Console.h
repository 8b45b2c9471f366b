#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What varnel tells the person running it. Errors, warnings and progress go to stderr
// as single lines starting "varnel: "; the texts asked for (--help, --describe,
// --version) go to stdout. Messages are written to a duplicate of stderr made at start,
// so that quieting the image libraries' own chatter (LibraryQuiet) never hides them.
class Console {
 public:
  enum class Level { Quiet, Normal, Verbose };

  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void SetLevel(Level level) { level_ = level; }
  Level GetLevel() const { return level_; }
  bool Verbose() const { return level_ == Level::Verbose; }

  // "varnel: error: ...", always shown.
  void Error(std::string_view message);
  // "varnel: warning: ...", shown unless quiet.
  void Warning(std::string_view message);
  // As Warning, but each distinct message only once per run.
  void WarningOnce(const std::string& message);
  // "varnel: ...", shown with -v only.
  void Note(std::string_view message);
  // One line per frame, unless quiet. On a terminal each line replaces the one before;
  // elsewhere (a log, a pipe) lines follow each other and carry no carriage returns.
  void Progress(std::string_view message);
  // Ends a progress line left open on a terminal.
  void EndProgress();

  // Text for stdout, written as given.
  void Print(std::string_view text);

  // From now on, every warning is also kept (whatever the level), for a reply that
  // must tell what a run warned of: serve's Save, which runs on a Console of its own.
  void KeepWarnings();
  // The warnings kept so far, one line each, without "varnel: warning: ".
  std::vector<std::string> KeptWarnings();

 private:
  void Line(std::string_view prefix, std::string_view message);
  void WriteAll(int fd, std::string_view text);

  std::mutex mutex_;
  Level level_ = Level::Normal;
  int fd_;
  bool terminal_;
  bool progressOpen_ = false;
  std::set<std::string> warned_;
  bool keepWarnings_ = false;
  std::vector<std::string> kept_;
};

// While one exists, whatever the image libraries print straight to stderr (libpng's
// "libpng error: ..." beside the error the library also returns, for one) is dropped,
// so that a failure reads as varnel's one line. Verbose runs keep the libraries' text.
// A sanitizer's report (in a sanitizer build) still goes to the real stderr. They may
// be nested and live on several threads at once: stderr is back once the last ends.
class LibraryQuiet {
 public:
  explicit LibraryQuiet(const Console& console);
  ~LibraryQuiet();
  LibraryQuiet(const LibraryQuiet&) = delete;
  LibraryQuiet& operator=(const LibraryQuiet&) = delete;

 private:
  bool holds_ = false;
};
