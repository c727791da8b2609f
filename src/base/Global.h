// The run state that has no owner yet (streams, thresholds, the run summary's
// counters, the report's counters and file), and, for the units that still
// include it for them, the base services: allocation, the memory ceiling, the
// process's end (drivers only), the run's stop.
// Every other unit keeps its own state and resets it itself; the driver
// resets them all in order.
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

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/ProcessEnd.h"
#include "base/RunControl.h"
#include "base/Status.h"

// ---- streams and run identity ----
extern FILE* gpErrFile;     // "error.tmp"; null until opened
extern FILE* gpStatusFile;  // start-up lines (standard output)
extern FILE* gpResultFile;  // run summary, timing, missing-opposed messages
extern std::string typeMatch;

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

// Brings this unit's run state back to its value at program load, releasing
// what an earlier run left behind (streams, counters, the report's file).
void ResetRunState();
// Frees gnArrLargeCount (the driver's close-down).
void FreeLargeCounts();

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
