// The run's own state (streams, thresholds, the run summary's counters, the
// report's counters, the timers) and the run services every unit leans on.
// Every other unit keeps its own state and resets it itself; the driver
// resets them all in order. The files' services return a Status; running out
// of memory, or past the ceiling, still writes its message and ends the
// process (Fatal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>
#include <ctime>
#include <string>
#include <pthread.h>
#include <sys/time.h>

#include "base/Status.h"

// One timer slot: whole seconds and milliseconds within that second.
struct TimerSlot {
  time_t time;
  unsigned short millitm;
};

// ---- streams and run identity ----
extern FILE* gpErrFile;     // "error.tmp"; null until opened
extern FILE* gpStatusFile;  // start-up lines (standard output)
extern FILE* gpResultFile;  // run summary, timing, missing-opposed messages
extern std::string typeMatch;
extern timeval gRunStart;   // wall clock when the command line was accepted

// ---- mining thresholds and counters ----
extern int gN_ITEMS;     // item slots: item count + 1
extern double gSUP;      // absolute support threshold
// Patterns of this many items are not extended; 0: no limit. Reset with the
// run state.
extern int gMaxPatternItems;
// The run summary's counters. Each mining thread counts in its own context
// (MiningCounts); these are set from them once mining is over, with the
// figures one thread would have produced.
extern int gMAX_PAT_LEN;     // length of gnArrLargeCount
extern int* gnArrLargeCount;  // [k] = frequent patterns of k items
extern int n_proj_db;
extern std::int64_t n_total_mem;  // accounting bytes held by projected databases
extern std::int64_t n_max_mem;

// ---- report counters ----
extern int nbPatterns;
extern int nbItemsWithoutOpposed;
extern double timeDisplay;
extern double timeMeasure;

// ---- timers ----
extern TimerSlot* pTimer;

// Brings this unit's run state back to its value at program load, releasing
// what an earlier run left behind (streams, counters, timers).
void ResetRunState();
// Frees gnArrLargeCount (the driver's close-down).
void FreeLargeCounts();

// ---- run services ----
void* memalloc(std::size_t size);
FILE* file_open(const char* path, const char* mode);
TimerSlot* CreateTimers(int count);
long double GetTimeDiff(int index);
// Seconds from `from` to `now`: whole seconds plus the signed millisecond
// difference over 1000, in long double.
long double TimeDiff(const TimerSlot& from, const TimerSlot& now);
void DeleteTimers();
void ReportError();
void StartTimer(int index);

// The one way a run ends early: flushes the streams and exits with status.
// Only the first thread to fail ends the run; any other that fails meanwhile
// waits for the end. Input and file errors come back as a Status, and only
// the drivers end the process with one (EndWith); what still ends it from
// where it happens, on any thread, is running out of memory and passing the
// memory ceiling (memalloc, operator new, CheckMemoryCeiling and the
// allocations of the walks and counts): a run can end alone only once its
// memory has owners that give it back.
[[noreturn]] void Fatal(int status);
// While other threads run (mining workers, the side files' reader), a fatal
// end skips exit's clean-up of process state that they are still using.
// change: +1 as such threads start, -1 once they are joined.
void NoteOtherThreads(int change);

// Starts a thread with a stack of at most kThreadStackBytes (less where the
// default is less). Every walk keeps its stacks on the heap, and a mining
// worker nests a few KiB a hand-over, so this is ample; under `ulimit -v` a
// thread's whole stack counts, touched or not. Returns pthread_create's status.
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;
int StartThread(pthread_t* thread, void* (*body)(void*), void* arg);

// One task run on a thread of its own beside the run's (the side files'
// reading), counted among the other threads; where no thread can be had,
// Start runs it at once. Finish waits for it.
class BesideTask {
 public:
  void Start(void (*task)(void*), void* arg);
  void Finish();

 private:
  static void* Body(void* self);
  pthread_t thread_{};
  bool running_ = false;
  void (*task_)(void*) = nullptr;
  void* arg_ = nullptr;
};

// Threads kept for a series of parallel steps (the first level's passes, the
// marking, the report), so that each step does not start its own: up to
// `threads`, the calling one among them, fewer where no more can be had. The
// others are counted among the other threads while they live.
class ThreadTeam {
 public:
  explicit ThreadTeam(int threads);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return static_cast<int>(others_.size()) + 1; }
  // Runs body(arg, size()) on every thread of the team; returns once all
  // are done.
  void Run(void (*body)(void*, int), void* arg);

 private:
  static void* Member(void* self);
  std::vector<pthread_t> others_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;  // one more for each Run
  int running_ = 0;               // other threads still in the current Run
  bool ending_ = false;
  void (*body_)(void*, int) = nullptr;
  void* arg_ = nullptr;
};

