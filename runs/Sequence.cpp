#include "runs/Sequence.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runs/ExistingOutputs.h"
#include "runs/RunProgress.h"
#include "runs/RunReport.h"
#include "files/SafeOutput.h"
#include "frame/Frame.h"
#include "frame/FrameChecks.h"
#include "frame/FrameRead.h"
#include "frame/FrameWrite.h"
#include "frame/Render.h"
#include "frame/WriteTurns.h"
#include "support/Console.h"
#include "support/StageNotice.h"
#include "files/SharedPixelMemory.h"
#include "host/ImageMemory.h"
#include "host/ThreadPool.h"
#include "support/MemoryBudget.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(double seconds) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(2);
  text << seconds << " s";
  return text.str();
}

// Frames as runs: "1001-1003, 1007, 1010-1100", the first 20 runs.
std::string FrameRuns(const std::vector<long long>& frames) {
  std::string text;
  size_t runs = 0;
  for (size_t i = 0; i < frames.size();) {
    size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (++runs > 20) {
      text += ", ...";
      break;
    }
    text += (i ? ", " : "") + std::to_string(frames[i]) + (j > i ? "-" + std::to_string(frames[j]) : "");
    i = j + 1;
  }
  return text;
}

// The frames' budget: the limit less the processes' own memory and a tenth, beside the
// memory kept for the next frame's images, which is let go rather than waited for where
// it can be. The tenth: what frames in flight hold beside one another varies with how
// their threads meet (on 2 CPUs a sequence with room for two frames peaked up to 5%
// above the sum of their figures). A frame alone is granted its whole figure.
MemoryBudget FramesBudget(const Job& job) {
  const size_t overhead = ProcessOverhead(ThreadPool::Global().Threads());
  MemoryBudget::Cache cache{[] { return ImageMemory::KeptBytes() + KeptSharedBytes(); }, [] { ImageMemory::Trim(); }};
  const size_t room = job.memoryLimit > overhead ? job.memoryLimit - overhead : 0;
  return MemoryBudget(room - room / 10, std::move(cache));
}

bool InputMissing(const Job& job, long long frame) {
  std::error_code error;
  const std::string name = job.inputs.front().pattern->Name(frame);
  return !std::filesystem::exists(name, error) && (!error || error == std::errc::no_such_file_or_directory);
}

// The frames whose main input is not there, told as one line per run of them, so
// that a --frames range far past the files on disk is not a line per frame.
class MissingFrames {
 public:
  MissingFrames(const Job& job, Console& console) : job_(job), console_(console) {}
  void Missing(long long frame) {
    if (!run_.empty() && frame != run_.back() + 1) Report();
    run_.push_back(frame);
  }
  void Report() {
    if (run_.empty()) return;
    if (job_.batch) {
      // A batch's inputs are files of their own: each is named.
      for (long long frame : run_) console_.Error(FrameLabel(job_, frame) + ": no such file");
      run_.clear();
      return;
    }
    const std::string& pattern = job_.inputs.front().pattern->Text();
    if (run_.size() == 1)
      console_.Error("frame " + std::to_string(run_.front()) + ": " + job_.inputs.front().pattern->Name(run_.front()) +
                     ": no such file");
    else
      console_.Error("frames " + std::to_string(run_.front()) + "-" + std::to_string(run_.back()) + ": " +
                     std::to_string(run_.size()) + " frames of " + pattern + " do not exist");
    run_.clear();
  }

 private:
  const Job& job_;
  Console& console_;
  std::vector<long long> run_;
};

// One frame of the run, from when it is begun to when it is told.
struct FrameRun {
  size_t index = 0;
  long long frame = 0;
  Clock::time_point begun;
  bool missing = false;
  bool skipped = false;
  ExitCode code = ExitCode::Success;  // and its message, once it failed
  std::string message;
  FrameStats stats;
  std::unique_ptr<OutputLock> lock;
  std::optional<FrameInputs> inputs;
  std::optional<FrameResults> results;
  MemoryBudget::Share inputMemory, renderMemory;
  std::future<void> reading, writing;
  bool recorded = false;  // in the run report (under SequenceRun::recording_)

