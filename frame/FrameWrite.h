#pragma once

#include <cstddef>
#include <functional>

#include "frame/FrameRead.h"
#include "frame/FrameResults.h"
#include "support/FrameStats.h"

class Console;
class WriteTurns;
struct Job;

// The last stage of a frame: writes every output of the frame (and the layered file),
// laid out like its main input, and commits them, so that all take their names only
// once the last is complete and flushed to disk. With the job's overlap each output is
// written and flushed on a thread of its own, and the frame commits once all are done;
// otherwise one after another. The files are the same either way. Throws a Failure
// naming the file and the reason (the first output's, in the job's order, when several
// fail); nothing of the frame is left behind then. `stats.write` takes the seconds.
// Each image of `results` is let go as soon as the last file that takes it is written
// (before it is flushed), and `released` told how many were, on the writing thread.
// A frame of a sequence takes its turn among the frames whose writes are in flight
// (`turns`, `order` its place in the sequence): on a disk too full for them all, it
// waits for the others and tries once more alone before it fails (see WriteTurns).
void WriteFrame(const Job& job, const FrameInputs& inputs, FrameResults& results, Console& console,
                FrameStats& stats, const std::function<void(size_t images)>& released = {},
                WriteTurns* turns = nullptr, size_t order = 0);
