/*
 * Reads a finished output back from disk and throws an output error at the first sign that it is
 * incomplete or not what was meant. CheckWritten runs the steps from cheap to costly: a search for
 * holes where the writer used its own file, then the header, then either a full decode or a walk
 * over the format's chunk, strip or tile offsets. Each step reports through Damaged, which does
 * not return, so reaching the end means that every step passed. The helpers therefore release what
 * they opened through destructors, or before they can throw.
 */
#include "files/WriteCheck.h"

#include <openexr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "files/LibraryReason.h"
#include "support/Failure.h"

namespace {

constexpr int DecodeRows = 64;  // rows decoded at a time: a strip, not the whole image

std::string Reason(const std::string& error) { return LibraryReason(error, "the image library"); }

// `path` is the output's name for the message; the functions here that open or measure the file
// take its actual location separately, as `file`.
[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
  throw OutputError(path + ": cannot write it: the file written does not read back whole: " + what);
}

// The header a fresh reader sees against the one the writer was given.
void CheckHeader(const std::string& path, const OIIO::ImageSpec& meant, const OIIO::ImageSpec& read) {
  if (read.width != meant.width || read.height != meant.height)
    Damaged(path, "it reads as " + std::to_string(read.width) + "x" + std::to_string(read.height) + ", not " +
                      std::to_string(meant.width) + "x" + std::to_string(meant.height));
  if (read.nchannels != meant.nchannels)
    Damaged(path, "it reads with " + std::to_string(read.nchannels) + " channels, not " + std::to_string(meant.nchannels));
  // The channel counts are known to be equal by now, so the index is valid in both headers.
  // Channels are numbered from 1 in the message.
  for (int c = 0; c < meant.nchannels; ++c)
    if (read.channelformat(c) != meant.channelformat(c))
      Damaged(path, "channel " + std::to_string(c + 1) + " reads as " + read.channelformat(c).c_str() + ", not " +
                        meant.channelformat(c).c_str());
}

uint64_t FileSize(const std::string& file, const std::string& path) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) Damaged(path, "it cannot be found");
  return static_cast<uint64_t>(status.st_size);
}

// EXR: every chunk of every part, as its offset table and chunk header give it, lies
// inside the file.
void CheckChunks(const std::string& file, const std::string& path) {
  const uint64_t size = FileSize(file, path);
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = [](exr_const_context_t, exr_result_t, const char*) {};  // reported below, once
  exr_context_t context = nullptr;
  if (exr_start_read(&context, file.c_str(), &init) != EXR_ERR_SUCCESS) Damaged(path, "its header cannot be read");
  // `inside` throws in the middle of the walk, so the context is finished by a destructor on every
  // way out.
  struct Finish {
    exr_context_t& context;
    ~Finish() { exr_finish(&context); }
  } finish{context};
  int parts = 0;
  exr_get_count(context, &parts);
  for (int part = 0; part < parts; ++part) {
    // The chunk comes in by reference, so it is read only after the call that fills it, in
    // whichever order the arguments are evaluated. `index` serves only the messages.
    auto inside = [&](exr_result_t result, const exr_chunk_info_t& chunk, int index) {
      if (result != EXR_ERR_SUCCESS)
        Damaged(path, "chunk " + std::to_string(index) + ": " + exr_get_error_code_as_string(result));
      // Subtracting avoids the overflow that offset + size could have: in a file of 1000 bytes, a
      // chunk of 200 at offset 900 fails because 200 > 100. The first test keeps the subtraction
      // from wrapping below zero.
      if (chunk.data_offset > size || chunk.packed_size > size - chunk.data_offset)
        Damaged(path, "chunk " + std::to_string(index) + " ends past the end of the file");
    };
    exr_storage_t storage{};
    exr_get_storage(context, part, &storage);
    exr_chunk_info_t chunk{};
    if (storage == EXR_STORAGE_SCANLINE) {
      exr_attr_box2i_t window{};
      int32_t rows = 1;
      exr_get_data_window(context, part, &window);
      exr_get_scanlines_per_chunk(context, part, &rows);
      int index = 0;
      // Visits the first row of each chunk: a window of rows 0 to 99 with 16 rows a chunk gives y
      // = 0, 16, ... 96, seven chunks. The minimum step of 1 keeps the loop moving if the row
      // count comes back as 0.
      for (int y = window.min.y; y <= window.max.y; y += std::max(rows, 1), ++index)
        inside(exr_read_scanline_chunk_info(context, part, y, &chunk), chunk, index);
    } else if (storage == EXR_STORAGE_TILED) {
      int32_t levelsX = 1, levelsY = 1;
      exr_get_tile_levels(context, part, &levelsX, &levelsY);
      int index = 0;
      for (int ly = 0; ly < levelsY; ++ly)
        for (int lx = 0; lx < levelsX; ++lx) {
          int32_t levelWidth = 0, levelHeight = 0, tileWidth = 1, tileHeight = 1;
          if (exr_get_level_sizes(context, part, lx, ly, &levelWidth, &levelHeight) != EXR_ERR_SUCCESS ||
              exr_get_tile_sizes(context, part, lx, ly, &tileWidth, &tileHeight) != EXR_ERR_SUCCESS)
            continue;  // a level a mipmap does not have
          // Rounds up so that a partly filled last tile is counted: a level 100 wide with tiles of
          // 64 gives (100 + 63) / 64 = 2.
          const int countX = (levelWidth + std::max(tileWidth, 1) - 1) / std::max(tileWidth, 1);
          const int countY = (levelHeight + std::max(tileHeight, 1) - 1) / std::max(tileHeight, 1);
          for (int ty = 0; ty < countY; ++ty)
            for (int tx = 0; tx < countX; ++tx, ++index)
              inside(exr_read_tile_chunk_info(context, part, tx, ty, lx, ly, &chunk), chunk, index);
        }
    } else {
      Damaged(path, "a deep part, which varnel does not write");
    }
  }
}

