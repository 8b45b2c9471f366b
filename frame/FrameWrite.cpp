#include "frame/FrameWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/OutputEncoding.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/Job.h"
#include "frame/LayeredFile.h"
#include "frame/PsdFile.h"
#include "frame/SettingsRecord.h"
#include "frame/StageFailure.h"
#include "frame/WriteTurns.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/StageTimer.h"

namespace {

// Removes the temporary files a killed run left beside the output (see SafeOutput.h).
void NoteStaleRemoved(const std::string& path, Console& console) {
  for (const StaleFile& stale : RemoveStaleTemporaries(path))
    console.Note("removed " + stale.path + ", left unfinished by process " + std::to_string(stale.pid) + ", which has ended");
}

using WriteTask = std::function<void(FrameFiles&)>;

// The task that writes one output of the frame, laid out like its main input, in the
// output space (the detail in the space it was made in), carrying the frame's record.
WriteTask OutputTask(const Job& job, size_t index, const Image& image, const FrameInputs& inputs, const std::string& settings,
                     Console& console) {
  const Job::File& file = job.outputs[index];
  const std::optional<FrameColour>& colour = inputs.colour;
  OutputLayout layout = file.layout;
  if (colour && layout.data)
    layout.workingSpace = colour->working;
  else if (colour)
    layout.colourSpace = colour->output;
  layout.settings = OutputRecord(settings, layout);
  const InputImage& source = inputs.files.front();
  return [&console, &source, &image, layout, option = file.link->option,
          path = FrameFileName(file.name, file.pattern, inputs.frame)](FrameFiles& files) {
    NoteStaleRemoved(path, console);
    const WriteReport report = WriteImage(path, image, source, layout, files, console);
    console.Note("wrote " + path + " (" + layout.label + ", " + report.type + ")");
    // -d is for the colour outputs: a data output is float unless its own type is given.
    const bool asked = layout.type && (layout.ownType || !layout.data);
    if (const WritableFormat* format = WritableFormatFor(path))
      if (const std::string warning = TypeWarning(layout.label, asked ? std::optional(layout.type->name) : std::nullopt,
                                                  layout.ownType ? option + "-type" : "-d", report.type, *format);
          !warning.empty())
        console.WarningOnce(warning);
  };
}

// One task per file of the frame, each with its own files to flush; every image is
// checked before any file is written.
std::vector<WriteTask> WriteTasks(const Job& job, const FrameInputs& inputs, const FrameResults& results,
                                  const std::string& frameRecord, Console& console) {
  const InputImage& source = inputs.files.front();
  const std::string settings = WithInput(frameRecord, source.Path());
  std::vector<WriteTask> tasks;
  for (size_t i = 0; i < job.outputs.size(); ++i) {
    auto* image = dynamic_cast<const Image*>(results.outputs[i].Get());
    if (!image) throw ProcessingError(source.Path() + ": the tool made no " + job.outputs[i].layout.label + " image");
    tasks.push_back(OutputTask(job, i, *image, inputs, settings, console));
  }
  if (job.layers) {
    std::vector<const Image*> layers;
    for (const Ref<Parameter>& result : results.layers) {
      layers.push_back(dynamic_cast<const Image*>(result.Get()));
      if (!layers.back()) throw ProcessingError(source.Path() + ": the tool made no image for every layer");
    }
    tasks.push_back([&job, &source, &console, layers, record = LayersRecord(settings, *job.layers),
                     path = FrameFileName(job.layers->name, job.layers->pattern, inputs.frame)](FrameFiles& files) {
      NoteStaleRemoved(path, console);
      WriteLayers(path, *job.layers, record, layers, source, files, console);
      console.Note("wrote " + path + " (layers)");
    });
  }
  if (job.psd) {
    std::vector<const Image*> stack;
    for (const Ref<Parameter>& result : results.psd) {
      stack.push_back(dynamic_cast<const Image*>(result.Get()));
      if (!stack.back()) throw ProcessingError(source.Path() + ": the tool made no image for every layer of the document");
    }
    if (!results.input) throw ProcessingError(source.Path() + ": the input's pixels are gone before the document is written");
    tasks.push_back([&job, &source, &console, stack, input = results.input.Get(), record = PsdRecord(settings, *job.psd),
                     path = FrameFileName(job.psd->name, job.psd->pattern, inputs.frame)](FrameFiles& files) {
      NoteStaleRemoved(path, console);
      WritePsdFile(path, *job.psd, record, stack, *input, source, files, console);
      console.Note("wrote " + path + " (layered document, " + PsdDepthName(job.psd->depth) + ")");
    });
  }
  return tasks;
}

// Lets go of the frame's images as the tasks that write them finish: once no task still
// to write holds one, it is dropped and `released` told (the next frame's stages wait
// for the memory, and this frame's slowest output may take long). The layered file may
// hold a separate output's image. While `mayRelease` says no (a frame that may yet have
// to write every file again), the images written are kept until it says yes.
class ImageRelease {
 public:
  ImageRelease(const Job& job, FrameResults& results, size_t tasks, const std::function<void(size_t)>& released,
               std::function<bool()> mayRelease)
      : results_(results), released_(released), mayRelease_(std::move(mayRelease)), holds_(tasks), done_(tasks, false) {
    for (size_t i = 0; i < job.outputs.size(); ++i) holds_[i].push_back(results.outputs[i].Get());
    size_t task = job.outputs.size();
    if (job.layers) {
      for (const Ref<Parameter>& layer : results.layers) holds_[task].push_back(layer.Get());
      ++task;
    }
    if (job.psd) {
      for (const Ref<Parameter>& layer : results.psd) holds_[task].push_back(layer.Get());
      holds_[task].push_back(results.input.Get());
    }
  }

