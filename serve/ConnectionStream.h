#pragma once

#include <httplib.h>

#include <array>
#include <string>

// httplib's view of one accepted connection: its reads go through a buffer (the library
// reads a request head a byte at a time), they and its writes block until done or until
// the socket is shut down (ConnectionTable's watchdog bounds how long), and each request
// head reaches the library without its Range headers. No route answers with a slice of a
// reply; the library would build an answer of any number of ranges in memory (a
// header of 2,600 ranges made one of 13 GB), or refuse a Range it cannot parse, where
// HTTP lets a server ignore it. A head line longer than LongestHeadLine ends the connection.
class ConnectionStream final : public httplib::Stream {
 public:
  static constexpr size_t LongestHeadLine = 64 * 1024;

  explicit ConnectionStream(int socket);

  // The next bytes read begin a request head (after the previous request's body).
  void BeginRequest();

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  ssize_t ReadBuffered(char* ptr, size_t size);
  // The next line of the head, Range headers left out, into line_; false at the end of
  // the connection or past LongestHeadLine.
  bool NextHeadLine();

  int socket_;
  std::array<char, 16 * 1024> buffer_{};
  size_t bufferAt_ = 0, bufferEnd_ = 0;
  bool inHead_ = false;
  bool firstLine_ = false;  // the request line, which is not a header
  std::string line_;        // of the head, being passed on
  size_t lineAt_ = 0;
};
