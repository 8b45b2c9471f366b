#pragma once

#include <string>

// The reason an error gives for a failure of the image library: what it said, or, when
// it said nothing, that `who` ("the dpx reader", "the image library") gave no reason, so
// that no error ends in an empty or made-up reason.
inline std::string LibraryReason(const std::string& said, const std::string& who) {
  return said.empty() ? who + " gave no reason" : said;
}
