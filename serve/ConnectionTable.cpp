/*
 * Tracks each connection's phase and deadline in entries_, under one mutex shared by the
 * connection threads and the watchdog. Admit adds an entry, Enter restarts its clock for a new
 * phase, and Leave removes it. Displacing or timing out a connection only shuts its socket down
 * and marks the entry, which stays until Leave, so closing the socket remains the caller's job.
 */
#include "serve/ConnectionTable.h"

#include <sys/socket.h>

#include <algorithm>

// The thread uses the other members as soon as it starts, so watchdog_ has to stay the last one
// declared.
ConnectionTable::ConnectionTable(ConnectionLimits limits) : limits_(limits), watchdog_([this] { Watch(); }) {}

ConnectionTable::~ConnectionTable() {
  {
    // Set under the mutex, so the watchdog cannot miss the notice between testing closing_ and
    // starting to wait.
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  watchdog_.join();
}

std::optional<ConnectionTable::Id> ConnectionTable::Admit(int socket, const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the lock that also covers the insertion, so nothing is admitted once Stop has
  // run.
  if (stoppedAt_ || !MakeRoomFor(peer)) return std::nullopt;
  const Id id = next_++;
  Entry entry{socket, peer, Phase::Queued, Clock::now(), std::nullopt};
  entry.deadline = DeadlineOf(entry);
  entries_.emplace(id, std::move(entry));
  changed_.notify_all();
  return id;
}

void ConnectionTable::Enter(Id id, Phase phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  entry.phase = phase;
  entry.since = Clock::now();
  entry.deadline = DeadlineOf(entry);
  // The new deadline may come before the one the watchdog is sleeping towards.
  changed_.notify_all();
}

void ConnectionTable::Leave(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs no notice: at worst the watchdog wakes for a deadline that is gone and works out the
  // next.
  entries_.erase(id);
}

void ConnectionTable::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stoppedAt_) return;
  stoppedAt_ = Clock::now();
  for (auto& [id, entry] : entries_) entry.deadline = DeadlineOf(entry);
  changed_.notify_all();
}

bool ConnectionTable::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stoppedAt_.has_value();
}

size_t ConnectionTable::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::DeadlineOf(const Entry& entry) const {
  std::optional<Clock::time_point> deadline;
  switch (entry.phase) {
    case Phase::Queued:
    case Phase::Waiting: deadline = entry.since + limits_.requestHead; break;
    case Phase::Reading: deadline = entry.since + limits_.requestBody; break;
    case Phase::Answering: break;
    case Phase::Sending: deadline = entry.since + limits_.response; break;
  }
  if (stoppedAt_ && deadline) {
    // A connection waiting for a request goes at once; a transfer under way gets the grace.
    const bool waiting = entry.phase == Phase::Queued || entry.phase == Phase::Waiting;
    // With the default limits, an answer sending since second 0 when Stop comes at second 10 ends
    // at 10.5, not 60; one that starts sending at second 12 has until 12.5.
    const Clock::time_point end = waiting ? *stoppedAt_ : std::max(entry.since, *stoppedAt_) + limits_.stopGrace;
    deadline = std::min(*deadline, end);
  }
  return deadline;
}

void ConnectionTable::ShutDown(Entry& entry) {
  ::shutdown(entry.socket, SHUT_RDWR);
  entry.shut = true;
}

bool ConnectionTable::MakeRoomFor(const std::string& peer) {
  // Counts the live connections (of `peer` alone, or all) and, at the cap, shuts down
  // the one of them that has waited longest for a request.
  auto makeRoom = [this](size_t cap, auto&& counted) {
    size_t live = 0;
    Entry* longestWaiting = nullptr;
    for (auto& [id, entry] : entries_) {
      // A shut entry has given up its place already, though its thread may not have left yet.
      if (entry.shut || !counted(entry)) continue;
      ++live;
      if (entry.phase == Phase::Waiting && (!longestWaiting || entry.since < longestWaiting->since)) longestWaiting = &entry;
    }
    if (live < cap) return true;
    if (!longestWaiting) return false;
    ShutDown(*longestWaiting);
    return true;
  };
  // The peer's cap goes first, as a connection displaced there also frees a place in the total:
  // with 128 live, 64 of them this peer's, the second count finds 127 and displaces no other.
  return makeRoom(limits_.perPeer, [&](const Entry& entry) { return entry.peer == peer; }) &&
         makeRoom(limits_.total, [](const Entry&) { return true; });
}

void ConnectionTable::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    // Deadlines are worked out afresh on every wake, so a spurious or early one does no harm.
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto& [id, entry] : entries_) {
      if (entry.shut || !entry.deadline) continue;
      if (*entry.deadline <= now)
        ShutDown(entry);
      else if (!next || *entry.deadline < *next)
        next = entry.deadline;
    }
    if (next)
      changed_.wait_until(lock, *next);
    else
      changed_.wait(lock);
  }
}
