/*
 * Builds small image files in many formats and turns each into a set of damaged byte strings for
 * tests. A kind's name ties the steps together: WriteIntact picks the encoding from it, writes the
 * good file and hands back its bytes, and Damage takes the same kind and bytes. Damage first cuts
 * the bytes short at several lengths, then applies the field edits that EditsFor gives for the
 * kind, each to a fresh copy. The edits find their fields at fixed offsets or by walking the
 * format's own structure, so the bytes must be well formed and belong to that kind. The damaged
 * copies stay in memory; the caller gets them as strings.
 */
#include "DamagedFiles.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "Harness.h"
#include "UnwrittenFormats.h"

namespace {

// Neither side is a multiple of 16, so 16-pixel tiles make a 3 by 3 grid with partial tiles at the
// right and bottom; strips of 8 rows make five, the last holding 4 rows.
constexpr int Width = 40, Height = 36;

// Byte i of the value, counted from the least significant, sits at at + i, or at + 3 - i when
// big-endian: 00 00 01 02 read big is 258. The cast to uint8_t stops a char above 0x7f from
// sign-extending into the higher bits. The caller must make sure that four bytes exist at that
// offset.
uint32_t Get32(const std::string& b, size_t at, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + (big ? 3 - i : i)])) << (8 * i);
  return v;
}
uint16_t Get16(const std::string& b, size_t at, bool big) {
  const auto lo = static_cast<uint8_t>(b[at + (big ? 1 : 0)]), hi = static_cast<uint8_t>(b[at + (big ? 0 : 1)]);
  return static_cast<uint16_t>(lo | hi << 8);
}
// Overwrites four bytes in place, so the string keeps its length and the offsets stored elsewhere
// in the file still hold.
void Set32(std::string& b, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<char>(v >> (8 * i) & 0xff);
}
void Set16(std::string& b, size_t at, uint16_t v, bool big) {
  b[at + (big ? 1 : 0)] = static_cast<char>(v & 0xff);
  b[at + (big ? 0 : 1)] = static_cast<char>(v >> 8);
}

