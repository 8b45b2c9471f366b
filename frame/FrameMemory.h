#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

// What a frame holds, in bytes, counted against --max-memory (see CountMemory in
// FrameRead.cpp for how each is made up, and the tables it reads).
struct FrameMemory {
  // The processes' own (ProcessOverhead).
  size_t overhead = 0;
  // The input images and the mask's values, from their read to the end of the frame: a
  // read image's memory, once let go, is kept for the next frame's (SharedPixelMemory.h).
  size_t inputs = 0;
  // The decoder's child while it reads the largest input: its buffer of rows and what
  // the image library holds as it decodes into it.
  size_t decoding = 0;
  // The output images, from the render until each is written, and one of them.
  size_t outputs = 0;
  size_t eachOutput = 0;
  // The render's one image of scratch.
  size_t scratch = 0;
  // What writing the outputs holds besides their images (EncodingHoldBytes), for the
  // writes that run at once: every output's with the overlap, the largest without.
  size_t writing = 0;

  size_t Read() const { return Sum(inputs, decoding); }
  size_t Render() const { return Sum(Sum(inputs, outputs), scratch); }
  size_t Write() const { return Sum(Sum(inputs, outputs), writing); }
  // The most the frame holds at once, with the overhead.
  size_t Peak() const { return Sum(overhead, std::max({Read(), Render(), Write()})); }

  // a + b, or the largest size_t when that passes it (a header's sizes may).
  static size_t Sum(size_t a, size_t b) {
    constexpr size_t most = std::numeric_limits<size_t>::max();
    return a > most - b ? most : a + b;
  }
};
