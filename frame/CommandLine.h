#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/OutputImage.h"
#include "files/PsdDocument.h"
#include "frame/MaskFile.h"
#include "frame/ToolOptions.h"
#include "support/Console.h"

// varnel's command line: its own options, and the tool's, built from its declarations
// (see ToolOptions). Options may come before or after the input; "--name=value" and
// "--name value" are the same, and "--" ends the options.
struct CommandLine {
  // Finding the tool, and what to print.
  std::vector<std::string> pluginFolders;  // --plugins, in order
  std::string toolClass = "Tavrin.Quorlin";
  Console::Level level = Console::Level::Normal;
  bool help = false;
  bool version = false;
  bool describe = false;

  // Running it.
  std::optional<int> threads;
  std::optional<size_t> maxMemory;
  std::optional<DataType> dataType;
  // --output-type, --lowfreq-type, ...: an output's own type, over -d's (see OutputEncoding.h).
  std::vector<std::pair<const LinkOption*, DataType>> outputTypes;
  std::optional<std::string> compression;  // --compression NAME[:LEVEL], checked per output by MakeJob
  Verify verify = Verify::Structure;  // --verify
  std::optional<std::string> frames;
  bool stopOnError = false;
  // Colour management (see ColourManagement.h); none of them given, none is done.
  std::optional<std::string> colourConfig, inColourSpace, workingSpace, outColourSpace;
  std::string layers;  // --layers: one multi-layer EXR of every output
  std::string psd;     // --psd: a layered document painting programs open as a stack
  std::optional<PsdDepth> psdDepth;  // --psd-type
  MaskOptions mask;
  bool skipExisting = false;
  bool dryRun = false;
  std::optional<std::string> report;  // a file, or "-" for stdout
  std::optional<std::string> chunk;   // "K/N", checked
  std::optional<std::string> preview;  // --preview: the contact sheet (cli/ContactSheet.h)
  std::optional<std::string> wedge;    // --wedge NAME=V1,V2,...
  std::vector<std::string> positional;
  // In the order given, after what --radius implies for those of its controls not
  // given (ImpliedByRadius): the first `impliedByRadius` entries.
  std::vector<std::pair<const ControlOption*, ControlValue>> controls;
  std::optional<ControlValue> radius;  // --radius, as given
  size_t impliedByRadius = 0;
  std::vector<std::pair<const LinkOption*, std::string>> links;          // file names given
};

// The first look, before the tool is loaded: the options that say where to find it and
// what to print. The tool's options are not known yet and are passed over.
CommandLine ScanForLoading(const std::vector<std::string>& args);
// The whole command line, with the tool's options. Usage Failures name the option.
CommandLine Parse(const std::vector<std::string>& args, const ToolOptions& tool);
// varnel's own option names, which the tool's options must not take.
std::set<std::string> OwnOptionNames();

// What one of varnel's own options takes, for its shell completion: nothing, any text,
// a file, a folder, or one of a few words (-d's types, --mask-channel's channels ...).
enum class OptionValue { None, Any, File, Folder, Words };
struct OwnOptionFacts {
  std::string name;       // "--data-type"
  std::string shortName;  // "-d"; "" for none
  OptionValue value;
  std::vector<std::string> words;  // for Words, as the option takes them
};
// Every one of varnel's own options (not -o and --radius, which are the tool's), in
// the order of its table.
std::vector<OwnOptionFacts> OwnOptionList();

// Where plug-ins are looked for: the --plugins folders, else those of
// VARNEL_PLUGIN_PATH (separated by ':'), else the folder "plugins" beside the program
// (in the build tree), else the installed plug-in folder relative to the program's
// (../lib/varnel/plugins by default).
std::vector<std::string> PluginFolders(const CommandLine& line);

// A memory size for --max-memory: bytes, or with K, M, G or T (powers of 1024, with or
// without "B" or "iB"), or a percentage of the memory varnel may use ("50%": of the
// physical memory, or of its control group's limit when that is lower).
std::optional<size_t> ParseMemorySize(std::string_view text);
