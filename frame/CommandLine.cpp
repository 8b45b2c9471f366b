/*
 * Turns the arguments into a CommandLine with one scanner run twice: first without a tool, keeping
 * only what loading needs, then with the loaded tool's declarations, when everything is read
 * afresh. The program's own options are rows of one table, holding names, the kind of value and a
 * function that stores it; that table also yields the reserved names and the facts for shell
 * completion. Controls, links and output types are stored as pointers into the ToolOptions passed
 * in, so that object must outlive the CommandLine. The remaining functions choose the plug-in
 * folders and read memory sizes.
 */
#include "frame/PsdFile.h"
#include "frame/CommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "frame/Chunk.h"
#include "frame/FramePattern.h"
#include "frame/ToolLibrary.h"
#include "host/ProcessResources.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

constexpr int MostThreads = 1024;

// The value of an option that names a file: an empty one would name none, and be
// found out only once the frames were written.
const std::string& FileName(const char* option, const std::string& value) {
  // Thrown while the option is applied, which for the file options is the second pass and for
  // --plugins already the first.
  if (value.empty()) throw UsageError(std::string(option) + " needs a file name, not an empty one");
  return value;
}

// A row of the table below. `apply` is a plain function pointer, so its lambdas can capture
// nothing and reach the result only through `line`; for OptionValue::None it is handed an empty
// string.
struct OwnOption {
  const char* name;
  const char* shortName;  // "" for none
  OptionValue value;
  void (*apply)(CommandLine& line, const std::string& value);
};

// An option given twice keeps its last value, except --plugins, which adds a folder each time.
// --quiet and --verbose set the same field, so the later of the two wins. A row whose kind is not
// None makes Scan consume a value, so the kind must agree with what `apply` expects.
const OwnOption OwnOptions[] = {
    {"--help", "-h", OptionValue::None, [](CommandLine& line, const std::string&) { line.help = true; }},
    {"--version", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.version = true; }},
    {"--describe", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.describe = true; }},
    {"--quiet", "-q", OptionValue::None, [](CommandLine& line, const std::string&) { line.level = Console::Level::Quiet; }},
    {"--verbose", "-v", OptionValue::None, [](CommandLine& line, const std::string&) { line.level = Console::Level::Verbose; }},
    {"--plugins", "", OptionValue::Folder,
     [](CommandLine& line, const std::string& value) { line.pluginFolders.push_back(FileName("--plugins", value)); }},
    {"--tool", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.toolClass = value; }},
    {"--threads", "", OptionValue::Any,
     [](CommandLine& line, const std::string& value) {
       // The upper bound also makes the narrowing to int below lossless.
       auto threads = ParseInteger(value, 1, MostThreads);
       if (!threads)
         throw UsageError("--threads takes a whole number from 1 to " + std::to_string(MostThreads) + ", not '" + value + "'");
       line.threads = static_cast<int>(*threads);
     }},
    {"--max-memory", "", OptionValue::Any,
     [](CommandLine& line, const std::string& value) {
       auto bytes = ParseMemorySize(value);
       // Zero is refused apart from unreadable text, because a fraction of a byte is rounded down:
       // "0.5" parses to 0 bytes and ends here.
       if (!bytes || *bytes == 0)
         throw UsageError("--max-memory takes a size such as 8G, 512M or 50%, not '" + value + "'");
       line.maxMemory = *bytes;
     }},
    {"--data-type", "-d", OptionValue::Words,
     [](CommandLine& line, const std::string& value) {
       auto type = ParseDataType(value);
       if (!type) throw UsageError("-d takes one of " + std::string(DataTypeNames()) + ", not '" + value + "'");
       line.dataType = *type;
     }},
    {"--compression", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.compression = value; }},
    {"--frames", "", OptionValue::Any,
     [](CommandLine& line, const std::string& value) {
       ParseFrameList(value);  // refused here, before anything runs
       line.frames = value;
     }},
    {"--stop-on-error", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.stopOnError = true; }},
    {"--colorconfig", "", OptionValue::File,
     [](CommandLine& line, const std::string& value) { line.colourConfig = FileName("--colorconfig", value); }},
    {"--in-colorspace", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.inColourSpace = value; }},
    {"--working-space", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.workingSpace = value; }},
    {"--out-colorspace", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.outColourSpace = value; }},
    {"--layers", "", OptionValue::File, [](CommandLine& line, const std::string& value) { line.layers = FileName("--layers", value); }},
    {"--psd", "", OptionValue::File, [](CommandLine& line, const std::string& value) { line.psd = FileName("--psd", value); }},
    {"--psd-type", "", OptionValue::Words,
     [](CommandLine& line, const std::string& value) {
       auto depth = ParsePsdDepth(value);
       if (!depth) throw UsageError("--psd-type takes uint8, uint16 or float, not '" + value + "'");
       line.psdDepth = *depth;
     }},
    {"--mask", "", OptionValue::File, [](CommandLine& line, const std::string& value) { line.mask.file = FileName("--mask", value); }},
    {"--mask-channel", "", OptionValue::Words,
     [](CommandLine& line, const std::string& value) {
       auto channel = ParseMaskChannel(value);
       if (!channel) throw UsageError("--mask-channel takes A, R, G, B or luminance, not '" + value + "'");
       line.mask.channel = *channel;
     }},
    {"--invert-mask", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.mask.invert = true; }},
    {"--mask-outputs", "", OptionValue::Any,
     [](CommandLine& line, const std::string& value) { line.mask.outputs = ParseMaskOutputs(value); }},
    {"--skip-existing", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.skipExisting = true; }},
    {"--dry-run", "", OptionValue::None, [](CommandLine& line, const std::string&) { line.dryRun = true; }},
    {"--report", "", OptionValue::File, [](CommandLine& line, const std::string& value) { line.report = FileName("--report", value); }},
    {"--chunk", "", OptionValue::Any,
     [](CommandLine& line, const std::string& value) {
       ParseChunk(value);  // refused here, before anything runs
       line.chunk = value;
     }},
    {"--verify", "", OptionValue::Words,
     [](CommandLine& line, const std::string& value) {
       if (value != "full" && value != "structure")
         throw UsageError("--verify takes full (decode every output whole) or structure (the default), not '" + value + "'");
       // Only the two accepted words get this far, so whatever is not "full" is "structure".
       line.verify = value == "full" ? Verify::Full : Verify::Structure;
     }},
    {"--preview", "", OptionValue::File, [](CommandLine& line, const std::string& value) { line.preview = FileName("--preview", value); }},
    {"--wedge", "", OptionValue::Any, [](CommandLine& line, const std::string& value) { line.wedge = value; }},
};

