// The built `varnel serve` under 200 local connections that sit idle or send a request
// head a byte a second, reconnecting whenever the server drops them (as a client that
// means to hold the server would): a real client is answered all the while, and
// SIGTERM ends the server with exit 0 while they are held. The real client's latency,
// the server's threads and the stop's time are printed, never asserted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ServeProcess.h"

namespace {

using namespace serve_process;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// `count` connections held open on a thread of their own: the even ones idle, the odd
// ones sending a request head that never ends, one byte a second each. One that the
// server closes (or answers) is opened again a tenth of a second later.
class SlowClients {
 public:
  SlowClients(int port, int count) : port_(port), head_("GET /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n") {
    head_ += "X-Slow: " + std::string(4096, 'a');
    for (int i = 0; i < count; ++i) slots_.push_back({Connect(port), 0, Clock::now() + std::chrono::milliseconds(5 * i), {}});
    allOpened_ = std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.socket >= 0; });
    holder_ = std::thread([this] { Hold(); });
  }
  ~SlowClients() {
    done_ = true;
    holder_.join();
    for (const Slot& slot : slots_)
      if (slot.socket >= 0) close(slot.socket);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  bool AllOpened() const { return allOpened_; }
  long Reopened() const { return reopened_.load(); }

 private:
  struct Slot {
    int socket;
    size_t sent;
    Clock::time_point nextByte;
    Clock::time_point reopen;  // when closed (socket -1)
  };

  void Hold() {
    while (!done_) {
      std::vector<pollfd> ends;
      for (const Slot& slot : slots_) ends.push_back({slot.socket, POLLIN, 0});
      poll(ends.data(), ends.size(), 20);
      const Clock::time_point now = Clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.socket >= 0 && (ends[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          close(slot.socket);
          slot = {-1, 0, now, now + std::chrono::milliseconds(100)};
        } else if (slot.socket < 0 && now >= slot.reopen) {
          slot = {Connect(port_), 0, now + std::chrono::seconds(1), now + std::chrono::milliseconds(100)};
          ++reopened_;
        } else if (slot.socket >= 0 && i % 2 == 1 && now >= slot.nextByte && slot.sent < head_.size()) {
          if (send(slot.socket, head_.data() + slot.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++slot.sent;
          slot.nextByte = now + std::chrono::seconds(1);
        }
      }
    }
  }

  const int port_;
  std::string head_;
  std::vector<Slot> slots_;
  bool allOpened_ = false;
  std::atomic<bool> done_{false};
  std::atomic<long> reopened_{0};
  std::thread holder_;
};

int ThreadsOf(pid_t pid) {
  const std::string status = Read("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

TEST(SlowClients, ARealClientIsAnsweredAndSigtermEndsTheServerWhile200SlowConnectionsAreHeld) {
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / "slow-clients";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path input = SmallInput(folder);
  ASSERT_FALSE(input.empty());
  ServeProcess serve(folder, {input.string()});
  const std::optional<Address> address = serve.WaitForAddress();
  ASSERT_TRUE(address) << serve.Out() << serve.Err();

  constexpr int Slow = 200, Requests = 20;
  const Clock::time_point holding = Clock::now();
  SlowClients slow(address->port, Slow);
  ASSERT_TRUE(slow.AllOpened());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every slow one has begun

  std::vector<double> latencies;
  for (int request = 0; request < Requests; ++request) {
    httplib::Client client("127.0.0.1", address->port);
    client.set_connection_timeout(30, 0);
    client.set_read_timeout(30, 0);
    const Clock::time_point start = Clock::now();
    auto reply = client.Get("/api/panel", {{"X-Varnel-Token", address->token}});
    latencies.push_back(Milliseconds(Clock::now() - start));
    ASSERT_TRUE(reply) << "request " << request << ": " << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  const int threads = ThreadsOf(serve.Pid());

  const Clock::time_point signalled = Clock::now();
  kill(serve.Pid(), SIGTERM);
  const std::optional<int> status = serve.Wait();
  const double stop = Milliseconds(Clock::now() - signalled);
  ASSERT_TRUE(status) << "still running half a minute after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << serve.Err();
  EXPECT_EQ(serve.Err(), "");
  const double held = Milliseconds(Clock::now() - holding) / 1000;
  std::printf("under %d slow connections (reopened %ld times in %.1f s as the server dropped them): %d requests, "
              "median %.1f ms, max %.1f ms; the server's threads %d; SIGTERM to exit %.0f ms\n",
              Slow, slow.Reopened(), held, Requests, (sorted[Requests / 2 - 1] + sorted[Requests / 2]) / 2, sorted.back(),
              threads, stop);
}

}  // namespace