  bool Going() const { return !missing && !skipped && code == ExitCode::Success; }
  // Lets go of the frame's images and gives their memory back.
  void Release() {
    results.reset();
    inputs.reset();
    inputMemory = {};
    renderMemory = {};
  }
};

class SequenceRun {
 public:
  SequenceRun(const Job& job, Console& console, RunReport* report, const FrameTeller& told)
      : job_(job), console_(console), report_(report), told_(told), budget_(FramesBudget(job)), missing_(job, console),
        frames_(job.frames.size()), progress_(job.frames.size(), job.batch ? "files" : "frames") {
    for (size_t i = 0; i < frames_.size(); ++i) {
      frames_[i].index = i;
      frames_[i].frame = job.frames[i];
    }
  }

  // Runs the frames, then tells the run's summary and its failures.
  ExitCode Run() {
    const ExitCode code = RunFrames();
    console_.Progress(progress_.Summary());
    console_.EndProgress();
    if (code != ExitCode::Success || failed_.empty()) return code;
    console_.Error(std::to_string(failed_.size()) + " of " + std::to_string(frames_.size()) + " " +
                   (job_.batch ? "files failed: " + FailedFiles() : "frames failed: " + FrameRuns(failed_)));
    return ExitCode::Processing;
  }

 private:
  // The inputs of the batch that failed, the first 20.
  std::string FailedFiles() const {
    std::string text;
    for (size_t i = 0; i < failed_.size() && i < 20; ++i) text += (i ? ", " : "") + FrameLabel(job_, failed_[i]);
    return text + (failed_.size() > 20 ? ", ..." : "");
  }

  ExitCode RunFrames() {
    const bool overlap = job_.overlap;
    const size_t total = frames_.size();
    if (report_ && total) report_->Started(0);
    if (overlap && total) Begin(frames_[0]);
    FrameRun* writing = nullptr;  // the frame whose outputs are being written
    for (size_t i = 0; i < total; ++i) {
      FrameRun& frame = frames_[i];
      if (!overlap) Begin(frame);
      if (frame.reading.valid()) frame.reading.get();
      // The render's memory is taken before the next frame's read takes its own, so that
      // a tight limit holds the read back rather than the render.
      if (frame.Going())
        Attempt(frame, [&] {
          const FrameMemory& memory = frame.inputs->memory;
          frame.renderMemory = budget_.Take(memory.outputs + memory.scratch + memory.writing, &frame.inputMemory);
        });
      if (frame.Going()) {
        Attempt(frame, [&] {
          const StageNotice rendering(&console_, FrameLabel(job_, frame.frame), StageNotice::Stage::Render);
          frame.results = RenderInputs(job_, *frame.inputs, console_, frame.stats);
        });
        frame.inputs->images.clear();  // the outputs hold what they need of them
        frame.inputMemory = {};  // kept for the next frame's read: the budget counts it as kept memory
        frame.renderMemory.Shrink(frame.inputs->memory.outputs + frame.inputs->memory.writing);
      }
      // The next frame is read once this one's input and scratch are let go, while the
      // last frames' outputs are written, as soon as they have given back room for it
      // (the budget holds two frames). A frame that has failed already stops a run that
      // stops on errors: none is begun after it.
      if (overlap && i + 1 < total && (frame.Going() || !job_.stopOnError)) Begin(frames_[i + 1]);
      // The last frame's outputs may still be written while this frame's are begun, each
      // let go as soon as it is written; but a run that stops on errors writes no frame
      // after a failed one, so there the last frame is told first.
      FrameRun* previous = std::exchange(writing, nullptr);
      if (previous && job_.stopOnError) {
        if (const std::optional<ExitCode> stop = Tell(*previous)) return Abandon(i + 1, *stop);
        previous = nullptr;
      }
      if (frame.Going()) {
        // The frame's memory is given back as soon as it is written, on the writer's
        // thread: the next frames' stages may be waiting for it. A written frame is
        // recorded done at once, so that a signal during the next render tells that
        // frame, not this one, as the one it stopped.
        auto write = [this, &frame] {
          // Each output's image gives its memory back once written, while the frame's
          // slowest output may still be written; what the writers hold, once all are.
          Attempt(frame, [&] {
            const StageNotice written(&console_, FrameLabel(job_, frame.frame), StageNotice::Stage::Write);
            WriteFrame(job_, *frame.inputs, *frame.results, console_, frame.stats,
                       [&](size_t images) { frame.renderMemory.GiveBack(frame.inputs->memory.eachOutput * images); },
                       &writeTurns_, frame.index);
          });
          // What the writers freed (strips, the library's copies, the codecs' buffers)
          // stays resident in malloc's arenas, whose threshold for mapping a block of
          // its own rises to the largest freed: it is given back to the system before
          // the budget lets the next frames take its place.
          malloc_trim(0);
          frame.Release();
          if (frame.Going() && report_) {
            report_->Record(frame.index, RunReport::Status::Done, frame.stats);
            Recorded(frame);
          }
        };
        if (overlap) {
          Attempt(frame, [&] {
            frame.writing = std::async(std::launch::async, write);
            writing = &frame;
          });
        } else {
          write();
        }
      }
      if (previous)
        if (const std::optional<ExitCode> stop = Tell(*previous)) return Abandon(i + 1, *stop);
      if (writing != &frame)
        if (const std::optional<ExitCode> stop = Tell(frame)) return Abandon(i + 1, *stop);
    }
    if (writing)
      if (const std::optional<ExitCode> stop = Tell(*writing)) return Abandon(total, *stop);
    missing_.Report();
    return ExitCode::Success;  // Run tells the failures
  }

