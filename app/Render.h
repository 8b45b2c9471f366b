#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FramePattern.h"
#include "app/ImageFile.h"
#include "app/ToolOptions.h"

class Console;
class Operator;

// What varnel runs: the tool, the values given for its controls, and the files of its
// image inputs and outputs, for one image or for every frame of a sequence.
struct Job {
  struct File {
    const LinkOption* link;
    std::string name;                     // as given
    std::optional<FramePattern> pattern;  // set when the job is a sequence
    OutputLayout layout;                  // outputs only
  };

  Operator* tool = nullptr;
  std::string toolClass;  // the tool's class, for the settings the outputs record
  std::vector<std::pair<const ControlOption*, ControlValue>> controls;
  std::vector<File> inputs;  // the main input first
  std::vector<File> outputs;
  bool sequence = false;
  std::vector<long long> frames;  // of a sequence
  bool stopOnError = false;
  size_t memoryLimit = 0;  // bytes one frame may use
};

// Renders one frame (nothing for a single image): opens the inputs' headers, checks the
// outputs' folders and formats and the memory the frame needs, reads the inputs, sets
// the controls, renders, and writes every output, all of which take their names only
// once the last is complete. Throws a Failure naming the file and the reason; nothing
// of the frame is left behind then.
void RenderFrame(const Job& job, std::optional<long long> frame, Console& console);
