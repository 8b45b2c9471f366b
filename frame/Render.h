#pragma once

#include <optional>

#include "frame/FrameRead.h"
#include "frame/FrameResults.h"
#include "frame/Job.h"
#include "support/FrameStats.h"

class Console;

// Renders a frame whose inputs are read. A Failure naming the main input and the reason;
// `stats` takes the render's seconds and the settings record. The tool's render state is
// its own: one frame renders at a time.
FrameResults RenderInputs(const Job& job, const FrameInputs& inputs, Console& console, FrameStats& stats);
