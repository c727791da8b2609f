#include "ConvertIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Convert.h"

namespace convert {

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

std::string ErrnoText() { return std::strerror(errno); }

// ---- InputFile ----

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw InputError("cannot open " + path + ": " + ErrnoText());
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Fill() {
  if (eof_) return false;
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
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError("cannot read " + path_ + ": " + ErrnoText());
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

bool InputFile::NextLine(std::string_view& line) {
  std::size_t searched = begin_;
  for (;;) {
    const char* start = buf_.data() + begin_;
    const void* nl =
        searched < end_ ? std::memchr(buf_.data() + searched, '\n', end_ - searched) : nullptr;
    if (nl) {
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line = std::string_view(start, len);
      begin_ += len + 1;
      return true;
    }
    std::size_t pending = end_ - begin_;
    if (!Fill()) {
      if (pending == 0) return false;
      line = std::string_view(buf_.data() + begin_, pending);
      begin_ = end_;
      return true;
    }
    searched = begin_ + pending;  // Fill() moved the unread part to the front
  }
}

std::size_t InputFile::Read(char* dest, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, dest, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw InputError("cannot read " + path_ + ": " + ErrnoText());
  }
}

// ---- OutputFile ----

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (!file_.Open(path)) {
    const std::string why = std::strerror(file_.error());
    switch (file_.fault()) {
      case ReplacedFile::Fault::kNotRegular:
        throw InputError("cannot write " + path + ": not a regular file");
      case ReplacedFile::Fault::kCreate:
        throw InputError("cannot create " + file_.temporaryName() + ": " + why);
      default:
        throw InputError("cannot write " + path + ": " + why);
    }
  }
  buf_.resize(kBlock);
}

void OutputFile::Write(const char* data, std::size_t size) {
  if (end_ + size > buf_.size()) {
    Flush();
    if (size > buf_.size()) {
      WriteAll(file_.fd(), data, size, path_);
      return;
    }
  }
  std::memcpy(buf_.data() + end_, data, size);
  end_ += size;
}

void OutputFile::Flush() {
  WriteAll(file_.fd(), buf_.data(), end_, path_);
  end_ = 0;
}

void OutputFile::Close() { Flush(); }

void OutputFile::Commit() {
  Close();
  if (!file_.Commit()) {
    throw InputError("cannot rename " + file_.temporaryName() + " to " + file_.target() + ": " + ErrnoText());
  }
}

void CheckNotInput(const std::string& output, const std::vector<std::string>& inputs) {
  if (const std::string* in = InputAt(output, inputs)) {
    throw InputError("cannot write " + output + ": it is the input " + *in);
  }
}

void CheckStandardOutputNotInput(const std::vector<std::string>& inputs) {
  if (const std::string* in = InputAt(1, inputs)) {
    throw InputError("cannot write standard output: it is the input " + *in);
  }
}

// ---- helpers ----

void WriteAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError("cannot write " + name + ": " + ErrnoText());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace convert
