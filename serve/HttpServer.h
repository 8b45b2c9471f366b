#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/ConnectionTable.h"

// httplib's request parsing and routing over connections varnel serve accepts and
// holds itself, so that no client can hold the server: the library's own accept loop
// gives each connection one of a fixed set of threads for as long as the client keeps
// it (14 idle or trickling connections took them all, and a stop waited for them), and
// its timeouts are per read, which a trickling client resets. Here each connection has
// a thread of its own while ConnectionTable admits it, under its caps and deadlines;
// the thread serves at most RequestsPerConnection requests on it. Stop returns at once;
// Run returns within the table's stop grace, or once the routes still running are done.
class HttpServer : private httplib::Server {
 public:
  using Handler = httplib::Server::Handler;
  // Runs on every request once its head is read, before its body: true when it refused
  // the request (and set the reply); the connection then closes after the reply.
  using Screen = std::function<bool(const httplib::Request&, httplib::Response&)>;

  static constexpr int RequestsPerConnection = 100;

  explicit HttpServer(ConnectionLimits limits = {});
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void SetScreen(Screen screen);
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  using httplib::Server::set_default_headers;
  using httplib::Server::set_error_handler;
  using httplib::Server::set_payload_max_length;

  // Listens on the address (an IP address; port 0 picks a free one); the port, or -1.
  int Bind(const std::string& address, int port);
  // Accepts and serves until Stop; false when accepting failed.
  bool Run();
  // From any thread, also before Run.
  void Stop();

  size_t OpenConnections() const { return table_.Open(); }

 private:
  struct Connection {
    int socket;
    ConnectionTable::Id id;
  };
  Handler Tracked(Handler handler);
  void Hand(Connection connection);
  void Work();
  void Serve(Connection connection);

  ConnectionTable table_;
  Screen screen_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable handed_;
  std::deque<Connection> waiting_;  // admitted, for the next free thread
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};
