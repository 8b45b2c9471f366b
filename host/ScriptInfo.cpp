/*
 * Holds each class's script description and a process-wide table from type name to parent name.
 * The table is guarded by its own mutex, so types may be paired and looked up from several
 * threads.
 */
#include "host/ScriptInfo.h"

#include <map>
#include <mutex>

#include "host/Lifecycle.h"

namespace {

struct TypeTable {
  std::mutex mutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::string, std::less<>> parents;
};

TypeTable& Types() {
  // Never destroyed: plug-ins pair types from their static initialisers, whatever order
  // the libraries initialise in.
  static auto* table = new TypeTable();
  return *table;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

ScriptInfo::ScriptInfo(unsigned version, const char* name, const char* description, const char* help)
    : version_(version), name_(TextOrEmpty(name)), description_(TextOrEmpty(description)), help_(TextOrEmpty(help)) {
  ReportLifecycle(LifecycleEvent::ScriptInfoMade, name_);
}

ScriptInfo::~ScriptInfo() { ReportLifecycle(LifecycleEvent::ScriptInfoGone, name_); }

void SetTypeInfo(const std::type_info& type, const std::type_info& parent) {
  {
    TypeTable& table = Types();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Pairing a type again replaces its parent.
    table.parents.insert_or_assign(type.name(), parent.name());
  }
  ReportLifecycle(LifecycleEvent::TypesPaired, type.name());
}

std::optional<std::string> ParentTypeName(std::string_view typeName) {
  TypeTable& table = Types();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.parents.find(typeName);
  if (found == table.parents.end()) return std::nullopt;
  // The string is copied out before the lock is released.
  return found->second;
}