// Matches whole names, so an abbreviation such as "--verb" is not found. The pointer returned is
// into the static table and stays valid for the whole run.
const OwnOption* FindOwn(const std::string& name) {
  for (const OwnOption& option : OwnOptions)
    if (name == option.name || (option.shortName[0] != '\0' && name == option.shortName)) return &option;
  return nullptr;
}

// One pass over the arguments. `tool` is null on the first look, when only varnel's own
// options that affect loading are taken and the rest are passed over.
CommandLine Scan(const std::vector<std::string>& args, const ToolOptions* tool) {
  CommandLine line;
  bool optionsEnded = false;
  // The index is also moved on inside the body, by `value` and by the first pass's skipping, so
  // that an option's value is not looked at as an argument of its own.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as positional, as
    // does whatever follows "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only long options are split, and at the first '=': "--wedge=NAME=1,2" gives the name
    // "--wedge" and the value "NAME=1,2", while "-d=half" stays whole and matches no "-d".
    if (const size_t equals = arg.find('='); arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    // Takes the inline value or else the next argument, whatever that looks like: "-o --help"
    // names a file "--help". Without an inline value it advances `i`, so it must be called at most
    // once for an option; a second call would swallow the argument after it. An inline value may
    // be empty, as in "--tool=".
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      return args[++i];
    };

    // The program's own names are tried before the tool's, so a tool option of the same name would
    // not be reached; OwnOptionNames exists to keep them apart.
    if (const OwnOption* own = FindOwn(name)) {
      const bool takesValue = own->value != OptionValue::None;
      if (!takesValue && inlineValue) throw UsageError(name + " takes no value");
      // The value is consumed even when this pass ignores the option; otherwise the 8 of
      // "--threads 8" would become a positional argument on the first pass.
      const std::string given = takesValue ? value() : std::string();
      // The first pass applies the two options that lead to the tool and the flags that take no
      // value. Other values are not checked until the second pass, so a bad --threads is reported
      // only once the tool is known.
      const bool forLoading = name == "--plugins" || name == "--tool" || !takesValue;
      if (tool || forLoading) own->apply(line, given);
      continue;
    }
    if (name == "--radius") {
      const std::string given = value();
      if (!tool) continue;
      if (!tool->radius)
        throw UsageError("--radius sets the tool's two blur sizes and its detail strength, which this tool is not known to "
                         "have: give its controls themselves");
      // Only kept here: what it implies depends on the controls given, and some of those may still
      // follow on the line.
      line.radius = tool->radius->value.Parse(given);
      continue;
    }
    // On the first pass a name that is not the program's own is assumed to belong to the tool, and
    // the argument after it is skipped as its value. If that argument is missing, nothing is said
    // here; the second pass reports it.
    if (!tool) {
      // Every option of a tool takes a value; it is read on the second pass.
      if (!inlineValue && i + 1 < args.size()) ++i;
      continue;
    }
    // Controls are tried first, then output types, then links, and the first match wins. Testing
    // `found` in the later loops also keeps `value` from being called twice.
    bool found = false;
    for (const ControlOption& control : tool->controls)
      if (name == control.option) {
        line.controls.emplace_back(&control, control.Parse(value()));
        found = true;
        break;
      }
    // The name is built from the output's own option: an output with the option "--output" answers
    // to "--output-type". An output without an option has no such name.
    for (const LinkOption& link : tool->outputs)
      if (!found && !link.option.empty() && name == link.option + "-type") {
        const std::string given = value();
        const auto type = ParseDataType(given);
        if (!type) throw UsageError(name + " takes one of " + std::string(DataTypeNames()) + ", not '" + given + "'");
        // Outputs are compared by address, as each entry points at its declaration. A repeated
        // type is refused here, unlike a repeated -d, where the last one wins.
        for (const auto& [other, unused] : line.outputTypes)
          if (other == &link) throw UsageError(name + " is given twice");
        line.outputTypes.emplace_back(&link, *type);
        found = true;
      }
    // Inputs come before outputs, so a name both declare would go to the input. Long and short
    // names share one entry form, which records the link and the file name and not which spelling
    // was used.
    for (const auto* links : {&tool->inputs, &tool->outputs})
      for (const LinkOption& link : *links)
        if (!found && !link.option.empty() && (name == link.option || name == link.shortOption)) {
          line.links.emplace_back(&link, value());
          found = true;
        }
    if (!found) throw UsageError("unknown option " + name + " (varnel --help lists the options)");
  }
  // Runs after the loop because ImpliedByRadius is given the controls set by hand, wherever they
  // stood relative to --radius. The implied ones go in front and their number is recorded: two
  // implied and one given make three entries with impliedByRadius at 2.
  if (tool && line.radius) {
    ControlSettings implied = ImpliedByRadius(*tool, *line.radius, line.controls);
    line.impliedByRadius = implied.size();
    line.controls.insert(line.controls.begin(), implied.begin(), implied.end());
  }
  return line;
}

}  // namespace

