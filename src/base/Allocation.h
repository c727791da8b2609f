// Allocation: memalloc and operator new, the one end of a failed allocation,
// the allocator's policy, the tally that paces the memory ceiling's check,
// and the tools' form of the ceiling.
//
// On a thread bound to a run (RunBinding), a failed allocation fails that
// run with kOutOfMemory ("Fail to allocate memory with size <bytes>") and
// throws RunStopped; so does an allocation through memalloc or a throwing
// operator new, at its ceiling check, once the run is stopping (nothing is
// held yet there). The nothrow forms return null instead of throwing. On a
// thread bound to no run, a failed allocation throws MemoryFailure (a
// std::bad_alloc that holds the message); the library never ends the
// process.
#pragma once

#include <cstddef>
#include <new>

#include "base/MemoryCeiling.h"

// The block, or null for 0 bytes.
void* memalloc(std::size_t size);

// The one end of an allocation that failed. Every allocation of the library
// that checks its result by hand comes here.
[[noreturn]] void FailAllocation(std::size_t bytes);

// The allocator's policy, set before any thread starts. Blocks of 128 KiB and
// more get mappings of their own, unmapped when freed. Under an address-space
// limit (RLIMIT_AS), threads share heaps: each heap beyond the first reserves
// 64 MiB of address space whatever it holds (and twice that while it is
// made), so one is allowed per 512 MiB of the limit (at least one): their
// reserves stay within an eighth of it.
void SetUpAllocator();

// Every allocation through memalloc or operator new adds its size to its
// thread's tally; each time a tally passes kMemoryCheckBytes, the process's
// resident memory is compared with the bound run's ceiling
// (CheckMemoryCeiling). The allocator's hook: per thread because malloc and
// operator new take no context.
constexpr std::size_t kMemoryCheckBytes = std::size_t{4} << 20;
extern constinit thread_local std::size_t tAllocatedSinceCheck;
// For blocks that come from malloc, calloc or realloc directly. Never throws
// (the block is held): a run past its ceiling is failed and stops at its
// next check point.
inline void NoteAllocation(std::size_t bytes) {
  if ((tAllocatedSinceCheck += bytes) >= kMemoryCheckBytes) CheckMemoryCeiling();
}

// The tools' form of the ceiling (ostrel-convert, ostrel-view), for the
// process, whose threads are bound to no run. Two things differ from a
// run's: a block that would take the resident memory past the ceiling is
// refused before it is touched (their buffers grow by doubling, and a check
// after the fact would let them go well past it), and running out of memory
// or past the ceiling throws MemoryFailure, so that the stack unwinds and no
// temporary is left. The nothrow forms of operator new return null instead.
// False for an OSTREL_MEMORY_LIMIT that MemoryCeilingFromEnvironment refuses.
bool StartToolMemoryCeiling();
class MemoryFailure : public std::bad_alloc {
 public:
  // The message, one line without its line end ("Memory limit of ...",
  // "Fail to allocate memory with size ..."). Fixed storage: memory is short.
  char text[256] = {};
  const char* what() const noexcept override { return text; }
};
