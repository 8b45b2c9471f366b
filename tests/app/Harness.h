#pragma once

// Running the built varnel, and the small images its tests make and read back.

#include <OpenImageIO/deepdata.h>
#include <OpenImageIO/imageio.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// What one run of varnel did.
struct RunResult {
  int code = -1;       // exit code, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // stdout
  std::string err;     // stderr
  std::vector<std::string> ErrorLines() const;  // the stderr lines, in order
};

// Environment changes for a run: a value sets the variable, nothing removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs varnel with these arguments in `folder` and waits for it.
RunResult Varnel(const fs::path& folder, const std::vector<std::string>& args, const Environment& environment = {});
// The same for another program, by its path.
RunResult Program(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
                  const Environment& environment = {});

// What varnel says a frame needs when it refuses it for --max-memory: its peak and the
// processes' own part, in bytes ("needs 1010 MiB at its peak ... the processes 157
// MiB"); 0 for what the text does not hold.
struct FrameNeed {
  double peak = 0, processes = 0;
};
FrameNeed StatedFrameNeed(const std::string& err);

// A varnel run in the background, for tests that signal it.
class Background {
 public:
  Background(const fs::path& folder, const std::vector<std::string>& args);
  ~Background();
  // Waits until stderr holds `text` or the process has ended; true in the first case.
  bool WaitForError(const std::string& text, double seconds);
  void Signal(int signal);
  RunResult Wait();

 private:
  int pid_ = -1;
  fs::path out_, err_;
};

// A fresh folder under the test's build folder, removed afterwards unless the test
// failed (for a look at what was left).
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // The names of the files in it, sorted, hidden ones included.
  std::vector<std::string> Files() const;

 private:
  fs::path path_;
};

// An image in memory: float values, channel after channel within each pixel, in the
// file's channel order.
struct Picture {
  OIIO::ImageSpec header;
  std::vector<float> values;
  float& At(int x, int y, int c) { return values[(static_cast<size_t>(y) * header.width + x) * header.nchannels + c]; }
  float At(int x, int y, int c) const {
    return values[(static_cast<size_t>(y) * header.width + x) * header.nchannels + c];
  }
  int Channel(const std::string& name) const;  // index of a channel by name, -1 if none
};

// A test pattern: smooth gradients plus fine pseudo-random detail in [0.05, 0.95], a
// different one for each seed and channel.
float Pattern(int x, int y, int c, int seed);

// A picture of this size and these channels filled with Pattern (alpha kept away from 0
// so that premultiplied files divide back exactly).
Picture MakePicture(int width, int height, std::vector<std::string> channels, OIIO::TypeDesc type, int seed = 1);

// Writes a picture as is; per-channel types, windows, tiles and attributes come from
// its header.
void WritePicture(const fs::path& path, const Picture& picture);
Picture ReadPicture(const fs::path& path);
// A file's bytes, as they are.
std::string Bytes(const fs::path& path);

// The largest difference between two pictures of the same shape, and where.
struct Difference {
  double largest = 0.0;
  int x = 0, y = 0, c = 0;
  std::string Text() const;
};
Difference Compare(const Picture& a, const Picture& b);
// The largest difference over one channel of each.
Difference CompareChannel(const Picture& a, int ca, const Picture& b, int cb);

// libtiff's own reading of a TIFF file (tiffinfo's report), and whether it ran cleanly.
std::pair<bool, std::string> TiffInfo(const fs::path& path);

// While it lives, files this process and the programs it starts write stop at `bytes`:
// RLIMIT_FSIZE, with SIGXFSZ ignored so that the write fails rather than the process.
// Both are inherited by a varnel run, and put back as they were at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction savedAction_ {};
  rlimit savedLimit_{};
};