// body(i) for every i below n, each once, on the team's threads; on the
// calling thread alone without a team. Returns once all are done.
template <typename Body>
void ShareOut(ThreadTeam* team, std::size_t n, Body& body) {
  if (!team || team->size() == 1 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  struct Job {
    Body* body;
    std::size_t n;
    std::atomic<std::size_t> next{0};
  };
  Job job{&body, n};
  team->Run(
      [](void* arg, int /*threads*/) {
        auto& j = *static_cast<Job*>(arg);
        for (std::size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) (*j.body)(i);
      },
      &job);
}

// The process's team for the steps after mining, of `threads` threads (one:
// the calling thread alone). Made at first use and kept for later runs, its
// threads waiting in between and at the end, so that no run pays for
// starting or ending them; made anew when a run asks for another number.
ThreadTeam& SharedTeam(int threads);

// Writes one message to "error.tmp" (standard output while it is not open) and
// to standard error; the caller then ends the run with Fatal.
void ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a fatal message to "error.tmp" (standard output while it is not open)
// and to standard error, then ends the run with status.
[[noreturn]] void FatalMessage(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Wall clock in seconds with microsecond resolution.
double WallSeconds();

// ---- memory ----
// The allocator's policy, set before any thread starts. Blocks of 128 KiB and
// more get mappings of their own, unmapped when freed. Under an address-space
// limit (RLIMIT_AS), threads share heaps: each heap beyond the first reserves
// 64 MiB of address space whatever it holds (and twice that while it is
// made), so one is allowed per 512 MiB of the limit (at least one): their
// reserves stay within an eighth of it.
void SetUpAllocator();

// Every allocation through memalloc or operator new (which ends the run with
// memalloc's message when it fails, on any thread: no std::bad_alloc is ever
// thrown) adds its size to its thread's tally; each time a tally passes
// kMemoryCheckBytes, the process's resident anonymous memory is compared
// with the run's ceiling, and a run past it ends with one fatal line.
constexpr std::size_t kMemoryCheckBytes = std::size_t{4} << 20;
extern constinit thread_local std::size_t tAllocatedSinceCheck;
void CheckMemoryCeiling();
// For blocks that come from malloc, calloc or realloc directly.
inline void NoteAllocation(std::size_t bytes) {
  if ((tAllocatedSinceCheck += bytes) >= kMemoryCheckBytes) CheckMemoryCeiling();
}
// Sets the ceiling from OSTREL_MEMORY_LIMIT (bytes, with an optional K, M or
// G suffix; 0 for none) or, unset or empty, to 80 % of the memory available
// now (the lower of the machine's and the cgroup's). False for a value that
// is not such a number; the caller refuses it.
bool StartMemoryCeiling();

// The tools' form of the ceiling (ostrel-convert, ostrel-view). Two things
// differ from a run's: a block that would take the resident memory past the
// ceiling is refused before it is touched (their buffers grow by doubling,
// and a check after the fact would let them go well past it), and
// running out of memory or past the ceiling throws MemoryFailure instead of
// ending the process, so that the stack unwinds and no temporary is left.
// The nothrow forms of operator new return null instead. False for an
// OSTREL_MEMORY_LIMIT that StartMemoryCeiling refuses.
bool StartToolMemoryCeiling();
class MemoryFailure : public std::bad_alloc {
 public:
  // The message, one line without its line end ("Memory limit of ...",
  // "Fail to allocate memory with size ..."). Fixed storage: memory is short.
  char text[256] = {};
  const char* what() const noexcept override { return text; }
};

// Patterns recorded so far, counted per thread without sharing a cache line,
// for the message of a run that ends early.
struct alignas(64) PatternTally {
  std::atomic<std::int64_t> count{0};
};
extern constinit thread_local PatternTally* tPatternTally;
PatternTally* ClaimPatternTally();
inline void CountPatternFound() {
  PatternTally* t = tPatternTally ? tPatternTally : ClaimPatternTally();
  t->count.store(t->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
std::int64_t PatternsFoundSoFar();

// ---- the report's file, replaced whole (ReplacedFile) ----
// Opens a file that replaces `path` only once committed. "Fail to open file
// <path> with mode w" (kIo) when it cannot be made, or when it is one of
// `inputs` (the same file after symbolic links: the run would destroy what
// it reads). Until CommitReplacement, every fatal end leaves the old file as
// it was and no temporary, as does DiscardReplacement. Its stream is
// TakeReplacementStream's.
Status OpenReplacement(const char* path, const std::vector<std::string>& inputs = {});
// The stream of the last OpenReplacement, handed out once; then null.
FILE* TakeReplacementStream();
// After that stream is closed without error: puts the file in place ("Fail
// to write file <path>" on failure; the old file then stays).
Status CommitReplacement();
// Drops the file of the last OpenReplacement, its stream if not yet taken
// included; the old file stays as it was.
void DiscardReplacement();

// Gives each closed standard descriptor (0, 1, 2) a read-only /dev/null, so
// that no file the run opens takes its number and writes meant for standard
// output fail instead of landing in that file.
void GuardStandardStreams();

// "Fail to write standard output" (kIo) when anything written to it was lost
// (a full disk, a closed pipe).
Status CheckStandardOutput();
