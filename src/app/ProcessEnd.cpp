/*
 * Ends the process from whichever thread asks first. That thread claims gEnder, writes its
 * message, and Fatal then removes temporaries, flushes and exits; a later thread sleeps in
 * ClaimEnding until the process is gone. A RunStopped that escapes a bound thread is turned by the
 * terminate handler into a call of gStopEnd's function.
 */
#include "app/ProcessEnd.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/DriverStreams.h"
#include "base/ReplacedFile.h"
#include "base/RunControl.h"
#include "base/Threads.h"

namespace {

// The thread that ends the process; none until one claims it. It may write
// several lines before its end.
std::atomic<std::thread::id> gEnder{};
// EndProcessOnEscapedStop's `end`.
std::atomic<void (*)(const Status&)> gStopEnd{nullptr};

// Lets one thread write the fatal message and end the process.
void ClaimEnding() {
  const std::thread::id self = std::this_thread::get_id();
  // The ender comes through again for each further line and in Fatal; without this return its
  // exchange would fail and it would wait on itself forever.
  if (gEnder.load() == self) return;
  std::thread::id none;
  if (!gEnder.compare_exchange_strong(none, self)) {
    for (;;) pause();
  }
}

void ErrorLineV(const char* format, va_list args) {
  ClaimEnding();
  // The first vfprintf uses args up, so the second needs its own copy.
  va_list copy;
  va_copy(copy, args);
  std::vfprintf(gpErrFile ? gpErrFile : stdout, format, args);
  std::fflush(stdout);
  std::vfprintf(stderr, format, copy);
  va_end(copy);
}

[[noreturn]] void OnTerminate() {
  void (*end)(const Status&) = gStopEnd.load();
  RunControl* run = BoundRun();
  if (end && run) {
    bool stopped = false;
    try {
      if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
    } catch (const RunStopped&) {
      stopped = true;
    } catch (...) {
    }
    if (stopped) {
      RunBinding unbound(nullptr);
      end(run->Result());
    }
  }
  std::abort();
}

}  // namespace

void Fatal(int status) {
  ClaimEnding();
  RemoveTemporaries();
  std::fflush(nullptr);
  // std::exit would run static destructors while other threads may still use those objects. The
  // streams were flushed just above, so _exit drops no buffered output.
  if (OtherThreads() > 0) _exit(status);
  std::exit(status);
}

void ErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorLineV(format, args);
  va_end(args);
}

void FatalMessage(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorLineV(format, args);
  va_end(args);
  Fatal(status);
}

FILE* file_open(const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (f) return f;
  if (gpErrFile) FatalMessage(-1, "Fail to open file %s with mode %s\n", path, mode);
  // Before "error.tmp" exists the message goes to standard output only.
  std::printf("Fail to open file %s with mode %s\n", path, mode);
  Fatal(-1);
}

void EndProcessOnEscapedStop(void (*end)(const Status&)) {
  gStopEnd.store(end);
  std::set_terminate(OnTerminate);
}

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int spare = open("/dev/null", O_RDONLY);
    // open takes the lowest free number, so with 0 closed spare is 0 itself and must stay open as
    // the guard.
    if (spare >= 0 && spare != fd) {
      dup2(spare, fd);
      close(spare);
    }
  }
}

Status CheckStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Status(StatusCode::kIo, "Fail to write standard output\n");
  }
  return Status();
}
