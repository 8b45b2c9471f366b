#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What passes between varnel, its decoder process and the decoder's children (see
// DecoderProcess.h): a request on a socket, its head (DecodeRequest) then the file's
// name, with the fds of its message file and its pixels' file; the decoder process's
// reply; and what a child leaves in its message file. The three processes are forks of
// one program, so that the heads go as their bytes.

// What a request asks of a child: a file's header, or its pixels.
enum class DecodeTask : uint32_t { Header = 1, Pixels = 2 };

// What one step of a child may use: CPU time (all of its threads'), wall-clock time, and
// memory beyond what it holds at its start.
struct ChildLimits {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  uint64_t memoryBytes = 0;
};

struct DecodeRequest {
  DecodeTask task = DecodeTask::Header;
  int32_t threads = 0;
  uint8_t verbose = 0;
  uint8_t hasPixels = 0;
  uint8_t reused = 0;       // the pixels' file holds pages already (an earlier frame's)
  uint64_t pixelBytes = 0;  // the size the pixels' file is given
  ChildLimits limits;
  uint32_t pathSize = 0;
};
constexpr size_t MostPathBytes = 1 << 16;

struct DecodeReply {
  int32_t status = 0;     // as wait4 gives it
  uint8_t timedOut = 0;   // ended by the watchdog
  double cpuSeconds = 0;  // the CPU time the child used
};

// What the child leaves in its message file: a byte set once an allocation failed,
// a byte for what follows (Header: the header's bytes; Error: a message; Pixels: the
// pixels are decoded), then that.
constexpr off_t MemoryMarkAt = 0;
constexpr off_t KindAt = 1;
constexpr off_t PayloadAt = 2;
constexpr char HeaderKind = 'H', ErrorKind = 'E', PixelsKind = 'P';
constexpr char DoneMark = 'D';  // sent to the decoder process once the result is left
constexpr int OutOfMemoryExit = 86;  // a child's exit status once an allocation failed

// One request as it travels on a socket: its head, the file's name and the fds (the
// message file, and the pixels' file or -1).
struct DecodeMessage {
  DecodeRequest request;
  std::string path;
  int fds[2] = {-1, -1};
};

// False when the socket has closed; ends the process on a malformed request. `path` is
// the buffer the name is received into, of MostPathBytes.
bool ReceiveDecodeMessage(int socket, std::vector<char>& path, DecodeMessage& received);
// False when it cannot be sent. Without a pixels' file the message file's fd goes in its
// place: a message always carries two.
bool SendDecodeMessage(int socket, const DecodeMessage& outgoing);

// Writes all `size` bytes at `at`; false on an error.
bool WriteAll(int fd, const char* data, size_t size, off_t at);
// The whole file, from its start.
std::string ReadAll(int fd);
// A new memory file (close-on-exec) to share with a child; a processing Failure when
// none can be made.
int NewMemoryFile(const char* name);