// The reflected CRC-32 that PNG chunks carry, one bit at a time.
uint32_t Crc32(const char* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint8_t>(data[i]);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- TIFF (little-endian, as the image library writes it): the first directory.
struct TiffEntry {
  size_t at;  // of the entry
  uint16_t type;
  // Counts values, not bytes; the type gives the size of each.
  uint32_t count;
};
// Bytes 4 to 7 of the file give the directory's offset. The directory opens with a 16-bit entry
// count, then come 12-byte entries of tag, type, count and value, so entry 2 starts at ifd + 26.
std::optional<TiffEntry> FindTag(const std::string& b, uint16_t tag) {
  const uint32_t ifd = Get32(b, 4, false);
  const uint16_t entries = Get16(b, ifd, false);
  for (uint16_t e = 0; e < entries; ++e) {
    const size_t at = ifd + 2 + 12u * e;
    if (Get16(b, at, false) == tag) return TiffEntry{at, Get16(b, at + 2, false), Get32(b, at + 4, false)};
  }
  return std::nullopt;
}
// Sets the first value of a tag of SHORT or LONG values; false when it has none.
bool SetTiffValue(std::string& b, uint16_t tag, uint32_t value) {
  const auto entry = FindTag(b, tag);
  if (!entry) return false;
  const size_t size = entry->type == 3 ? 2 : 4;
  // Values that fit in four bytes lie in the entry itself, 8 bytes in; otherwise those bytes hold
  // the offset of the array. One SHORT is edited in place, while five LONG strip offsets take 20
  // bytes, so the first is reached through the offset.
  const size_t at = entry->count * size <= 4 ? entry->at + 8 : Get32(b, entry->at + 8, false);
  if (size == 2) {
    Set16(b, at, static_cast<uint16_t>(value), false);
  } else {
    Set32(b, at, value, false);
  }
  return true;
}
// Looks the value up as SetTiffValue does. An absent tag gives 0, which does no harm in the height
// edit because SetTiffValue then returns false and the edit is dropped.
uint32_t TiffValue(const std::string& b, uint16_t tag) {
  const auto entry = FindTag(b, tag);
  if (!entry) return 0;
  const size_t size = entry->type == 3 ? 2 : 4;
  const size_t at = entry->count * size <= 4 ? entry->at + 8 : Get32(b, entry->at + 8, false);
  return size == 2 ? Get16(b, at, false) : Get32(b, at, false);
}
// Strips and tiles have separate tags for offsets and byte counts, so the edits try the strip tag
// first and fall back to the tile one.
constexpr uint16_t ImageLength = 257, Compression = 259, StripOffsets = 273, RowsPerStrip = 278, StripByteCounts = 279,
                   TileOffsets = 324, TileByteCounts = 325;

// ---- EXR: the end of the (single-part) header, where the chunk offsets start, and an
// attribute's value.
std::optional<size_t> ExrAttribute(const std::string& b, const std::string& name, size_t* headerEnd) {
  // Skips the magic number and the version field, four bytes each.
  size_t at = 8;
  std::optional<size_t> found;
  // An attribute is a zero-terminated name, a zero-terminated type, a 32-bit size and the value;
  // an empty name ends the header. The walk goes on after a match because headerEnd needs the end
  // of the list.
  while (at < b.size() && b[at] != '\0') {
    const size_t nameEnd = b.find('\0', at);
    const size_t typeEnd = b.find('\0', nameEnd + 1);
    const uint32_t size = Get32(b, typeEnd + 1, false);
    // Past the type's terminating zero and the four size bytes lies the value.
    if (b.compare(at, nameEnd - at, name) == 0) found = typeEnd + 5;
    at = typeEnd + 5 + size;
  }
  if (headerEnd) *headerEnd = at + 1;
  return found;
}

// ---- PNG: IHDR's height, its CRC set right.
void SetPngHeight(std::string& b, uint32_t height) {
  // Height follows the 8-byte signature, the chunk's length and type (8 bytes) and the width (4),
  // at byte 20.
  Set32(b, 8 + 8 + 4, height, true);
  // Must come after the height is set: the checksum covers the chunk type and its 13 data bytes,
  // 17 in all from byte 12. With a stale checksum a reader could reject the file before it looked
  // at the height.
  Set32(b, 8 + 8 + 13, Crc32(b.data() + 12, 4 + 13), true);
}

// ---- JPEG: the frame header's height.
std::optional<size_t> JpegFrameHeader(const std::string& b) {
  for (size_t at = 2; at + 4 < b.size();) {
    if (static_cast<uint8_t>(b[at]) != 0xff) return std::nullopt;
    const auto marker = static_cast<uint8_t>(b[at + 1]);
    // Baseline, extended and progressive frame headers. The height follows the marker (2 bytes),
    // the segment length (2) and the sample precision (1).
    if (marker >= 0xc0 && marker <= 0xc2) return at + 5;
    // A segment's length counts its own two bytes but not the marker's, hence the extra 2.
    at += 2 + Get16(b, at + 2, true);
  }
  return std::nullopt;
}

// ---- Files the image library does not write, made by hand: a palette TIFF (one strip,
// uncompressed, its colour map after the pixels) and a PSD (RGB, raw image data).
void Append16(std::string& b, uint16_t v, bool big) {
  b.resize(b.size() + 2);
  Set16(b, b.size() - 2, v, big);
}
void Append32(std::string& b, uint32_t v, bool big) {
  b.resize(b.size() + 4);
  Set32(b, b.size() - 4, v, big);
}
// Wraps at 256 and shifts by 60 per channel, so channels differ at the same pixel: x 39, y 35, c 2
// gives 568, stored as 56.
uint8_t PatternValue(int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 5 + c * 60) % 256); }

