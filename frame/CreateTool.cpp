/*
 * Looks a tool's class up through the loader and constructs it, turning a class that is not found
 * or a constructor that throws into a ProcessingError.
 */
#include "frame/CreateTool.h"

#include <exception>

#include "host/Operator.h"
#include "host/PluginLoader.h"
#include "host/Registry.h"
#include "support/Failure.h"

Operator* CreateTool(const PluginLoader& loader, const std::string& classID, const std::vector<std::string>& folders,
                     const Registry*& record) {
  // Assigned before anything can fail below, so the caller's record is null for an unknown class
  // but still set when the constructor throws.
  record = loader.FindClass(classID);
  if (!record) {
    std::string where;
    for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + folder;
    throw ProcessingError("no plug-in registers the tool " + classID + " (plug-in folders: " +
                          (where.empty() ? "none" : where) + "; see --plugins)");
  }
  try {
    return loader.Create(record);
  } catch (const std::exception& error) {
    throw ProcessingError("cannot create the tool " + classID + ": " + error.what());
  } catch (...) {
    // A plug-in's own exception type, which varnel cannot name: still a failure of this
    // tool, not of the program.
    throw ProcessingError("cannot create the tool " + classID + ": its constructor threw an exception that is no std::exception");
  }
}
