/*
 * Holds one process-wide observer and passes each reported event to it. Installing and reporting
 * take the same mutex, so once ObserveLifecycle returns, the previous observer is no longer
 * running and gets no further events.
 */
#include "host/Lifecycle.h"

#include <mutex>
#include <utility>

namespace {

struct Watch {
  std::mutex mutex;
  LifecycleObserver observer;
};

Watch& TheWatch() {
  // Never destroyed: plug-ins may report from their static destructors at process exit.
  static auto* watch = new Watch();
  return *watch;
}

}  // namespace

const char* ToString(LifecycleEvent event) {
  switch (event) {
    case LifecycleEvent::ScriptInfoMade:
      return "ScriptInfoMade";
    case LifecycleEvent::ScriptInfoGone:
      return "ScriptInfoGone";
    case LifecycleEvent::TypesPaired:
      return "TypesPaired";
    case LifecycleEvent::RecordLinked:
      return "RecordLinked";
    case LifecycleEvent::RecordRefused:
      return "RecordRefused";
    case LifecycleEvent::RecordUnlinked:
      return "RecordUnlinked";
  }
  return "?";
}

LifecycleObserver ObserveLifecycle(LifecycleObserver observer) {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  return std::exchange(watch.observer, std::move(observer));
}

void ReportLifecycle(LifecycleEvent event, std::string_view subject) {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  // The lock is held during the call, so events from several threads arrive one at a time. An
  // observer that itself reports an event would try to lock a mutex its own thread already holds.
  if (watch.observer) watch.observer(event, subject);
}
