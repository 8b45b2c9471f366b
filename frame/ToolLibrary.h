#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/PluginLoader.h"

class Console;
class Operator;
class Registry;

// The plug-ins of the process, loaded once and shared by every varnel::Tool: a
// plug-in's classes register once, and unloading it (which stops the thread pool) while
// another Tool renders cannot happen. It lives for the whole process.
class ToolLibrary {
 public:
  static ToolLibrary& Process();

  struct Created {
    Operator* tool;
    const Registry* record;
  };
  // Loads the folders not loaded yet (each file that fails is a warning) and creates an
  // instance of the class; a processing Failure when no plug-in registers it.
  Created Create(const std::vector<std::string>& folders, const std::string& classID, Console& console);
  void Destroy(Operator* tool);
  std::string FileOf(const Registry* record);
  std::vector<std::pair<std::string, std::string>> VersionOf(const Registry* record);

  // VARNEL_PLUGIN_PATH's folders, else the plug-in folder beside this library.
  static std::vector<std::string> DefaultFolders();
  // The folders of VARNEL_PLUGIN_PATH, separated by ':' (none when it is unset or empty).
  static std::vector<std::string> EnvironmentFolders();

 private:
  ToolLibrary() = default;
  std::mutex mutex_;
  PluginLoader loader_;
  std::vector<std::string> loaded_;
};
