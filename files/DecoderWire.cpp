/*
 * Carries a decode request between processes as one socket message, with its head, name and
 * descriptors together, and reads and writes memory files. Reads, writes, sends and receives
 * interrupted by a signal are made again. The file helpers work at explicit positions, so they
 * neither use nor move the offset that processes sharing a descriptor have in common.
 */
#include "files/DecoderWire.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/Failure.h"

bool WriteAll(int fd, const char* data, size_t size, off_t at) {
  // A short write carries on with the rest; a write of nothing counts as a failure, so that the
  // loop cannot spin.
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
    at += written;
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the reading just as the end of the file does: the caller gets the bytes read
    // until then.
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

int NewMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw ProcessingError(std::string("cannot make shared memory for decoding: ") + std::strerror(errno));
  return fd;
}

bool ReceiveDecodeMessage(int socket, std::vector<char>& path, DecodeMessage& received) {
  for (;;) {
    iovec parts[2] = {{&received.request, sizeof received.request}, {path.data(), path.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
        std::memcpy(received.fds, CMSG_DATA(header), std::min<size_t>(header->cmsg_len - CMSG_LEN(0), sizeof received.fds));
    // The name must fill the rest of the message exactly, which also catches one cut short by the
    // buffer: a pathSize of 70000 meets at most 65536 received bytes.
    if (static_cast<size_t>(got) < sizeof received.request ||
        received.request.pathSize != static_cast<size_t>(got) - sizeof received.request || received.fds[0] < 0)
      _exit(1);
    received.path.assign(path.data(), received.request.pathSize);
    return true;
  }
}

// The caller sets request.pathSize to the name's length beforehand, as the receiver ends its
// process when they differ.
bool SendDecodeMessage(int socket, const DecodeMessage& outgoing) {
  iovec parts[2] = {{const_cast<DecodeRequest*>(&outgoing.request), sizeof outgoing.request},
                    {const_cast<char*>(outgoing.path.data()), outgoing.path.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof outgoing.fds)] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof outgoing.fds);
  // The receiver then holds a second descriptor of the message file, so hasPixels, not fds[1],
  // tells whether there are pixels.
  const int fds[2] = {outgoing.fds[0], outgoing.fds[1] >= 0 ? outgoing.fds[1] : outgoing.fds[0]};
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent = -1;
  do sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent >= 0;
}
