/*
 * Owns a plug-in loader of its own and at most one tool made with it. Load comes before Create,
 * which keeps the tool, its class and its registry record; the questions about file, version and
 * text are answered from that record and come back empty while there is none.
 */
#include "frame/ToolSource.h"

#include "frame/CreateTool.h"
#include "host/Operator.h"
#include "host/PluginLoader.h"
#include "host/Registry.h"
#include "support/Console.h"

struct ToolSource::State {
  PluginLoader loader;
  std::vector<std::string> folders;
  std::string classID;
  const Registry* record = nullptr;
  Operator* tool = nullptr;
};

ToolSource::ToolSource() : state_(std::make_unique<State>()) {}

ToolSource::~ToolSource() {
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
  // A second call returns the first tool, even when it asks for another class.
  if (state_->tool) return *state_->tool;
  state_->tool = CreateTool(state_->loader, classID, state_->folders, state_->record);
  // Set only once CreateTool has returned, so a creation that throws leaves the class empty.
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
  const char* text = state_->record ? state_->record->GetText(tag) : nullptr;
  // A null text must become "" here, since a std::string cannot be built from a null pointer.
  return text ? text : "";
}
