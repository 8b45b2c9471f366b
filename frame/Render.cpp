/*
 * Renders one frame: pairs its images with the tool's inputs, has RenderTool make the outputs, and
 * shares the results out between the output files, the layered file and the layered document. The
 * outputs are asked for as one list in that order, and the results are cut apart by the same
 * counts. Colour results for the files and layers are then converted in place, outside the try
 * block that names the main input in a failure.
 */
#include "frame/Render.h"

#include <algorithm>
#include <utility>

#include "frame/RenderTool.h"
#include "frame/SettingsRecord.h"
#include "frame/StageFailure.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "support/Console.h"
#include "support/StageTimer.h"

FrameResults RenderInputs(const Job& job, const FrameInputs& inputs, Console& console, FrameStats& stats) {
  // Setting the controls counts as reading; the render and the colour outputs'
  // conversion as rendering.
  StageTimer timer(stats.read);
  Operator& tool = *job.tool;
  const std::vector<Ref<Image>>& images = inputs.images;
  FrameResults results;
  try {
    std::vector<std::pair<Input*, Image*>> connected;
    // Images and job inputs pair by index, so both lists must keep the same order, the main input
    // first.
    for (size_t i = 0; i < images.size(); ++i) connected.push_back({job.inputs[i].link->input, images[i].Get()});
    std::vector<const Output*> wanted;
    for (const Job::File& file : job.outputs) wanted.push_back(file.link->output);
    if (job.layers)
      for (const LinkOption* link : job.layers->outputs) wanted.push_back(link->output);
    if (job.psd)
      for (const LinkOption* link : job.psd->outputs) wanted.push_back(link->output);
    RenderSteps steps;
    steps.controlsSet = [&] {
      // The record reads the values standing on the tool, so it has to wait until they are set.
      // The lap comes after it, so a mask file digested here counts as reading.
      stats.settings = FrameSettingsRecord(job, inputs.frame, inputs.colour, inputs.maskDigest);
      timer.Lap(stats.render);
    };
    // This runs before RenderTool fetches the outputs from the request, so the results are taken
    // with the mask applied.
    steps.rendered = [&](Request& request) {
      if (job.mask) ApplyMask(*job.mask, inputs.mask, *images.front(), request);
    };
    std::vector<Ref<Parameter>> made = RenderTool(tool, connected, job.controls, wanted, console, steps);
    // With 2 output files, 3 layers and 1 document output, results 0 and 1 go to the files, 2 to 4
    // to the layers and 5 to the document.
    results.outputs.assign(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(job.outputs.size()));
    const auto layersEnd = made.begin() + static_cast<std::ptrdiff_t>(job.outputs.size() + (job.layers ? job.layers->outputs.size() : 0));
    results.layers.assign(made.begin() + static_cast<std::ptrdiff_t>(job.outputs.size()), layersEnd);
    results.psd.assign(layersEnd, made.end());
    if (job.psd) results.input = images.front();
  } catch (...) {
    ThrowStageFailure(FrameStage::Render, inputs.files.front().Path());
  }

  const std::optional<FrameColour>& colour = inputs.colour;
  if (colour && colour->working != colour->output) {
    // Each colour output once, whether it goes to its own file, to the layered one or both.
    std::vector<Image*> converted;
    auto convert = [&](const Ref<Parameter>& result, const LinkOption& link) {
      auto* image = dynamic_cast<Image*>(result.Get());
      // Convert works in place, so an image met a second time would be converted twice. Data
      // outputs and results that are not images keep their values.
      if (!image || link.data || std::find(converted.begin(), converted.end(), image) != converted.end()) return;
      job.colour->config->Convert(*image, colour->working, colour->output);
      converted.push_back(image);
      console.Note("converted " + std::string(link.description->ID.Text()) + " from the working space " + colour->working +
                   " to " + colour->output);
    };
    for (size_t i = 0; i < job.outputs.size(); ++i) convert(results.outputs[i], *job.outputs[i].link);
    if (job.layers)
      for (size_t i = 0; i < job.layers->outputs.size(); ++i) convert(results.layers[i], *job.layers->outputs[i]);
  }
  return results;
}