constexpr uint16_t ColorMap = 320;
// Must equal the number of entry calls in PaletteTiff, since it is written ahead of them as the
// directory's count.
constexpr size_t TiffEntryCount = 10;

std::string PaletteTiff() {
  std::string b = "II";
  Append16(b, 42, false);
  const uint32_t pixels = 8, pixelBytes = Width * Height;
  // The header points forward to the directory, so the layout is fixed before anything is
  // appended: pixels at 8, 1440 bytes of them, the map at 1448, its 1536 bytes, the directory at
  // 2984. Appending must keep to that order.
  const uint32_t colorMap = pixels + pixelBytes, directory = colorMap + 3 * 256 * 2;
  Append32(b, directory, false);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) b.push_back(static_cast<char>(PatternValue(x, y, 0)));
  // The map holds 256 reds, then the greens, then the blues. Multiplying by 257 stretches 8 bits
  // to the full 16, 255 becoming 65535.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) Append16(b, static_cast<uint16_t>(PatternValue(i, i / 16, c) * 257), false);
  Append16(b, TiffEntryCount, false);
  const auto entry = [&b](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Append16(b, tag, false);
    Append16(b, type, false);
    Append32(b, count, false);
    // A single SHORT fills the first two bytes of the value field and is padded to four; anything
    // else here is a LONG or an offset.
    if (type == 3 && count == 1) {
      Append16(b, static_cast<uint16_t>(value), false);
      Append16(b, 0, false);
    } else {
      Append32(b, value, false);
    }
  };
  constexpr uint16_t Short = 3, Long = 4;
  // TIFF wants directory entries in ascending tag order, so a new one has to go in its numeric
  // place.
  entry(256, Short, 1, Width);         // ImageWidth
  entry(ImageLength, Short, 1, Height);
  entry(258, Short, 1, 8);             // BitsPerSample
  entry(Compression, Short, 1, 1);
  entry(262, Short, 1, 3);             // Photometric: palette
  entry(StripOffsets, Long, 1, pixels);
  entry(277, Short, 1, 1);             // SamplesPerPixel
  entry(RowsPerStrip, Short, 1, Height);
  entry(StripByteCounts, Long, 1, pixelBytes);
  entry(ColorMap, Short, 3 * 256, colorMap);
  // A next-directory offset of zero ends the chain.
  Append32(b, 0, false);
  return b;
}

// Signature 4, version 2, reserved 6, channels 2, height 4 and width 4 add up to 22; the mode
// follows the two depth bytes.
constexpr size_t PsdDepthAt = 22, PsdModeAt = 24;

// Depth 8 writes one byte per sample and any other depth two, so callers pass 8 or 16.
std::string Psd(int depth) {
  std::string b = "8BPS";
  Append16(b, 1, true);
  b.append(6, '\0');
  Append16(b, 3, true);  // channels
  Append32(b, Height, true);
  Append32(b, Width, true);
  Append16(b, static_cast<uint16_t>(depth), true);
  Append16(b, 3, true);  // RGB
  for (int section = 0; section < 3; ++section) Append32(b, 0, true);  // colour mode data, resources, layers
  Append16(b, 0, true);  // raw image data, channel after channel
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        if (depth == 8) b.push_back(static_cast<char>(PatternValue(x, y, c)));
        else Append16(b, static_cast<uint16_t>(PatternValue(x, y, c) * 257), true);
      }
  return b;
}

// ---- PNM and PFM: the text header's height, the third whitespace-separated field.
bool SetNetpbmHeight(std::string& b, int factor) {
  size_t at = 2;
  // The first pass finds the width and steps past it, the second stops at the height. In "P6",
  // newline, "40 36", at goes 3, 5, then 6, and the 36 there becomes 72 with a factor of 2.
  for (int field = 0; field < 2; ++field) {
    at = b.find_first_not_of(" \t\r\n", at);
    if (field == 0) at = b.find_first_of(" \t\r\n", at);
  }
  const size_t end = b.find_first_of(" \t\r\n", at);
  // Checked before the replace, which needs both ends of the field.
  if (at == std::string::npos || end == std::string::npos) return false;
  b.replace(at, end - at, std::to_string(std::stoi(b.substr(at, end - at)) * factor));
  return true;
}

