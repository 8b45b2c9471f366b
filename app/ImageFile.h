#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WriteCheck.h"
#include "host/Image.h"
#include "host/RefObject.h"

class Console;
class FrameFiles;

// Image files through OpenImageIO: EXR, TIFF, PNG, JPEG, DPX and the rest it reads and
// writes, the format chosen by the file's extension. Pixels are taken as stored,
// converted to 32-bit float, with no colour transfer. Host images are premultiplied:
// a file that stores its colour unassociated from alpha (PNG, Targa, some TIFFs) is
// multiplied by alpha on reading, and a file of such a format is divided back on
// writing, both in float, so that a round trip gives back every stored code.

// A data type for -d: uint8, int8, uint16, int16, uint32, int32, half, float, double,
// and uint10 and uint12 (16-bit values written with that many bits where the format
// can, as DPX and TIFF do).
struct DataType {
  OIIO::TypeDesc type;
  int bits = 0;  // 0: the type's own
  std::string name;
};
std::optional<DataType> ParseDataType(std::string_view name);
const char* DataTypeNames();

// Where one channel of a file goes in the host's pixel. R, G and B (or red, green,
// blue, in any case) go to red, green and blue, and the alpha channel to alpha. A file
// with one channel besides alpha, or with a Y and no R, G or B, is grey: that channel
// goes to all three, and is written back as their mean. Every other channel (Z, named
// layers) is an extra channel of the host image under its own name, in file order.
struct FileChannel {
  enum class Role { Red, Green, Blue, Alpha, Grey, Extra };
  std::string name;
  OIIO::TypeDesc type;
  Role role;
};

// An image file opened for reading: its header is read, its pixels not yet.
class InputImage {
 public:
  // Failure (input) for a file that is missing, unreadable, deep, a volume, empty, or
  // without a colour channel. Of a file of several parts or images the first is used,
  // with a warning naming the rest.
  static InputImage Open(const std::string& path, Console& console);

  const std::string& Path() const { return path_; }
  // The first part's header: data and display windows, pixel aspect, compression and
  // the other metadata.
  const OIIO::ImageSpec& Header() const { return header_; }
  const std::vector<FileChannel>& Channels() const { return channels_; }
  std::vector<std::string> ExtraNames() const;
  // The type of the colour channels (of the first one, when they differ).
  OIIO::TypeDesc ColourType() const;
  // Bytes of one host image of this size and these channels.
  size_t HostImageBytes() const;
  // Whether the file stores colour unassociated from alpha.
  bool Unassociated() const { return unassociated_; }
  std::string Summary() const;

  // Reads the whole data window (an overscan larger than the display window included)
  // into a new host image: alpha 1 where the file has none.
  Ref<Image> Read(Console& console);

 private:
  std::string path_;
  std::string format_;  // the library's name of the file's format
  OIIO::ImageSpec header_;
  std::vector<FileChannel> channels_;
  bool unassociated_ = false;
};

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

// Writes `image` to `path`, laid out like `source` (channels, windows, pixel aspect,
// compression, tiles where the format has them, metadata, see LabelOutput), through
// `files`: the file takes its name when the frame commits. A format that holds one type
// for all channels (TIFF) takes the widest of them. Writing to an integer type counts
// the values it clips, and warns. Once written, the file is checked as a fresh reader
// sees it (see CheckWritten). An output Failure when the format is not a writable one
// (see WritableFormats), or the file cannot be written or does not read back whole.
// The output's format (see WritableFormats), when it is on the list and holds the
// output's channel count; an output Failure naming a format that works otherwise.
// WriteImage checks it too; calling it first refuses an output before any work is done.
const WritableFormat& CheckWritable(const std::string& path, const InputImage& source, const OutputLayout& layout);

WriteReport WriteImage(const std::string& path, const Image& image, const InputImage& source,
                       const OutputLayout& layout, FrameFiles& files, Console& console);
