#include "files/FileExtent.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <filesystem>

#include "support/Failure.h"

namespace {

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

[[noreturn]] void EndsEarly(const std::string& path, const std::string& what) {
  throw InputError(path + ": the file ends before its pixels do (" + what + ")");
}

// Every strip or tile of the first directory is listed, with data inside the file.
void CheckTiff(const std::string& path) {
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(path.c_str(), "rm"));
  if (!tiff) return;  // the image library has read it; its own reader decides
  const uint64_t size = FileSize(path);
  const bool tiled = TIFFIsTiled(tiff.get()) != 0;
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
  uint16_t compression = COMPRESSION_NONE;
  uint32_t length = 0, rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, length));
  const uint32_t stripsPerPlane = (length + rowsPerStrip - 1) / rowsPerStrip;
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    int failed = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff.get(), piece, &failed);
    const uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff.get(), piece, &failed);
    // Uncompressed, a strip holds all of its rows' bytes.
    uint64_t least = 1;
    if (compression == COMPRESSION_NONE) {
      if (tiled) {
        least = static_cast<uint64_t>(TIFFTileSize64(tiff.get()));
      } else {
        const uint32_t first = piece % std::max<uint32_t>(1, stripsPerPlane) * rowsPerStrip;
        least = static_cast<uint64_t>(TIFFVStripSize64(tiff.get(), std::min(rowsPerStrip, length - std::min(first, length))));
      }
    }
    if (failed || bytes < least || offset > size || bytes > size - offset)
      EndsEarly(path, std::string(tiled ? "tile " : "strip ") + std::to_string(piece + 1) + " of " + std::to_string(pieces) +
                          " is not in it");
  }
}

// The first image element's rows fit between its data offset and the file's end.
void CheckDpx(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head(1024, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (file.gcount() < 1024) EndsEarly(path, "its header is cut short");
  const bool big = head.compare(0, 4, "SDPX") == 0;
  if (!big && head.compare(0, 4, "XPDS") != 0) return;
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(head[at + (big ? 3 - i : i)])) << (8 * i);
    return v;
  };
  auto get16 = [&](size_t at) {
    const auto a = static_cast<uint8_t>(head[at]), b = static_cast<uint8_t>(head[at + 1]);
    return static_cast<uint32_t>(big ? (a << 8 | b) : (b << 8 | a));
  };
  const uint64_t width = get32(772), height = get32(776);
  const uint32_t descriptor = static_cast<uint8_t>(head[800]);
  const uint32_t bits = static_cast<uint8_t>(head[803]);
  const uint32_t packing = get16(804), encoding = get16(806);
  uint64_t offset = get32(808);
  if (offset == 0 || offset == 0xffffffffu) offset = get32(4);
  uint64_t eolPadding = get32(812);
  if (eolPadding == 0xffffffffu) eolPadding = 0;
  if (encoding != 0) return;  // run-length encoded: no fixed size
  uint64_t channels = 0;
  switch (descriptor) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: channels = 1; break;
    case 50: channels = 3; break;
    case 51: case 52: channels = 4; break;
    default: return;  // a layout this check does not know: the reader decides
  }
  const uint64_t values = width * channels;
  uint64_t rowBytes = 0;
  if (bits == 10 && packing != 0) rowBytes = (values + 2) / 3 * 4;      // three values to a 32-bit word
  else if (bits == 12 && packing != 0) rowBytes = (values * 2 + 3) / 4 * 4;  // one value to 16 bits
  else if (bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32 || bits == 64)
    rowBytes = (values * bits + 31) / 32 * 4;
  else
    return;
  const uint64_t needed = offset + height * (rowBytes + eolPadding);
  const uint64_t size = FileSize(path);
  if (needed > size)
    EndsEarly(path, std::to_string(needed) + " bytes needed, " + std::to_string(size) + " in the file");
}

}  // namespace

void CheckExtent(const std::string& path, const std::string& format) {
  if (format == "tiff") CheckTiff(path);
  if (format == "dpx") CheckDpx(path);
}
