#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <functional>
#include <string>

#include "app/WritePlan.h"

// Hands an opened writer a plan's pixels in strips of whole rows, packed on the host's
// thread pool (see PackRow) into one buffer of the types the writer takes, so that it
// converts nothing itself (a float buffer made it convert every row on its own thread
// pool, one task a row). A strip is whole chunks of the file (its tiles' rows, an EXR's
// chunk, a TIFF's strip), two for every thread, so that a codec that compresses chunks
// in parallel (EXR, deflate TIFF) has them all in flight; within `budget` bytes, but
// never less than one chunk.

struct StripsWritten {
  size_t values = 0;   // values written
  size_t clipped = 0;  // values the file's types clip
  bool written = false;
  std::string error;  // the writer's, when not written
};

// The bytes of a strip for images of `imageBytes` each (see Image::BytesFor): a quarter
// of one. The memory check counts one image of scratch besides the inputs and outputs
// (see CheckMemory in Render.cpp); a strip keeps well inside it (a 4K float RGBA one
// holds some 540 rows).
size_t StripBudget(size_t imageBytes);

// `written`, if given, is called after each strip the writer takes.
StripsWritten WriteStrips(OIIO::ImageOutput& out, const WritePlan& plan, size_t budget,
                          const std::function<void()>& written = {});

// The rows of the chunks a writer with this header stores: its tile height when tiled;
// for EXR, the scanlines its compression packs together; for TIFF, its rows a strip;
// 1 otherwise.
int ChunkRows(const OIIO::ImageSpec& header, const char* formatName);

// The rows of one strip (a multiple of `chunkRows` unless it is all of them) for a pool
// of `threads`.
int StripRows(const WritePlan& plan, int chunkRows, int threads, size_t budget);
