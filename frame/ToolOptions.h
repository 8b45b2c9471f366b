#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Input;
class Operator;
class Output;
struct LinkDescription;

// The tool's declared controls and image links as command-line options, read from its
// declarations: each ID, lowercased, is an option ("Blend" gives --blend). A label
// control shows text only and is no option.

enum class ControlKind { Number, Combo, Checkbox, Text };
// The kind as the library and the descriptions name it: "number", "combo", "checkbox",
// "text".
std::string ControlKindName(ControlKind kind);

// A value given on the command line for one control.
struct ControlValue {
  enum class Unit {
    Plain,   // the control's own value
    Pixels,  // "12px": 12 pixels, set as 12 / the input's width, since image sizes are
             // fractions of the width
    Text,
  };
  Unit unit = Unit::Plain;
  double number = 0.0;
  std::string text;

  // The number the control is set to on an input `width` pixels wide.
  double Number(int width) const { return unit == Unit::Pixels ? number / width : number; }
};

struct ControlOption {
  Input* input;
  std::string option;  // "--colorspace"
  ControlKind kind;
  // A size as a fraction of the image width (LinkFacts::widthFraction), which also
  // takes pixels.
  bool size = false;
  std::string meaning;  // in a few words (LinkFacts::meaning); "" when unknown

  // A number control takes a number, and a size also a number of pixels with "px"
  // ("12px"). A combo takes an entry's name in any case, or a number. A checkbox takes
  // on, off, true, false, yes, no or a number. A text control takes any text. A value
  // outside the control's range is kept as given: the tool decides what it does with
  // it. Anything else is a usage Failure naming the option and the value.
  ControlValue Parse(std::string_view text) const;
  // What the option takes, for --help: "RGB|HSV|N", "on|off|N", "N|Npx", "N", "TEXT".
  std::string ValueHint() const;
  // Sets the control to a value given for it, on an input `width` pixels wide.
  void Apply(const ControlValue& value, int width) const;
  // The value as the control shows it: a combo's entry name, on/off, or the number.
  std::string Show(double value) const;
  // The declared range as text ("0 to 0.01", "from 0"); "" when none is declared.
  std::string RangeText() const;

  // A warning for a number given as is that lies outside the declared range, since a
  // size given as a plain number is easily meant as pixels: "--high 4 is outside its
  // range 0 to 0.01: 4 image widths, a blur of sigma 2048 pixels on this 512-pixel-wide
  // input ...". "" for a value within the range, a text, and a number of pixels, whose
  // meaning was said outright (the note says where it lies).
  std::string RangeWarning(const ControlValue& value, int width) const;
  // What -v says as the value is set on an input `width` pixels wide: "set Low =
  // 0.0234375 (12px of 512)", and for pixels whether that lies outside the range.
  std::string SettingNote(const ControlValue& value, int width) const;
};

// An image input or output. The main input (link number 1, or else the first) is the
// command line's INPUT; every other link is an option taking a file name. The main
// output also answers to -o.
struct LinkOption {
  const LinkDescription* description;
  Input* input = nullptr;
  Output* output = nullptr;
  std::string option;       // "--lowfreq"; "" for the main input
  std::string shortOption;  // "-o" for the main output
  bool main = false;
  // An output that holds data rather than colour (the detail layer, LinkFacts::data):
  // written as float where the format can, and never colour-converted.
  bool data = false;
  std::string meaning;  // in a few words (LinkFacts::meaning); "" when unknown
};

// --radius N|Npx, the classic separation in one number: High = Low = N and Blend 0.5,
// for whichever of the three is not given itself. `value` is the High control's option
// renamed, so that a value it does not take is refused under --radius's name; the
// others are indices into ToolOptions::controls.
struct RadiusOption {
  ControlOption value;
  size_t high, low, blend;
};

using ControlSettings = std::vector<std::pair<const ControlOption*, ControlValue>>;

struct ToolOptions {
  std::vector<ControlOption> controls;
  // For a class whose facts name its blur sizes and detail strength (ClassFacts).
  std::optional<RadiusOption> radius;
  std::vector<LinkOption> inputs;   // image inputs, the main one first
  std::vector<LinkOption> outputs;  // in declared order
};

// What --radius `value` sets: High and Low to it and Blend to 0.5, each unless `given`
// holds that control already (an option given itself wins, in whatever order).
ControlSettings ImpliedByRadius(const ToolOptions& options, const ControlValue& value, const ControlSettings& given);

// Options for every declaration of the tool of class `classID`, with what the host
// knows of the class beyond them (ToolClassFacts.h). An ID whose option would take one
// of `reserved` (varnel's own options) is offered as --tool-<id>.
ToolOptions OptionsOf(const Operator& tool, const std::string& classID, const std::set<std::string>& reserved);
