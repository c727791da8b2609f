/*
 * Carries the tools' file input and output, turning failed statuses and system calls into
 * InputError so that callers need no return codes to check. Output gathers in one buffer and
 * leaves through WriteAll, to standard output or to the descriptor of a ReplacedFile, which Commit
 * puts in place only after the last flush. The input checks stand apart from OutputFile, so a
 * caller has to run them before it writes.
 */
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

void ThrowIfFailed(const Status& status) {
  if (status.ok()) return;
  std::string text = status.message();
  // Callers add their own line end after the message, so one is taken off here.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  throw InputError(text);
}

InputFile::InputFile(const std::string& path) { ThrowIfFailed(in_.Open(path)); }

bool InputFile::NextLine(std::string_view& line) {
  bool got = false;
  ThrowIfFailed(in_.NextLine(&line, &got));
  return got;
}

std::size_t InputFile::Read(char* dest, std::size_t size) {
  std::size_t got = 0;
  ThrowIfFailed(in_.Read(dest, size, &got));
  return got;
}

// ---- OutputFile ----

OutputFile::OutputFile(const std::string& path) : path_(path) {
  buf_.resize(kBlock);
  if (path == "-") {
    standard_ = true;
    path_ = "standard output";
    return;
  }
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
}

void OutputFile::Write(const char* data, std::size_t size) {
  // Flushing first keeps the bytes in order. With 1048000 bytes held, a write of 1000 passes the
  // 1048576 of the buffer, so the old bytes go out and the new ones start at 0; a piece larger
  // than the whole buffer skips it.
  if (end_ + size > buf_.size()) {
    Flush();
    if (size > buf_.size()) {
      WriteAll(Fd(), data, size, path_);
      return;
    }
  }
  std::memcpy(buf_.data() + end_, data, size);
  end_ += size;
}

void OutputFile::Flush() {
  WriteAll(Fd(), buf_.data(), end_, path_);
  end_ = 0;
}

void OutputFile::Close() { Flush(); }

void OutputFile::Commit() {
  Close();
  // Standard output has no file to rename, so the flush in Close() completes it.
  if (!standard_ && !file_.Commit()) {
    throw InputError("cannot rename " + file_.temporaryName() + " to " + file_.target() + ": " + ErrnoText());
  }
}

void CheckNotInput(const std::string& output, const std::vector<std::string>& inputs) {
  if (output == "-") return CheckStandardOutputNotInput(inputs);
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
    // write may take fewer bytes than asked: if it takes 300 of 1000, the next round offers the
    // remaining 700.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace convert
