// Helpers shared by the fuzz targets: a private scratch directory, files
// written from the input, quiet run streams and the one way a target reports
// a wrong result (an abort, which libFuzzer records as a crash).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class LabelDictionary;
class LabelIndex;
class StructureTable;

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

// The side tables as maps, to compare with the models. Each entry is also
// looked up again, and one missing key of each kind, so that a lookup that
// disagrees with the walk is a failure too.
std::map<int, std::string> LabelsById(const LabelDictionary& table);
std::map<std::string, int> IdsByLabel(const LabelIndex& table);
std::map<int, std::vector<int>> Lists(const StructureTable& table);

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
