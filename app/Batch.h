#pragma once

#include <string>

#include "app/Failure.h"
#include "app/Render.h"

class Console;
class Operator;
struct CommandLine;
struct ToolOptions;

// Makes the job a command line asks for. The input is one image, or a sequence when
// its name does not exist as given and holds a frame number field; every output of a
// sequence must hold one too. The frames are --frames, or else those found on disk.
// Usage Failures for a command line that names no input or no output, two files for
// one input or output, the same file for two outputs, or frames without a sequence. A
// sequence with no frames on disk is an input Failure that says which names it looked
// for.
Job MakeJob(const CommandLine& line, const ToolOptions& options, Operator& tool, size_t memoryLimit);

// Runs a job: one image, or each frame of a sequence in turn with one progress line per
// frame (frame, done/total, percent, seconds). A frame that fails is reported and the
// run goes on with the next, ending with ExitCode::Processing; with stopOnError it
// ends at the first failure, with that failure's code. Frames whose input does not
// exist are reported as one line per run of them. The outputs of each frame are locked
// against other varnel runs while it renders (OutputLock). A single image's failure
// is thrown.
ExitCode RunJob(const Job& job, Console& console);