  template <typename Body>
  static void Attempt(FrameRun& frame, Body body) {
    try {
      body();
    } catch (const Failure& failure) {
      frame.code = failure.Code();
      frame.message = failure.what();
    } catch (const std::exception& error) {
      frame.code = ExitCode::Processing;
      frame.message = error.what();
    } catch (...) {
      frame.code = ExitCode::Processing;
      frame.message = "the frame failed for an unknown reason";
    }
  }

  // Locks the frame's outputs, sees whether they are up to date (on this thread: that
  // sets the tool's controls) and starts its read.
  void Begin(FrameRun& frame) {
    frame.begun = Clock::now();
    frame.missing = InputMissing(job_, frame.frame);
    if (frame.missing) return;
    Attempt(frame, [&] {
      frame.lock = std::make_unique<OutputLock>(OutputNames(job_, frame.frame));
      frame.skipped = job_.skipExisting && OutputsUpToDate(job_, frame.frame, console_, frame.stats.settings);
    });
    if (!frame.Going()) return;
    auto read = [this, &frame] {
      Attempt(frame, [&] {
        frame.inputs = OpenFrame(job_, frame.frame, console_, frame.stats);
        // The frames in flight hold at most two frames' peaks, what the limit leaves of
        // that; a batch's frames differ in size, and hold two of the largest's.
        const FrameMemory& memory = frame.inputs->memory;
        if (job_.batch)
          budget_.CapByLargest(2 * (memory.Peak() - memory.overhead));
        else
          budget_.Cap(2 * (memory.Peak() - memory.overhead));
        // While a file is read the decoder's child holds its buffer and the library's.
        frame.inputMemory = budget_.Take(memory.inputs + memory.decoding);
        const StageNotice reading(&console_, FrameLabel(job_, frame.frame), StageNotice::Stage::Read);  // not the wait
        ReadFrame(job_, *frame.inputs, console_, frame.stats);
        frame.inputMemory.Shrink(memory.inputs);
      });
      if (!frame.Going()) frame.Release();  // what it holds may be what the others wait for
    };
    if (job_.overlap)
      Attempt(frame, [&] { frame.reading = std::async(std::launch::async, read); });
    else
      read();
  }

