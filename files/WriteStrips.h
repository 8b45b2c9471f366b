#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <functional>
#include <string>

#include "files/CodecChunks.h"  // ChunkRows, the rows StripRows cuts strips in
#include "files/WritePlan.h"

// Hands an opened writer a plan's pixels in strips of whole rows, packed on the host's
// thread pool (see PackRow) into one buffer of the types the writer takes, so that it
// converts nothing itself (a float buffer made it convert every row on its own thread
// pool, one task a row). A strip is whole chunks of the file (its tiles' rows, an EXR's
// chunk, a TIFF's strip), two for every thread, so that a codec that compresses chunks
// in parallel (EXR, deflate TIFF) has them all in flight; within `budget` bytes and what
// the writer hands its codec in one call (see CallBytes), but never less than one chunk.

struct StripsWritten {
  size_t values = 0;   // values written
  size_t clipped = 0;  // values the file's types clip
  bool written = false;
  std::string error;  // the writer's, when not written
  double packSeconds = 0;   // spent packing strips (on the pool)
  double writeSeconds = 0;  // spent in the writer's calls (encoding and writing)
};

// The bytes of a strip for images of `imageBytes` each (see Image::BytesFor): a quarter
// of one (a 4K float RGBA one holds some 540 rows).
size_t StripBudget(size_t imageBytes);

// What writing one image holds besides the image, at most: its strip, the image
// library's copies of it and its codec's buffers while it encodes (OpenEXR encodes a
// call's chunks in parallel, each with buffers of its own), what a writer that keeps
// the whole file until it closes holds (DPX, Targa), and the check's decoding once
// written. `imageBytes` is the host image's (see Image::BytesFor), `fileBytes` the same
// pixels in the file's types, `compression` as the writer is given it ("zip", "piz:4",
// "" for none or the format's own), `threads` the pool's (the codecs run on as many).
// See the table in WriteStrips.cpp, measured per format; the memory check counts it for
// every output written at once (see FrameMemory).
size_t EncodingHoldBytes(const char* formatName, const std::string& compression, bool tiled, size_t imageBytes,
                         size_t fileBytes, int threads);

// `written`, if given, is called after each strip the writer takes, on the calling
// thread, which makes every call to the writer. With `overlap`, strip N+1 is packed
// into a second buffer while the writer takes strip N (so two strips are held); without
// it, each strip is packed and then written. The file is the same either way. Off by
// default: a sequence already keeps the codecs busy with two frames' outputs, where the
// second buffer of each was measured to add a third of a frame to the peak memory and
// nothing to the speed, and a single frame gained 2 to 4% of its writes.
StripsWritten WriteStrips(OIIO::ImageOutput& out, const WritePlan& plan, size_t budget,
                          const std::function<void()>& written = {}, bool overlap = false);

// The most bytes a writer with this header hands its codec in one call, 0 for no limit.
// The EXR writer passes scanlines to OpenEXR in pieces of 16 MB (tiles whole). OpenEXR
// encodes the chunks of one call in parallel and waits for the last before it returns,
// so a strip past that size ends in a short call that leaves most of the codec's
// threads idle, and a piece that ends inside a chunk holds it over to the next call (a
// 4K float RGB strip of 416 rows went as 364 rows and then 52).
size_t CallBytes(const OIIO::ImageSpec& header, const char* formatName);

// The rows of one strip (a multiple of `chunkRows` unless it is all of them) for a pool
// of `threads`, within `budget` bytes and, where the writer has one, its `callBytes`.
int StripRows(const WritePlan& plan, int chunkRows, int threads, size_t budget, size_t callBytes = 0);
