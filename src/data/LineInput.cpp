/*
 * Reads a file descriptor either as lines cut from a refillable buffer or as raw blocks. NextLine
 * hands out views into the buffer and calls Fill when no line feed is left in the unread part;
 * Fill moves that part to the front and reads behind it. Read goes straight to the descriptor, so
 * it does not return bytes that NextLine has already buffered.
 */
#include "data/LineInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dataset {

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

LineInput::~LineInput() {
  if (fd_ >= 0) ::close(fd_);
}

Status LineInput::Open(const std::string& path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Status(StatusCode::kIo, "cannot open " + path + ": " + std::strerror(errno) + "\n");
  return Status();
}

// Takes its reason from errno, so it must be called right after the failed read.
Status LineInput::ReadFailed() const {
  return Status(StatusCode::kIo, "cannot read " + path_ + ": " + std::strerror(errno) + "\n");
}

Status LineInput::Fill(bool* more) {
  *more = false;
  if (eof_) return Status();
  // Moving the bytes makes earlier line views stale, which is why a line is valid only until the
  // next call.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Allocated on first use (raw reads need none); only a line longer than
  // the buffer makes it grow.
  if (buf_.empty()) buf_.resize(kBlock);
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFailed();
    }
    // The space offered is never zero after the resizing above, so 0 bytes can only mean end of
    // file.
    if (n == 0) {
      eof_ = true;
      return Status();
    }
    end_ += static_cast<std::size_t>(n);
    *more = true;
    return Status();
  }
}

Status LineInput::NextLine(std::string_view* line, bool* got) {
  *got = false;
  // Bytes already searched are not scanned again after a refill, so a long line costs one pass.
  std::size_t searched = begin_;
  for (;;) {
    const char* start = buf_.data() + begin_;
    const void* nl = searched < end_ ? std::memchr(buf_.data() + searched, '\n', end_ - searched) : nullptr;
    if (nl) {
      const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      *line = std::string_view(start, len);
      begin_ += len + 1;
      *got = true;
      return Status();
    }
    const std::size_t pending = end_ - begin_;
    bool more = false;
    if (Status filled = Fill(&more); !filled.ok()) return filled;
    if (!more) {
      // Nothing pending means the file ended with a line feed or was empty; otherwise the rest is
      // the last line.
      if (pending == 0) return Status();
      *line = std::string_view(buf_.data() + begin_, pending);
      begin_ = end_;
      *got = true;
      return Status();
    }
    searched = begin_ + pending;  // Fill moved the unread part to the front
  }
}

Status LineInput::Read(char* dest, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t n = ::read(fd_, dest, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return ReadFailed();
  }
}

}  // namespace dataset
