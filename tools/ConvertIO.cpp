#include "ConvertIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Convert.h"

namespace convert {

namespace {

constexpr std::size_t kBlock = 1 << 20;

std::string ErrnoText() { return std::strerror(errno); }

// ---- temporaries to remove if a signal stops the process ----
// Fixed storage and plain flags, because the handler may only call
// async-signal-safe functions.
constexpr int kCleanupSlots = 4;
constexpr std::size_t kCleanupPathMax = 4096;
char gCleanupPath[kCleanupSlots][kCleanupPathMax];
volatile std::sig_atomic_t gCleanupUsed[kCleanupSlots];

extern "C" void RemoveTemporariesAndDie(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupUsed[i]) ::unlink(gCleanupPath[i]);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int RegisterCleanup(const std::string& path) {
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTemporariesAndDie);
  }
  if (path.size() >= kCleanupPathMax) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (!gCleanupUsed[i]) {
      std::memcpy(gCleanupPath[i], path.c_str(), path.size() + 1);
      gCleanupUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void ReleaseCleanup(int slot) {
  if (slot >= 0) gCleanupUsed[slot] = 0;
}

}  // namespace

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

namespace {

// The file that writing to path replaces: path itself, or the target of the
// symbolic link it names (a dangling link's target is created).
std::string OutputTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string target = real;
    std::free(real);
    return target;
  }
  std::vector<char> link(4096);
  const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return path;
  std::string target(link.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
  return target;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), target_(OutputTarget(path)), buf_(kBlock) {
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      throw InputError("cannot write " + path + ": not a regular file");
    }
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError("cannot write " + path + ": " + ErrnoText());
    return;
  }
  tmpPath_ = target_ + ".tmp." + std::to_string(::getpid());
  // Registered before the file exists, so no signal can leave it behind.
  cleanupSlot_ = RegisterCleanup(tmpPath_);
  fd_ = ::open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    std::string why = ErrnoText();
    ReleaseCleanup(cleanupSlot_);
    throw InputError("cannot create " + tmpPath_ + ": " + why);
  }
}

OutputFile::~OutputFile() {
  if (!committed_) Discard();
}

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (tmpPath_.empty()) return;
  ::unlink(tmpPath_.c_str());
  ReleaseCleanup(cleanupSlot_);
  cleanupSlot_ = -1;
}

void OutputFile::Write(const char* data, std::size_t size) {
  if (end_ + size > buf_.size()) {
    Flush();
    if (size > buf_.size()) {
      WriteAll(fd_, data, size, WrittenName());
      return;
    }
  }
  std::memcpy(buf_.data() + end_, data, size);
  end_ += size;
}

void OutputFile::Flush() {
  WriteAll(fd_, buf_.data(), end_, WrittenName());
  end_ = 0;
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  Flush();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw InputError("cannot write " + WrittenName() + ": " + ErrnoText());
}

void OutputFile::Commit() {
  Close();
  if (!tmpPath_.empty() && ::rename(tmpPath_.c_str(), target_.c_str()) != 0) {
    throw InputError("cannot rename " + tmpPath_ + " to " + target_ + ": " + ErrnoText());
  }
  committed_ = true;
  ReleaseCleanup(cleanupSlot_);
  cleanupSlot_ = -1;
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
