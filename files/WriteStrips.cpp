#include "files/WriteStrips.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/PackRow.h"
#include "host/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The most bytes the EXR writer hands OpenEXR in one call of scanlines (see CallBytes).
constexpr size_t ExrCallBytes = size_t{16} << 20;

}  // namespace

size_t CallBytes(const OIIO::ImageSpec& header, const char* formatName) {
  return header.tile_width == 0 && std::string_view(formatName) == "openexr" ? ExrCallBytes : 0;
}

int StripRows(const WritePlan& plan, int chunkRows, int threads, size_t budget, size_t callBytes) {
  const size_t chunk = static_cast<size_t>(std::max(1, chunkRows));
  const size_t height = static_cast<size_t>(std::max(1, plan.height));
  const size_t rowBytes = std::max<size_t>(1, plan.RowBytes());
  // Two chunks a thread keep every thread of a parallel codec busy; 64 rows at least, so
  // that a strip is never a handful of rows (packing one is one round of the pool).
  size_t rows = std::max<size_t>(64, chunk * 2 * static_cast<size_t>(std::max(1, threads)));
  rows = std::min(rows, budget / rowBytes);
  if (callBytes > 0) rows = std::min(rows, callBytes / rowBytes);
  // A strip cut short of two chunks a thread, whose second round of the pool would be
  // less than half full, is cut to one round: the codec waits for a call's last chunk,
  // so 22 chunks on 15 threads left 8 threads idle through the second round (a 4K float
  // zip EXR, when its file was written alone).
  const size_t pool = static_cast<size_t>(std::max(1, threads));
  size_t chunks = rows / chunk;
  if (chunks > pool && chunks < 2 * pool && (chunks - pool) * 2 < pool) chunks = pool;
  rows = std::max(chunk, chunks * chunk);
  return static_cast<int>(std::min(rows, height));
}

size_t StripBudget(size_t imageBytes) { return imageBytes / 4; }

