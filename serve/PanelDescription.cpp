/*
 * Builds the JSON a page makes its panel from, by walking the tool's inputs in order and joining
 * each one with the command line option that sets it. The link description supplies label, page,
 * range and start; the matching ControlOption supplies the kind, the option's name and the start
 * as text. The "radius" and "mainOutput" keys are left out when the options name no radius or no
 * main output, so a reader has to test for them.
 */
#include "serve/PanelDescription.h"

#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/Registry.h"
#include "host/Tags.h"
#include "support/Text.h"

namespace {

// The kind of value the control takes, but for the two a page shows otherwise: a number
// on a slider, and a label, which takes none.
std::string KindName(const LinkDescription& description, const ControlOption* option) {
  // The label test comes before the option's kind, so a label stays one even with an option.
  // "slider" replaces plain "number" alone: a slider whose option has another kind is reported by
  // that kind.
  if (description.ControlKind == CLSID_InputControl_Label()) return "label";
  const ControlKind kind = option ? option->kind : ControlKind::Number;
  if (kind == ControlKind::Number && description.ControlKind == CLSID_InputControl_Slider()) return "slider";
  return ControlKindName(kind);
}

// A missing limit becomes null, which keeps it apart from a real limit of 0.
nlohmann::json Optional(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json PanelDescription(const Operator& tool, const std::string& classID, const ToolOptions& options,
                                int inputWidth, int inputHeight) {
  nlohmann::json panel;
  const Registry* record = tool.GetRegistry();
  panel["tool"] = {{"classID", classID},
                   {"name", record ? record->GetText(RegTag::Name, "") : ""},
                   {"description", record ? record->GetText(RegTag::Description, "") : ""}};
  panel["input"] = {{"width", inputWidth}, {"height", inputHeight}};
  panel["pages"] = tool.Pages();

  nlohmann::json controls = nlohmann::json::array();
  for (const auto& input : tool.Inputs()) {
    const LinkDescription& description = input->Description;
    // Image inputs carry picture data and have no value to set, so they get no entry.
    if (description.DataType == CLSID_DataType_Image()) continue;
    // Matched by the input's address, so the options must have been built from this same tool
    // object. With no match the control is still listed, with an empty "option" and "size" false.
    const ControlOption* option = nullptr;
    for (const ControlOption& control : options.controls)
      if (control.input == input.get()) option = &control;
    const std::string id = description.ID.Text();
    nlohmann::json control = {{"id", id},
                              {"label", description.Name.Text()},
                              {"page", description.Page},
                              {"kind", KindName(description, option)},
                              {"option", option ? option->option : ""},
                              {"entries", description.ComboEntries},
                              {"min", Optional(description.RangeMin)},
                              {"max", Optional(description.RangeMax)},
                              {"start", description.StartValue.value_or(0.0)},
                              {"size", option && option->size},
                              {"width", description.Width.value_or(1.0)}};
    // Show needs an option to format the number, and a text control has no number to show; both
    // cases send an empty string.
    control["startText"] = option && option->kind != ControlKind::Text
                               ? option->Show(description.StartValue.value_or(0.0))
                               : std::string();
    controls.push_back(control);
  }
  panel["controls"] = controls;
  // The controls --radius sets, which the page may link.
  if (options.radius)
    panel["radius"] = {{"high", options.controls[options.radius->high].input->Description.ID.Text()},
                       {"low", options.controls[options.radius->low].input->Description.ID.Text()},
                       {"blend", options.controls[options.radius->blend].input->Description.ID.Text()},
                       {"linked", false}};
  // The output a wipe sets against the input.
  for (const LinkOption& link : options.outputs)
    if (link.main) panel["mainOutput"] = link.description->ID.Text();
  return panel;
}
