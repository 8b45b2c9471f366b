#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/FuID.h"
#include "host/ScriptVal.h"
#include "host/TagList.h"

class Registry;
class RegistryList;
class ThreadedOperator;

// The functions a record's tags point to (RegTag in Tags.h).
using CreateFunction = ThreadedOperator* (*)(const Registry* record, const ScriptVal& script, const TagList& tags);
using RegInitFunction = bool (*)(Registry* record);
using RegCleanupFunction = void (*)(Registry* record);

// A pointer tag that holds a function.
template <class Function>
TagPair FunctionTag(uint32_t tag, Function* function) {
  return PointerTag(tag, reinterpret_cast<const void*>(function));
}

// The record that makes one class known to the host: its class ID, and its registry
// tags as the TagList it is built on. A plug-in keeps one per class as a static object:
// _Init links it into the host's ClassRegistry while the plug-in loads, and its
// destructor unlinks it as the plug-in unloads, so a class is listed exactly as long as
// the code behind its tags is there.
class Registry : public TagList {
 public:
  // An empty record, linked nowhere.
  Registry();
  // An empty record, then _Init(list, id, tags).
  Registry(RegistryList** list, const FuID& id, const TagList& tags);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Takes the class ID and a copy of the tags, and links the record at the end of the
  // list *list holds, unless that list already has a record with this class ID: then
  // this record stays unlinked, and the plug-in load in progress is told (see
  // RegistrationScope). Linking again first unlinks. With no list, stays unlinked.
  void _Init(RegistryList** list, const FuID& id, const TagList& tags);

  const FuID& ClassID() const { return id_; }
  // The plug-in file whose loading linked the record; empty for one linked otherwise.
  const std::string& File() const { return file_; }

  // The function under a pointer tag, or null.
  template <class Function>
  Function GetFunction(uint32_t tag) const {
    return reinterpret_cast<Function>(GetPointer(tag));
  }

 private:
  friend class RegistryList;
  void Unlink();

  FuID id_;
  std::string file_;
  RegistryList* list_ = nullptr;
  Registry* previous_ = nullptr;
  Registry* next_ = nullptr;
};

// Registry records in the order they were linked, at most one per class ID. May be read
// on any thread while another links or unlinks.
class RegistryList {
 public:
  RegistryList() = default;
  RegistryList(const RegistryList&) = delete;
  RegistryList& operator=(const RegistryList&) = delete;

  // The record for a class ID, or null.
  const Registry* Find(std::string_view classID) const;
  std::vector<const Registry*> Records() const;
  // Whether this very record is linked here (it is not read, so it may be gone).
  bool Contains(const Registry* record) const;

 private:
  friend class Registry;

  mutable std::mutex mutex_;
  Registry* first_ = nullptr;
  Registry* last_ = nullptr;
};

// The host's class registry: the list every plug-in class links its record into.
extern RegistryList* ClassRegistry;

// The host's side of loading one plug-in file. While a scope is open on a thread, the
// records linked on that thread are credited to the scope's file, and the records
// refused because their class ID was already registered are collected, with the file
// that registered it first.
class RegistrationScope {
 public:
  struct Refusal {
    const Registry* Record;
    std::string ClassID;
    std::string RegisteredBy;  // the file of the record that holds the class ID
  };

  explicit RegistrationScope(std::string file);
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

  const std::vector<Registry*>& Linked() const { return linked_; }
  const std::vector<Refusal>& Refused() const { return refused_; }

 private:
  friend class Registry;

  std::string file_;
  std::vector<Registry*> linked_;
  std::vector<Refusal> refused_;
  RegistrationScope* outer_;
};
