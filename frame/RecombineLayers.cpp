/*
 * Rebuilds a tool's main output from its separated layers in two steps: control values are put on
 * the tool's inputs and read back as a RenderState, then that state, pointed at the images, is run
 * row by row on the thread pool. The class's ClassFacts supply the control IDs to read. The
 * settings come first, and their haveSource must agree with whether RecombineImages will be given
 * a source, as that function does not check it again.
 */
#include "frame/RecombineLayers.h"

#include <string_view>

#include "host/Image.h"
#include "host/Link.h"
#include "host/ThreadPool.h"
#include "host/ToolClassFacts.h"
#include "render/Recombination.h"
#include "render/RecombineRow.h"
#include "support/Console.h"
#include "support/Failure.h"

namespace {

const ControlOption& ControlOf(const ToolOptions& options, const char* id) {
  for (const ControlOption& control : options.controls)
    if (std::string_view(control.input->Description.ID.Text()) == id) return control;
  throw ProcessingError(std::string("the tool has no control ") + id);
}

// A control whose value is not a Number reads as 0; an ID the tool lacks throws in ControlOf.
double ValueOf(const ToolOptions& options, const char* id) {
  const Ref<Parameter> value = ControlOf(options, id).input->Value();
  const auto* number = dynamic_cast<const Number*>(value.Get());
  return number ? number->Value : 0.0;
}

}  // namespace

const ClassFacts& RecombineFactsOf(const std::string& classID) {
  const ClassFacts* facts = ClassFactsOf(classID);
  if (!facts) throw UsageError("varnel recombine does not know the layers of the tool " + classID);
  return *facts;
}

std::vector<const char*> SeparationControls(const ClassFacts& facts) {
  return {facts.detailSize, facts.toneSize, facts.detailStrength};
}

RenderState RecombineSettingsFromControls(const ToolOptions& options, const ClassFacts& ids,
                                          const std::vector<std::pair<const ControlOption*, ControlValue>>& controls, int width,
                                          bool haveSource, const std::string& howToGiveSource, Console& console) {
  // Without this, a value left on the tool by an earlier call would stay in force for a control
  // not given this time.
  for (const ControlOption& control : options.controls) control.input->Connect(nullptr);
  for (const auto& [control, value] : controls) {
    // The match only warns: the value is still applied below.
    for (const char* unused : SeparationControls(ids))
      if (std::string_view(control->input->Description.ID.Text()) == unused)
        console.WarningOnce(control->option + " does not enter a recombine: the layers were made with it (Blend is baked into " +
                        ids.detail + ")");
    control->Apply(value, width);
  }
  RenderState state;
  TakeRecombineSettings(state, {ValueOf(options, ids.colorspace), ValueOf(options, ids.hue), ValueOf(options, ids.sat),
                                ValueOf(options, ids.val), ValueOf(options, ids.red), ValueOf(options, ids.green),
                                ValueOf(options, ids.blue)});
  if (!haveSource) {
    // One reason is enough to refuse. The mode is looked at before the boxes, so HSV with red off
    // reports HSV, and the boxes count only in RGB.
    const char* needs = nullptr;
    if (state.ColorMode == ColorModes::HSV)
      needs = "--colorspace hsv keeps the source's hue, saturation or value";
    else if (state.ColorMode != ColorModes::RGB)
      needs = "a colour space other than RGB and HSV gives the source itself";
    else if (!state.ApplyRed || !state.ApplyGreen || !state.ApplyBlue)
      needs = "a Channels box that is off keeps the source's channel";
    if (needs) throw UsageError(std::string(needs) + ", so it needs the source: " + howToGiveSource);
  }
  return state;
}

Ref<Image> RecombineImages(RenderState settings, Image& low, Image& detail, Image* source) {
  Image& sourceImage = source ? *source : detail;
  // The size is the low layer's alone and is not compared with the others, so the caller must pass
  // images of one size.
  Ref<Image> output = Ref<Image>::Adopt(new Image(low.Width(), low.Height(), sourceImage.ExtraChannels()));
  // The settings are this call's own copy, so the image pointers set here never reach the caller's
  // state.
  settings.SrcImage = &sourceImage;
  settings.HighImage = &detail;
  settings.LowImage = &low;
  settings.DstImage = output.Get();
  settings.Width = low.Width();
  settings.Height = low.Height();
  ThreadPool::Global().ParallelFor(static_cast<size_t>(settings.Height), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) RecombineRow(settings, static_cast<int>(y));
  });
  return output;
}
