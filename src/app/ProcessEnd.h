// How a driver ends the process: the fatal messages, the exit, the standard
// streams' guard and check. Only the drivers (app/, tools/) end the process;
// library code returns a Status or stops its run (RunControl).
#pragma once

#include <cstdio>

#include "base/Status.h"

// Flushes the streams, removes the temporaries of files not yet replaced, and
// exits with status. Only the first thread to end the process does; any
// other that tries meanwhile waits for the end.
[[noreturn]] void Fatal(int status);

// Writes one message to "error.tmp" (standard output while it is not open) and
// to standard error; the caller then ends the process with Fatal.
void ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ErrorLine, then Fatal(status).
[[noreturn]] void FatalMessage(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// fopen, or "Fail to open file <path> with mode <mode>" and the end (on
// standard output alone while "error.tmp" is not open).
FILE* file_open(const char* path, const char* mode);

// Until every thread that works for a run stops at its top, a RunStopped
// that no frame catches ends the process: `end` gets the Result() of the run
// the throwing thread is bound to (called with that thread unbound, so that
// its allocations cannot stop it again). Other escaped exceptions abort as
// before. Process-wide: a terminate handler.
void EndProcessOnEscapedStop(void (*end)(const Status&));

// Gives each closed standard descriptor (0, 1, 2) a read-only /dev/null, so
// that no file the run opens takes its number and writes meant for standard
// output fail instead of landing in that file.
void GuardStandardStreams();

// "Fail to write standard output" (kIo) when anything written to it was lost
// (a full disk, a closed pipe).
Status CheckStandardOutput();
