// What a library call that can fail gives back: a code and the message the
// command line prints for it (whole lines, each ending in '\n'). No library
// call ends the process, prints, or writes "error.tmp": the caller does, or
// goes on.
#pragma once

#include <string>
#include <utility>

namespace ostrel {

enum class StatusCode {
  kOk,
  kBadInput,     // a dataset or side file that is not what it must be
  kUsage,        // an option or setting refused
  kIo,           // a file that cannot be opened, read or written
  kOutOfMemory,  // an allocation refused
  kMemoryLimit,  // the run's memory limit reached
  kCancelled,    // the caller cancelled the run
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  // The message from a printf format; it should end with '\n'.
  static Status Format(StatusCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same status with one more line (strerror's, say).
  Status WithLine(const std::string& line) const { return Status(code_, message_ + line + "\n"); }

  bool operator==(const Status&) const = default;

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// The exit status the programs give a run that ends with `code`: 1 for bad
// input, 255 for everything else that fails, 0 for none.
int ExitStatusOf(StatusCode code);

}  // namespace ostrel
