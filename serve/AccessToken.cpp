/*
 * Makes a random token and checks a given string against one, with two free functions that keep no
 * state between calls.
 */
#include "serve/AccessToken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

std::string NewAccessToken() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // May return fewer bytes than asked, so the loop goes on from `filled`.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  const char* const digits = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: byte 0x3a adds "3a".
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

bool TokenMatches(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  // Gathers differences without leaving early, so a mismatch in the first character takes as many
  // rounds as one in the last.
  for (size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}
