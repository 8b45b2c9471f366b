// HttpServer over real loopback sockets, with short limits: a client that trickles its
// request head, each byte well within any per-read timeout, is dropped at the head's
// deadline; a route that runs longer than every deadline is still answered; Stop ends
// Run while clients hold connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ServeProcess.h"
#include "serve/HttpServer.h"

namespace {

using namespace std::chrono_literals;
using serve_process::Connect;

// Whether the server closed the connection, waiting at most `wait` for it.
bool ClosedBy(int socketFd, std::chrono::milliseconds wait) {
  pollfd end{socketFd, POLLIN, 0};
  if (poll(&end, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[256];
  return recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

class Http : public ::testing::Test {
 protected:
  void Start(ConnectionLimits limits) {
    server = std::make_unique<HttpServer>(limits);
    server->Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("here\n", "text/plain"); });
    server->Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(600ms);
      response.set_content("late\n", "text/plain");
    });
    port = server->Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    running = std::async(std::launch::async, [this] { return server->Run(); });
  }
  void TearDown() override {
    if (!server) return;
    server->Stop();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "Run did not return after Stop";
    EXPECT_TRUE(running.get());
  }

  std::unique_ptr<HttpServer> server;
  int port = -1;
  std::future<bool> running;
};

TEST_F(Http, AClientTricklingItsHeadIsDroppedAtTheDeadlineHoweverItPacesItsBytes) {
  ConnectionLimits limits;
  limits.requestHead = 300ms;
  Start(limits);
  const int socketFd = Connect(port);
  ASSERT_GE(socketFd, 0);
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(2000, 'a') + "\r\n\r\n";
  size_t sent = 0;
  bool closed = false;
  while (!closed && sent < head.size()) {
    if (send(socketFd, head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    closed = ClosedBy(socketFd, 20ms);
  }
  EXPECT_TRUE(closed || sent < head.size()) << "the whole head was sent, a byte every 20 ms";
  close(socketFd);
  // The server answers the next client.
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get("/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "here\n");
}

TEST_F(Http, ARouteRunningLongerThanEveryDeadlineIsAnswered) {
  ConnectionLimits limits;
  limits.requestHead = limits.requestBody = 100ms;
  Start(limits);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);
  for (int request = 0; request < 2; ++request) {  // on one kept connection
    auto reply = client.Get("/slow");
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->body, "late\n");
  }
}

TEST_F(Http, StopEndsRunWhileClientsHoldConnections) {
  Start(ConnectionLimits{});
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {
    const int socketFd = Connect(port);
    ASSERT_GE(socketFd, 0);
    if (i % 2) send(socketFd, "GET / HT", 8, MSG_NOSIGNAL);
    held.push_back(socketFd);
  }
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Get("/"));
  server->Stop();
  EXPECT_EQ(running.wait_for(20s), std::future_status::ready);
  for (int socketFd : held) {
    EXPECT_TRUE(ClosedBy(socketFd, 20000ms));
    close(socketFd);
  }
  EXPECT_EQ(server->OpenConnections(), 0u);
}

}  // namespace