using Edit = std::function<bool(std::string&)>;  // false: the field is not in this file
struct NamedEdit {
  const char* name;
  Edit edit;
  // Damage copies this into the DamagedFile; of the edits here, channels-wider alone sets it.
  bool unwrittenValues = false;
};

// Prefix tests let variants such as exr-scanline and exr-tiled share a list. A kind without a
// branch, such as iff, gets an empty list and so is damaged by cuts alone.
std::vector<NamedEdit> EditsFor(const std::string& kind) {
  // An offset 4096 bytes beyond the end of the copy being edited, whatever its size.
  const auto past = [](const std::string& b) { return static_cast<uint32_t>(b.size() + 4096); };
  if (kind.rfind("tiff", 0) == 0)
    return {
        {"compression-unknown", [](std::string& b) { return SetTiffValue(b, Compression, 12345); }},
        {"height-x4", [](std::string& b) { return SetTiffValue(b, ImageLength, TiffValue(b, ImageLength) * 4); }},
        {"first-strip-past-end",
         [past](std::string& b) { return SetTiffValue(b, StripOffsets, past(b)) || SetTiffValue(b, TileOffsets, past(b)); }},
        {"first-strip-empty",
         [](std::string& b) { return SetTiffValue(b, StripByteCounts, 0) || SetTiffValue(b, TileByteCounts, 0); }},
        {"rows-per-strip-huge", [](std::string& b) { return SetTiffValue(b, RowsPerStrip, 0x7fffffff); }},
    };
  if (kind.rfind("exr", 0) == 0)
    return {
        {"data-window-taller",
         [](std::string& b) {
           const auto at = ExrAttribute(b, "dataWindow", nullptr);
           if (!at) return false;
           // The window is stored as xMin, yMin, xMax, yMax, so byte 12 is the last row,
           // inclusive: 35 becomes 51, which claims 52 rows.
           Set32(b, *at + 12, Get32(b, *at + 12, false) + 16, false);
           return true;
         }},
        // Each half channel said to be float: its chunks then hold half the bytes the
        // header asks for.
        {"channels-wider",
         [](std::string& b) {
           const auto at = ExrAttribute(b, "channels", nullptr);
           if (!at) return false;
           bool changed = false;
           for (size_t entry = *at; b[entry] != '\0';) {
             const size_t type = b.find('\0', entry) + 1;
             constexpr uint32_t Half = 1, Float = 2;
             if (Get32(b, type, false) == Half) {
               Set32(b, type, Float, false);
               changed = true;
             }
             // After the name come the pixel type (4 bytes), a flag with padding (4) and two
             // sampling rates (4 each); an empty name ends the list.
             entry = type + 16;
           }
           // With no half channel to change, false keeps an unaltered copy out of the results.
           return changed;
         },
         true},
        {"first-chunk-past-end",
         [past](std::string& b) {
           size_t end = 0;
           // Called for the header's end, where the chunk offset table starts; the attribute
           // itself is not used.
           ExrAttribute(b, "dataWindow", &end);
           // Table entries are 64 bits wide, but in a file this small the upper half is already
           // zero, so setting the lower half is enough.
           Set32(b, end, past(b), false);
           return true;
         }},
    };
  if (kind == "png")
    return {{"height-x2", [](std::string& b) { SetPngHeight(b, Get32(b, 20, true) * 2); return true; }}};
  if (kind == "jpeg")
    return {{"height-x2", [](std::string& b) {
               const auto at = JpegFrameHeader(b);
               if (!at) return false;
               Set16(b, *at, static_cast<uint16_t>(Get16(b, *at, true) * 2), true);
               return true;
             }}};
  if (kind == "dpx") {
    // The magic number reads "SDPX" in a big-endian file and reversed in a little-endian one; each
    // multi-byte field must be written in that same order.
    const auto big = [](const std::string& b) { return b.compare(0, 4, "SDPX") == 0; };
    return {
        {"height-x2", [big](std::string& b) { Set32(b, 776, Get32(b, 776, big(b)) * 2, big(b)); return true; }},
        {"data-past-end", [big, past](std::string& b) { Set32(b, 4, past(b), big(b)); return true; }},
        // The first element's own data offset: "undefined", and inside the header.
        {"element-offset-undefined", [big](std::string& b) { Set32(b, 808, 0xffffffffu, big(b)); return true; }},
        {"element-offset-0", [big](std::string& b) { Set32(b, 808, 0, big(b)); return true; }},
        {"element-offset-in-header", [big](std::string& b) { Set32(b, 808, 1000, big(b)); return true; }},
        {"descriptor-unknown", [](std::string& b) { b[800] = static_cast<char>(100); return true; }},
        {"bit-depth-0", [](std::string& b) { b[803] = 0; return true; }},
        // The original size, which the reader gives as the display window.
        {"original-width-huge", [big](std::string& b) { Set32(b, 1424, 0x7fc00000u, big(b)); return true; }},
        // A pixel aspect ratio of four billion: metadata the outputs go without.
        {"aspect-ratio-huge", [big](std::string& b) { Set32(b, 1628, 0xffffffffu, big(b)); return true; }},
    };
  }
  if (kind == "pnm" || kind == "pfm") return {{"height-x2", [](std::string& b) { return SetNetpbmHeight(b, 2); }}};
  if (kind == "tiff-palette") {
    const auto colorMap = [](std::string& b, uint32_t count, uint32_t offset) {
      const auto entry = FindTag(b, ColorMap);
      if (!entry) return false;
      if (count) Set32(b, entry->at + 4, count, false);
      if (offset) Set32(b, entry->at + 8, offset, false);
      return true;
    };
    return {
        {"colour-map-past-end", [colorMap, past](std::string& b) { return colorMap(b, 0, past(b)); }},
        {"colour-map-short", [colorMap](std::string& b) { return colorMap(b, 3 * 16, 0); }},
        {"colour-map-left-out", [](std::string& b) {
           const auto entry = FindTag(b, ColorMap);
           if (!entry) return false;
           Set16(b, entry->at, 65000, false);  // a private tag no reader knows
           return true;
         }},
    };
  }
  // Just the header's depth or mode changes; the image data stays as written, so the two no longer
  // agree.
  if (kind.rfind("psd", 0) == 0)
    return {
        {"depth-1-bit", [](std::string& b) { Set16(b, PsdDepthAt, 1, true); return true; }},
        {"bitmap-mode", [](std::string& b) { Set16(b, PsdModeAt, 0, true); return true; }},
        {"depth-32-bit", [](std::string& b) { Set16(b, PsdDepthAt, 32, true); return true; }},
    };
  if (kind == "bmp")
    return {
        {"height-x2", [](std::string& b) { Set32(b, 22, Get32(b, 22, false) * 2, false); return true; }},
        {"data-past-end", [past](std::string& b) { Set32(b, 10, past(b), false); return true; }},
    };
  if (kind == "targa")
    return {{"height-x2", [](std::string& b) { Set16(b, 14, static_cast<uint16_t>(Get16(b, 14, false) * 2), false); return true; }}};
  return {};
}

}  // namespace

