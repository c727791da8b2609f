/*
 * Keeps the run's shared settings, counters and streams, and supplies the process-level services
 * around them: ending on failure, checked allocation, replacing a file by rename, timers and a
 * thread with a very large stack. Failures funnel through ErrorLineV and Fatal, where the first
 * thread to arrive wins and later ones sleep until the process ends. A file opened by
 * OpenReplacement takes its final name only in CommitReplacement; Fatal and the stop signals
 * remove the temporary instead. ResetRunState returns the globals to their starting values between
 * runs.
 */
#include "Global.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>

#include "ClosedTree.h"
#include "ProjDB.h"
#include "SideTables.h"

FILE* gpErrFile = nullptr;
FILE* gpStatusFile = nullptr;
FILE* gpResultFile = nullptr;
std::string typeMatch;
timeval gRunStart{};

int gN_ITEMS = 0;
double gSUP = 0;
// These five exist once per thread, so a new thread starts from the initial values here and not
// from its creator's. The mining pool carries memory figures back to the submitting thread itself.
constinit thread_local int gMAX_PAT_LEN = 30;
constinit thread_local int* gnArrLargeCount = nullptr;
constinit thread_local int n_proj_db = 0;
constinit thread_local std::int64_t n_total_mem = 0;
constinit thread_local std::int64_t n_max_mem = 0;

LabelDictionary* dico = nullptr;
LabelIndex* dicoInvers = nullptr;
StructureTable* structMeasure = nullptr;

int nbPatterns = 0;
int nbItemsWithoutOpposed = 0;
double timeDisplay = 0;
double timeMeasure = 0;

TimerSlot* pTimer = nullptr;

void ResetRunState() {
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
  gpStatusFile = nullptr;
  gpResultFile = nullptr;
  typeMatch.clear();
  gRunStart = timeval{};

  FreeMiningScratch();
  CloseProjDB();
  gWalkCopies = true;
  gN_ITEMS = 0;
  gSUP = 0;
  // This and the next three assignments reach only the calling thread's copies.
  gMAX_PAT_LEN = 30;
  n_proj_db = 0;
  n_total_mem = 0;
  n_max_mem = 0;

  DestroyTree();

  delete dico;
  dico = nullptr;
  delete dicoInvers;
  dicoInvers = nullptr;
  delete structMeasure;
  structMeasure = nullptr;

  nbPatterns = 0;
  nbItemsWithoutOpposed = 0;
  timeDisplay = 0;
  timeMeasure = 0;

  DeleteTimers();
}

namespace {

std::atomic<bool> gWorkersRunning{false};
std::atomic<bool> gEnding{false};
thread_local bool tEnding = false;

// Lets one thread write the fatal message and end the process.
void ClaimEnding() {
  // FatalMessage comes through here twice, first in ErrorLineV and then in Fatal; without this
  // test the thread would find gEnding set by itself and sleep forever.
  if (tEnding) return;
  if (gEnding.exchange(true)) {
    for (;;) pause();
  }
  tEnding = true;
}

// ---- the temporary of a file being replaced ----
// Fixed storage and a plain flag: a signal handler and any failing thread may
// remove it, while nothing else can be relied on.
constexpr std::size_t kPathRoom = 4096;
char gReplacementTemp[kPathRoom];
char gReplacementTarget[kPathRoom];
std::string gReplacementName;
volatile std::sig_atomic_t gHasReplacementTemp = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveReplacementTemp() {
  if (gHasReplacementTemp) {
    gHasReplacementTemp = 0;
    unlink(gReplacementTemp);
  }
}

extern "C" void RemoveReplacementAndDie(int sig) {
  RemoveReplacementTemp();
  // Raising the signal again under its default action lets the parent see a death by that signal
  // rather than an ordinary exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void SetMiningWorkersRunning(bool running) { gWorkersRunning.store(running); }

void Fatal(int status) {
  ClaimEnding();
  RemoveReplacementTemp();
  // _exit does not flush stdio buffers, so this must come first.
  std::fflush(nullptr);
  // std::exit would run static destructors while workers may still be using those objects; _exit
  // skips them.
  if (gWorkersRunning.load()) _exit(status);
  std::exit(status);
}

static void ErrorLineV(const char* format, va_list args) {
  // Reporting an error already claims the ending: from here on, another thread that calls
  // ErrorLine or Fatal never returns.
  ClaimEnding();
  va_list copy;
  // The first vfprintf uses up args, so the second output needs its own copy.
  va_copy(copy, args);
  std::vfprintf(gpErrFile ? gpErrFile : stdout, format, args);
  std::fflush(stdout);
  std::vfprintf(stderr, format, copy);
  va_end(copy);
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

// Null comes back only for size 0; a failed allocation ends the process, so callers such as
// NewBlock write to the result unchecked.
void* memalloc(std::size_t size) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (!block) FatalMessage(-1, "Fail to allocate memory with size %zu\n", size);
  return block;
}

[[noreturn]] static void FailToOpen(const char* path, const char* mode) {
  if (gpErrFile) {
    FatalMessage(-1, "Fail to open file %s with mode %s\n", path, mode);
  }
  // Before "error.tmp" exists the message goes to standard output only.
  std::printf("Fail to open file %s with mode %s\n", path, mode);
  Fatal(-1);
}

FILE* file_open(const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (f) return f;
  FailToOpen(path, mode);
}

// The temporary sits beside the target, which keeps the rename within one directory. There is one
// set of path buffers, so only one replacement can be pending at a time. Devices and pipes are
// opened directly and leave the flag down, which makes CommitReplacement do nothing for them.
FILE* OpenReplacement(const char* path) {
  std::string target = path;
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    // The link stays; its target is replaced.
    if (char* real = realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return file_open(path, "w");
  // What opening it for writing would refuse, renaming over it must refuse too.
  if ((exists && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0)) ||
      target.size() + 8 > kPathRoom) {
    FailToOpen(path, "w");
  }
  std::memcpy(gReplacementTarget, target.c_str(), target.size() + 1);
  std::memcpy(gReplacementTemp, target.c_str(), target.size());
  // Eight bytes are the seven suffix characters and the terminating null, hence the 8 in the
  // length check: the longest target accepted has 4088 characters.
  std::memcpy(gReplacementTemp + target.size(), ".XXXXXX", 8);
  for (int sig : kStopSignals) std::signal(sig, RemoveReplacementAndDie);
  // Past a file-size limit, a write fails and the run ends with its message.
  std::signal(SIGXFSZ, SIG_IGN);
  const int fd = mkstemp(gReplacementTemp);
  if (fd < 0) FailToOpen(path, "w");
  // Raised only after mkstemp succeeds, so a failure there unlinks nothing; from here a failing
  // fdopen also removes the file through Fatal.
  gHasReplacementTemp = 1;
  gReplacementName = path;
  // The mode a file created by fopen would have, or the replaced file's.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // mode becomes 0644, where mkstemp alone gives 0600.
    mode = umask(0);
    umask(mode);
    mode = 0666 & ~mode;
  }
  fchmod(fd, mode);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    FailToOpen(path, "w");
  }
  return f;
}

