#pragma once

#include <cstddef>
#include <string>

#include "app/HeaderBytes.h"

class Console;

// Input files are decoded in child processes, one per file and step (the header, then
// the pixels), so that the image library failing on a damaged or hostile file (a
// crash, an abort, a runaway loop, an allocation of gigabytes) costs that file only.
// The children are forked by a small decoder process that varnel starts first thing,
// while it has a single thread, so that a fork never copies a lock another thread
// held; it forks them ahead of need, while the main process renders, and answers as
// soon as a child has left its result, so that neither a fork nor a child's end is
// waited for. Each child runs under limits: its address space (the --max-memory limit beside
// what the process holds already), CPU time in proportion to the values it decodes with
// a floor, and a wall-clock watchdog; it holds no file of varnel's but the ones it is
// given, and writes no core file. The pixels come back through shared memory that both
// processes map, zero-filled before the child writes to it, so that no copy is made
// and a reader that skips pixels cannot leave memory contents in them.
//
// Without the decoder process (tests and fuzz targets that call the file layer in
// process) the same decoding runs in process, without the limits.

// Starts the decoder process. Call it first thing in main, before any thread exists.
void StartDecoderProcess();

// A child's failure is an input Failure: "FILE: the image library failed on this file
// (signal N / memory limit / time limit)". The library's own errors are input
// Failures with its reason, as in FileDecoder.h.
FileHeader IsolatedHeader(const std::string& path, const Console& console);

// Memory for the decoded pixels of one file, shared with the child that decodes them:
// zero-filled until then. The decoder process gives it its size, so that a file size
// limit (meant for the outputs) does not apply to it.
class SharedPixels {
 public:
  explicit SharedPixels(size_t bytes);
  ~SharedPixels();
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;

  int Fd() const { return fd_; }
  size_t Bytes() const { return bytes_; }
  // The pixels, mapped on first use, once decoded.
  float* Data();

 private:
  int fd_ = -1;
  size_t bytes_ = 0;
  void* mapping_ = nullptr;
};

// Decodes the file's first part, whose header is `header`, into `pixels` as
// DecodePixels lays them out.
void IsolatedPixels(const std::string& path, const OIIO::ImageSpec& header, SharedPixels& pixels, const Console& console);