// Several kinds share an extension, so the name is what tells them apart. A name WriteIntact has
// no case for is written as 8-bit RGB with default settings.
std::vector<DamagedKind> DamagedKinds() {
  return {{"tiff-zip", ".tif"}, {"tiff-none", ".tif"}, {"tiff-tiled", ".tif"}, {"tiff-planar", ".tif"},
          {"jpeg", ".jpg"},     {"png", ".png"},       {"exr-scanline", ".exr"}, {"exr-tiled", ".exr"},
          {"dpx", ".dpx"},      {"bmp", ".bmp"},       {"targa", ".tga"},        {"iff", ".iff"},
          {"pnm", ".ppm"},      {"pfm", ".pfm"},       {"tiff-palette", ".tif"}, {"psd-8", ".psd"},
          {"psd-16", ".psd"}};
}

std::string WriteIntact(const DamagedKind& kind, const std::filesystem::path& path) {
  const std::string& k = kind.name;
  if (k == "tiff-palette" || k.rfind("psd", 0) == 0) {
    const std::string bytes = k == "tiff-palette" ? PaletteTiff() : Psd(k == "psd-8" ? 8 : 16);
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  const bool rgba = k == "png" || k == "targa" || k == "iff" || k.rfind("exr", 0) == 0 || k == "tiff-zip";
  const OIIO::TypeDesc type = k.rfind("exr", 0) == 0 || k == "tiff-tiled" ? OIIO::TypeDesc(OIIO::TypeDesc::HALF)
                              : k == "pfm"                                  ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT)
                              : k == "tiff-none" || k == "dpx"              ? OIIO::TypeDesc(OIIO::TypeDesc::UINT16)
                                                                            : OIIO::TypeDesc(OIIO::TypeDesc::UINT8);
  Picture picture = MakePicture(Width, Height, rgba ? std::vector<std::string>{"R", "G", "B", "A"}
                                                    : std::vector<std::string>{"R", "G", "B"},
                                type);
  OIIO::ImageSpec& header = picture.header;
  if (k == "tiff-zip") header.attribute("compression", "zip");
  if (k == "tiff-none" || k == "tiff-planar") header.attribute("compression", "none");
  if (k == "tiff-planar") header.attribute("tiff:planarconfig", "separate");
  if (k == "tiff-tiled" || k == "exr-tiled") {
    header.tile_width = 16;
    header.tile_height = 16;
  }
  if (k == "tiff-zip" || k == "tiff-none" || k == "tiff-planar") header.attribute("tiff:RowsPerStrip", 8);
  // The samples are handed over as 16-bit, but the file is asked to store 10 bits of each.
  if (k == "dpx") header.attribute("oiio:BitsPerSample", 10);
  if (k == "pfm") {
    std::ofstream(path, std::ios::binary) << PfmBytes(picture);
  } else {
    WritePicture(path, picture);
  }
  // Read back from disk because the encoder decides the bytes, and the edits need exactly what was
  // written.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The intact bytes must not be empty, since the last cut takes one off the size.
std::vector<DamagedFile> Damage(const DamagedKind& kind, const std::string& intact) {
  std::vector<DamagedFile> files;
  for (int percent : {2, 10, 25, 40, 55, 70, 85, 95, 99}) {
    // Integer division rounds down: 2 percent of 5000 bytes keeps 100, which may end inside the
    // header, while the high percentages cut into what comes late in the file.
    const size_t size = intact.size() * static_cast<size_t>(percent) / 100;
    files.push_back({kind.name + ".cut-" + std::to_string(percent) + "%", intact.substr(0, size)});
  }
  files.push_back({kind.name + ".cut-last-byte", intact.substr(0, intact.size() - 1)});
  for (const NamedEdit& edit : EditsFor(kind.name)) {
    std::string bytes = intact;
    // An edit that returns false found no such field, so its copy is dropped rather than passed on
    // as damaged. Names join kind and edit, as in png.height-x2.
    if (edit.edit(bytes)) files.push_back({kind.name + "." + edit.name, bytes, edit.unwrittenValues});
  }
  return files;
}
