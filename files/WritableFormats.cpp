/*
 * Answers from one constant table which output formats can be written and what each can hold.
 * WritableFormatFor finds a row by a file name's extension, and the pointer it returns stays valid
 * for the whole run because the table is static. A row's extensions are one space-separated
 * string, split again at each lookup and listing.
 */
#include "files/WritableFormats.h"

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "support/Text.h"

namespace {

using Check = WritableFormat::Check;

// Sets one bit per channel count: Counts({1, 3, 4}) gives 2 + 8 + 16 = 26, the mask that
// WritableFormat::Holds tests.
constexpr unsigned Counts(std::initializer_list<unsigned> counts) {
  unsigned mask = 0;
  for (unsigned count : counts) mask |= 1u << count;
  return mask;
}

constexpr WritableFormat Formats[] = {
    // name, title, extensions, check, takes the checked file, orientation, channel types,
    // description length, channel counts
    {"openexr", "EXR", "exr", Check::ChunkOffsets, true, true, true, 0, 0},
    {"tiff", "TIFF", "tif tiff", Check::StripOffsets, false, true, false, 0, 0},
    {"png", "PNG", "png", Check::Decode, true, false, false, 0, Counts({1, 2, 3, 4})},
    {"jpeg", "JPEG", "jpg jpeg", Check::Decode, true, true, false, 0, Counts({1, 3})},
    // Its reader turns a file with an Orientation of 5 to 8 on its side: none is written.
    {"dpx", "DPX", "dpx", Check::Decode, true, false, false, 31, Counts({1, 3, 4})},
    {"targa", "Targa", "tga", Check::Decode, true, false, false, 79, Counts({1, 2, 3, 4})},
    {"bmp", "BMP", "bmp", Check::Decode, true, false, false, 0, Counts({1, 3, 4})},
    {"sgi", "SGI", "sgi rgb", Check::Decode, false, false, false, 79, Counts({1, 2, 3, 4})},
    {"pnm", "PNM", "ppm pgm pnm", Check::Decode, true, false, false, 0, Counts({1, 3})},
    {"hdr", "HDR", "hdr", Check::Decode, true, false, false, 0, Counts({3})},
};

}  // namespace

const WritableFormat* WritableFormatFor(const std::string& path) {
  std::string extension = Lowercase(std::filesystem::path(path).extension().string());
  // A name without an extension gives an empty string and a trailing dot gives "." alone; neither
  // can name a format.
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

std::string WritableFormat::ChannelCountsText() const {
  std::vector<std::string> counts;
  // Starts at 1, so bit 0 is never listed; a mask of 0, which allows any count, gives an empty
  // text.
  for (unsigned count = 1; count < 32; ++count)
    if (channelCounts >> count & 1u) counts.push_back(std::to_string(count));
  std::string text;
  // The last separator is "or": a mask of 26 gives "1, 3 or 4", and 10 gives "1 or 3".
  for (size_t i = 0; i < counts.size(); ++i) text += (i == 0 ? "" : i + 1 == counts.size() ? " or " : ", ") + counts[i];
  return text;
}
