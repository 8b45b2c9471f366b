/*
 * Packs a plan's rows strip by strip into one reused buffer and passes each strip to an
 * OpenImageIO writer. WriteStrips asks ChunkRows for the file's own chunk height, has StripRows
 * turn it into a strip height that fits the budget, then alternates a parallel packing round with
 * one write call. The first strip the writer refuses ends the loop with the writer's error.
 */
#include "app/WriteStrips.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "app/PackRow.h"
#include "host/ThreadPool.h"

int ChunkRows(const OIIO::ImageSpec& header, const char* formatName) {
  if (header.tile_width > 0) return std::max(1, header.tile_height);
  if (std::string_view(formatName) == "tiff") return std::max(1, header.get_int_attribute("tiff:RowsPerStrip", 1));
  if (std::string_view(formatName) != "openexr") return 1;
  std::string compression = header.get_string_attribute("compression", "zip");
  compression = compression.substr(0, compression.find(':'));  // "dwaa:45"
  if (compression == "zip" || compression == "pxr24") return 16;
  if (compression == "piz" || compression == "b44" || compression == "b44a" || compression == "dwaa") return 32;
  if (compression == "dwab") return 256;
  return 1;  // none, rle, zips
}

int StripRows(const WritePlan& plan, int chunkRows, int threads, size_t budget) {
  const size_t chunk = static_cast<size_t>(std::max(1, chunkRows));
  const size_t height = static_cast<size_t>(std::max(1, plan.height));
  // Two chunks a thread keep every thread of a parallel codec busy; 64 rows at least, so
  // that a strip is never a handful of rows (packing one is one round of the pool).
  size_t rows = std::max<size_t>(64, chunk * 2 * static_cast<size_t>(std::max(1, threads)));
  rows = std::min(rows, budget / std::max<size_t>(1, plan.RowBytes()));
  // Rounds down to whole chunks. With 16-row chunks and 32 threads 1024 rows are wanted; a budget
  // of 540 rows cuts that to 540, and 33 whole chunks make 528. If the budget holds less than one
  // chunk, the division gives 0 and the outer max restores the chunk.
  rows = std::max(chunk, rows / chunk * chunk);
  return static_cast<int>(std::min(rows, height));
}

size_t StripBudget(size_t imageBytes) { return imageBytes / 4; }

StripsWritten WriteStrips(OIIO::ImageOutput& out, const WritePlan& plan, size_t budget,
                          const std::function<void()>& written) {
  const OIIO::ImageSpec& header = out.spec();
  const int height = plan.height;
  const int rows = StripRows(plan, ChunkRows(header, out.format_name()), ThreadPool::Global().Threads(), budget);
  const size_t rowBytes = plan.RowBytes();
  // Left unset: the threads packing it touch its pages first.
  const std::unique_ptr<unsigned char[]> strip =
      std::make_unique_for_overwrite<unsigned char[]>(rowBytes * static_cast<size_t>(std::min(rows, std::max(height, 1))));
  const bool tiled = header.tile_width > 0;
  StripsWritten result;
  for (int y0 = 0; y0 < height; y0 += rows) {
    const int y1 = std::min(height, y0 + rows);
    std::atomic<size_t> clipped{0};
    ThreadPool::Global().ParallelFor(static_cast<size_t>(y1 - y0), 0, [&](size_t begin, size_t end) {
      // Scratch for one batch of rows, so that batches running side by side share nothing but the
      // atomic count.
      std::vector<float> values(PackRowScratch(plan));
      size_t counted = 0;
      for (size_t row = begin; row < end; ++row)
        counted += PackRow(plan, y0 + static_cast<int>(row), values.data(), strip.get() + row * rowBytes);
      clipped += counted;
    });
    result.clipped += clipped;
    // Plan rows count from 0, while the header's origin may lie elsewhere, so its x, y and z are
    // added. The end coordinates are exclusive.
    const bool taken = tiled ? out.write_tiles(header.x, header.x + plan.width, header.y + y0, header.y + y1, header.z,
                                               header.z + 1, plan.format, strip.get())
                             : out.write_scanlines(header.y + y0, header.y + y1, header.z, plan.format, strip.get());
    if (!taken) {
      result.error = out.geterror();
      return result;
    }
    // Counted only once the writer has taken the strip, whereas clipped already includes a strip
    // it refuses.
    result.values += static_cast<size_t>(y1 - y0) * static_cast<size_t>(plan.width) * plan.columns.size();
    if (written) written();
  }
  result.written = true;
  return result;
}
