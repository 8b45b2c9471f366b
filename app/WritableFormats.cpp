/*
 * Holds the table of file formats that can be written and finds the entry for a path by its
 * extension. The lookup, the list of extensions and the begin and end pointers read the same
 * constant table, so an entry added there shows up in each of them. Returned pointers refer to
 * static storage and need no release.
 */
#include "app/WritableFormats.h"

#include <filesystem>
#include <sstream>

#include "app/Text.h"

namespace {

using Check = WritableFormat::Check;

constexpr WritableFormat Formats[] = {
    // name, extensions, check, takes the checked file, orientation, channel types, description
    {"openexr", "exr", Check::ChunkOffsets, true, true, true, 0},
    {"tiff", "tif tiff", Check::StripOffsets, false, true, false, 0},
    {"png", "png", Check::Decode, true, false, false, 0},
    {"jpeg", "jpg jpeg", Check::Decode, true, true, false, 0},
    // Its reader turns a file with an Orientation of 5 to 8 on its side: none is written.
    {"dpx", "dpx", Check::Decode, true, false, false, 31},
    {"targa", "tga", Check::Decode, true, false, false, 79},
    {"bmp", "bmp", Check::Decode, true, false, false, 0},
    {"sgi", "sgi rgb", Check::Decode, false, false, false, 79},
    {"pnm", "ppm pgm pnm", Check::Decode, true, false, false, 0},
    {"hdr", "hdr", Check::Decode, true, false, false, 0},
};

}  // namespace

const WritableFormat* WritableFormatFor(const std::string& path) {
  std::string extension = Lowercase(std::filesystem::path(path).extension().string());
  // The extension comes with its dot, so a size below 2 means there is none or only a bare dot, as
  // in "out.".
  if (extension.size() < 2) return nullptr;
  extension.erase(0, 1);
  for (const WritableFormat& format : Formats) {
    // Splits the names at blanks and compares whole ones: "tif tiff" matches "tif" but not "if".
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