// Of the options with a value, only --plugins and --tool leave a trace in the result; controls,
// links and output types stay empty.
CommandLine ScanForLoading(const std::vector<std::string>& args) { return Scan(args, nullptr); }

CommandLine Parse(const std::vector<std::string>& args, const ToolOptions& tool) { return Scan(args, &tool); }

std::set<std::string> OwnOptionNames() {
  std::set<std::string> names;
  for (const OwnOption& option : OwnOptions) {
    names.insert(option.name);
    if (option.shortName[0] != '\0') names.insert(option.shortName);
  }
  // These two are not rows of the table, so they are added by hand to be reserved as well.
  names.insert("-o");
  names.insert("--radius");
  return names;
}

// The table does not hold the words of a Words option, so each such option needs a branch here;
// without one its list would stay empty.
std::vector<OwnOptionFacts> OwnOptionList() {
  std::vector<OwnOptionFacts> list;
  for (const OwnOption& option : OwnOptions) {
    OwnOptionFacts facts{option.name, option.shortName, option.value, {}};
    const std::string_view name = option.name;
    if (name == "--data-type") {
      const std::string_view types = DataTypeNames();
      // Splits at ", ". For "uint8, half" the first cut is at 5 and the next name starts at 7;
      // then nothing more is found, `comma` becomes the length 11, and `at` moves to 13, which
      // ends the loop.
      for (size_t at = 0; at < types.size();) {
        const size_t comma = std::min(types.find(", ", at), types.size());
        facts.words.emplace_back(types.substr(at, comma - at));
        at = comma + 2;
      }
    } else if (name == "--psd-type") {
      // Must stay in step with what ParsePsdDepth accepts, as the list is written out by hand.
      facts.words = {"uint8", "uint16", "float"};
    } else if (name == "--mask-channel") {
      for (const MaskChannel channel :
           {MaskChannel::Alpha, MaskChannel::Red, MaskChannel::Green, MaskChannel::Blue, MaskChannel::Luminance})
        facts.words.emplace_back(MaskChannelName(channel));
    } else if (name == "--verify") {
      facts.words = {"full", "structure"};
    }
    list.push_back(std::move(facts));
  }
  return list;
}

