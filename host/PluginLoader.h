#pragma once

// Finds, loads and unloads plug-in files, and creates instances of the classes they
// register: the interface the command-line host uses. Members may be added; these keep
// their meaning.

#include <memory>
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

  // How a file is loaded. It is read before any of its code runs: a file that is not a
  // plug-in of this platform, carries no version information, or whose "APIVersion" is
  // not this host's (HostAPIVersion in PluginVersion.h) is refused without being
  // loaded. It is then loaded with every symbol bound at once (RTLD_NOW on Linux), so a
  // missing symbol refuses it too; its static initialisers link its records into
  // ClassRegistry. A record whose class ID was already registered is refused, and with
  // it the whole file, which is unloaded again; so is a file one of whose records'
  // RegInit hook declines. Folders are not searched below their top level, and a file
  // this loader already holds is skipped.
  //
  // Unloading calls each record's RegCleanup hook, then unloads the file, whose static
  // destructors unlink its records. A file with instances not yet destroyed stays
  // loaded, since their code is in it; a later UnloadAll, or the destructor, unloads it
  // once they are gone, and a file whose instances outlive the loader stays loaded for
  // the rest of the process.

 private:
  struct State;
  std::unique_ptr<State> state_;
};
