#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/ColourManagement.h"
#include "frame/MaskFile.h"
#include "frame/RecordedSettings.h"

class Console;
class Image;
class InputImage;
struct CommandLine;
struct ToolOptions;

// What the render of a recombine's layers did beyond the tool's controls, as their
// settings records say, for the recombine to do it again: the colour spaces it ran in
// and the effect mask on its Output. Options given on the command line may repeat the
// record, not contradict it (a usage error naming both).

// One layer file's record.
struct LayerSettings {
  std::string path;
  RecordedSettings record;
};

// The colour spaces of the render: the record's (colorconfig, in-colorspace,
// working-space, out-colorspace), else those the command line gives, settled as a
// render settles them (the input's tag, else the config's default). Nothing when
// neither asks for colour management. The config is --colorconfig's, else $OCIO's or
// the built-in spaces, and must be the one recorded (its SHA-1): a usage error else.
std::optional<FrameColour> RecombineColour(const CommandLine& line, const std::vector<LayerSettings>& records,
                                           const InputImage* input, std::shared_ptr<const ColourConfig>& config);

// The mask --mask asks for, blending the rebuilt Output with the input as the render
// did. A usage error without --input, for --mask-outputs naming a layer, and for a mask
// on layers the render masked already (mask-outputs in the record naming a layer). A
// warning when the record says the render masked its Output and no --mask is given, or
// another mask file is.
std::optional<MaskJob> RecombineMask(const CommandLine& line, const ToolOptions& options,
                                     const std::vector<LayerSettings>& records, bool haveInput, Console& console);
