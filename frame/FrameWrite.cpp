#include "frame/FrameWrite.h"

#include <algorithm>
#include <chrono>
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
#include "support/Console.h"
#include "support/Failure.h"

namespace {

// Removes the temporary files a killed run left beside the output (see SafeOutput.h).
void NoteStaleRemoved(const std::string& path, Console& console) {
  for (const StaleFile& stale : RemoveStaleTemporaries(path))
    console.Note("removed " + stale.path + ", left unfinished by process " + std::to_string(stale.pid) + ", which has ended");
}

}  // namespace

void WriteFrame(const Job& job, const FrameInputs& inputs, FrameResults& results, Console& console,
                FrameStats& stats, const std::function<void(size_t images)>& released) {
  const auto start = std::chrono::steady_clock::now();
  const InputImage& source = inputs.files.front();
  const std::optional<FrameColour>& colour = inputs.colour;

  // One task per file, each with its own files to flush; checked before any is written.
  std::vector<std::function<void(FrameFiles&)>> tasks;
  for (size_t i = 0; i < job.outputs.size(); ++i) {
    const Job::File& file = job.outputs[i];
    auto* image = dynamic_cast<const Image*>(results.outputs[i].Get());
    if (!image) throw ProcessingError(source.Path() + ": the tool made no " + file.layout.label + " image");
    OutputLayout layout = file.layout;
    if (colour && layout.data)
      layout.workingSpace = colour->working;  // the detail stays in the space it was made in
    else if (colour)
      layout.colourSpace = colour->output;
    layout.settings = stats.settings;
    tasks.push_back([&, image, layout, option = file.link->option,
                     path = FrameFileName(file.name, file.pattern, inputs.frame)](FrameFiles& files) {
      NoteStaleRemoved(path, console);
      const WriteReport report = WriteImage(path, *image, source, layout, files, console);
      console.Note("wrote " + path + " (" + layout.label + ", " + report.type + ")");
      // -d is for the colour outputs: a data output is float unless its own type is given.
      const bool asked = layout.type && (layout.ownType || !layout.data);
      if (const WritableFormat* format = WritableFormatFor(path))
        if (const std::string warning = TypeWarning(layout.label, asked ? std::optional(layout.type->name) : std::nullopt,
                                                    layout.ownType ? option + "-type" : "-d", report.type, *format);
            !warning.empty())
          console.WarningOnce(warning);
    });
  }
  if (job.layers) {
    std::vector<const Image*> layers;
    for (const Ref<Parameter>& result : results.layers) {
      layers.push_back(dynamic_cast<const Image*>(result.Get()));
      if (!layers.back()) throw ProcessingError(source.Path() + ": the tool made no image for every layer");
    }
    tasks.push_back([&, layers, path = FrameFileName(job.layers->name, job.layers->pattern, inputs.frame)](FrameFiles& files) {
      NoteStaleRemoved(path, console);
      WriteLayers(path, *job.layers, layers, source, files, console);
      console.Note("wrote " + path + " (layers)");
    });
  }

  // The images each task writes; once no task still writing holds one, it is let go and
  // `released` told (the next frame's stages wait for the memory, and this frame's
  // slowest output may take long). The layered file may hold a separate output's image.
  std::vector<std::vector<const Parameter*>> holds(tasks.size());
  for (size_t i = 0; i < job.outputs.size(); ++i) holds[i].push_back(results.outputs[i].Get());
  if (job.layers)
    for (const Ref<Parameter>& layer : results.layers) holds.back().push_back(layer.Get());
  std::mutex holding;
  auto written = [&](size_t task) {
    std::lock_guard<std::mutex> lock(holding);
    std::vector<const Parameter*> mine = std::move(holds[task]);
    holds[task].clear();
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    size_t freed = 0;
    for (const Parameter* image : mine) {
      if (std::any_of(holds.begin(), holds.end(), [&](const std::vector<const Parameter*>& other) {
            return std::find(other.begin(), other.end(), image) != other.end();
          }))
        continue;
      for (auto* refs : {&results.outputs, &results.layers})
        for (Ref<Parameter>& ref : *refs)
          if (ref.Get() == image) ref = {};
      ++freed;
    }
    if (freed && released) released(freed);
  };

  FrameFiles frameFiles;
  if (!job.overlap || tasks.size() < 2) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      tasks[i](frameFiles);
      written(i);
    }
  } else {
    std::vector<FrameFiles> taskFiles(tasks.size());
    std::vector<std::future<void>> running;
    for (size_t i = 0; i < tasks.size(); ++i)
      running.push_back(std::async(std::launch::async, [&, i] {
        tasks[i](taskFiles[i]);
        written(i);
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
  frameFiles.Commit();
  stats.write += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
