#pragma once

// The interface the command-line host uses; its implementation comes with the plug-in
// file work. Members may be added; these keep their meaning.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Operator;
class Registry;

class PluginLoader {
 public:
  PluginLoader();
  // Unloads everything still loaded (UnloadAll).
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // Loads every file ending in ".plugin" in the folder, by absolute path, in name order.
  // Returns one message per file that failed (naming the file and the reason); the rest
  // still load.
  std::vector<std::string> LoadFolder(const std::string& folder);

  // The registry record for a class identifier, or null.
  const Registry* FindClass(std::string_view classID) const;
  // Every registered class, in registration order.
  std::vector<const Registry*> Classes() const;
  // The file a class was registered by, and that file's version entries (name, value).
  std::string FileOf(const Registry* record) const;
  std::vector<std::pair<std::string, std::string>> VersionOf(const Registry* record) const;

  // Creates an instance through the record's create function (exceptions pass on), and
  // destroys one.
  Operator* Create(const Registry* record) const;
  void Destroy(Operator* instance) const;

  // Stops the thread pool, then unloads the plug-ins in reverse order of loading.
  void UnloadAll();
};
