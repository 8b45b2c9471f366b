/*
 * Turns a tool's declared links into command-line options and handles the values given for them.
 * OptionsOf builds the tables from the tool, Parse reads an argument into a ControlValue, and
 * Apply sets that on the input, while the other methods word it for help, warnings and notes. A
 * value in pixels stays in pixels until the input's width is known, and only then becomes a
 * fraction. The options point at the tool's own links, so the tool must outlive them.
 */
#include "frame/ToolOptions.h"

#include <algorithm>
#include <cmath>

#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/ToolClassFacts.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// An ID that matches an earlier one when lowercased also gets the longer form, so the order of
// calls decides which keeps the short name: after "Blend", a second "BLEND" becomes --tool-blend.
std::string OptionName(const FuID& id, const std::set<std::string>& reserved, std::set<std::string>& taken) {
  std::string name = "--" + Lowercase(id.Text());
  if (reserved.count(name) || taken.count(name)) name = "--tool-" + Lowercase(id.Text());
  taken.insert(name);
  return name;
}

// The data type is tested before the control, so a text link is Text whatever control it shows. A
// control not recognised here is treated as a plain number.
ControlKind KindOf(const LinkDescription& description) {
  if (description.DataType == CLSID_DataType_Text()) return ControlKind::Text;
  if (description.ControlKind == CLSID_InputControl_Combo()) return ControlKind::Combo;
  if (description.ControlKind == CLSID_InputControl_Checkbox()) return ControlKind::Checkbox;
  return ControlKind::Number;
}

// "4 image widths", "1 image width", "0.02 of the image width".
std::string Widths(double size) {
  if (size > 1.0) return FormatNumber(size) + " image widths";
  return FormatNumber(size) + (size == 1.0 ? " image width" : " of the image width");
}

// Both bounds belong to the range, and a bound that is not declared excludes nothing.
bool OutsideRange(const LinkDescription& description, double number) {
  return (description.RangeMin && number < *description.RangeMin) || (description.RangeMax && number > *description.RangeMax);
}

bool IsMainLink(const LinkDescription& description) { return description.LinkNumber.value_or(0) == 1; }

// Links in declared order, with the main one flagged: link number 1, or else the first.
void MarkMain(std::vector<LinkOption>& links) {
  if (links.empty()) return;
  size_t main = 0;
  for (size_t i = 0; i < links.size(); ++i)
    if (IsMainLink(*links[i].description)) {
      main = i;
      break;
    }
  links[main].main = true;
}

// The radius of a class whose facts name its two sizes and its strength, all declared.
std::optional<RadiusOption> RadiusOf(const std::vector<ControlOption>& controls, const std::string& classID) {
  const ClassFacts* facts = ClassFactsOf(classID);
  if (!facts) return std::nullopt;
  auto index = [&](const char* id) -> std::optional<size_t> {
    for (size_t i = 0; i < controls.size(); ++i)
      if (controls[i].input->Description.ID.Text() == std::string_view(id)) return i;
    return std::nullopt;
  };
  const auto high = index(facts->detailSize), low = index(facts->toneSize), blend = index(facts->detailStrength);
  // The one value of --radius goes to both sizes and may be in pixels, so both must be controls
  // that take pixels. The strength only has to exist.
  if (!high || !low || !blend || !controls[*high].size || !controls[*low].size) return std::nullopt;
  // Indices, unlike pointers, still name the right controls after the ToolOptions that holds them
  // is copied.
  RadiusOption radius{controls[*high], *high, *low, *blend};
  radius.value.option = "--radius";
  radius.value.meaning = "High = Low = N and Blend 0.5 (--high, --low or --blend given as well win)";
  return radius;
}

}  // namespace

ControlSettings ImpliedByRadius(const ToolOptions& options, const ControlValue& value, const ControlSettings& given) {
  ControlSettings implied;
  if (!options.radius) return implied;
  ControlValue half;
  half.number = 0.5;
  const std::pair<size_t, ControlValue> sets[] = {
      {options.radius->high, value}, {options.radius->low, value}, {options.radius->blend, half}};
  for (const auto& [index, set] : sets) {
    const ControlOption* control = &options.controls[index];
    // Settings are matched by address, so `given` must point into the controls of these same
    // options. With --radius 12px and --low 4px given, only High = 12px and Blend = 0.5 are added.
    if (std::none_of(given.begin(), given.end(), [&](const auto& setting) { return setting.first == control; }))
      implied.emplace_back(control, set);
  }
  return implied;
}

std::string ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Combo: return "combo";
    case ControlKind::Checkbox: return "checkbox";
    case ControlKind::Text: return "text";
    case ControlKind::Number: break;
  }
  return "number";
}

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
          // A combo's value is the position of its entry, counted from 0: with the entries RGB and
          // HSV, "hsv" gives 1.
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
      // A lone "px" has no number in front of it and skips this branch. When the part before "px"
      // is not a number, the text goes on to the general parse and its message.
      if (text.size() > 2 && EqualsIgnoringCase(text.substr(text.size() - 2), "px")) {
        const auto pixels = ParseNumber(text.substr(0, text.size() - 2));
        // Refused here so that the message can explain why pixels do not apply; the general one
        // below would only say that a number is needed.
        if (pixels && !size)
          throw UsageError(option + " takes a number, not '" + std::string(text) +
                           "': only sizes, which are fractions of the image width, take pixels");
        if (pixels) {
          value.unit = ControlValue::Unit::Pixels;
          value.number = *pixels;
          return value;
        }
      }
      break;
  }
  // Reached by combos, checkboxes and numbers whose text matched no special form. The number is
  // not checked against the range or the count of entries.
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
    default: takes = size ? "a number, or a number of pixels such as 12px" : "a number"; break;
  }
  throw UsageError(option + " takes " + takes + ", not '" + std::string(text) + "'");
}