std::vector<std::string> PluginFolders(const CommandLine& line) {
  if (!line.pluginFolders.empty()) return line.pluginFolders;
  // An environment that names no folder falls through to the places beside the program.
  if (std::vector<std::string> folders = ToolLibrary::EnvironmentFolders(); !folders.empty()) return folders;
  // plugins/ beside the program is the build tree's; an installed program finds the
  // plug-in folder of its install layout from its own folder.
  std::error_code error;
  // The link leads to the running executable, so the folder is right however the program was
  // started. If it cannot be read, the current folder stands in for the program's.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path programFolder = error ? std::filesystem::path(".") : program.parent_path();
  const std::filesystem::path beside = programFolder / "plugins";
  if (std::filesystem::is_directory(beside, error)) return {beside.string()};
  // Returned without checking that it exists. The ".." is resolved in the text alone: a program in
  // /opt/x/bin with "../lib/varnel/plugins" gives /opt/x/lib/varnel/plugins.
  return {(programFolder / VARNEL_PLUGINDIR_FROM_BINDIR).lexically_normal().string()};
}

std::optional<size_t> ParseMemorySize(std::string_view text) {
  // Walks back to the last digit or dot, so the unit is whatever follows the number: "1.5GiB"
  // splits into "1.5" and "GiB".
  size_t split = text.size();
  while (split > 0 && !(text[split - 1] >= '0' && text[split - 1] <= '9') && text[split - 1] != '.') --split;
  const auto number = ParseNumber(text.substr(0, split));
  if (!number || *number < 0.0) return std::nullopt;
  const std::string unit = Lowercase(text.substr(split));
  // Zero means that no unit has matched yet, and is tested after the loop to refuse an unknown
  // one.
  double scale = 0.0;
  if (unit.empty() || unit == "b") scale = 1.0;
  if (unit == "%") {
    if (*number > 100.0) return std::nullopt;
    // The scale is one hundredth of the usable memory: with 16 GiB usable, "50%" comes to 8 GiB.
    scale = static_cast<double>(UsableMemory().bytes) / 100.0;
  }
  const char* const prefixes = "kmgt";
  // The position of the letter is the power of 1024: "512M" has the unit "m" at power 2, so 512
  // times 1048576, or 536870912 bytes.
  for (int power = 1; power <= 4; ++power) {
    const std::string letter(1, prefixes[power - 1]);
    if (unit == letter || unit == letter + "b" || unit == letter + "ib") scale = std::pow(1024.0, power);
  }
  if (scale == 0.0) return std::nullopt;
  const double bytes = std::floor(*number * scale);
  // The bound lies just under 2 to the 64th, about 1.845e19, since converting a double that size_t
  // cannot hold is undefined. Written as a negated "less than", the test refuses NaN too.
  if (!(bytes < 1.8e19)) return std::nullopt;
  return static_cast<size_t>(bytes);
}
