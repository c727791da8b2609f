// The driver's streams: "error.tmp", the start-up lines, the run summary.
#pragma once

#include <cstdio>

extern FILE* gpErrFile;     // "error.tmp"; null until opened
extern FILE* gpStatusFile;  // start-up lines (standard output)
extern FILE* gpResultFile;  // run summary, timing, missing-opposed messages

// Closes "error.tmp" and forgets the streams (their value at program load).
void ResetRunState();
