#include "serve/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "serve/ConnectionStream.h"

namespace {

// The request being answered on this thread, for the screen and the routes, which
// httplib calls on the thread that reads the request.
struct Serving {
  ConnectionTable::Id id;
  bool refused = false;
};
thread_local Serving* serving = nullptr;

std::string PeerAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  return text;
}

// The answer to a connection beyond the caps when no other can give way: sent without
// waiting (it fits the empty socket's buffer), then the connection is closed.
void RefuseBusy(int socket) {
  static const std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 31\r\n"
      "Retry-After: 1\r\nConnection: close\r\n\r\nbusy: too many open connections\n";
  if (send(socket, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // The client is gone already.
  }
  close(socket);
}

}  // namespace

HttpServer::HttpServer(ConnectionLimits limits) : table_(limits) {
  // What the library's Keep-Alive header tells clients, which ConnectionTable enforces.
  set_keep_alive_max_count(RequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.requestHead).count());
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (screen_ && screen_(request, response)) {
      // The connection closes after the refusal: the client must not send on it again.
      response.set_header("Connection", "close");
      if (serving) serving->refused = true;
      return HandlerResponse::Handled;
    }
    if (serving) table_.Enter(serving->id, ConnectionTable::Phase::Reading);
    return HandlerResponse::Unhandled;
  });
}

HttpServer::~HttpServer() {
  if (listener_ >= 0) close(listener_);
}

void HttpServer::SetScreen(Screen screen) { screen_ = std::move(screen); }

HttpServer::Handler HttpServer::Tracked(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    if (serving) table_.Enter(serving->id, ConnectionTable::Phase::Answering);
    handler(request, response);
    if (serving) table_.Enter(serving->id, ConnectionTable::Phase::Sending);
  };
}

void HttpServer::Get(const std::string& pattern, Handler handler) { httplib::Server::Get(pattern, Tracked(std::move(handler))); }
void HttpServer::Post(const std::string& pattern, Handler handler) { httplib::Server::Post(pattern, Tracked(std::move(handler))); }

int HttpServer::Bind(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    return -1;
  }
  const int listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A full queue of connections not yet accepted drops new ones, a real client's too,
  // which then retries a second later: the system's largest queue.
  if (bind(listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    close(listener);
    return -1;
  }
  listener_ = listener;
  return ntohs(storage.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port);
}

bool HttpServer::Run() {
  bool accepting = listener_ >= 0;
  while (accepting && !stopping_) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int socket = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of files or memory for a while: the caps make room as connections end.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      accepting = false;
      break;
    }
    // Small replies (the probe, the command line, a proxy) go out at once rather than
    // waiting on the client's delayed acknowledgement of the last one (about 40 ms).
    const int noDelay = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (const auto id = table_.Admit(socket, PeerAddress(peer)))
      Hand({socket, *id});
    else
      RefuseBusy(socket);
  }
  table_.Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  handed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  return accepting || stopping_;
}

void HttpServer::Stop() {
  stopping_ = true;
  table_.Stop();
  // Wakes accept, which then fails; the socket is closed with the server.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
}

void HttpServer::Hand(Connection connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(connection);
    // A thread for each connection admitted, made when none is free: the table's caps
    // bound them, and a connection it displaced gives its thread back at once.
    if (waiting_.size() > idle_) threads_.emplace_back([this] { Work(); });
  }
  handed_.notify_one();
}

void HttpServer::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    handed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
    --idle_;
    if (waiting_.empty()) return;
    const Connection connection = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    Serve(connection);
    lock.lock();
  }
}

void HttpServer::Serve(Connection connection) {
  ConnectionStream stream(connection.socket);
  Serving request{connection.id};
  serving = &request;
  for (int served = 0; served < RequestsPerConnection && !table_.Stopping(); ++served) {
    table_.Enter(connection.id, ConnectionTable::Phase::Waiting);
    request.refused = false;
    stream.BeginRequest();
    bool closed = false;
    const bool last = served + 1 == RequestsPerConnection;
    if (!process_request(stream, last, closed, nullptr) || closed || request.refused) break;
  }
  serving = nullptr;
  table_.Leave(connection.id);
  shutdown(connection.socket, SHUT_RDWR);
  close(connection.socket);
}
