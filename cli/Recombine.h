#pragma once

#include <string>
#include <vector>

#include "support/Failure.h"
#include "support/HelpPage.h"

struct ToolOptions;

class Console;

// varnel recombine: rebuilds the main output of a render from its layers, edited or
// not, with the tool's own recombination step and rounding (render/Recombination.h):
//
//   varnel recombine --lowfreq L --highfreq H [--input SRC] [settings] -o OUT
//   varnel recombine --layers FILE.exr [--input SRC] [settings] -o OUT
//
// Unedited float layers give back the render's output bit for bit. HSV mode, a
// "Channels" box that is off, and a mode that is neither RGB nor HSV take values from
// the source, so they need --input; with it the output also carries the source's
// further channels. The layer sizes ("High", "Low") and "Blend" do not enter: the blend
// is already in the detail layer.
//
// The settings are those the layers were made with, from the settings record in their
// headers (see SettingsInHeader): a setting given must agree with it, and the records of
// the two layers with each other, on every control the recombination reads; a record of
// another tool is refused. Layers without a record take the settings given, else the
// starting values. What else the record says the render did is done again
// (RecombineRender.h): its colour spaces, and its mask on the Output when --mask gives
// it. `args` are those after "recombine".
bool IsRecombine(const std::vector<std::string>& args);
ExitCode RunRecombine(const std::vector<std::string>& args, Console& console);
// Its --help, and the manual page varnel-recombine(1) made from the same rows; without
// the tool (null) its settings are left out.
HelpPage RecombineHelpPage(const ToolOptions* options);
