/*
 * Hands descriptors through a mutex-guarded queue to one detached thread, started by the first
 * valid release, which closes them one at a time.
 */
#include "files/ReplacedFileRelease.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: a frame may commit while the process is exiting.
struct ReleaseQueue {
  std::mutex mutex;
  std::condition_variable given;
  std::deque<int> held;
  bool started = false;
};

ReleaseQueue& Queue() {
  static auto* queue = new ReleaseQueue();
  return *queue;
}

}  // namespace

int HoldReplacedFile(const std::string& path) {
  // Close-on-exec keeps an exec'd child from inheriting the hold and so keeping the blocks
  // allocated.
  return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void ReleaseReplacedFile(int held) {
  if (held < 0) return;
  ReleaseQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.held.push_back(held);
  if (!queue.started) {
    queue.started = true;
    std::thread([&queue] {
      std::unique_lock<std::mutex> waiting(queue.mutex);
      for (;;) {
        // The predicate also catches a descriptor queued before this thread first waits.
        queue.given.wait(waiting, [&] { return !queue.held.empty(); });
        const int fd = queue.held.front();
        queue.held.pop_front();
        // Unlocked while closing, so that callers can queue more meanwhile.
        waiting.unlock();
        close(fd);
        waiting.lock();
      }
    }).detach();
  }
  queue.given.notify_one();
}
