/*
 * Takes one frame from its input files to its finished output files. Headers are opened first, and
 * folders, formats and memory are checked before any pixels are read; then the inputs are read,
 * the main one converted to the working space, the tool run, the mask applied, the colour outputs
 * converted and the files written. The order matters, because the images are converted in place
 * and the mask blends in the working space. Output files stay under temporary names until the
 * commit at the end, so an exception before it leaves the old outputs as they were.
 */
#include "app/Render.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "api/RenderTool.h"
#include "app/Console.h"
#include "app/Failure.h"
#include "app/OutputEncoding.h"
#include "app/SafeOutput.h"
#include "app/SettingsRecord.h"
#include "app/Text.h"
#include "app/WritableFormats.h"
#include "host/Link.h"
#include "host/Operator.h"

namespace {

std::string NameOf(const Job::File& file, std::optional<long long> frame) {
  return file.pattern && frame ? file.pattern->Name(*frame) : file.name;
}


// The render needs every input, every output and one image of scratch, each of the
// main input's size, and it is refused before anything is allocated when that passes
// the limit.
void CheckMemory(const std::vector<InputImage>& inputs, size_t outputs, size_t limit) {
  const InputImage& main = inputs.front();
  const size_t images = inputs.size() + outputs + 1;
  const size_t each = main.HostImageBytes();
  // Tested by division because the product itself could wrap. With one input and two outputs there
  // are 4 images; at 100 MB each the render needs 400 MB, and a limit of exactly 400 MB lets it
  // through.
  const bool overflows = each > std::numeric_limits<size_t>::max() / images;
  const size_t needed = overflows ? std::numeric_limits<size_t>::max() : each * images;
  if (needed <= limit) return;
  const OIIO::ImageSpec& header = main.Header();
  throw ProcessingError(main.Path() + ": a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                        " image needs " + (overflows ? std::string("more than 16 EiB") : FormatBytes(static_cast<double>(needed))) +
                        " to render (" + std::to_string(images) + " images of " + FormatBytes(static_cast<double>(each)) +
                        "), above the memory limit of " + FormatBytes(static_cast<double>(limit)) + " (--max-memory)");
}

// Removes the temporary files a killed run left beside the output (see SafeOutput.h).
void NoteStaleRemoved(const std::string& path, Console& console) {
  for (const StaleFile& stale : RemoveStaleTemporaries(path))
    console.Note("removed " + stale.path + ", left unfinished by process " + std::to_string(stale.pid) + ", which has ended");
}

}  // namespace

void CheckOutput(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error_code, is_directory returns false for a path it cannot examine instead of
  // throwing. An empty parent means the current folder and needs no check.
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error))
    throw OutputError(path + ": the folder " + folder.string() + " does not exist");
  if (fs::is_directory(path, error)) throw OutputError(path + ": is a folder");
}

