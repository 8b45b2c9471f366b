#include "frame/FrameWrite.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "files/OutputEncoding.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/Job.h"
#include "frame/LayeredFile.h"
#include "frame/SettingsRecord.h"
#include "frame/StageFailure.h"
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
  return tasks;
}

// Lets go of the frame's images as the tasks that write them finish: once no task still
// writing holds one, it is dropped and `released` told (the next frame's stages wait
// for the memory, and this frame's slowest output may take long). The layered file may
// hold a separate output's image.
class ImageRelease {
 public:
  ImageRelease(const Job& job, FrameResults& results, size_t tasks, const std::function<void(size_t)>& released)
      : results_(results), released_(released), holds_(tasks) {
    for (size_t i = 0; i < job.outputs.size(); ++i) holds_[i].push_back(results.outputs[i].Get());
    if (job.layers)
      for (const Ref<Parameter>& layer : results.layers) holds_.back().push_back(layer.Get());
  }

  void Written(size_t task) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<const Parameter*> mine = std::move(holds_[task]);
    holds_[task].clear();
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    size_t freed = 0;
    for (const Parameter* image : mine) {
      if (std::any_of(holds_.begin(), holds_.end(), [&](const std::vector<const Parameter*>& other) {
            return std::find(other.begin(), other.end(), image) != other.end();
          }))
        continue;
      for (auto* refs : {&results_.outputs, &results_.layers})
        for (Ref<Parameter>& ref : *refs)
          if (ref.Get() == image) ref = {};
      ++freed;
    }
    if (freed && released_) released_(freed);
  }

 private:
  FrameResults& results_;
  const std::function<void(size_t)>& released_;
  std::mutex mutex_;
  std::vector<std::vector<const Parameter*>> holds_;
};

// Runs the tasks one after another, or each on a thread of its own that also flushes
// its files; the files of all are then the frame's.
void RunWriteTasks(const std::vector<WriteTask>& tasks, bool overlap, ImageRelease& release, FrameFiles& frameFiles) {
  if (!overlap || tasks.size() < 2) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      tasks[i](frameFiles);
      release.Written(i);
    }
    return;
  }
  std::vector<FrameFiles> taskFiles(tasks.size());
  std::vector<std::future<void>> running;
  for (size_t i = 0; i < tasks.size(); ++i)
    running.push_back(std::async(std::launch::async, [&, i] {
      tasks[i](taskFiles[i]);
      release.Written(i);
      taskFiles[i].Sync();
    }));
  // Every task ends before the first failure is told, so that none is left writing.
  std::exception_ptr failure;
  for (std::future<void>& task : running) {
    try {
      task.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  for (FrameFiles& files : taskFiles) frameFiles.Adopt(files);
}

}  // namespace

void WriteFrame(const Job& job, const FrameInputs& inputs, FrameResults& results, Console& console,
                FrameStats& stats, const std::function<void(size_t images)>& released) {
  const StageTimer timer(stats.write);
  try {
    const std::vector<WriteTask> tasks = WriteTasks(job, inputs, results, stats.settings, console);
    ImageRelease release(job, results, tasks.size(), released);
    FrameFiles frameFiles;
    RunWriteTasks(tasks, job.overlap, release, frameFiles);
    frameFiles.Commit();
  } catch (...) {
    ThrowStageFailure(FrameStage::Write, inputs.files.front().Path());
  }
}
