/*
 * Keeps one plug-in loader for the whole process and creates, destroys and describes tools through
 * it. The member calls hold one mutex while they use the loader or the list of loaded folders, so
 * calls from several threads run one after another. The static functions that work out the folders
 * touch neither and take no lock.
 */
#include "frame/ToolLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "frame/CreateTool.h"
#include "host/Operator.h"
#include "support/Console.h"

ToolLibrary& ToolLibrary::Process() {
  // Never destroyed: Tools held by static objects (a Python module's pool) may outlive
  // any static of this library.
  static ToolLibrary* library = new ToolLibrary();
  return *library;
}

ToolLibrary::Created ToolLibrary::Create(const std::vector<std::string>& folders, const std::string& classID,
                                         Console& console) {
  std::lock_guard lock(mutex_);
  for (const std::string& folder : folders) {
    // Folders are compared as text, so two spellings of one path count as two folders.
    if (std::find(loaded_.begin(), loaded_.end(), folder) != loaded_.end()) continue;
    console.Note("loading plug-ins from " + folder);
    for (const std::string& message : loader_.LoadFolder(folder)) console.Warning(message);
    // Recorded even when some of its files gave warnings, so a later Create neither tries them
    // again nor repeats the warnings.
    loaded_.push_back(folder);
  }
  Created created{nullptr, nullptr};
  created.tool = CreateTool(loader_, classID, folders, created.record);
  return created;
}

void ToolLibrary::Destroy(Operator* tool) {
  std::lock_guard lock(mutex_);
  loader_.Destroy(tool);
}

std::string ToolLibrary::FileOf(const Registry* record) {
  std::lock_guard lock(mutex_);
  return loader_.FileOf(record);
}

std::vector<std::pair<std::string, std::string>> ToolLibrary::VersionOf(const Registry* record) {
  std::lock_guard lock(mutex_);
  return loader_.VersionOf(record);
}

std::vector<std::string> ToolLibrary::EnvironmentFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("VARNEL_PLUGIN_PATH"); path && *path) {
    const std::string list = path;
    // An empty part is skipped: "a::b:" gives "a" and "b". The last part has no colon after it, so
    // the end of the list stands in for one.
    for (size_t start = 0; start <= list.size();) {
      size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) folders.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  return folders;
}

std::vector<std::string> ToolLibrary::DefaultFolders() {
  if (std::vector<std::string> folders = EnvironmentFolders(); !folders.empty()) return folders;
  // plugins/ beside the library is the build tree's; installed, the plug-in folder of
  // the install layout from the library's folder.
  static const char marker = 0;  // an address inside this library
  Dl_info info{};
  std::filesystem::path library = ".";
  // When the lookup fails, the library's folder stays ".", and the paths below are relative to the
  // working directory.
  if (dladdr(&marker, &info) && info.dli_fname)
    library = std::filesystem::path(info.dli_fname).parent_path();
  std::error_code error;
  const std::filesystem::path beside = library / "plugins";
  // With the error code passed in, a folder that is missing or cannot be examined counts as absent
  // instead of throwing.
  if (std::filesystem::is_directory(beside, error)) return {beside.string()};
  return {(library / VARNEL_PLUGINDIR_FROM_LIBDIR).lexically_normal().string()};
}
