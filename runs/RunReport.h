#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/Failure.h"
#include "support/FrameStats.h"

struct Job;

// The record of one run (--report FILE.json, or "-" for stdout): one JSON object with
// the tool and its settings, one entry per frame ("frame", or in a batch "input", the
// file's name as given, with "frame" its place in the batch from 0; "status": "done", "skipped",
// "failed" or "not run", the exit code and message of a failure, the seconds of read,
// render and write), the peak memory and the totals. The file is written whole under a
// temporary name and renamed, when the run ends, whether it succeeded or not, and also
// when SIGINT, SIGTERM or SIGHUP stop it: then the frame being rendered is failed with
// the signal's exit code (128 + its number) and the frames not reached are "not run".
class RunReport {
 public:
  enum class Status { Done, Skipped, Failed, NotRun };

  struct Description {
    std::string tool;   // class ID
    std::string input;  // as given
    std::vector<std::string> outputs;
    std::optional<std::string> chunk;  // "K/N"
    bool dryRun = false;
    int threads = 0;
    size_t memoryLimit = 0;
    std::vector<std::optional<long long>> frames;  // nothing for a single image
    std::vector<std::string> files;  // a batch's: each frame's input file, told as "input"
  };

  // An output Failure when the report's folder does not exist, before anything runs.
  static void CheckPath(const std::string& path);

  // Starts the record; from now on a stopping signal writes it too.
  RunReport(std::string path, Description description);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // The frame at `index` in the description's list starts.
  void Started(size_t index);
  // How it ended. A failure carries its exit code and message.
  void Record(size_t index, Status status, const FrameStats& stats, ExitCode code = ExitCode::Success,
              const std::string& message = {});
  // Writes the report of a run that ends with `code`. An output Failure when it cannot.
  void Finish(ExitCode code);

 private:
  struct Frame {
    Status status = Status::NotRun;
    FrameStats stats;
    int exit = 0;
    std::string message;
  };

  // The JSON text, with `exit` as the run's exit code and `signal` (0 for none) as
  // what stopped it.
  std::string Text(int exit, int signal) const;
  // Writes the text to the report's file atomically, or to stdout; an error message or
  // nothing.
  std::optional<std::string> Store(const std::string& text) const;
  static void OnSignal(int signal);

  std::string path_;
  Description description_;
  std::vector<Frame> frames_;
  std::optional<size_t> current_;
  std::chrono::steady_clock::time_point start_;
};

// The description of a job's run: its tool, files, chunk, frames, threads and memory.
RunReport::Description ReportDescription(const Job& job);
