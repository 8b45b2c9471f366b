#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>

#include "app/WritePlan.h"

// Hands an opened writer a plan's pixels in strips of whole rows, packed on the host's
// thread pool (see PackRow) into one buffer of the types the writer takes, so that it
// converts nothing itself. A strip is as large as `budget` bytes allow: the whole image
// where it fits, which lets a codec that compresses chunks in parallel (EXR) have all of
// them in flight, and a format that encodes row by row (PNG, JPEG, DPX, TIFF) encode
// without a conversion per row; otherwise a multiple of the file's chunk (its tile
// height, or the rows of an EXR chunk). A strip is never less than one chunk.

struct StripsWritten {
  size_t values = 0;   // values written
  size_t clipped = 0;  // values the file's types clip
  bool written = false;
  std::string error;  // the writer's, when not written
};

StripsWritten WriteStrips(OIIO::ImageOutput& out, const WritePlan& plan, size_t budget);

// The rows of the chunks a writer with this header stores: its tile height when tiled;
// for EXR, the scanlines its compression packs together; 1 otherwise.
int ChunkRows(const OIIO::ImageSpec& header, const char* formatName);

// The rows of one strip (a multiple of `chunkRows`, all rows when they fit).
int StripRows(const WritePlan& plan, int chunkRows, size_t budget);
