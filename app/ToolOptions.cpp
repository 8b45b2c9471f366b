/*
 * Turns the inputs and outputs a tool declares into command-line options, and option text into
 * control values and back into words. OptionsOf names the controls first, then the image inputs
 * other than the main one, then the outputs; the names pass through one set, so when two collide
 * the earlier keeps the short form. The result points into the tool, which has to outlive it.
 */
#include "app/ToolOptions.h"

#include <algorithm>
#include <cmath>

#include "app/Failure.h"
#include "app/Text.h"
#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"

namespace {

// An ID Size becomes --size, or --tool-size when --size is reserved or used by an earlier link.
std::string OptionName(const FuID& id, const std::set<std::string>& reserved, std::set<std::string>& taken) {
  std::string name = "--" + Lowercase(id.Text());
  if (reserved.count(name) || taken.count(name)) name = "--tool-" + Lowercase(id.Text());
  taken.insert(name);
  return name;
}

// The text data type is tested first and wins over the control kind; kinds not listed here are
// treated as numbers.
ControlKind KindOf(const LinkDescription& description) {
  if (description.DataType == CLSID_DataType_Text()) return ControlKind::Text;
  if (description.ControlKind == CLSID_InputControl_Combo()) return ControlKind::Combo;
  if (description.ControlKind == CLSID_InputControl_Checkbox()) return ControlKind::Checkbox;
  return ControlKind::Number;
}

// Which outputs hold data rather than colour. A declaration has no tag that says so, so
// until one exists this is known here by class and output ID.
bool HoldsData(const std::string& classID, const FuID& outputID) {
  struct DataOutput {
    const char* classID;
    const char* outputID;
  };
  // Class and output ID both have to match, case included.
  static const DataOutput dataOutputs[] = {{"Tavrin.Quorlin", "HighFreq"}};
  for (const DataOutput& known : dataOutputs)
    if (classID == known.classID && std::string_view(outputID.Text()) == known.outputID) return true;
  return false;
}

bool IsMainLink(const LinkDescription& description) { return description.LinkNumber.value_or(0) == 1; }

// Links in declared order, with the main one flagged: link number 1, or else the first.
void MarkMain(std::vector<LinkOption>& links) {
  if (links.empty()) return;
  // Index 0 is the fallback when no link has number 1. Numbers 2, 1, 3 give index 1, and if two
  // links carry number 1 the earlier is taken.
  size_t main = 0;
  for (size_t i = 0; i < links.size(); ++i)
    if (IsMainLink(*links[i].description)) {
      main = i;
      break;
    }
  links[main].main = true;
}

}  // namespace

// Words that belong to the kind are tried first, and what they do not settle goes on to the plain
// number below. With entries Box and Gauss, both gauss and 1 give 1.0, and an entry whose name is
// itself a number is matched as a name. Text accepts whatever it is given, so it has no error.
ControlValue ControlOption::Parse(std::string_view text) const {
  ControlValue value;
  const LinkDescription& description = input->Description;
  switch (kind) {
    case ControlKind::Text:
      value.unit = ControlValue::Unit::Text;
      value.text = std::string(text);
      return value;
    case ControlKind::Combo:
      for (size_t entry = 0; entry < description.ComboEntries.size(); ++entry)
        if (EqualsIgnoringCase(text, description.ComboEntries[entry])) {
          value.number = static_cast<double>(entry);
          return value;
        }
      break;
    case ControlKind::Checkbox: {
      const std::string word = Lowercase(text);
      if (word == "on" || word == "true" || word == "yes") {
        value.number = 1.0;
        return value;
      }
      if (word == "off" || word == "false" || word == "no") {
        value.number = 0.0;
        return value;
      }
      break;
    }
    case ControlKind::Number:
      // The size test leaves at least one character before the suffix: 12px gives 12 in pixels,
      // while px alone falls through to the error.
      if (text.size() > 2 && EqualsIgnoringCase(text.substr(text.size() - 2), "px")) {
        if (auto pixels = ParseNumber(text.substr(0, text.size() - 2))) {
          value.unit = ControlValue::Unit::Pixels;
          value.number = *pixels;
          return value;
        }
      }
      break;
  }
  if (auto number = ParseNumber(text)) {
    value.number = *number;
    return value;
  }
  std::string takes;
  switch (kind) {
    case ControlKind::Combo:
      for (const std::string& entry : description.ComboEntries) takes += entry + ", ";
      takes += "or a number";
      break;
    case ControlKind::Checkbox: takes = "on, off, true, false or a number"; break;
    default: takes = "a number, or a number of pixels such as 12px"; break;
  }
  throw UsageError(option + " takes " + takes + ", not '" + std::string(text) + "'");
}

std::string ControlOption::ValueHint() const {
  switch (kind) {
    case ControlKind::Text: return "TEXT";
    case ControlKind::Checkbox: return "on|off|N";
    case ControlKind::Combo: {
      std::string hint;
      for (const std::string& entry : input->Description.ComboEntries) hint += entry + "|";
      return hint + "N";
    }
    case ControlKind::Number: break;
  }
  return "N|Npx";
}

std::string ControlOption::Show(double value) const {
  const LinkDescription& description = input->Description;
  if (kind == ControlKind::Checkbox) return FormatNumber(value) + (value >= 0.5 ? " (on)" : " (off)");
  if (kind == ControlKind::Combo) {
    // Rounds to the nearest entry: with Box and Gauss, 1.4 becomes floor(1.9) = 1 and shows Gauss,
    // while 1.5 becomes 2, past the last entry, and shows the number alone.
    const double entry = std::floor(value + 0.5);
    if (entry >= 0.0 && entry < static_cast<double>(description.ComboEntries.size()))
      return FormatNumber(value) + " (" + description.ComboEntries[static_cast<size_t>(entry)] + ")";
  }
  return FormatNumber(value);
}

ToolOptions OptionsOf(const Operator& tool, const std::string& classID, const std::set<std::string>& reserved) {
  ToolOptions options;
  std::set<std::string> taken;
  for (const auto& input : tool.Inputs()) {
    const LinkDescription& description = input->Description;
    if (description.DataType == CLSID_DataType_Image()) {
      // The option name stays empty until the main input is known, since only the others get one.
      LinkOption link{&description, input.get(), nullptr, "", "", false, false};
      options.inputs.push_back(link);
      continue;
    }
    if (description.ControlKind == CLSID_InputControl_Label()) continue;
    options.controls.push_back({input.get(), OptionName(description.ID, reserved, taken), KindOf(description)});
  }
  MarkMain(options.inputs);
  for (LinkOption& link : options.inputs)
    if (!link.main) link.option = OptionName(link.description->ID, reserved, taken);
  // The main input first: it is the positional argument.
  std::stable_partition(options.inputs.begin(), options.inputs.end(), [](const LinkOption& link) { return link.main; });

  for (const auto& output : tool.Outputs()) {
    const LinkDescription& description = output->Description;
    options.outputs.push_back({&description, nullptr, output.get(), OptionName(description.ID, reserved, taken), "", false,
                               HoldsData(classID, description.ID)});
  }
  MarkMain(options.outputs);
  // The main output keeps its place and its long name and gains -o besides.
  for (LinkOption& link : options.outputs)
    if (link.main) link.shortOption = "-o";
  return options;
}