  void Written(size_t task) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[task] = true;
    if (!mayRelease_ || mayRelease_()) ReleaseDone();
  }

  // Lets go of what the tasks written so far hold alone (once the frame may).
  void ReleaseWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseDone();
  }

  // Whether the task's images are all still held, so that it can be run again.
  bool Holds(size_t task) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Parameter* image : holds_[task])
      if (std::find(gone_.begin(), gone_.end(), image) != gone_.end()) return false;
    return true;
  }

 private:
  void ReleaseDone() {
    size_t freed = 0;
    for (size_t task = 0; task < holds_.size(); ++task) {
      if (!done_[task]) continue;
      for (const Parameter* image : holds_[task]) {
        if (std::find(gone_.begin(), gone_.end(), image) != gone_.end()) continue;
        bool needed = false;
        for (size_t other = 0; other < holds_.size() && !needed; ++other)
          needed = !done_[other] && std::find(holds_[other].begin(), holds_[other].end(), image) != holds_[other].end();
        if (needed) continue;
        for (auto* refs : {&results_.outputs, &results_.layers, &results_.psd})
          for (Ref<Parameter>& ref : *refs)
            if (ref.Get() == image) ref = {};
        if (results_.input.Get() == image) results_.input = {};
        gone_.push_back(image);
        ++freed;
      }
    }
    if (freed && released_) released_(freed);
  }

  FrameResults& results_;
  const std::function<void(size_t)>& released_;
  std::function<bool()> mayRelease_;
  std::mutex mutex_;
  std::vector<std::vector<const Parameter*>> holds_;
  std::vector<bool> done_;
  std::vector<const Parameter*> gone_;
};

// What a round of the frame's tasks left undone: the tasks that failed or did not run,
// and the first failure in the job's order.
struct WriteRound {
  std::vector<size_t> unwritten;
  std::exception_ptr failure;
};

