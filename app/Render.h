#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ColourManagement.h"
#include "app/FrameChecks.h"
#include "app/FramePattern.h"
#include "app/FrameRead.h"
#include "app/FrameStats.h"
#include "app/OutputImage.h"
#include "app/LayeredFile.h"
#include "app/MaskFile.h"
#include "app/ToolOptions.h"
#include "host/Parameter.h"
#include "host/RefObject.h"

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
  std::optional<ColourChoice> colour;  // colour management, when asked for
  std::optional<MaskJob> mask;      // --mask: blends the chosen outputs with the input
  std::optional<LayersJob> layers;  // --layers: every output in one file

  // On a farm.
  bool skipExisting = false;          // leave frames whose outputs are up to date
  bool dryRun = false;                // only say what would be done
  std::optional<std::string> report;  // --report FILE.json, "-" for stdout
  std::optional<std::string> chunk;   // "K/N", as given

  // Frames overlap (the next read and the last written while one renders) and a frame's
  // outputs are written at once, each on a thread of its own; VARNEL_PIPELINE=0 runs
  // every stage and output one after another instead, with the same results.
  bool overlap = true;
};

// The render stage of a frame: its controls set, the tool run on the inputs read, the
// mask applied and the colour outputs converted to the output space. What the tool
// made, for the write stage.
struct FrameResults {
  std::vector<Ref<Parameter>> outputs;  // one per job output, in order
  std::vector<Ref<Parameter>> layers;   // one per --layers output
};

// Renders a frame whose inputs are read. A Failure naming the main input and the reason;
// `stats` takes the render's seconds and the settings record. The tool's render state is
// its own: one frame renders at a time.
FrameResults RenderInputs(const Job& job, const FrameInputs& inputs, Console& console, FrameStats& stats);

// Renders one frame (nothing for a single image), its stages one after the other:
// opens the inputs' headers, checks the outputs' folders and formats and the memory the
// frame needs, reads the inputs, sets the controls, renders, and writes every output
// (see WriteFrame), all of which take their names only once the last is complete.
// Throws a Failure naming the file and the reason; nothing of the frame is left behind
// then. `stats`, when given, takes the frame's times and settings record.
void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats = nullptr);