// TIFF: in every directory, every strip or tile has data, inside the file.
void CheckStrips(const std::string& file, const std::string& path) {
  const uint64_t size = FileSize(file, path);
  std::string error;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Keeps only the first message, which is usually nearest the cause. Returning 1 tells libtiff
  // that the message is handled, so it does not go on to the global handler.
  auto keep = [](TIFF*, void* data, const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    auto& message = *static_cast<std::string*>(data);
    if (message.empty()) message = text;
    return 1;
  };
  TIFFOpenOptionsSetErrorHandlerExtR(options, keep, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFF* tiff = TIFFOpenExt(file.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (!tiff) Damaged(path, Reason(error));
  // Declared after `error`, so it is destroyed first: the handler writes into that string, which
  // must still exist while the file is being closed.
  std::unique_ptr<TIFF, void (*)(TIFF*)> closing(tiff, TIFFClose);
  int directory = 0;
  do {
    const uint32_t pieces = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (pieces == 0) Damaged(path, "directory " + std::to_string(directory) + " has no strips or tiles");
    for (uint32_t piece = 0; piece < pieces; ++piece) {
      int missing = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, piece, &missing);
      const uint64_t bytes = missing ? 0 : TIFFGetStrileByteCountWithErr(tiff, piece, &missing);
      // An offset or a length of 0 marks a piece that was never written. The last two tests are
      // ordered so that size - offset cannot wrap.
      if (missing || offset == 0 || bytes == 0 || offset > size || bytes > size - offset)
        Damaged(path, (TIFFIsTiled(tiff) ? "tile " : "strip ") + std::to_string(piece) + " of directory " +
                          std::to_string(directory) + " lies outside the file");
    }
    ++directory;
  } while (TIFFReadDirectory(tiff));
  // TIFFReadDirectory returns 0 both after the last directory and on a failure, so a kept message
  // is what tells a broken directory chain from a normal end.
  if (!error.empty()) Damaged(path, error);
}

// A writer that writes its own file, not varnel's checked one, may seek past a write the
// disk refused and go on: the file then has a hole where that data should be, which
// reads back as zeros. A file written whole has none.
void CheckNoHoles(const std::string& file, const std::string& path) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) Damaged(path, "it cannot be opened");
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  // SEEK_HOLE gives the end of the file when there is no hole before it, so only a smaller offset
  // counts. A negative result, as from a file system that does not support the request, passes.
  const off_t hole = ::lseek(descriptor, 0, SEEK_HOLE);
  ::close(descriptor);
  if (hole >= 0 && hole < end) Damaged(path, "bytes from " + std::to_string(hole) + " on were never written (is the disk full?)");
}

// Every pixel, a strip at a time.
void Decode(OIIO::ImageInput& in, const std::string& path) {
  const OIIO::ImageSpec& header = in.spec();
  const bool tiled = header.tile_width > 0;
  // Tiled files are read in whole rows of tiles, because the library wants such reads to start on
  // a tile boundary and to end on one or at the image's edge.
  const int rows = tiled ? std::max(1, header.tile_height) : DecodeRows;
  std::vector<float> strip(static_cast<size_t>(header.width) * static_cast<size_t>(header.nchannels) *
                           static_cast<size_t>(std::min(rows, header.height)));
  // An image of 150 rows without tiles is read as 0 to 63, 64 to 127 and 128 to 149. The same
  // buffer serves each strip; the values are dropped, since only the success of reading matters.
  for (int y0 = 0; y0 < header.height; y0 += rows) {
    const int y1 = std::min(header.height, y0 + rows);
    const bool read = tiled ? in.read_tiles(0, 0, header.x, header.x + header.width, header.y + y0, header.y + y1, header.z,
                                            header.z + 1, 0, header.nchannels, OIIO::TypeFloat, strip.data())
                            : in.read_scanlines(0, 0, header.y + y0, header.y + y1, header.z, 0, header.nchannels,
                                                OIIO::TypeFloat, strip.data());
    // Some readers return true after a failed strip and keep the reason aside.
    if (!read || in.has_error())
      Damaged(path, "rows " + std::to_string(y0) + " to " + std::to_string(y1 - 1) + ": " + Reason(in.geterror()));
  }
}

}  // namespace

void CheckWritten(const std::string& file, const std::string& path, const OIIO::ImageSpec& meant,
                  const WritableFormat& format, Verify verify) {
  if (!format.takesCheckedFile) CheckNoHoles(file, path);
  // By the format's name: the temporary file's name has no extension to go by.
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(format.name);
  OIIO::ImageSpec read;
  // With no reader object to ask, the reason comes from the library's global error instead.
  if (!in || !in->open(file, read)) Damaged(path, Reason(in ? in->geterror() : OIIO::geterror()));
  CheckHeader(path, meant, in->spec());
  if (verify == Verify::Full || format.check == WritableFormat::Check::Decode) {
    Decode(*in, path);
  } else {
    // The image library's reader is closed first, as each of the checks below opens the file for
    // itself.
    in.reset();
    if (format.check == WritableFormat::Check::ChunkOffsets) CheckChunks(file, path);
    if (format.check == WritableFormat::Check::StripOffsets) CheckStrips(file, path);
  }
}
