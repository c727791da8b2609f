// The memory ceiling: the environment's limit read as a value, the memory
// available to the process, its resident memory, and the check that a run
// has passed its ceiling (RunControl::memoryCeiling).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Status.h"

// OSTREL_MEMORY_LIMIT in bytes (a whole number with an optional K, M or G
// suffix, in either case; 0 for no ceiling) or, unset or empty, 80 % of
// AvailableMemoryBytes(). kUsage "Invalid OSTREL_MEMORY_LIMIT '<value>': ..."
// for any other value; *bytes is then left as it was.
Status MemoryCeilingFromEnvironment(std::uint64_t* bytes);
// OSTREL_MEMORY_LIMIT's syntax: false when `text` is not such a number.
bool ParseMemoryLimit(std::string_view text, std::uint64_t* bytes);

// The lower of the machine's MemAvailable and what the process's memory
// cgroup still allows, where it has a limit; 0 when neither is known.
std::uint64_t AvailableMemoryBytes();

// The process's resident memory that is not backed by a file: what its runs
// hold (a mapped dataset's pages are the page cache's). 0 when unknown.
std::uint64_t ResidentAnonymousBytes();

// Compares the resident memory with the ceiling of the calling thread's run
// (none bound, or a ceiling of 0: nothing to check); past it, the run fails
// with kMemoryLimit and the message that gives the ceiling, the memory held
// and the patterns found so far. Never throws: the caller may hold a block
// just allocated. True when the run was failed now.
bool CheckMemoryCeiling();
