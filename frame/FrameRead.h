#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/InputImage.h"
#include "frame/ColourManagement.h"
#include "frame/FrameMemory.h"
#include "frame/FramePattern.h"
#include "host/Image.h"
#include "host/RefObject.h"
#include "support/FrameStats.h"

class Console;
struct Job;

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
