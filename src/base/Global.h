// The run's own streams and the run services every unit leans on.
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

#include "base/RunControl.h"
#include "base/Status.h"

// ---- streams and run identity ----
extern FILE* gpErrFile;     // "error.tmp"; null until opened
extern FILE* gpStatusFile;  // start-up lines (standard output)
extern FILE* gpResultFile;  // run summary, timing, missing-opposed messages
extern timeval gRunStart;   // wall clock when the command line was accepted


// Brings this unit's run state back to its value at program load, releasing
// what an earlier run left behind (streams, counters, timers).
void ResetRunState();

// ---- run services ----
void* memalloc(std::size_t size);
FILE* file_open(const char* path, const char* mode);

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

// Writes one message to "error.tmp" (standard output while it is not open) and
// to standard error; the caller then ends the run with Fatal.
void ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a fatal message to "error.tmp" (standard output while it is not open)
// and to standard error, then ends the run with status.
[[noreturn]] void FatalMessage(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---- memory ----
// The one end of an allocation that failed: "Fail to allocate memory with
// size <bytes>". Every allocation of the library that checks its result by
// hand comes here.
[[noreturn]] void FailAllocation(std::size_t bytes);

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


// Gives each closed standard descriptor (0, 1, 2) a read-only /dev/null, so
// that no file the run opens takes its number and writes meant for standard
// output fail instead of landing in that file.
void GuardStandardStreams();

// "Fail to write standard output" (kIo) when anything written to it was lost
// (a full disk, a closed pipe).
Status CheckStandardOutput();
