#pragma once

#include <stdexcept>
#include <string>

// varnel's exit codes.
enum class ExitCode : int {
  Success = 0,
  Processing = 1,  // the render or a frame of a sequence failed
  Usage = 2,       // an unknown option, a value out of its type, a bad frame list
  Input = 3,       // an input missing, unreadable or unsupported
  Output = 4,      // an output that cannot be written
};

// A failure the program reports as one line, `varnel: error: <message>`, and exits on
// with its code. The message names the file or option and the reason.
class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode Code() const { return code_; }

 private:
  ExitCode code_;
};

inline Failure UsageError(const std::string& message) { return Failure(ExitCode::Usage, message); }
inline Failure InputError(const std::string& message) { return Failure(ExitCode::Input, message); }
inline Failure OutputError(const std::string& message) { return Failure(ExitCode::Output, message); }
inline Failure ProcessingError(const std::string& message) { return Failure(ExitCode::Processing, message); }
