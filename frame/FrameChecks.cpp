/*
 * Refuses a frame by throwing: when an output's path cannot take a file, or when the peak of its
 * counted memory passes the limit.
 */
#include "frame/FrameChecks.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "files/InputImage.h"
#include "frame/FrameMemory.h"
#include "support/Failure.h"
#include "support/Text.h"

void CheckOutput(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name has an empty folder part and means the current folder. The error_code form
  // returns false on a failed lookup, so that counts as a missing folder.
  if (!folder.empty() && !fs::is_directory(folder, error))
    throw OutputError(path + ": the folder " + folder.string() + " does not exist");
  if (fs::is_directory(path, error)) throw OutputError(path + ": is a folder");
}

void CheckMemory(const FrameMemory& memory, const InputImage& main, size_t limit) {
  const size_t peak = memory.Peak();
  if (peak <= limit) return;
  const auto bytes = [](size_t value) {
    // FrameMemory::Sum stops at the largest size_t, so this value marks a total too large to
    // count.
    if (value == std::numeric_limits<size_t>::max()) return std::string("more than 16 EiB");
    return FormatBytes(static_cast<double>(value));
  };
  const size_t read = memory.Read(), render = memory.Render(), write = memory.Write();
  // Names the stage that sets the peak; on a tie the later stage is named.
  const char* stage = write >= render && write >= read ? "writing" : render >= read ? "rendering" : "reading";
  const OIIO::ImageSpec& header = main.Header();
  throw InputError(main.Path() + ": a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                   " image needs " + bytes(peak) + " at its peak, " + stage + " (inputs " + bytes(memory.inputs) +
                   ", decoding " + bytes(memory.decoding) + ", outputs " + bytes(memory.outputs) + ", scratch " +
                   bytes(memory.scratch) + ", writing " + bytes(memory.writing) + ", the processes " +
                   bytes(memory.overhead) + "), above the memory limit of " + FormatBytes(static_cast<double>(limit)) +
                   " (--max-memory)");
}
