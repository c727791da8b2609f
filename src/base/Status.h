// What a library function that can fail gives back instead of ending the
// process: a code and the message the command line prints for it, whole
// lines each ending in '\n' (a message of several lines is printed line by
// line, as the run printed it before). Only the drivers print a status,
// write "error.tmp" and end the process.
#pragma once

#include <string>
#include <utility>

enum class StatusCode {
  kOk,
  kBadInput,     // a dataset or side file that is not what it must be
  kUsage,        // a command line or environment setting refused
  kIo,           // a file that cannot be opened, read or written
  kOutOfMemory,
  kMemoryLimit,  // the run's memory ceiling reached
  kCancelled,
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
  // A status that ends the run with a further line (strerror's, say).
  Status WithLine(const std::string& line) const { return Status(code_, message_ + line + "\n"); }

  bool operator==(const Status&) const = default;

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// The exit status Ostrel and the tools give a run that ends with `code`: 1
// for bad input, 255 (the -1 of the original program) for everything else
// that fails, 0 for none.
int ExitStatusOf(StatusCode code);
