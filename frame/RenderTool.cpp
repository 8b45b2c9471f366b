/*
 * Runs the tool once on the given images and returns the outputs in the order they were asked for.
 * The caller's steps run at two fixed points: after the last control is set, and between the
 * render and the fetching of outputs. Control values stay on the tool afterwards; only the image
 * inputs are disconnected.
 */
#include "frame/RenderTool.h"

#include "host/Image.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/Request.h"
#include "support/Console.h"

std::vector<Ref<Parameter>> RenderTool(Operator& tool, const std::vector<std::pair<Input*, Image*>>& inputs,
                                       const std::vector<std::pair<const ControlOption*, ControlValue>>& controls,
                                       const std::vector<const Output*>& outputs, Console& console,
                                       const RenderSteps& steps) {
  // The inputs hold the frame's images only while it renders.
  struct Connections {
    const std::vector<std::pair<Input*, Image*>>& inputs;
    void Drop() {
      for (const auto& [input, image] : inputs) input->Connect(nullptr);
    }
    ~Connections() { Drop(); }
  } connections{inputs};

  for (const auto& [input, image] : inputs) input->Connect(image);
  // With pixelWidth 4000 and a proxy 1000 wide, 20 pixels become 20/4000 = 0.005 of the width, so
  // 5 on the proxy. Without pixelWidth, at least one input is needed.
  const int width = steps.pixelWidth > 0 ? steps.pixelWidth : inputs.front().second->Width();
  for (const auto& [control, value] : controls) {
    control->Apply(value, width);
    if (value.unit == ControlValue::Unit::Text) continue;
    if (const std::string warning = control->RangeWarning(value, width); !warning.empty()) console.WarningOnce(warning);
    if (console.Verbose()) console.Note(control->SettingNote(value, width));
  }
  if (steps.controlsSet) steps.controlsSet();
  Request request(tool);
  tool.Render(request);
  if (steps.rendered) steps.rendered(request);
  std::vector<Ref<Parameter>> results;
  for (const Output* output : outputs) results.push_back(request.GetOutputData(output));
  connections.Drop();
  return results;
}
