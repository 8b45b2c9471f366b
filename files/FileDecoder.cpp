#include "files/FileDecoder.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/FileExtent.h"
#include "files/LibraryReason.h"
#include "files/UnpackRow.h"
#include "host/Image.h"
#include "host/ImageMemory.h"
#include "host/ThreadPool.h"
#include "support/Failure.h"

namespace {

// Host rows one task of the unpacking takes.
constexpr size_t RowsPerTask = 16;

// What the library, or its reader for this file's format, said of a failure.
std::string Reason(const std::string& said) { return LibraryReason(said, "the image library"); }
std::string Reason(const std::string& said, const OIIO::ImageInput& in) {
  return LibraryReason(said, "the " + std::string(in.format_name()) + " reader");
}

std::unique_ptr<OIIO::ImageInput> OpenFile(const std::string& path) {
  // As stored: association with alpha is done by varnel, in float.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
  if (!in) throw InputError(path + ": cannot read it as an image: " + Reason(OIIO::geterror()));
  if (in->has_error()) throw InputError(path + ": cannot read it as an image: " + Reason(in->geterror(), *in));
  return in;
}

bool SameLayout(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.nchannels == b.nchannels && a.tile_width == b.tile_width && a.tile_height == b.tile_height && a.deep == b.deep;
}

// What malloc fills the memory it hands out (and takes back) with while the first rows
// are read again (mallopt's M_PERTURB): the first read has memory as it comes, fresh
// pages of zeros and what earlier steps left.
constexpr int ReadAgainPattern = 0xa5;

// The rows read twice: a tile's height for a tiled file, else a few rows, so that the
// second read costs a small part of the first on a large frame. None when the library's
// buffer for them, which the pattern fills whole, would be far larger than the rows
// (tiles taller than the image, say): such a file is read once.
int ConfirmedRows(const ReadPlan& plan, const OIIO::ImageSpec& header) {
  constexpr int ScanlineRows = 16;
  constexpr size_t MostPatternedBytes = size_t{64} << 20;
  if (!plan.tiled) return std::min({plan.rowsPerRead, ScanlineRows, header.height});
  const size_t tilesAcross = (static_cast<size_t>(header.width) + header.tile_width - 1) / header.tile_width;
  const size_t tileRowBytes = tilesAcross * static_cast<size_t>(header.tile_width) * static_cast<size_t>(header.tile_height) *
                              static_cast<size_t>(header.nchannels) * plan.readType.size();
  return tileRowBytes > std::max(MostPatternedBytes, 2 * plan.fileRowBytes * static_cast<size_t>(plan.rowsPerRead))
             ? 0
             : plan.rowsPerRead;
}

// Reads the first rows again, from a new reader whose memory starts with the other
// pattern: a reader that gives values it never wrote (a chunk shorter than its header
// says, a data offset it cannot follow) gives other values now.
void ConfirmFirstRows(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, int count,
                      const std::vector<unsigned char>& firstRows) {
  mallopt(M_PERTURB, ReadAgainPattern);
  struct PatternOff {
    ~PatternOff() { mallopt(M_PERTURB, 0); }
  } patternOff;
  std::unique_ptr<OIIO::ImageInput> in = OpenFile(path);
  if (!in->seek_subimage(0, 0) || in->has_error() || !SameLayout(in->spec(), header))
    throw InputError(path + ": the file changed while it was being read");
  std::vector<unsigned char> again(plan.fileRowBytes * static_cast<size_t>(count), 0);
  // Scanlines one at a time: the library's batch read takes a buffer of 64 MB whatever
  // the rows asked for, which the pattern would fill.
  bool read = true;
  if (plan.tiled) {
    read = in->read_tiles(0, 0, header.x, header.x + header.width, header.y, header.y + count, header.z, header.z + 1, 0,
                          header.nchannels, plan.readType, again.data());
  } else {
    for (int row = 0; row < count && read; ++row)
      read = in->read_scanline(header.y + row, header.z, plan.readType, again.data() + static_cast<size_t>(row) * plan.fileRowBytes);
  }
  read = read && !in->has_error();
  if (!read || again != firstRows)
    throw InputError(path + ": rows 0 to " + std::to_string(count - 1) +
                     " read differently a second time: the image library gives values the file does not hold");
}

}  // namespace

