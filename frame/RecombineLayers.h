#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"
#include "host/RefObject.h"
#include "host/ToolClassFacts.h"
#include "render/RenderState.h"

class Console;
class Image;

// The recombine of a tool's layers, shared by `varnel recombine` and the library: the
// tool's own recombination step and rounding (render/Recombination.h) on the low layer,
// the detail and, when given, the source, so that unedited float layers give back the
// render's main output bit for bit.

// What recombining a tool class's layers needs beyond its declarations (which outputs
// are the tone and the detail, which controls the recombination reads, which the
// separation's alone) is the class's facts (host/ToolClassFacts.h). A usage Failure for
// a class whose layers are not known.
const ClassFacts& RecombineFactsOf(const std::string& classID);

// The controls the separation alone reads: the layers were made with them, and a
// recombine does not take them.
std::vector<const char*> SeparationControls(const ClassFacts& facts);

// Sets the tool's controls to their starting values and then to `controls` (a size in
// pixels as a fraction of `width`), warning (once) of each that does not enter a recombine,
// and returns the recombination's settings as the tool reads them. A usage Failure when
// they need the source and `haveSource` is false (HSV mode, a "Channels" box off, a
// mode other than RGB and HSV); its message ends with `howToGiveSource`.
RenderState RecombineSettingsFromControls(const ToolOptions& options, const ClassFacts& ids,
                                          const std::vector<std::pair<const ControlOption*, ControlValue>>& controls, int width,
                                          bool haveSource, const std::string& howToGiveSource, Console& console);

// The main output from the layers, all of one size, rows on the host's thread pool.
// Without a source the detail stands in for it: it carries the source's alpha, and the
// settings read no colour of the source then. The output has the further channels of
// the source (or of the detail).
Ref<Image> RecombineImages(RenderState settings, Image& low, Image& detail, Image* source);
