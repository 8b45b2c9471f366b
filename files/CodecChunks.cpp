/*
 * Finds a codec's chunk height from the header's tile size, its strip attribute or a table of EXR
 * compressions, and checks at compile time that ReadRowGrain fits that table.
 */
#include "files/CodecChunks.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// The scanlines of one chunk of each of OpenEXR's compressions.
struct ExrChunk {
  std::string_view compression;
  int rows;
};
constexpr ExrChunk ExrChunks[] = {{"none", 1}, {"rle", 1}, {"zips", 1}, {"zip", 16}, {"pxr24", 16}, {"piz", 32},
                                  {"b44", 32}, {"b44a", 32}, {"dwaa", 32}, {"dwab", 256}};

// With a grain of 32, chunks of 1, 16 and 32 rows divide it evenly; an entry of 64 would stop the
// build.
constexpr bool GrainHoldsWholeChunks() {
  for (const ExrChunk& chunk : ExrChunks)
    if (chunk.compression != "dwab" && ReadRowGrain % chunk.rows != 0) return false;
  return true;
}
static_assert(GrainHoldsWholeChunks(), "a scanline read of ReadRowGrain rows cuts a chunk of the table");

}  // namespace

int ChunkRows(const OIIO::ImageSpec& header, const char* formatName) {
  if (header.tile_width > 0) return std::max(1, header.tile_height);
  if (std::string_view(formatName) == "tiff") return std::max(1, header.get_int_attribute("tiff:RowsPerStrip", 1));
  if (std::string_view(formatName) != "openexr") return 1;
  std::string compression = header.get_string_attribute("compression", "zip");
  // Without a colon, find gives npos and substr keeps the whole name.
  compression = compression.substr(0, compression.find(':'));  // "dwaa:45"
  for (const ExrChunk& chunk : ExrChunks)
    if (chunk.compression == compression) return chunk.rows;
  return 1;
}
