#include "app/WritableFormats.h"

#include <filesystem>
#include <sstream>

#include "app/Text.h"

namespace {

using Check = WritableFormat::Check;

constexpr WritableFormat Formats[] = {
    {"openexr", "exr", Check::ChunkOffsets, true, true, true},
    {"tiff", "tif tiff", Check::StripOffsets, false, true, false},
    {"png", "png", Check::Decode, true, false, false},
    {"jpeg", "jpg jpeg", Check::Decode, true, true, false},
    {"dpx", "dpx", Check::Decode, true, true, false},
    {"targa", "tga", Check::Decode, true, false, false},
    {"bmp", "bmp", Check::Decode, true, false, false},
    {"sgi", "sgi rgb", Check::Decode, false, false, false},
    {"pnm", "ppm pgm pnm", Check::Decode, true, false, false},
    {"hdr", "hdr", Check::Decode, true, false, false},
};

}  // namespace

const WritableFormat* WritableFormatFor(const std::string& path) {
  std::string extension = Lowercase(std::filesystem::path(path).extension().string());
  if (extension.size() < 2) return nullptr;
  extension.erase(0, 1);
  for (const WritableFormat& format : Formats) {
    std::istringstream names(format.extensions);
    for (std::string name; names >> name;)
      if (name == extension) return &format;
  }
  return nullptr;
}

const WritableFormat* WritableFormatsBegin() { return std::begin(Formats); }
const WritableFormat* WritableFormatsEnd() { return std::end(Formats); }

std::string WritableExtensions() {
  std::string list;
  for (const WritableFormat& format : Formats) {
    std::istringstream names(format.extensions);
    for (std::string name; names >> name;) list += (list.empty() ? "." : ", .") + name;
  }
  return list;
}
