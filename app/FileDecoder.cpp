/*
 * Reads an image file in two separate opens: the first yields the header of part 0 and the names
 * of the other parts, the second fills a float buffer owned by the caller. Between them the caller
 * sizes that buffer with DecodedBytes from the first header, so the second open compares layouts
 * before it stores a value. Problems with the file leave as InputError with its path and the
 * library's message.
 */
#include "app/FileDecoder.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "app/Failure.h"
#include "app/FileExtent.h"

namespace {

// Rows read at once from a file of scanlines.
constexpr int ScanlineRowsPerStrip = 64;

std::string Reason(std::string error) { return error.empty() ? std::string("unknown error") : error; }

std::unique_ptr<OIIO::ImageInput> OpenFile(const std::string& path) {
  // As stored: association with alpha is done by varnel, in float.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
  if (!in) throw InputError(path + ": cannot read it as an image: " + Reason(OIIO::geterror()));
  if (in->has_error()) throw InputError(path + ": cannot read it as an image: " + Reason(in->geterror()));
  return in;
}

// Compares the fields that fix the buffer's size and the coordinates asked of the reader. Channel
// types may differ, as the values are converted to float anyway.
bool SameLayout(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.nchannels == b.nchannels && a.tile_width == b.tile_width && a.tile_height == b.tile_height && a.deep == b.deep;
}

}  // namespace

FileHeader DecodeHeader(const std::string& path) {
  std::unique_ptr<OIIO::ImageInput> in = OpenFile(path);
  FileHeader file;
  file.format = in->format_name();
  for (int part = 1; in->seek_subimage(part, 0); ++part) file.leftOut.push_back(PartName(in->spec(), part));
  in->geterror();  // the failed seek past the last part leaves a message behind
  if (!in->seek_subimage(0, 0) || in->has_error())
    throw InputError(path + ": cannot read its first part: " + Reason(in->geterror()));
  file.header = in->spec();
  return file;
}

size_t DecodedBytes(const OIIO::ImageSpec& header) {
  if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) return 0;
  // The bound is counted in floats and tested by division before each product, so neither the loop
  // nor the final multiplication by sizeof(float) can wrap. A 1920x1080 header with 4 channels
  // gives 8294400 values and 33177600 bytes.
  const size_t most = std::numeric_limits<size_t>::max() / sizeof(float);
  size_t values = static_cast<size_t>(header.width);
  for (size_t factor : {static_cast<size_t>(header.height), static_cast<size_t>(header.nchannels)}) {
    if (values > most / factor) return 0;
    values *= factor;
  }
  return values * sizeof(float);
}

void DecodePixels(const std::string& path, const OIIO::ImageSpec& header, float* pixels) {
  std::unique_ptr<OIIO::ImageInput> in = OpenFile(path);
  if (!in->seek_subimage(0, 0) || in->has_error() || !SameLayout(in->spec(), header))
    throw InputError(path + ": the file changed while it was being read");
  CheckExtent(path, in->format_name());
  const int channels = header.nchannels;
  const bool tiled = header.tile_width > 0;
  // Tiled files are read a whole row of tiles at a time, since the library wants tile ranges to
  // begin on tile boundaries. A scanline file 150 rows high is read as rows 0-63, 64-127 and
  // 128-149.
  const int rowsPerStrip = tiled ? std::max(1, header.tile_height) : ScanlineRowsPerStrip;
  const size_t row = static_cast<size_t>(header.width) * static_cast<size_t>(channels);
  // y0 counts from the top of the buffer; header.y is added only for the reader, so a data window
  // starting above or below 0 still fills the buffer from its first row.
  for (int y0 = 0; y0 < header.height; y0 += rowsPerStrip) {
    const int y1 = std::min(header.height, y0 + rowsPerStrip);
    float* into = pixels + static_cast<size_t>(y0) * row;
    bool read = tiled ? in->read_tiles(0, 0, header.x, header.x + header.width, header.y + y0, header.y + y1, header.z,
                                       header.z + 1, 0, channels, OIIO::TypeFloat, into)
                      : in->read_scanlines(0, 0, header.y + y0, header.y + y1, header.z, 0, channels, OIIO::TypeFloat, into);
    // Some readers note a failed strip and return true all the same.
    read = read && !in->has_error();
    if (!read)
      throw InputError(path + ": cannot read rows " + std::to_string(y0) + " to " + std::to_string(y1 - 1) + ": " +
                       Reason(in->geterror()));
  }
  if (!in->close() || in->has_error()) throw InputError(path + ": cannot read it to its end: " + Reason(in->geterror()));
}
