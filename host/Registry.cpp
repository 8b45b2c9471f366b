/*
 * Keeps the list of class records as a doubly linked list threaded through the records themselves,
 * so linking allocates no node. A record enters through _Init and leaves through Unlink, both
 * under the list's mutex, which the look-ups take too. The scope open on the current thread gives
 * a record its file and collects what was linked or refused. Lifecycle reports go out once the
 * mutex is released.
 */
#include "host/Registry.h"

#include "host/Lifecycle.h"

namespace {

RegistryList classes;

// The innermost scope on this thread, null outside a load; being per thread, it takes no credit
// for records linked elsewhere.
thread_local RegistrationScope* openScope = nullptr;

}  // namespace

// The address is a constant, so the pointer is set before any code runs.
constinit RegistryList* ClassRegistry = &classes;

Registry::Registry() = default;

Registry::Registry(RegistryList** list, const FuID& id, const TagList& tags) : Registry() { _Init(list, id, tags); }

Registry::~Registry() {
  // linked_ holds plain pointers, so a record that dies while the scope is open must be taken out.
  if (openScope) std::erase(openScope->linked_, this);
  Unlink();
}

void Registry::_Init(RegistryList** list, const FuID& id, const TagList& tags) {
  // Readers compare id_ under the list's mutex, so the record leaves the list before its ID
  // changes. The unlink report also still carries the old ID.
  Unlink();
  TagList::operator=(tags);
  id_ = id;
  RegistrationScope* scope = openScope;
  file_ = scope ? scope->file_ : std::string();
  if (!list || !*list) return;

  RegistryList& into = **list;
  const Registry* holder = nullptr;
  // Copied under the lock: once it is released, another thread may destroy the holder, which is
  // then only tested for null.
  std::string holderFile;
  {
    // One lock spans search and append; otherwise two threads could both find the ID free and link
    // it twice.
    std::lock_guard<std::mutex> lock(into.mutex_);
    for (const Registry* record = into.first_; record && !holder; record = record->next_)
      if (record->id_ == id_) holder = record;
    if (holder) {
      holderFile = holder->file_;
    } else {
      list_ = &into;
      // In an empty list previous_ is null, so first_ and last_ both become this record. next_ is
      // already null here.
      previous_ = into.last_;
      (previous_ ? previous_->next_ : into.first_) = this;
      into.last_ = this;
    }
  }
  if (holder) {
    if (scope) scope->refused_.push_back({this, id_.Text(), holderFile});
    ReportLifecycle(LifecycleEvent::RecordRefused, id_.Text());
  } else {
    if (scope) scope->linked_.push_back(this);
    ReportLifecycle(LifecycleEvent::RecordLinked, id_.Text());
  }
}

// Does nothing for a record that is not linked, so the destructor and _Init can call it
// unconditionally.
void Registry::Unlink() {
  RegistryList* from = list_;
  if (!from) return;
  {
    std::lock_guard<std::mutex> lock(from->mutex_);
    (previous_ ? previous_->next_ : from->first_) = next_;
    (next_ ? next_->previous_ : from->last_) = previous_;
    previous_ = next_ = nullptr;
    list_ = nullptr;
  }
  ReportLifecycle(LifecycleEvent::RecordUnlinked, id_.Text());
}

const Registry* RegistryList::Find(std::string_view classID) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registry* record = first_; record; record = record->next_)
    if (classID == record->id_.Text()) return record;
  return nullptr;
}

std::vector<const Registry*> RegistryList::Records() const {
  std::vector<const Registry*> records;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registry* record = first_; record; record = record->next_) records.push_back(record);
  return records;
}

bool RegistryList::Contains(const Registry* record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registry* linked = first_; linked; linked = linked->next_)
    if (linked == record) return true;
  return false;
}

// Scopes nest: each remembers the one it covers, so they must close in reverse order on the thread
// that opened them.
RegistrationScope::RegistrationScope(std::string file) : file_(std::move(file)), outer_(openScope) { openScope = this; }

RegistrationScope::~RegistrationScope() { openScope = outer_; }
