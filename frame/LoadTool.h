#pragma once

#include <string>

#include "frame/ToolOptions.h"

class Console;
class Operator;
class ToolSource;
struct CommandLine;

// The tool a command line's first look (ScanForLoading) names, loaded from its plug-in
// folders (PluginFolders), with its options: what varnel, varnel serve and varnel
// recombine each start from. A class named with --tool that no plug-in registers is a
// usage Failure; the default tool missing is a processing one (a broken installation).
// With `withoutTool` (for --help and --version) neither is thrown: the tool is null,
// its options empty, and `missing` says why.
struct LoadedTool {
  Operator* tool = nullptr;
  ToolOptions options;
  std::string missing;
};
LoadedTool LoadTool(ToolSource& source, const CommandLine& first, Console& console, bool withoutTool = false);
