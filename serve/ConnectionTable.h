#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The connections varnel serve holds open, and the limits that keep clients from
// stalling it or holding its threads. Each connection is in one phase at a time:
//   Queued     admitted, for a thread to take it (within `requestHead`);
//   Waiting    for a request: from when its thread takes it, or from the end of the
//              previous answer, it has `requestHead` to send a whole request head (line
//              and headers), so a client that trickles bytes or sits idle is dropped,
//              however it paces them;
//   Reading    the body of a request that passed the guard, within `requestBody`;
//   Answering  the route is running (a render may take long): no deadline;
//   Sending    the answer, within `response`.
// A watchdog thread shuts down the socket of a connection past its deadline, which
// wakes the thread blocked on it. At most `perPeer` connections from one address and
// `total` in all: a new connection beyond a cap displaces the connection that has
// waited longest for a request (of that address at its cap, of any at the total), so
// idle and slow clients, loopback ones too, cannot keep a real one out; when none is
// waiting, the new one is refused. A queued connection is not displaced: it has not
// been read yet, and a real client's request is there to be read at once. Stop shuts
// down every queued and waiting connection at once and gives transfers under way
// `stopGrace` to end.
struct ConnectionLimits {
  using Duration = std::chrono::steady_clock::duration;
  size_t perPeer = 64;
  size_t total = 128;
  Duration requestHead = std::chrono::seconds(5);
  Duration requestBody = std::chrono::seconds(10);
  Duration response = std::chrono::seconds(60);
  Duration stopGrace = std::chrono::milliseconds(500);
};

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;
  enum class Phase { Queued, Waiting, Reading, Answering, Sending };

  explicit ConnectionTable(ConnectionLimits limits);
  ~ConnectionTable();
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Takes a new connection from the address `peer`, Queued; nullopt when it is refused
  // (no room, or the server stops): the caller then closes the socket.
  std::optional<Id> Admit(int socket, const std::string& peer);
  void Enter(Id id, Phase phase);
  // The connection's thread is done with it; called before it closes the socket, so the
  // watchdog never touches a socket number the system has given to another file.
  void Leave(Id id);

  void Stop();
  bool Stopping() const;
  size_t Open() const;  // connections admitted and not yet left

 private:
  struct Entry {
    int socket;
    std::string peer;
    Phase phase;
    Clock::time_point since;
    std::optional<Clock::time_point> deadline;
    bool shut = false;  // shut down: no longer counted, its thread is leaving
  };

  std::optional<Clock::time_point> DeadlineOf(const Entry& entry) const;
  void ShutDown(Entry& entry);
  bool MakeRoomFor(const std::string& peer);
  void Watch();

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Id, Entry> entries_;
  Id next_ = 0;
  std::optional<Clock::time_point> stoppedAt_;
  bool closing_ = false;  // the watchdog ends
  std::thread watchdog_;
};
