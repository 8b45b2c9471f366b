#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"
#include "host/RefObject.h"
#include "render/RenderState.h"

class Console;
class Image;

// The recombine of a tool's layers, shared by `varnel recombine` and the library: the
// tool's own recombination step and rounding (render/Recombination.h) on the low layer,
// the detail and, when given, the source, so that unedited float layers give back the
// render's main output bit for bit.

// What recombining a tool class's layers needs beyond its declarations: which outputs
// are the low layer and the detail, and which controls the recombination reads.
struct RecombineIDs {
  const char* classID;
  const char* low;
  const char* detail;
  const char* colorspace;
  const char* hue;
  const char* sat;
  const char* val;
  const char* red;
  const char* green;
  const char* blue;
  std::vector<const char*> unused;  // controls of the separation only
};
// A usage Failure for a class whose layers are not known.
const RecombineIDs& RecombineIDsOf(const std::string& classID);

// Sets the tool's controls to their starting values and then to `controls` (a size in
// pixels as a fraction of `width`), warning (once) of each that does not enter a recombine,
// and returns the recombination's settings as the tool reads them. A usage Failure when
// they need the source and `haveSource` is false (HSV mode, a "Channels" box off, a
// mode other than RGB and HSV); its message ends with `howToGiveSource`.
RenderState RecombineSettingsFromControls(const ToolOptions& options, const RecombineIDs& ids,
                                          const std::vector<std::pair<const ControlOption*, ControlValue>>& controls, int width,
                                          bool haveSource, const std::string& howToGiveSource, Console& console);

// The main output from the layers, all of one size, rows on the host's thread pool.
// Without a source the detail stands in for it: it carries the source's alpha, and the
// settings read no colour of the source then. The output has the further channels of
// the source (or of the detail).
Ref<Image> RecombineImages(RenderState settings, Image& low, Image& detail, Image* source);
