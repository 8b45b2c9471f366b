#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/OutputImage.h"
#include "frame/ColourManagement.h"
#include "frame/FramePattern.h"
#include "frame/LayeredFile.h"
#include "frame/MaskFile.h"
#include "frame/PsdFile.h"
#include "frame/ToolOptions.h"

class Operator;
struct CommandLine;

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
  // A batch of stills is run as a sequence (`sequence` is set too) whose frame k is the
  // k-th input: its files' patterns are lists of names (FramePattern::Listed).
  bool batch = false;
  std::vector<long long> frames;  // of a sequence
  bool stopOnError = false;
  size_t memoryLimit = 0;  // bytes one frame may use
  std::optional<ColourChoice> colour;  // colour management, when asked for
  std::optional<MaskJob> mask;      // --mask: blends the chosen outputs with the input
  std::optional<LayersJob> layers;  // --layers: every output in one file
  std::optional<PsdJob> psd;        // --psd: the layered document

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

// Makes the job a command line asks for. The input is one image, or a sequence when
// its name does not exist as given and holds a frame number field; every output of a
// sequence must hold one too. Several inputs, or outputs whose names hold a batch's
// fields ({stem}, ... see BatchNames.h), make a batch: every output must hold a field,
// and the names of all its outputs are checked up front (usage Failures for two inputs
// making one file, or an output that is one of the inputs, naming both inputs). The
// frames are --frames, or else those found on disk.
// Usage Failures for a command line that names no input or no output, two files for
// one input or output, the same file for two outputs, or frames without a sequence. A
// sequence with no frames on disk is an input Failure that says which names it looked
// for.
Job MakeJob(const CommandLine& line, const ToolOptions& options, Operator& tool, size_t memoryLimit);

// How a frame of the job is named in what varnel tells: "frame 1001" in a sequence, the
// input's file name in a batch, the input's name for a single image.
std::string FrameLabel(const Job& job, std::optional<long long> frame);

