#include "Global.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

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
  if (tEnding) return;
  if (gEnding.exchange(true)) {
    for (;;) pause();
  }
  tEnding = true;
}

}  // namespace

void SetMiningWorkersRunning(bool running) { gWorkersRunning.store(running); }

void Fatal(int status) {
  ClaimEnding();
  std::fflush(nullptr);
  if (gWorkersRunning.load()) _exit(status);
  std::exit(status);
}

static void ErrorLineV(const char* format, va_list args) {
  ClaimEnding();
  va_list copy;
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

void* memalloc(std::size_t size) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (!block) FatalMessage(-1, "Fail to allocate memory with size %zu\n", size);
  return block;
}

FILE* file_open(const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (f) return f;
  if (gpErrFile) {
    FatalMessage(-1, "Fail to open file %s with mode %s\n", path, mode);
  }
  // Before "error.tmp" exists the message goes to standard output only.
  std::printf("Fail to open file %s with mode %s\n", path, mode);
  Fatal(-1);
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
  int ms = static_cast<int>(now.millitm) - static_cast<int>(from.millitm);
  return static_cast<long double>(now.time - from.time) + static_cast<long double>(ms) / 1000;
}

long double GetTimeDiff(int index) { return TimeDiff(pTimer[index], Now()); }

void DeleteTimers() {
  std::free(pTimer);
  pTimer = nullptr;
}

void ReportError() {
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

void RunWithLargeStack(const std::function<void()>& body) {
  pthread_t thread;
  if (!StartWithLargeStack(&thread, RunBody, const_cast<std::function<void()>*>(&body))) {
    // Without a thread the run still works, within the default stack.
    body();
    return;
  }
  pthread_join(thread, nullptr);
}