void CommitReplacement() {
  if (!gHasReplacementTemp) return;
  // On failure the flag is still up, so FatalMessage also removes the temporary.
  if (rename(gReplacementTemp, gReplacementTarget) != 0) {
    FatalMessage(-1, "Fail to write file %s\n", gReplacementName.c_str());
  }
  gHasReplacementTemp = 0;
  for (int sig : kStopSignals) std::signal(sig, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
}

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int spare = open("/dev/null", O_RDONLY);
    if (spare >= 0 && spare != fd) {
      dup2(spare, fd);
      close(spare);
    }
  }
}

void CheckStandardOutput() {
  // ferror catches an earlier failed write that a successful flush now would not show.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalMessage(-1, "Fail to write standard output\n");
}

static TimerSlot Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimerSlot{ts.tv_sec, static_cast<unsigned short>(ts.tv_nsec / 1000000)};
}

TimerSlot* CreateTimers(int count) {
  if (count <= 0) {
    pTimer = nullptr;
    return nullptr;
  }
  std::size_t bytes = sizeof(TimerSlot) * static_cast<std::size_t>(count);
  auto* table = static_cast<TimerSlot*>(std::malloc(bytes));
  if (!table) {
    // No error file exists yet at this point of start-up.
    std::printf("Fail to allocate memory with size %zu\n", bytes);
    Fatal(-1);
  }
  pTimer = table;
  return table;
}

void StartTimer(int index) { pTimer[index] = Now(); }

long double TimeDiff(const TimerSlot& from, const TimerSlot& now) {
  // May be negative, which the sum corrects: from 10 s 900 ms to 12 s 100 ms gives 2 - 0.8 = 1.2.
  int ms = static_cast<int>(now.millitm) - static_cast<int>(from.millitm);
  return static_cast<long double>(now.time - from.time) + static_cast<long double>(ms) / 1000;
}

long double GetTimeDiff(int index) { return TimeDiff(pTimer[index], Now()); }

void DeleteTimers() {
  std::free(pTimer);
  pTimer = nullptr;
}

void ReportError() {
  // Taken before any output, since fprintf may change errno.
  const char* text = std::strerror(errno);
  std::fprintf(gpErrFile, "%s\n", text);
  std::fprintf(stderr, "%s\n", text);
}

double WallSeconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

namespace {

// Virtual reservation only: pages are committed as the recursion reaches them.
constexpr std::size_t kRunStackBytes = std::size_t{1} << 32;

void* RunBody(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool StartWithLargeStack(pthread_t* thread, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const bool started =
      pthread_attr_setstacksize(&attr, kRunStackBytes) == 0 && pthread_create(thread, &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// The body normally runs on another thread, so it sees that thread's copies of the thread_local
// counters. The join keeps the reference to body valid throughout.
void RunWithLargeStack(const std::function<void()>& body) {
  pthread_t thread;
  if (!StartWithLargeStack(&thread, RunBody, const_cast<std::function<void()>*>(&body))) {
    // Without a thread the run still works, within the default stack.
    body();
    return;
  }
  pthread_join(thread, nullptr);
}