FileHeader DecodeHeader(const std::string& path) {
  std::unique_ptr<OIIO::ImageInput> in = OpenFile(path);
  FileHeader file;
  file.format = in->format_name();
  for (int part = 1; in->seek_subimage(part, 0); ++part) file.leftOut.push_back(PartName(in->spec(), part));
  in->geterror();  // the failed seek past the last part leaves a message behind
  if (!in->seek_subimage(0, 0) || in->has_error())
    throw InputError(path + ": cannot read its first part: " + Reason(in->geterror(), *in));
  file.header = in->spec();
  return file;
}

namespace {

// The read itself, keeping the file's first `keptRows` rows as the library gave them.
void DecodeOnce(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, float* host, int keptRows,
                std::vector<unsigned char>& firstRows) {
  std::unique_ptr<OIIO::ImageInput> in = OpenFile(path);
  if (!in->seek_subimage(0, 0) || in->has_error() || !SameLayout(in->spec(), header))
    throw InputError(path + ": the file changed while it was being read");
  CheckExtent(path, in->format_name());
  const int channels = header.nchannels;
  // Zero-filled once, then each read's rows: what a reader leaves unwritten is 0 or
  // this file's own earlier rows, the same on every run. Host image memory: large pages
  // where the system gives them, so that the buffer costs few page faults.
  const size_t bufferBytes = plan.fileRowBytes * static_cast<size_t>(plan.rowsPerRead);
  struct Buffer {
    float* block;
    size_t bytes;
    ~Buffer() { ImageMemory::Release(block, bytes, Image::MemoryLimit()); }
  } buffer{ImageMemory::Acquire(bufferBytes, ImageMemory::Start::Zeroed).pixels, bufferBytes};
  if (!buffer.block) throw std::bad_alloc();
  auto* const rows = reinterpret_cast<unsigned char*>(buffer.block);
  for (int y0 = 0; y0 < header.height; y0 += plan.rowsPerRead) {
    const int y1 = std::min(header.height, y0 + plan.rowsPerRead);
    bool read = plan.tiled ? in->read_tiles(0, 0, header.x, header.x + header.width, header.y + y0, header.y + y1, header.z,
                                            header.z + 1, 0, channels, plan.readType, rows)
                           : in->read_scanlines(0, 0, header.y + y0, header.y + y1, header.z, 0, channels, plan.readType,
                                                rows);
    // Some readers note a failed strip and return true all the same.
    read = read && !in->has_error();
    if (!read)
      throw InputError(path + ": cannot read rows " + std::to_string(y0) + " to " + std::to_string(y1 - 1) + ": " +
                       Reason(in->geterror(), *in));
    if (keptRows > 0 && y0 == 0) firstRows.assign(rows, rows + static_cast<size_t>(keptRows) * plan.fileRowBytes);
    ThreadPool::Global().ParallelFor(static_cast<size_t>(y1 - y0), RowsPerTask, [&](size_t begin, size_t end) {
      std::vector<float> scratch(UnpackScratch(plan));
      for (size_t row = begin; row < end; ++row)
        UnpackRow(plan, rows + row * plan.fileRowBytes, host + (static_cast<size_t>(y0) + row) * plan.hostStride,
                  scratch.data());
    });
  }
  if (!in->close() || in->has_error()) throw InputError(path + ": cannot read it to its end: " + Reason(in->geterror(), *in));
}

}  // namespace

void DecodePixels(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, float* host,
                  ReaderMemory memory) {
  const int confirmedRows = memory == ReaderMemory::Confirmed ? ConfirmedRows(plan, header) : 0;
  std::vector<unsigned char> firstRows;
  DecodeOnce(path, header, plan, host, confirmedRows, firstRows);
  // Once the first reader and its buffer are gone, so that the second read adds nothing
  // to the decoding's peak.
  if (confirmedRows > 0) ConfirmFirstRows(path, header, plan, confirmedRows, firstRows);
}