std::vector<size_t> AllTasks(const std::vector<WriteTask>& tasks) {
  std::vector<size_t> all(tasks.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Runs the tasks named, one after another (up to the first that fails), or each on a
// thread of its own that also flushes its files. The files of each task written are
// then `frameFiles`'; those of a task that failed are removed.
WriteRound RunWriteTasks(const std::vector<WriteTask>& tasks, const std::vector<size_t>& run, bool overlap,
                         ImageRelease& release, FrameFiles& frameFiles) {
  WriteRound round;
  if (!overlap || run.size() < 2) {
    for (size_t at = 0; at < run.size(); ++at) {
      try {
        FrameFiles files;
        tasks[run[at]](files);
        release.Written(run[at]);
        frameFiles.Adopt(files);
      } catch (...) {
        round.failure = std::current_exception();
        round.unwritten.assign(run.begin() + static_cast<std::ptrdiff_t>(at), run.end());
        break;
      }
    }
    return round;
  }
  std::vector<FrameFiles> taskFiles(run.size());
  std::vector<std::future<void>> running;
  for (size_t at = 0; at < run.size(); ++at)
    running.push_back(std::async(std::launch::async, [&, at] {
      tasks[run[at]](taskFiles[at]);
      release.Written(run[at]);
      taskFiles[at].Sync();
    }));
  // Every task ends before the first failure is told, so that none is left writing.
  for (size_t at = 0; at < run.size(); ++at) {
    try {
      running[at].get();
      frameFiles.Adopt(taskFiles[at]);
    } catch (...) {
      if (!round.failure) round.failure = std::current_exception();
      round.unwritten.push_back(run[at]);
    }
  }
  return round;
}

// Whether a write that failed may have failed for want of room on the disk, so that it
// may fit once the other frames' writes have ended: an output's failure whose reason is
// ENOSPC or EDQUOT, or one whose reason is hidden (the TIFF writer says "Write error at
// scanline 32" on a full disk, the check of an SGI file "bytes from 4096 on were never
// written"). A reason that room cannot cause (a folder that is not there or not
// writable, a name too long, the file size limit) is not.
bool MayBeOutOfRoom(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& error) {
    if (error.Code() != ExitCode::Output) return false;
    const std::string message = error.what();
    auto names = [&](int code) { return message.find(std::generic_category().message(code)) != std::string::npos; };
    if (names(ENOSPC) || names(EDQUOT)) return true;
    for (int code : {EACCES, EPERM, EROFS, ENOENT, ENOTDIR, EISDIR, ENAMETOOLONG, EFBIG, EXDEV, ELOOP, EMFILE, ENFILE})
      if (names(code)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

// Writes the frame's files and commits them, taking its turn among the frames in flight
// (see WriteTurns): a frame whose write fails for want of room while another frame's
// were in flight tries once more alone. A frame that is first keeps the files it wrote
// and writes the others again (their images are still held); a later frame writes all
// again.
void WriteInTurn(const Job& job, const std::vector<WriteTask>& tasks, ImageRelease& release, WriteTurns::Turn& turn,
                 const std::string& frameName, Console& console) {
  const std::vector<size_t> all = AllTasks(tasks);
  FrameFiles frameFiles;
  WriteRound round = RunWriteTasks(tasks, all, job.overlap, release, frameFiles);
  std::vector<size_t> again;
  if (round.failure) {
    // A task whose flush failed after its images were let go cannot be run again.
    const std::vector<size_t>& rewritten = turn.First() ? round.unwritten : all;
    if (!MayBeOutOfRoom(round.failure) || !turn.Overlapped() ||
        !std::all_of(rewritten.begin(), rewritten.end(), [&](size_t task) { return release.Holds(task); }))
      std::rethrow_exception(round.failure);
    again = rewritten;
    console.Note(frameName + ": no room for its outputs while another frame's were written; it tries again alone");
  } else if (!turn.WaitToCommit()) {
    again = all;
    console.Note(frameName + ": gives way to an earlier frame that writes alone, and then writes its outputs again");
  }
  if (!again.empty()) {
    if (again.size() == all.size()) frameFiles.Drop();
    turn.WaitAlone();
    round = RunWriteTasks(tasks, again, job.overlap, release, frameFiles);
    if (round.failure) std::rethrow_exception(round.failure);
  }
  release.ReleaseWritten();
  frameFiles.Commit();
}

}  // namespace

void WriteFrame(const Job& job, const FrameInputs& inputs, FrameResults& results, Console& console,
                FrameStats& stats, const std::function<void(size_t images)>& released, WriteTurns* turns,
                size_t order) {
  const StageTimer timer(stats.write);
  try {
    const std::vector<WriteTask> tasks = WriteTasks(job, inputs, results, stats.settings, console);
    if (!turns) {
      ImageRelease release(job, results, tasks.size(), released, nullptr);
      FrameFiles frameFiles;
      const WriteRound round = RunWriteTasks(tasks, AllTasks(tasks), job.overlap, release, frameFiles);
      if (round.failure) std::rethrow_exception(round.failure);
      frameFiles.Commit();
      return;
    }
    WriteTurns::Turn turn(*turns, order);
    ImageRelease release(job, results, tasks.size(), released, [&turn] { return turn.First(); });
    WriteInTurn(job, tasks, release, turn, "frame " + std::to_string(inputs.frame.value_or(0)), console);
  } catch (...) {
    ThrowStageFailure(FrameStage::Write, inputs.files.front().Path());
  }
}
