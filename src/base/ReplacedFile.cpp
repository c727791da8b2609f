#include "base/ReplacedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- names to remove if the process ends at once ----
// Fixed storage and lock-free flags: a signal handler on any thread reads them.
constexpr int kSlots = 8;
constexpr std::size_t kPathRoom = 4096;
char gNames[kSlots][kPathRoom];
std::atomic<int> gSlotState[kSlots];  // 0 free, 1 being filled, 2 a name to remove
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTemporariesAndDie(int sig) {
  RemoveTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int sig : kStopSignals) {
    // A signal the caller ignores (nohup, a shell's trap '') stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
      std::signal(sig, RemoveTemporariesAndDie);
    }
  }
}

// Registered before the name exists, so that no signal can leave it behind.
int Register(const std::string& name) {
  if (name.size() >= kPathRoom) return -1;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (gSlotState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gNames[i], name.c_str(), name.size() + 1);
      gSlotState[i].store(2, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void Release(int slot) {
  if (slot >= 0) gSlotState[slot].store(0, std::memory_order_release);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IdOf(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The absolute form of a file that may not exist yet: its directory
// resolved, its own name kept.
std::string Resolved(const std::string& path) {
  const std::string target = ReplacedTarget(path);
  char* dir = ::realpath(DirectoryOf(target).c_str(), nullptr);
  if (!dir) return target;
  std::string full = dir;
  std::free(dir);
  return (full == "/" ? "" : full) + "/" + BaseOf(target);
}

}  // namespace

void RemoveTemporaries() {
  for (int i = 0; i < kSlots; ++i) {
    int expected = 2;
    if (gSlotState[i].compare_exchange_strong(expected, 1)) {
      ::unlink(gNames[i]);
      gSlotState[i].store(0);
    }
  }
}

std::string ReplacedTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string target = real;
    std::free(real);
    return target;
  }
  // A dangling link: the file it names, relative to the link's directory.
  char link[kPathRoom];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return path;
  std::string target(link, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
  return target;
}

bool ReplacedFile::Fail(Fault fault, int error) {
  fault_ = fault;
  error_ = error;
  return false;
}

bool ReplacedFile::Open(const std::string& path, Temporary how) {
  Discard();
  path_ = path;
  target_ = ReplacedTarget(path);
  temp_ = target_ + ".tmp." + std::to_string(::getpid());
  fault_ = Fault::kNone;
  error_ = 0;
  direct_ = unnamed_ = false;
  std::signal(SIGXFSZ, SIG_IGN);

  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(Fault::kOpen, errno);
    direct_ = true;
    return true;
  }
  if (exists && !S_ISREG(st.st_mode)) return Fail(Fault::kNotRegular, EISDIR);
  // What opening it for writing would refuse, replacing it refuses too.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return Fail(Fault::kOpen, errno);
  if (temp_.size() >= kPathRoom) return Fail(Fault::kCreate, ENAMETOOLONG);
  // The mode a file made by fopen would have, or the replaced file's.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode = ::umask(0);
    ::umask(mode);
    mode = 0666 & ~mode;
  }

  const std::string dir = DirectoryOf(target_);
  const std::string base = BaseOf(target_);
  if (how == Temporary::kUnnamedWherePossible && !base.empty() && base != "." && base != "..") {
    // The temporary's name is only needed at the end: a name that cannot
    // be made must fail now, as a named temporary's would.
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (BaseOf(temp_).size() > static_cast<std::size_t>(nameMax > 0 ? nameMax : NAME_MAX)) {
      return Fail(Fault::kCreate, ENAMETOOLONG);
    }
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // Linked in through /proc at the end: without it, a named temporary.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::access(self.c_str(), F_OK) == 0) {
        unnamed_ = true;
        ::fchmod(fd_, mode);
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  return OpenNamed(mode);
}

bool ReplacedFile::OpenNamed(unsigned mode) {
  slot_ = Register(temp_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // One of this process id's is left from a process gone.
    if (fd_ < 0 && errno == EEXIST && attempt == 0) {
      ::unlink(temp_.c_str());
      continue;
    }
    break;
  }
  if (fd_ < 0) {
    const int why = errno;
    Release(slot_);
    slot_ = -1;
    return Fail(Fault::kCreate, why);
  }
  ::fchmod(fd_, static_cast<mode_t>(mode));
  return true;
}

bool ReplacedFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int why = 0;
  if (unnamed_) {
    // Named for the moment between its link and its rename.
    slot_ = Register(temp_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      why = errno;
      if (why == EEXIST && attempt == 0) {
        ::unlink(temp_.c_str());
        why = 0;
        continue;
      }
      break;
    }
    if (why != 0) {
      Discard();
      errno = why;
      return false;
    }
    unnamed_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) why = errno;
  if (why == 0 && !direct_ && ::rename(temp_.c_str(), target_.c_str()) != 0) why = errno;
  if (why != 0 && !direct_) ::unlink(temp_.c_str());
  Release(slot_);
  slot_ = -1;
  direct_ = false;
  errno = why;
  return why == 0;
}

void ReplacedFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (slot_ >= 0) {
    ::unlink(temp_.c_str());
    Release(slot_);
    slot_ = -1;
  }
  direct_ = unnamed_ = false;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return IdOf(a, &x) && IdOf(b, &y) && Same(x, y);
}

bool SameFile(int fd, const std::string& path) {
  struct stat x, y;
  return ::fstat(fd, &x) == 0 && IdOf(path, &y) && Same(x, y);
}

bool SameOutput(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  struct stat st;
  return !IdOf(a, &st) && !IdOf(b, &st) && Resolved(a) == Resolved(b);
}

namespace {

// A device such as /dev/null loses nothing when written.
const std::string* InputAt(const struct stat& out, const std::vector<std::string>& inputs) {
  if (S_ISCHR(out.st_mode)) return nullptr;
  struct stat in;
  for (const std::string& path : inputs) {
    if (IdOf(path, &in) && Same(out, in)) return &path;
  }
  return nullptr;
}

}  // namespace

const std::string* InputAt(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out;
  return IdOf(output, &out) ? InputAt(out, inputs) : nullptr;
}

const std::string* InputAt(int fd, const std::vector<std::string>& inputs) {
  struct stat out;
  return ::fstat(fd, &out) == 0 ? InputAt(out, inputs) : nullptr;
}
