#pragma once

#include <optional>
#include <string>

#include "frame/Job.h"
#include "support/FrameStats.h"

class Console;

// Renders one frame (nothing for a single image), its stages one after the other:
// opens the inputs' headers, checks the outputs' folders and formats and the memory the
// frame needs, reads the inputs, sets the controls, renders, and writes every output
// (see WriteFrame), all of which take their names only once the last is complete.
// Throws a Failure naming the file and the reason; nothing of the frame is left behind
// then. `stats`, when given, takes the frame's times and settings record. With
// `stagesToldAs`, a stage that takes long is told under that label (StageNotice).
void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats = nullptr,
                 const std::string* stagesToldAs = nullptr);
