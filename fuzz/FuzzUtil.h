// Helpers shared by the fuzz targets: a private scratch directory, files
// written from the input, quiet run streams and the one way a target reports
// a wrong result (an abort, which libFuzzer records as a crash).
#pragma once

#include <cstdio>
#include <string>

namespace fuzzutil {

// A directory of this process, created on first use (under /dev/shm when it
// exists, so that the per-input files stay in memory) and removed at exit.
const std::string& ScratchDir();
std::string ScratchPath(const std::string& name);

void WriteFile(const std::string& path, const void* data, std::size_t size);
std::string ReadFile(const std::string& path);

// A FILE* open on /dev/null for the run's standard-output streams.
FILE* DevNull();

// Runs body with the scratch directory as the current directory (the report
// is written to the current directory), then returns to the previous one.
template <typename F>
void InScratchDir(F body);

// Prints what went wrong and aborts.
[[noreturn]] void Fail(const std::string& what);

// ---- implementation of the template ----
int EnterScratchDir();
void LeaveScratchDir(int saved);
template <typename F>
void InScratchDir(F body) {
  const int saved = EnterScratchDir();
  body();
  LeaveScratchDir(saved);
}

}  // namespace fuzzutil
