#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "files/DataType.h"
#include "files/InputImage.h"
#include "files/WriteCheck.h"
#include "host/Image.h"

class Console;
class FrameFiles;

// Outputs written through OpenImageIO, the format chosen by the file's extension (see
// WritableFormats), laid out like the input. Host images are premultiplied: a file of
// a format that stores colour unassociated from alpha is divided by alpha on writing,
// in float, so that a round trip gives back every stored code.

// How one output file is written.
struct OutputLayout {
  std::string label;  // the output's name, for messages
  // The main output carries the input's extra channels, with their names and types;
  // the others carry its colour channels and alpha only.
  bool withExtras = false;
  // A data layer (the detail) rather than colour: written as float where the format
  // holds float, and without colour-space tags or alpha division.
  bool data = false;
  // -d: the type of the colour channels; otherwise the input's.
  std::optional<DataType> type;
  // The type was given for this output alone (--highfreq-type): a data output takes it
  // rather than float.
  bool ownType = false;
  // --compression, as CheckCompression took it; otherwise the input's (see OutputEncoding.h).
  std::optional<std::string> compression;
  // Colour management: the space a colour output was converted to, for its file's
  // colour-space tag; for a data output, the working space it was made in.
  std::optional<std::string> colourSpace;
  std::optional<std::string> workingSpace;
  // --verify: how the file is checked once written.
  Verify verify = Verify::Structure;
  // The settings the output was made with (see SettingsRecord), for its metadata.
  std::string settings{};
};

struct WriteReport {
  std::string type;    // as written
  size_t values = 0;   // values written
  size_t clipped = 0;  // values an integer type clips: whose nearest code is outside its range, and NaN
};

// The output's format (see WritableFormats), when it is on the list and holds the
// output's channel count; an output Failure naming a format that works otherwise.
// WriteImage checks it too; calling it first refuses an output before any work is done.
const WritableFormat& CheckWritable(const std::string& path, const InputImage& source, const OutputLayout& layout);

// Writes `image` to `path`, laid out like `source` (channels, windows, pixel aspect,
// compression, tiles where the format has them, metadata, see LabelOutput), through
// `files`: the file takes its name when the frame commits. A format that holds one type
// for all channels (TIFF) takes the widest of them. Writing to an integer type counts
// the values it clips, and warns. Once written, the file is checked as a fresh reader
// sees it (see CheckWritten). An output Failure when the format is not a writable one,
// or the file cannot be written or does not read back whole.
WriteReport WriteImage(const std::string& path, const Image& image, const InputImage& source,
                       const OutputLayout& layout, FrameFiles& files, Console& console);