  // Waits for the frame's outputs, then tells how it ended and records it; the code to
  // stop the run with, when it stops on this frame's failure.
  std::optional<ExitCode> Tell(FrameRun& frame) {
    if (frame.writing.valid()) frame.writing.get();
    frame.Release();
    frame.lock.reset();
    const size_t total = frames_.size();
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = std::max(frame.begun, lastTold_);
    lastTold_ = now;
    if (frame.missing) {
      missing_.Missing(frame.frame);
      if (report_)
        report_->Record(frame.index, RunReport::Status::Failed, frame.stats, ExitCode::Input,
                        job_.inputs.front().pattern->Name(frame.frame) + ": no such file");
      failed_.push_back(frame.frame);
      Told(frame, FrameTold::Outcome::Failed, job_.inputs.front().pattern->Name(frame.frame) + ": no such file");
      progress_.Ended(RunProgress::Outcome::Failed);
      if (job_.stopOnError) {
        missing_.Report();
        return ExitCode::Input;
      }
    } else {
      missing_.Report();
      const std::string label = FrameLabel(job_, frame.frame);
      const std::string progress = label + ": " + std::to_string(frame.index + 1) + "/" + std::to_string(total) + " (" +
                                   std::to_string((frame.index + 1) * 100 / total) + "%), ";
      if (frame.skipped) {
        if (report_) report_->Record(frame.index, RunReport::Status::Skipped, frame.stats);
        console_.Progress(progress + "skipped: its outputs are up to date" + progress_.Ended(RunProgress::Outcome::Skipped));
        Told(frame, FrameTold::Outcome::Skipped, "");
      } else if (frame.code != ExitCode::Success) {
        // A batch's failure names its file already, as the frame's label.
        const bool named = job_.batch && frame.message.compare(0, label.size() + 1, label + ":") == 0;
        console_.Error(named ? frame.message : label + ": " + frame.message);
        if (report_) report_->Record(frame.index, RunReport::Status::Failed, frame.stats, frame.code, frame.message);
        failed_.push_back(frame.frame);
        Told(frame, FrameTold::Outcome::Failed, frame.message);
        progress_.Ended(RunProgress::Outcome::Failed);
        if (job_.stopOnError) return frame.code;
      } else {
        if (report_ && !frame.recorded) report_->Record(frame.index, RunReport::Status::Done, frame.stats);
        console_.Progress(progress + Seconds(std::chrono::duration<double>(now - start).count()) +
                          progress_.Ended(RunProgress::Outcome::Done));
        Told(frame, FrameTold::Outcome::Done, "");
      }
    }
    if (report_) Recorded(frame);
    return std::nullopt;
  }

  void Told(const FrameRun& frame, FrameTold::Outcome outcome, const std::string& message) {
    if (told_) told_({frame.index, frame.frame, outcome, message});
  }

  // Marks the frame recorded in the run report and tells the report the first frame not
  // yet recorded as the one the run is on: two frames' writes may end in either order.
  void Recorded(FrameRun& frame) {
    std::lock_guard<std::mutex> lock(recording_);
    frame.recorded = true;
    while (firstUnrecorded_ < frames_.size() && frames_[firstUnrecorded_].recorded) ++firstUnrecorded_;
    if (firstUnrecorded_ < frames_.size()) report_->Started(firstUnrecorded_);
  }

  // Stops the run with `code`: the frames from `next` on that were begun are let go
  // unwritten, once their reads have ended.
  ExitCode Abandon(size_t next, ExitCode code) {
    // Their reads may be waiting for the memory the frames before them hold.
    for (size_t i = 0; i < next; ++i) frames_[i].Release();
    for (size_t i = next; i < frames_.size() && i <= next + 1; ++i)
      if (frames_[i].reading.valid()) frames_[i].reading.wait();
    return code;
  }

  const Job& job_;
  Console& console_;
  RunReport* report_;
  const FrameTeller& told_;
  MemoryBudget budget_;
  MissingFrames missing_;
  std::vector<FrameRun> frames_;
  std::vector<long long> failed_;
  Clock::time_point lastTold_;
  std::mutex recording_;  // FrameRun::recorded, set by the writers and by Tell
  WriteTurns writeTurns_;  // the frames in flight share the room on the disk
  size_t firstUnrecorded_ = 0;
  RunProgress progress_;  // under the run's thread, in Tell
};

}  // namespace

ExitCode RunSequence(const Job& job, Console& console, RunReport* report, const FrameTeller& told) {
  SequenceRun run(job, console, report, told);
  return run.Run();
}
