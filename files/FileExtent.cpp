#include "files/FileExtent.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The generic and the industry header of a DPX file, which every file has in full.
constexpr uint64_t DpxHeaderBytes = 1664 + 384;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw InputError(path + ": " + why);
}

[[noreturn]] void EndsEarly(const std::string& path, const std::string& what) {
  throw InputError(path + ": the file ends before its pixels do (" + what + ")");
}

// The photometric interpretation the first directory of a TIFF or BigTIFF file holds,
// -1 when it cannot be read.
int StoredPhotometric(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const auto read = [&](uint64_t at, size_t bytes) {
    std::string b(bytes, '\0');
    file.seekg(static_cast<std::streamoff>(at));
    file.read(b.data(), static_cast<std::streamsize>(bytes));
    return file.gcount() == static_cast<std::streamsize>(bytes) ? b : std::string();
  };
  const std::string head = read(0, 16);
  if (head.size() < 16 || (head.compare(0, 2, "II") != 0 && head.compare(0, 2, "MM") != 0)) return -1;
  const bool big = head[0] == 'M';
  const auto value = [big](const std::string& b, size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[at + (big ? bytes - 1 - i : i)])) << (8 * i);
    return v;
  };
  const bool bigTiff = value(head, 2, 2) == 43;
  const size_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  const uint64_t directory = bigTiff ? value(head, 8, 8) : value(head, 4, 4);
  const std::string count = read(directory, countBytes);
  if (count.empty()) return -1;
  const uint64_t entries = std::min<uint64_t>(value(count, 0, countBytes), 4096);
  const std::string table = read(directory + countBytes, static_cast<size_t>(entries) * entryBytes);
  for (uint64_t e = 0; e < entries && !table.empty(); ++e) {
    const size_t at = static_cast<size_t>(e) * entryBytes;
    constexpr uint16_t ShortType = 3;
    if (value(table, at, 2) == TIFFTAG_PHOTOMETRIC && value(table, at + 2, 2) == ShortType)
      return static_cast<int>(value(table, at + (bigTiff ? 12 : 8), 2));
  }
  return -1;
}

// Every strip or tile of the first directory is listed, with data inside the file.
void CheckTiff(const std::string& path) {
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<TIFF, Closer> tiff(TIFFOpen(path.c_str(), "rm"));
  if (!tiff) return;  // the image library has read it; its own reader decides
  // Without its colour map, the reader calls a palette image grey and gives its index
  // codes as values: libtiff drops a colour map it cannot read whole and then makes the
  // directory's photometric interpretation "min is black", so the file's own is read.
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (StoredPhotometric(path) == PHOTOMETRIC_PALETTE && TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
    Refuse(path, "a palette image whose colour map is missing or cut short: its colours are not in the file");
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
  // The reader takes the first element's data offset as it stands: "undefined"
  // (all ones) sends it past the end, where it reads nothing and says nothing, and an
  // offset inside the fixed header makes pixels of the header's own fields.
  const uint64_t offset = get32(808);
  if (offset == 0xffffffffu) Refuse(path, "its image data offset is undefined: its pixels are not in the file");
  if (offset < DpxHeaderBytes)
    Refuse(path, "its image data offset " + std::to_string(offset) + " lies inside its " + std::to_string(DpxHeaderBytes) +
                     "-byte header: its pixels are not in the file");
  // Nor does it refuse a bit depth DPX does not have: its unpacking then leaves the
  // rows as its buffer held them.
  constexpr uint32_t DpxBitDepths[] = {1, 8, 10, 12, 16, 32, 64};
  if (std::find(std::begin(DpxBitDepths), std::end(DpxBitDepths), bits) == std::end(DpxBitDepths))
    Refuse(path, "its bit depth " + std::to_string(bits) + " is none of DPX's: its pixels cannot be read");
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

// A depth of 1 bit is the bitmap mode's and only its: the reader takes either without
// the other and unpacks rows it never filled.
void CheckPsd(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[26] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  if (file.gcount() < static_cast<std::streamsize>(sizeof head) || std::memcmp(head, "8BPS", 4) != 0) return;
  const unsigned depth = static_cast<unsigned>(head[22] << 8 | head[23]);
  const unsigned mode = static_cast<unsigned>(head[24] << 8 | head[25]);
  constexpr unsigned BitmapMode = 0;
  if ((depth == 1) != (mode == BitmapMode))
    Refuse(path, "its depth of " + std::to_string(depth) + " bits does not fit its colour mode (" + std::to_string(mode) +
                     "): its rows are not read whole");
}

}  // namespace

void CheckExtent(const std::string& path, const std::string& format) {
  if (format == "tiff") CheckTiff(path);
  if (format == "dpx") CheckDpx(path);
  if (format == "psd") CheckPsd(path);
}
