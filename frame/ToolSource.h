#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Console;
class Operator;

// Obtains the tool varnel runs: loads the plug-ins of the given folders and creates an
// instance of one registered class. The rest of varnel sees only the Operator.
class ToolSource {
 public:
  ToolSource();
  // Destroys the tool, then unloads the plug-ins (the thread pool is stopped first).
  ~ToolSource();
  ToolSource(const ToolSource&) = delete;
  ToolSource& operator=(const ToolSource&) = delete;

  // Loads every ".plugin" file of these folders; each file that fails is reported as a
  // warning and skipped.
  void Load(const std::vector<std::string>& folders, Console& console);
  // Creates the tool of this class (once). A class no plug-in registers is a Failure.
  Operator& Create(const std::string& classID);
  // Whether a loaded plug-in registers this class.
  bool Registered(const std::string& classID) const;

  // The class created, the plug-in file it came from and that file's version entries.
  const std::string& ClassID() const;
  std::string File() const;
  std::vector<std::pair<std::string, std::string>> Version() const;
  // A text tag of the class's registry record (RegTag::Name, RegTag::Author ...), ""
  // when the record has none or no class was found.
  std::string RecordText(uint32_t tag) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
