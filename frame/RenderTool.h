#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"
#include "host/Parameter.h"
#include "host/RefObject.h"

class Console;
class Image;
class Input;
class Operator;
class Output;
class Request;

// The core of one render, shared by the command line and the library: connects the
// input images, sets the controls (warning of values outside their ranges, and noting
// each with -v), renders, and takes the outputs asked for, in that order. The inputs
// are disconnected again on the way out, thrown or not. The main input comes first: a
// size in pixels is a fraction of its width. Exceptions of the render pass on.
// Steps a caller adds: once the controls are set, before the render; and once the
// render is done, its request still open (the host's effect mask works there).
struct RenderSteps {
  std::function<void()> controlsSet;
  std::function<void(Request&)> rendered;
  // The width a size in pixels is a fraction of; 0 for the main input's. A proxy
  // renders with the full image's width, so that it shows the full render scaled.
  int pixelWidth = 0;
};
std::vector<Ref<Parameter>> RenderTool(Operator& tool, const std::vector<std::pair<Input*, Image*>>& inputs,
                                       const std::vector<std::pair<const ControlOption*, ControlValue>>& controls,
                                       const std::vector<const Output*>& outputs, Console& console,
                                       const RenderSteps& steps = {});
