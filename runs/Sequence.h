#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "support/Failure.h"

class Console;
class RunReport;
struct Job;

// Runs every frame of a sequence job, in the job's order, and says how the run ended
// (see RunJob). With the job's overlap the frames go through their stages as a
// pipeline: while one frame renders, the next is read and the ones before are written,
// each output on its own, within two frames' input and outputs or what --max-memory
// allows (a tighter limit overlaps less, down to one frame at a time),
// and the frames are committed, told (one progress line each) and recorded in `report`
// one after another in their order all the same. A frame that fails, or is missing,
// fails alone unless the job stops on errors; then the frames before it are finished and
// no other is begun. `told`, when given, hears each frame as it is told, in the same
// order: for a caller that shows the run's progress (varnel serve's Save sequence).
struct FrameTold {
  enum class Outcome { Done, Skipped, Failed };
  size_t index = 0;  // in the job's frames
  long long frame = 0;
  Outcome outcome = Outcome::Done;
  std::string message;  // a failure's, as the console has it
};
using FrameTeller = std::function<void(const FrameTold&)>;
ExitCode RunSequence(const Job& job, Console& console, RunReport* report, const FrameTeller& told = {});
