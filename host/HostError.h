#pragma once

#include <stdexcept>
#include <string>

// Every failure of the host layer (an unknown blur kind, an image beyond the memory
// limit, an allocation that fails, a malformed tag list) is a HostError whose message
// names the operation and the offending value.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
