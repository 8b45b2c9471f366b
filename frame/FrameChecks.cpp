#include "frame/FrameChecks.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "files/InputImage.h"
#include "support/Failure.h"
#include "support/Text.h"

void CheckOutput(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error))
    throw OutputError(path + ": the folder " + folder.string() + " does not exist");
  if (fs::is_directory(path, error)) throw OutputError(path + ": is a folder");
}

void CheckMemory(const std::vector<InputImage>& inputs, size_t outputs, size_t limit) {
  const InputImage& main = inputs.front();
  const size_t images = inputs.size() + outputs + 1;
  const size_t each = main.HostImageBytes();
  const bool overflows = each > std::numeric_limits<size_t>::max() / images;
  const size_t needed = overflows ? std::numeric_limits<size_t>::max() : each * images;
  if (needed <= limit) return;
  const OIIO::ImageSpec& header = main.Header();
  throw ProcessingError(main.Path() + ": a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                        " image needs " + (overflows ? std::string("more than 16 EiB") : FormatBytes(static_cast<double>(needed))) +
                        " to render (" + std::to_string(images) + " images of " + FormatBytes(static_cast<double>(each)) +
                        "), above the memory limit of " + FormatBytes(static_cast<double>(limit)) + " (--max-memory)");
}
