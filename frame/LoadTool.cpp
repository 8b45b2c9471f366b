/*
 * Loads the plug-ins, creates the tool the command line names and gathers its options, sorting a
 * failed creation into a usage error, the original Failure or a recorded reason.
 */
#include "frame/LoadTool.h"

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "support/Console.h"
#include "support/Failure.h"

LoadedTool LoadTool(ToolSource& source, const CommandLine& first, Console& console, bool withoutTool) {
  source.Load(PluginFolders(first), console);
  LoadedTool loaded;
  try {
    loaded.tool = &source.Create(first.toolClass);
  } catch (const Failure& failure) {
    // The default class counts as unnamed even when typed out, and a registered class keeps its
    // own Failure.
    const bool named = first.toolClass != CommandLine().toolClass && failure.Code() == ExitCode::Processing &&
                       !source.Registered(first.toolClass);
    if (!withoutTool) {
      if (named) throw UsageError(failure.what());
      throw;
    }
    loaded.missing = failure.what();
    return loaded;
  }
  loaded.options = OptionsOf(*loaded.tool, first.toolClass, OwnOptionNames());
  return loaded;
}
