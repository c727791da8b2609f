// Buffered file input and output for ostrel-convert. Both keep a fixed-size
// buffer, so memory does not grow with the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

// Reads a file in large blocks, either raw or split into lines.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Next line without its '\n' (the last line may lack one). The view stays
  // valid until the next call. False at end of file.
  bool NextLine(std::string_view& line);

  // Up to size bytes into dest; 0 at end of file.
  std::size_t Read(char* dest, std::size_t size);

 private:
  bool Fill();  // reads more after the unread part; false at end of file

  std::string path_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Writes to "<path>.tmp.<pid>" and renames it to path on Commit(). A file not
// committed is removed when the object goes away, and also when the process
// is stopped by SIGINT, SIGTERM or SIGHUP, so a failed run leaves nothing.
// A symbolic link is followed: its target is replaced, the link stays. An
// existing character device or FIFO is written directly; any other path that
// exists and is not a regular file (a directory) is refused at once.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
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
  // Writes out and closes the temporary; it stays under its temporary name.
  void Close();
  // Close() if needed, then renames the temporary to the final path.
  void Commit();

 private:
  void Flush();
  void Discard();
  // The file the bytes go to, as messages name it.
  const std::string& WrittenName() const { return tmpPath_.empty() ? path_ : tmpPath_; }

  std::string path_;     // as given, for messages
  std::string target_;   // what Commit() replaces
  std::string tmpPath_;  // empty when written directly
  int fd_ = -1;
  int cleanupSlot_ = -1;
  bool committed_ = false;
  std::vector<char> buf_;
  std::size_t end_ = 0;
};

// Writes everything to a descriptor (standard output for to-text); name is
// used in error messages.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& name);

}  // namespace convert