void ControlOption::Apply(const ControlValue& value, int width) const {
  if (value.unit == ControlValue::Unit::Text)
    input->SetText(value.text);
  else
    input->SetValue(value.Number(width));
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
  return size ? "N|Npx" : "N";
}

std::string ControlOption::Show(double value) const {
  const LinkDescription& description = input->Description;
  if (kind == ControlKind::Checkbox) return FormatNumber(value) + (value >= 0.5 ? " (on)" : " (off)");
  if (kind == ControlKind::Combo) {
    // Rounds to the nearest entry, halves upward: with three entries, 1.5 shows the third, while
    // 2.5 rounds to 3 and shows the bare number.
    const double entry = std::floor(value + 0.5);
    // Tested before the cast, because converting a negative or NaN double to size_t is undefined.
    if (entry >= 0.0 && entry < static_cast<double>(description.ComboEntries.size()))
      return FormatNumber(value) + " (" + description.ComboEntries[static_cast<size_t>(entry)] + ")";
  }
  return FormatNumber(value);
}

std::string ControlOption::RangeText() const {
  const LinkDescription& description = input->Description;
  if (description.RangeMin && description.RangeMax)
    return FormatNumber(*description.RangeMin) + " to " + FormatNumber(*description.RangeMax);
  if (description.RangeMin) return "from " + FormatNumber(*description.RangeMin);
  if (description.RangeMax) return "up to " + FormatNumber(*description.RangeMax);
  return "";
}

std::string ControlOption::RangeWarning(const ControlValue& value, int width) const {
  // Past this test at least one bound is declared and broken, so RangeText has something to say.
  if (value.unit != ControlValue::Unit::Plain || !OutsideRange(input->Description, value.number)) return "";
  std::string warning = option + " " + FormatNumber(value.number) + " is outside its range " + RangeText();
  // Zero and negative numbers get only the first sentence, since they describe no blur.
  if (size && value.number > 0.0) {
    warning += ": " + Widths(value.number) + ", a blur of sigma " + FormatNumber(value.number * width) + " pixels on this " +
               std::to_string(width) + "-pixel-wide input";
    // A size of a whole width or more was more likely meant as pixels.
    if (value.number >= 1.0)
      warning += " (" + option + " " + FormatNumber(value.number) + "px is " + FormatNumber(value.number) + " pixels)";
  }
  return warning + "; passed on as given";
}

std::string ControlOption::SettingNote(const ControlValue& value, int width) const {
  const LinkDescription& description = input->Description;
  // Pixels are divided by the width before the range is looked at: 12px on 512 pixels is
  // 0.0234375, which lies outside a range of 0 to 0.01 although 12 itself is never compared. The
  // width must not be 0.
  const double number = value.Number(width);
  std::string note = std::string("set ") + description.ID.Text() + " = " + Show(number);
  if (value.unit == ControlValue::Unit::Pixels)
    note += " (" + FormatNumber(value.number) + "px of " + std::to_string(width) + ")";
  // A number given as is and outside the range has had its warning.
  if (value.unit == ControlValue::Unit::Pixels && OutsideRange(description, number))
    note += ", outside its range " + RangeText() + ": passed on as given";
  return note;
}

ToolOptions OptionsOf(const Operator& tool, const std::string& classID, const std::set<std::string>& reserved) {
  ToolOptions options;
  std::set<std::string> taken;
  for (const auto& input : tool.Inputs()) {
    const LinkDescription& description = input->Description;
    if (description.DataType == CLSID_DataType_Image()) {
      const LinkFacts facts = FactsOf(classID, description.ID.Text());
      LinkOption link{&description, input.get(), nullptr, "", "", false, false, std::string(facts.meaning)};
      options.inputs.push_back(link);
      continue;
    }
    // Skipped before OptionName is called, so a label does not use up a name that a later link
    // could have.
    if (description.ControlKind == CLSID_InputControl_Label()) continue;
    const LinkFacts facts = FactsOf(classID, description.ID.Text());
    // A width fraction counts as a size only on a Number control, because Parse reads "px" for no
    // other kind.
    options.controls.push_back({input.get(), OptionName(description.ID, reserved, taken), KindOf(description),
                                facts.widthFraction && KindOf(description) == ControlKind::Number, std::string(facts.meaning)});
  }
  // Needs the finished list of controls, as it looks its three up by ID and keeps their positions.
  options.radius = RadiusOf(options.controls, classID);
  // The main input must be known before names are given out: it takes none, which leaves its name
  // free for an output with the same ID.
  MarkMain(options.inputs);
  for (LinkOption& link : options.inputs)
    if (!link.main) link.option = OptionName(link.description->ID, reserved, taken);
  // The main input first: it is the positional argument.
  std::stable_partition(options.inputs.begin(), options.inputs.end(), [](const LinkOption& link) { return link.main; });

  for (const auto& output : tool.Outputs()) {
    const LinkDescription& description = output->Description;
    const LinkFacts facts = FactsOf(classID, description.ID.Text());
    options.outputs.push_back({&description, nullptr, output.get(), OptionName(description.ID, reserved, taken), "", false,
                               facts.data, std::string(facts.meaning)});
  }
  MarkMain(options.outputs);
  // The main output keeps its long option as well; unlike the main input, it is not positional.
  for (LinkOption& link : options.outputs)
    if (link.main) link.shortOption = "-o";
  return options;
}
