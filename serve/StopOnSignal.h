#pragma once

#include <memory>
#include <mutex>

class ServeServer;

// SIGINT and SIGTERM stop varnel serve (files/SafeOutput's stop request, its first
// signal), from the start of the command on: a signal that comes while the tool and
// the input load stops the server as soon as it exists, and the command still ends with
// exit 0. A signal sent both to the process and to its group (as `timeout` sends it, or
// `kill` to a group and its leader) arrives twice at once: the copies that come within
// RepeatedSignalWindow of the first are the same request to stop, not the second signal
// that ends the process at once. The signal thread stops the server through a gate
// that the main thread closes before the server goes: a stop under way is waited for,
// a late one does nothing.
class StopOnSignal {
 public:
  StopOnSignal();
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // While it lives, a stop request stops `server`; at once, if one came already.
  class Attached {
   public:
    Attached(StopOnSignal& stop, ServeServer& server) : stop_(stop) { stop_.Attach(&server); }
    ~Attached() { stop_.Attach(nullptr); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

   private:
    StopOnSignal& stop_;
  };

 private:
  void Attach(ServeServer* server);

  struct Gate {
    std::mutex mutex;
    bool requested = false;
    ServeServer* server = nullptr;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