namespace {

// What a writer holds besides the image: `perStrip` strips' bytes (the strip itself
// included), `perThread` bytes for each of the pool's threads, and `perFile` times the
// whole image in the file's types. Measured as the peak resident memory a single write
// added, from a fresh process (VmHWM after clear_refs; malloc trimmed and no image
// memory kept before it), writing a float RGBA image of 4096x2160 and of 1024x540, on
// 15 threads, then fitted as perStrip x strip + perThread x threads and rounded up:
//   EXR scanline (strips of 16 MB, the writer's call): none 7 MiB, rle 11, zip 88 and
//     25, pxr24 72 and 19, piz 193 and 52, dwaa 153 and 45, b44 196 and 27;
//   EXR tiled 64x64 (strips of a quarter image): zip 49 and 13, piz 73 and 37, b44 46 and 9;
//   TIFF scanline: 7 to 10 and 2 to 4; TIFF tiled 64x64: uint16 zip 187 and 17, float 33 and 3;
//   DPX uint16: 76 and 6 (the writer keeps the file whole); Targa: 39 and 4 (the same);
//   PNG, BMP, SGI: 6 to 9 and 2 (their check decodes strips).
struct EncodingHold {
  const char* format;        // the image library's name, or "" for any other
  const char* compressions;  // space-separated, lower case; "" for any
  int tiled;                 // 1 tiled, 0 scanline, -1 either
  double perStrip;
  size_t perThread;
  double perFile;
};
constexpr size_t MiB = size_t{1} << 20;
// The first that matches.
constexpr EncodingHold EncodingHolds[] = {
    {"openexr", "none rle", -1, 1.0, MiB / 2, 0.0},
    {"openexr", "zip zips pxr24", 0, 5.0, 3 * MiB / 2, 0.0},
    {"openexr", "", 0, 12.5, 5 * MiB / 2, 0.0},  // piz, b44, b44a, dwaa, dwab
    {"openexr", "", 1, 1.5, 5 * MiB / 2, 0.0},
    {"tiff", "", 1, 5.5, MiB / 2, 0.0},
    {"tiff", "", 0, 1.0, MiB / 2, 0.0},
    {"dpx", "", -1, 1.0, MiB / 2, 1.0},
    {"targa", "", -1, 1.0, MiB / 2, 1.0},
    {"", "", -1, 1.0, MiB / 2, 0.0},
};

bool Lists(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t space = list.find(' ');
    if (list.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

size_t EncodingHoldBytes(const char* formatName, const std::string& compression, bool tiled, size_t imageBytes,
                         size_t fileBytes, int threads) {
  const std::string_view format(formatName);
  const std::string_view name = std::string_view(compression).substr(0, compression.find(':'));
  // A scanline EXR's strips are cut at the writer's call; any other's at the budget.
  size_t strip = StripBudget(imageBytes);
  if (!tiled && format == "openexr") strip = std::min(strip, ExrCallBytes);
  for (const EncodingHold& hold : EncodingHolds) {
    if (*hold.format && format != hold.format) continue;
    if (*hold.compressions && !Lists(hold.compressions, name.empty() ? "none" : name)) continue;
    if (hold.tiled >= 0 && (hold.tiled == 1) != tiled) continue;
    return static_cast<size_t>(hold.perStrip * static_cast<double>(strip)) +
           hold.perThread * static_cast<size_t>(std::max(1, threads)) +
           static_cast<size_t>(hold.perFile * static_cast<double>(fileBytes));
  }
  return strip;
}

StripsWritten WriteStrips(OIIO::ImageOutput& out, const WritePlan& plan, size_t budget,
                          const std::function<void()>& written, bool overlap) {
  const OIIO::ImageSpec& header = out.spec();
  const int height = plan.height;
  const int rows = StripRows(plan, ChunkRows(header, out.format_name()), ThreadPool::Global().Threads(), budget,
                             CallBytes(header, out.format_name()));
  const int strips = height > 0 ? (height + rows - 1) / rows : 0;
  const bool tiled = header.tile_width > 0;
  // The TIFF writer pads a tile that passes the image's edge from memory it leaves unset,
  // so that the bytes of the file beyond the image were whatever its heap held (the same
  // frame written twice differed). It is handed whole tiles, zero beyond the image.
  const bool wholeTiles = tiled && std::string_view(out.format_name()) == "tiff";
  auto tileEdge = [](int extent, int tile) { return (extent + tile - 1) / tile * tile; };
  const int bufferWidth = wholeTiles ? tileEdge(plan.width, header.tile_width) : plan.width;
  const int bufferRows = std::min(rows, std::max(height, 1));
  const size_t rowBytes = plan.pixelBytes * static_cast<size_t>(bufferWidth);
  const size_t stripBytes =
      rowBytes * static_cast<size_t>(wholeTiles ? tileEdge(bufferRows, header.tile_height) : bufferRows);
  // Two buffers when the next strip is packed as the writer takes this one. Left unset:
  // the threads packing them touch their pages first.
  std::unique_ptr<unsigned char[]> buffers[2];
  buffers[0] = std::make_unique_for_overwrite<unsigned char[]>(stripBytes);
  overlap = overlap && strips > 1;
  if (overlap) buffers[1] = std::make_unique_for_overwrite<unsigned char[]>(stripBytes);
  StripsWritten result;
  // The end of strip `s`'s rows as handed over: whole tiles where the writer takes them.
  auto handedEnd = [&](int y0, int y1) { return wholeTiles ? y0 + tileEdge(y1 - y0, header.tile_height) : y1; };

  // Packs strip `s` into `to`: the values it clips.
  auto pack = [&](int s, unsigned char* to) {
    const Clock::time_point start = Clock::now();
    const int y0 = s * rows, y1 = std::min(height, y0 + rows);
    std::atomic<size_t> clipped{0};
    ThreadPool::Global().ParallelFor(static_cast<size_t>(y1 - y0), 0, [&](size_t begin, size_t end) {
      std::vector<float> values(PackRowScratch(plan));
      size_t counted = 0;
      for (size_t row = begin; row < end; ++row) {
        unsigned char* packed = to + row * rowBytes;
        counted += PackRow(plan, y0 + static_cast<int>(row), values.data(), packed);
        std::memset(packed + plan.RowBytes(), 0, rowBytes - plan.RowBytes());
      }
      clipped += counted;
    });
    std::memset(to + static_cast<size_t>(y1 - y0) * rowBytes, 0, static_cast<size_t>(handedEnd(y0, y1) - y1) * rowBytes);
    result.packSeconds += Since(start);
    return clipped.load();
  };

  auto bufferOf = [&](int s) { return buffers[overlap ? s % 2 : 0].get(); };
  size_t clipped = strips > 0 ? pack(0, bufferOf(0)) : 0;
  for (int s = 0; s < strips; ++s) {
    const int y0 = s * rows, y1 = std::min(height, y0 + rows);
    // The next strip is packed on the pool as this one is written and encoded, into the
    // buffer the writer finished with at the last strip (after it, when no thread can be
    // started for it).
    std::future<size_t> next;
    if (overlap && s + 1 < strips) {
      try {
        next = std::async(std::launch::async, [&, s] { return pack(s + 1, bufferOf(s + 1)); });
      } catch (const std::system_error&) {  // no thread to be had: packed after the write
      }
    }
    const Clock::time_point start = Clock::now();
    const bool taken = tiled ? out.write_tiles(header.x, header.x + bufferWidth, header.y + y0, header.y + handedEnd(y0, y1),
                                               header.z, header.z + 1, plan.format, bufferOf(s))
                             : out.write_scanlines(header.y + y0, header.y + y1, header.z, plan.format, bufferOf(s));
    result.writeSeconds += Since(start);
    // Waited for in any case: the pack uses the buffers and the result.
    const bool packed = next.valid();
    const size_t nextClipped = packed ? next.get() : 0;
    if (!taken) {
      result.error = out.geterror();
      return result;
    }
    result.clipped += clipped;
    result.values += static_cast<size_t>(y1 - y0) * static_cast<size_t>(plan.width) * plan.columns.size();
    if (written) written();
    if (s + 1 < strips) clipped = packed ? nextClipped : pack(s + 1, bufferOf(s + 1));
  }
  result.written = true;
  return result;
}
