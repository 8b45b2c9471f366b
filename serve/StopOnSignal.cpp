#include "serve/StopOnSignal.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "files/SafeOutput.h"
#include "serve/ServeServer.h"

namespace {

constexpr std::chrono::milliseconds RepeatedSignalWindow(250);

// Runs on the signal thread, where the termination signals are waited for (they are
// blocked in every thread): takes the copies that are already there or come soon.
void AbsorbRepeatedSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  const auto end = std::chrono::steady_clock::now() + RepeatedSignalWindow;
  for (;;) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    if (sigtimedwait(&stops, nullptr, &wait) < 0 && errno != EINTR) return;
  }
}

}  // namespace

StopOnSignal::StopOnSignal() {
  SetStopRequest([gate = gate_] {
    {
      std::lock_guard<std::mutex> lock(gate->mutex);
      gate->requested = true;
      if (gate->server) gate->server->Stop();
    }
    AbsorbRepeatedSignals();
  });
}

StopOnSignal::~StopOnSignal() {
  SetStopRequest(nullptr);
  Attach(nullptr);
}

void StopOnSignal::Attach(ServeServer* server) {
  std::lock_guard<std::mutex> lock(gate_->mutex);
  gate_->server = server;
  if (server && gate_->requested) server->Stop();
}
