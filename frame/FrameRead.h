#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/InputImage.h"
#include "frame/ColourManagement.h"
#include "frame/FramePattern.h"
#include "host/Image.h"
#include "host/RefObject.h"
#include "support/FrameStats.h"

class Console;
struct Job;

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

  size_t Read() const;    // inputs and decoding
  size_t Render() const;  // inputs, outputs and scratch
  size_t Write() const;   // inputs, outputs and writing
  // The most the frame holds at once, with the overhead.
  size_t Peak() const;
};

// The first stage of a frame: its inputs opened, checked and read, ready to render.
struct FrameInputs {
  std::optional<long long> frame;  // nothing for a single image
  std::vector<InputImage> files;   // the job's inputs, the main one first: their headers
  std::vector<Ref<Image>> images;  // their pixels, once read (colour in the working space)
  std::optional<FrameColour> colour;
  std::vector<float> mask;  // --mask's values, when asked for
  std::string maskDigest;   // and the SHA-1 of its file, for the settings record

  FrameMemory memory;  // counted against --max-memory
};

// The name of one of the job's files for this frame.
std::string FrameFileName(const std::string& name, const std::optional<FramePattern>& pattern,
                          std::optional<long long> frame);

// Opens the inputs' headers and checks the outputs' folders and formats and the memory
// the frame needs, which is refused before anything is allocated when it passes the
// limit. Reads no pixels. A Failure naming the file and the reason. `stats.read` takes
// the seconds.
FrameInputs OpenFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats& stats);

// Reads the pixels of every input, converts the main one to the working space, and
// reads the mask (and its file's digest, here rather than in the render stage). A Failure naming the file and the reason. `stats.read` takes the
// seconds.
void ReadFrame(const Job& job, FrameInputs& inputs, Console& console, FrameStats& stats);
