#pragma once

#include <string>

#include "frame/Job.h"
#include "support/Failure.h"

class Console;

// Runs a job: one image, or each frame of a sequence (or file of a batch) in turn with
// one progress line per frame (frame or file, done/total, percent, seconds, the time
// since the run began and the time left: RunProgress) and a summary line at the end.
// A stage of a frame that takes long is told too (StageNotice). A frame that fails is reported and the
// run goes on with the next, ending with ExitCode::Processing; with stopOnError it
// ends at the first failure, with that failure's code. Frames whose input does not
// exist are reported as one line per run of them. The outputs of each frame are locked
// against other varnel runs while it renders (OutputLock). A single image's failure
// is thrown.
ExitCode RunJob(const Job& job, Console& console);
