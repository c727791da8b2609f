// Buffered file input and output for the tools. Both keep a fixed-size
// buffer, so memory does not grow with the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReplacedFile.h"
#include "base/Status.h"
#include "data/LineInput.h"

namespace convert {

// The library's LineInput, its failures thrown as InputError.
class InputFile {
 public:
  explicit InputFile(const std::string& path);

  // Next line without its '\n' (the last line may lack one). The view stays
  // valid until the next call. False at end of file.
  bool NextLine(std::string_view& line);

  // Up to size bytes into dest; 0 at end of file.
  std::size_t Read(char* dest, std::size_t size);

 private:
  dataset::LineInput in_;
};

// Throws a failed status as InputError (its message without the line end).
void ThrowIfFailed(const Status& status);

// A buffered output replaced whole (ReplacedFile): nothing is in place of
// path before Commit(), and a file not committed is dropped when the object
// goes away (and by the process's end on SIGINT, SIGTERM, SIGHUP or
// SIGPIPE). A symbolic link keeps pointing where it did; a character device
// or FIFO is written directly; any other path that exists and is not a
// regular file (a directory), or that cannot be written, is refused at once.
// The path "-" is standard output, written as it comes (Commit flushes it).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const char* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void PutInt32(std::int32_t value) {
    if (end_ + 4 > buf_.size()) Flush();
    std::uint32_t u = static_cast<std::uint32_t>(value);
    buf_[end_++] = static_cast<char>(u & 0xff);
    buf_[end_++] = static_cast<char>((u >> 8) & 0xff);
    buf_[end_++] = static_cast<char>((u >> 16) & 0xff);
    buf_[end_++] = static_cast<char>((u >> 24) & 0xff);
  }
  // Writes out what is buffered; the file is not yet in place.
  void Close();
  // Close(), then puts the file in place of the old one.
  void Commit();

 private:
  void Flush();
  int Fd() const { return standard_ ? 1 : file_.fd(); }

  std::string path_;  // as given, for messages
  bool standard_ = false;
  ReplacedFile file_;
  std::vector<char> buf_;
  std::size_t end_ = 0;
};

// Refuses an output that is one of inputs (the same file, after symbolic
// links), before anything is written: "cannot write <output>: it is the
// input <input>". The output "-" is standard output.
void CheckNotInput(const std::string& output, const std::vector<std::string>& inputs);
// The same for standard output, where a tool writes its results there.
void CheckStandardOutputNotInput(const std::vector<std::string>& inputs);

// Writes everything to a descriptor (standard output for to-text); name is
// used in error messages.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& name);

// The text of errno's current value, for messages.
std::string ErrnoText();

}  // namespace convert
