#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/RefObject.h"

class Console;
class Operator;
class Request;

// Control values as the command line gives them, in order.
using ControlSettings = std::vector<std::pair<const ControlOption*, ControlValue>>;

// Renders the tool once on an image in memory, through the render core every face
// shares (RenderTool): connects it to the main input, sets the controls, renders, and
// returns the image of each output of `options`, in their order (null where the tool
// made none). A value in pixels is set as a fraction of `pixelWidth`, the width of the
// input it was given for: a proxy keeps the full image's fractions. `rendered`, when
// given, runs on the render's request before the outputs are taken (the effect mask).
// Renders of one tool must not overlap (the caller's to ensure).
std::vector<Ref<Image>> RenderInMemory(Operator& tool, const ToolOptions& options, Image& input,
                                       const ControlSettings& settings, int pixelWidth, Console& console,
                                       const std::function<void(Request&)>& rendered = {});

// The image scaled down so that its width is at most `width` (a copy when it is no
// wider), every channel filtered alike. Sizes being fractions of the width, a render of
// it with the same settings is the full render, scaled.
Ref<Image> ScaledDown(const Image& image, int width);
