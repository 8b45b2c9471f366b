#pragma once

#include <functional>
#include <string>
#include <vector>

// Every file varnel writes goes first to a hidden temporary name in its own folder
// (".NAME.varnel-PID-N.tmp") and takes its final name only when all the outputs of its
// frame are complete. A failure, or SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU or SIGXFSZ, removes the temporary files, so nothing half-written is left
// under an output's name, and no temporary file is left either. An output may be the
// input file itself: it is replaced only once the new file is complete. A hidden name
// too long for the file system is made from a shortened output name.

// Blocks the termination signals in the calling thread and starts the thread that, on
// one of them, removes every temporary file and ends the process as the signal would.
// Call it first thing in main, before any other thread starts, so that every thread
// inherits the block and the signals reach only that one thread.
void StartSignalCleanup();

// A function the cleanup thread calls with the signal after removing the temporary
// files and before the process ends (one at a time; null for none). It runs while
// every FrameFiles call is held off, so it must make its files by itself.
void SetInterruptHook(void (*hook)(int signal));
// For a program that runs until it is stopped (varnel serve): the first termination
// signal calls `stop` on the cleanup thread instead of ending the process, so that the
// program can finish the files it is writing and exit; a second signal ends it as
// above.
void SetStopRequest(std::function<void()> stop);

// The files of one frame.
class FrameFiles {
 public:
  FrameFiles() = default;
  // Removes the temporary files of a frame that was not committed.
  ~FrameFiles();
  FrameFiles(const FrameFiles&) = delete;
  FrameFiles& operator=(const FrameFiles&) = delete;

  // Makes a new temporary file beside `finalPath` and calls open(temporaryPath), with
  // the signal cleanup held off meanwhile, so that no file it cannot see is ever
  // created. When open returns false the temporary file is removed at once. A file at
  // finalPath that is being replaced lends the new one its permissions.
  bool Create(const std::string& finalPath, const std::function<bool(const std::string&)>& open);
  // Flushes every file not yet flushed to disk: an output Failure when one cannot be.
  // A frame's outputs written on several threads each flush their own file there.
  void Sync();
  // Takes over the files of `other` (an output's, written on a thread of its own), to
  // commit them with this frame's.
  void Adopt(FrameFiles& other);
  // Removes the temporary files now, as the destructor would: a frame that gives way on a
  // full disk writes them again later.
  void Drop();
  // Flushes every file to disk and renames each to its final name. A rename that fails
  // is an output Failure; the files not yet renamed are then removed.
  void Commit();

 private:
  struct File {
    std::string temporary;
    std::string final;
    bool synced = false;
  };
  std::vector<File> files_;
};

// A run ended by SIGKILL (or a crash, or a power cut) removes nothing: its temporary
// files stay hidden beside its outputs. A later run writing the same output removes
// them: the files named exactly as this output's temporary files are named
// (".NAME.varnel-PID-N.tmp", NAME shortened as above), whose PID is not this process's
// and names no process that is alive. Only regular files are removed; a symbolic link of
// that name is left alone, never followed. Call it while holding the output's lock
// (OutputLock), so that no other run is writing the output meanwhile. Its lock file
// needs nothing: the next run takes it over (a lock dies with its process) and removes
// it. Returns what was removed, each with the process that left it.
struct StaleFile {
  std::string path;
  long long pid;
};
std::vector<StaleFile> RemoveStaleTemporaries(const std::string& finalPath);

// While it exists, no other varnel run writes these outputs: each has a lock file
// beside it (".NAME.varnel-lock", held with flock and removed afterwards, on a
// signal too). An output another run holds is an output Failure at once, naming it;
// the run does not wait. An output whose folder takes no lock file is not locked: it
// cannot be written either, and its write says why.
class OutputLock {
 public:
  explicit OutputLock(std::vector<std::string> outputs);
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  void Take(const std::string& output);
  void Release();

  struct Held {
    std::string path;
    int fd;
  };
  std::vector<Held> held_;
};
