/*
 * Passes a connection's bytes to httplib in two modes that share buffer_. After BeginRequest, read
 * hands out line_, which NextHeadLine fills with one head line at a time; once the empty line has
 * been handed out, read takes the body straight from ReadBuffered. Bytes received beyond the
 * current head or body stay in buffer_ for the next read, so one stream has to serve all the
 * requests of its connection.
 */
#include "serve/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Whether a head line is a Range header: the name before the colon, in any case (HTTP's
// header names are case-insensitive), with any blanks before the colon the library trims.
bool IsRangeHeader(std::string_view line) {
  // The whole name is compared: "RANGE : bytes=0-1" matches, "If-Range: x" does not, nor does a
  // line without a colon, such as the empty one that ends the head.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  constexpr std::string_view range = "range";
  return name.size() == range.size() && std::equal(name.begin(), name.end(), range.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Any family but AF_INET6 is read as IPv4.
void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  }
  ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int socket) : socket_(socket) {}

void ConnectionStream::BeginRequest() {
  inHead_ = true;
  firstLine_ = true;
  line_.clear();
  lineAt_ = 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (!inHead_) return ReadBuffered(ptr, size);
  // Equal positions mean the last line is handed out in full, or that none has been read since
  // BeginRequest.
  if (lineAt_ == line_.size() && !NextHeadLine()) return -1;
  // Never more than the rest of one line, so a caller with a larger buffer gets a short read and
  // has to call again.
  const size_t count = std::min(size, line_.size() - lineAt_);
  std::memcpy(ptr, line_.data() + lineAt_, count);
  lineAt_ += count;
  // The head ends with its empty line; what follows is the body, read as it comes.
  if (lineAt_ == line_.size() && (line_ == "\r\n" || line_ == "\n")) inHead_ = false;
  return static_cast<ssize_t>(count);
}

bool ConnectionStream::NextHeadLine() {
  for (;;) {
    line_.clear();
    lineAt_ = 0;
    while (line_.empty() || line_.back() != '\n') {
      // Asking for one byte makes ReadBuffered refill buffer_ with whatever has arrived; the next
      // round then takes the rest of the line from there in one piece.
      if (bufferAt_ == bufferEnd_) {
        char byte = 0;
        if (ReadBuffered(&byte, 1) <= 0) return false;
        line_.push_back(byte);
        continue;
      }
      const char* start = buffer_.data() + bufferAt_;
      const void* newline = std::memchr(start, '\n', bufferEnd_ - bufferAt_);
      const size_t count = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1 : bufferEnd_ - bufferAt_;
      line_.append(start, count);
      bufferAt_ += count;
      if (line_.size() > LongestHeadLine) return false;
    }
    // Cleared by the first line, so the lines after it are tested as headers. A Range line goes
    // round the loop again and is overwritten by the next.
    const bool requestLine = std::exchange(firstLine_, false);
    if (requestLine || !IsRangeHeader(line_)) return true;
  }
}

ssize_t ConnectionStream::ReadBuffered(char* ptr, size_t size) {
  // The socket is read only when nothing is left over, since a recv with bytes still in hand could
  // block for no reason. An end of stream (0) or an error (-1) goes to the caller as it is.
  if (bufferAt_ == bufferEnd_) {
    ssize_t got = 0;
    do got = recv(socket_, buffer_.data(), buffer_.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    bufferAt_ = 0;
    bufferEnd_ = static_cast<size_t>(got);
  }
  const size_t count = std::min(size, bufferEnd_ - bufferAt_);
  std::memcpy(ptr, buffer_.data() + bufferAt_, count);
  bufferAt_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  ssize_t sent = 0;
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
  // ends the process. The count returned may be less than `size`.
  do sent = send(socket_, ptr, size, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // On failure `ip` and `port` keep the values the caller gave them.
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
}
