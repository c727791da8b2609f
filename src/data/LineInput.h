// A file read in large blocks, raw or split into lines, with a fixed-size
// buffer: memory does not grow with the size of the file. Its failures are
// kIo statuses: "cannot open <path>: <why>", "cannot read <path>: <why>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace dataset {

class LineInput {
 public:
  LineInput() = default;
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  Status Open(const std::string& path);

  // Next line without its '\n' (the last line may lack one) into *line,
  // valid until the next call; *got is false at end of file.
  Status NextLine(std::string_view* line, bool* got);

  // Up to size bytes into dest; *got is 0 at end of file.
  Status Read(char* dest, std::size_t size, std::size_t* got);

 private:
  Status Fill(bool* more);  // reads more after the unread part; *more false at end of file
  Status ReadFailed() const;

  std::string path_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace dataset
