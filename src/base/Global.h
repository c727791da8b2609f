// The driver's streams, which have no other owner yet, and, for the units
// that still include it for them, the base services: allocation, the memory
// ceiling, the process's end (drivers only), the run's stop.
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

extern FILE* gpErrFile;     // "error.tmp"; null until opened
extern FILE* gpStatusFile;  // start-up lines (standard output)
extern FILE* gpResultFile;  // run summary, timing, missing-opposed messages

// Closes "error.tmp" and forgets the streams (their value at program load).
void ResetRunState();
