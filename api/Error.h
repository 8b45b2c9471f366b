#pragma once

#include <stdexcept>
#include <string>

namespace varnel {

// What the library throws: the command line's one-line message (naming the file or the
// control and the reason) and the command line's exit code for it: 1 processing, 2 a
// bad setting, 3 an input that cannot be read, 4 an output that cannot be written.
class Error : public std::runtime_error {
 public:
  enum Code : int { Processing = 1, Usage = 2, Input = 3, Output = 4 };
  Error(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code GetCode() const { return code_; }

 private:
  Code code_;
};

}  // namespace varnel
