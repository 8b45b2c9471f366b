#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "files/HeaderBytes.h"
#include "files/ReadPlan.h"
#include "files/SharedPixelMemory.h"  // what IsolatedRead keeps: KeptSharedBlocks, KeptSharedBytes
#include "host/Image.h"
#include "host/RefObject.h"

class Console;

// Input files are decoded in child processes, one per file (its header, then, when they
// are asked for next, its pixels; a file whose pixels come later gets a second child),
// so that the image library failing on a damaged or hostile file (a crash, an abort, a
// runaway loop, an allocation of gigabytes) costs that file only. A child is a fork of a
// process that maps the image library's whole closure (some 260 libraries, 1,400
// regions: a few milliseconds of page-table copying each), so one a file, not one a step.
// The children are forked by a small decoder process that varnel starts first thing,
// while it has a single thread, so that a fork never copies a lock another thread
// held; it forks them ahead of need, while the main process renders, and answers as
// soon as a child has left its result, so that neither a fork nor a child's end is
// waited for. Each child runs under limits: its address space (the --max-memory limit
// beside what the process holds already), CPU time for each step in proportion to the
// values it decodes with a floor, and a wall-clock watchdog for each step; it holds no
// file of varnel's but the ones it is given, and writes no core file. The pixels come back in the host's own layout through
// shared memory that both processes map (IsolatedRead), so that no copy is made; the
// library reads into the child's own zero-filled buffer, so that a reader that skips
// pixels cannot leave memory contents in them.
//
// A library cannot fork safely (its host may have threads): it names the decoder
// program instead (UseDecoderProgram), a small executable of this layer that runs the
// same decoder process, spawned with posix_spawn on the first request, given its end of
// the socket, and spawned again when it has gone. It is built from the same sources as
// the library beside it, so that the requests' heads still go as their bytes.
//
// Without either (tests and fuzz targets that call the file layer in process) the same
// decoding runs in process, without the limits.

// Starts the decoder process. Call it first thing in main, before any thread exists.
void StartDecoderProcess();

// Makes every later request go to the decoder program `program`, spawned when first
// needed; nothing when the decoder process is started already or a program is named.
void UseDecoderProgram(const std::string& program);
// Whether files are decoded in a decoder process's children (false: in process).
bool DecodesInIsolation();
// The decoder program's work: serves the requests on `socket` as the decoder process
// does, in a child it waits for, and ends when the socket's other end closes.
[[noreturn]] void ServeDecoderProgram(int socket);

// While it lives, the files this thread decodes have `bytes` of memory each (the
// address-space limit of their children; none given: Image::MemoryLimit()), as a
// library's call asks for its own.
class DecodeMemoryLimit {
 public:
  explicit DecodeMemoryLimit(std::optional<size_t> bytes);
  ~DecodeMemoryLimit();
  DecodeMemoryLimit(const DecodeMemoryLimit&) = delete;
  DecodeMemoryLimit& operator=(const DecodeMemoryLimit&) = delete;

 private:
  std::optional<size_t> before_;
};

// A child's failure is an input Failure: "FILE: the image library failed on this file
// (signal N / memory limit / time limit)". The library's own errors are input
// Failures with its reason, as in FileDecoder.h.
FileHeader IsolatedHeader(const std::string& path, const Console& console);

// Reads the file's first part, whose header is `header`, into a new host image laid out
// as `plan` (made from the same header) says. Isolated, the child unpacks the rows into
// the host's layout straight in memory shared with this process, which the image then
// adopts: nothing is copied. When the image goes, that memory is kept (mapped) for the
// next image of its size, as a sequence's frames are, so that neither process pays for
// fresh pages again; the child writes every value of it, padding included. May be
// called from any thread: requests to the decoder process are made one at a time.
Ref<Image> IsolatedRead(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, const Console& console);
