/*
 * Loads plug-in folders and owns the one tool made from them. Load fills the loader and remembers
 * the folder names, Create looks a class up there and keeps both its record and the tool, and the
 * queries about file, version and record text answer from that kept record. Folders therefore have
 * to be loaded before Create, and those queries give empty results until a lookup has succeeded.
 */
#include "app/ToolSource.h"

#include <exception>

#include "app/Console.h"
#include "app/Failure.h"
#include "host/Operator.h"
#include "host/PluginLoader.h"
#include "host/Registry.h"

struct ToolSource::State {
  PluginLoader loader;
  std::vector<std::string> folders;
  std::string classID;
  const Registry* record = nullptr;
  Operator* tool = nullptr;
};

ToolSource::ToolSource() : state_(std::make_unique<State>()) {}

ToolSource::~ToolSource() {
  // The tool goes first: its code lives in a plug-in that UnloadAll takes away.
  if (state_->tool) state_->loader.Destroy(state_->tool);
  state_->loader.UnloadAll();
}

void ToolSource::Load(const std::vector<std::string>& folders, Console& console) {
  for (const std::string& folder : folders) {
    console.Note("loading plug-ins from " + folder);
    for (const std::string& message : state_->loader.LoadFolder(folder)) console.Warning(message);
    state_->folders.push_back(folder);
  }
}

Operator& ToolSource::Create(const std::string& classID) {
  // Once a tool exists it is returned whatever class is asked for; the name is not compared.
  if (state_->tool) return *state_->tool;
  state_->record = state_->loader.FindClass(classID);
  if (!state_->record) {
    std::string where;
    for (const std::string& folder : state_->folders) where += (where.empty() ? "" : ", ") + folder;
    throw ProcessingError("no plug-in registers the tool " + classID + " (plug-in folders: " +
                          (where.empty() ? "none" : where) + "; see --plugins)");
  }
  try {
    state_->tool = state_->loader.Create(state_->record);
  } catch (const std::exception& error) {
    throw ProcessingError("cannot create the tool " + classID + ": " + error.what());
  } catch (...) {
    // A plug-in's own exception type, which varnel cannot name: still a failure of this
    // tool, not of the program.
    throw ProcessingError("cannot create the tool " + classID + ": its constructor threw an exception that is no std::exception");
  }
  // Set only after the tool exists, so ClassID stays empty when the constructor throws, although
  // File and Version already answer from the record.
  state_->classID = classID;
  return *state_->tool;
}

bool ToolSource::Registered(const std::string& classID) const { return state_->loader.FindClass(classID) != nullptr; }

const std::string& ToolSource::ClassID() const { return state_->classID; }

std::string ToolSource::File() const { return state_->record ? state_->loader.FileOf(state_->record) : std::string(); }

std::vector<std::pair<std::string, std::string>> ToolSource::Version() const {
  if (!state_->record) return {};
  return state_->loader.VersionOf(state_->record);
}

std::string ToolSource::RecordText(uint32_t tag) const {
  // Null covers both a missing record and a tag without text; a std::string must not be built from
  // it.
  const char* text = state_->record ? state_->record->GetText(tag) : nullptr;
  return text ? text : "";
}