void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats) {
  FrameStats unused;
  FrameStats& measured = stats ? *stats : unused;
  // Adds the time since the previous call to the given total and restarts the clock. The callbacks
  // below capture it by reference, so they share one clock and the laps follow on without gaps.
  auto lap = [last = std::chrono::steady_clock::now()](double& seconds) mutable {
    const auto now = std::chrono::steady_clock::now();
    seconds += std::chrono::duration<double>(now - last).count();
    last = now;
  };
  std::vector<InputImage> inputs;
  for (const Job::File& file : job.inputs) inputs.push_back(InputImage::Open(NameOf(file, frame), console));
  for (const Job::File& file : job.outputs) {
    CheckOutput(NameOf(file, frame));
    CheckWritable(NameOf(file, frame), inputs.front(), file.layout);
  }
  if (job.layers) CheckOutput(job.layers->pattern && frame ? job.layers->pattern->Name(*frame) : job.layers->name);
  // Counts the tool's declared outputs, not just those the job asks for.
  CheckMemory(inputs, job.tool->Outputs().size(), job.memoryLimit);
  for (const InputImage& input : inputs) console.Note(input.Summary());
  const std::optional<FrameColour> colour =
      job.colour ? std::optional<FrameColour>(SettleColour(*job.colour, inputs.front())) : std::nullopt;

  Operator& tool = *job.tool;
  std::vector<Ref<Parameter>> results, layerResults;
  try {
    // `images` holds the references while `connected` hands out bare pointers, so it has to live
    // until RenderTool returns. Only input 0 is converted; the others go to the tool as read.
    std::vector<Ref<Image>> images;
    std::vector<std::pair<Input*, Image*>> connected;
    for (size_t i = 0; i < inputs.size(); ++i) {
      images.push_back(inputs[i].Read(console));
      if (colour && i == 0 && colour->input != colour->working) {
        job.colour->config->Convert(*images.back(), colour->input, colour->working);
        console.Note("converted " + inputs[i].Path() + " from " + colour->input + " to the working space " + colour->working);
      }
      connected.push_back({job.inputs[i].link->input, images.back().Get()});
    }
    // The file outputs come first and the layer outputs after them; the split of `made` below
    // relies on this order. With 2 files and 3 layers, entries 0-1 become results and 2-4
    // layerResults.
    std::vector<const Output*> wanted;
    for (const Job::File& file : job.outputs) wanted.push_back(file.link->output);
    if (job.layers)
      for (const LinkOption* link : job.layers->outputs) wanted.push_back(link->output);
    std::vector<float> mask;
    if (job.mask) mask = ReadMask(*job.mask, frame, images.front()->Width(), images.front()->Height(), console);
    RenderSteps steps;
    // The settings are recorded once the controls hold their values, and the time up to then
    // counts as reading.
    steps.controlsSet = [&] {
      measured.settings = SettingsRecord(job.toolClass, tool);
      lap(measured.read);
    };
    // The mask blends with the main input as the tool was given it, before the outputs leave the
    // working space.
    steps.rendered = [&](Request& request) {
      if (job.mask) ApplyMask(*job.mask, mask, *images.front(), request);
      lap(measured.render);
    };
    std::vector<Ref<Parameter>> made = RenderTool(tool, connected, job.controls, wanted, console, steps);
    results.assign(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(job.outputs.size()));
    layerResults.assign(made.begin() + static_cast<std::ptrdiff_t>(job.outputs.size()), made.end());
  } catch (const Failure&) {
    // A Failure already carries its message and goes on unchanged; the handlers below put the main
    // input's path before other errors. bad_alloc has to precede std::exception, its base, to get
    // its own message.
    throw;
  } catch (const std::bad_alloc&) {
    throw ProcessingError(inputs.front().Path() + ": out of memory while rendering");
  } catch (const std::exception& error) {
    throw ProcessingError(inputs.front().Path() + ": the render failed: " + error.what());
  }

  if (colour && colour->working != colour->output) {
    // Each colour output once, whether it goes to its own file, to the layered one or both.
    std::vector<Image*> converted;
    // Convert works in place, so a second pass over an image shared by a file and a layer would
    // transform it twice. Data outputs and results that are not images are left alone.
    auto convert = [&](const Ref<Parameter>& result, const LinkOption& link) {
      auto* image = dynamic_cast<Image*>(result.Get());
      if (!image || link.data || std::find(converted.begin(), converted.end(), image) != converted.end()) return;
      job.colour->config->Convert(*image, colour->working, colour->output);
      converted.push_back(image);
      console.Note("converted " + std::string(link.description->ID.Text()) + " from the working space " + colour->working +
                   " to " + colour->output);
    };
    for (size_t i = 0; i < job.outputs.size(); ++i) convert(results[i], *job.outputs[i].link);
    if (job.layers)
      for (size_t i = 0; i < job.layers->outputs.size(); ++i) convert(layerResults[i], *job.layers->outputs[i]);
  }

  // Its destructor deletes the temporary files that were not renamed, so a throw between here and
  // Commit leaves none behind.
  FrameFiles files;
  for (size_t i = 0; i < job.outputs.size(); ++i) {
    const Job::File& file = job.outputs[i];
    auto* image = dynamic_cast<Image*>(results[i].Get());
    if (!image) throw ProcessingError(inputs.front().Path() + ": the tool made no " + file.layout.label + " image");
    const std::string path = NameOf(file, frame);
    OutputLayout layout = file.layout;
    if (colour && layout.data)
      layout.workingSpace = colour->working;  // the detail stays in the space it was made in
    else if (colour)
      layout.colourSpace = colour->output;
    layout.settings = measured.settings;
    NoteStaleRemoved(path, console);
    const WriteReport report = WriteImage(path, *image, inputs.front(), layout, files, console);
    console.Note("wrote " + path + " (" + file.layout.label + ", " + report.type + ")");
    // -d is for the colour outputs: a data output is float unless its own type is given.
    const bool asked = layout.type && (layout.ownType || !layout.data);
    if (const WritableFormat* format = WritableFormatFor(path))
      if (const std::string warning = TypeWarning(layout.label, asked ? std::optional(layout.type->name) : std::nullopt,
                                                  layout.ownType ? file.link->option + "-type" : "-d", report.type, *format);
          !warning.empty())
        console.WarningOnce(warning);
  }
  if (job.layers) {
    std::vector<const Image*> layers;
    for (const Ref<Parameter>& result : layerResults) {
      layers.push_back(dynamic_cast<const Image*>(result.Get()));
      if (!layers.back()) throw ProcessingError(inputs.front().Path() + ": the tool made no image for every layer");
    }
    const std::string path = job.layers->pattern && frame ? job.layers->pattern->Name(*frame) : job.layers->name;
    NoteStaleRemoved(path, console);
    WriteLayers(path, *job.layers, layers, inputs.front(), files, console);
    console.Note("wrote " + path + " (layers)");
  }
  files.Commit();
  // Takes in the conversion of the outputs and the flush to disk as well as the writing.
  lap(measured.write);
}
