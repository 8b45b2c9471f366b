#pragma once

#include <string>

#include "frame/Job.h"
#include "support/Failure.h"

class Console;

// Runs a job: one image, or each frame of a sequence in turn with one progress line per
// frame (frame, done/total, percent, seconds). A frame that fails is reported and the
// run goes on with the next, ending with ExitCode::Processing; with stopOnError it
// ends at the first failure, with that failure's code. Frames whose input does not
// exist are reported as one line per run of them. The outputs of each frame are locked
// against other varnel runs while it renders (OutputLock). A single image's failure
// is thrown.
ExitCode RunJob(const Job& job, Console& console);
