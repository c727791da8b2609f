// Shared helpers for the tests: scratch directories, dataset files, and
// running the real Ostrel binary with its outputs captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/RunControl.h"

namespace testutil {

// Address-space limits (ulimit -v) mean nothing under the sanitizers, which
// reserve terabytes of shadow memory: tests that rely on them skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Its arguments streamed into one string.
template <typename... Args>
std::string Str(const Args&... args) {
  std::ostringstream s;
  (s << ... << args);
  return s.str();
}

// The bundled sample's directory (data/ at the top of the source tree).
inline std::filesystem::path DataDir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "data"; }

// A fresh, empty directory under the system temporary directory.
std::string ScratchDir();

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Sequences written as "(1 2)(3)", one per element, to the ints of the binary
// format: items, -1 after each itemset, -2 after each sequence. "()" is an
// empty itemset.
std::vector<int> Encode(const std::vector<std::string>& sequences);
std::string ToBytes(const std::vector<int>& ints);  // little-endian
void WriteDataset(const std::string& path, const std::vector<int>& ints);

struct RunResult {
  int status = -1;  // exit status as the shell sees it (0..255)
  std::string out;  // standard output
  std::string err;  // standard error
  std::string errorTmp;  // "error.tmp" after the run ("<missing>" when absent)
};

// Runs the Ostrel binary in dir with the given arguments (not counting the
// program name), standard input closed.
RunResult RunOstrel(const std::string& dir, const std::vector<std::string>& args);
// Runs any program the same way (args[0] is the program).
RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args);

// Paths of the built Ostrel binary and of the companion tools.
std::string OstrelBinary();
std::string ConverterBinary();
std::string MineBinary();

// Replaces every decimal number that follows one of the wall-clock labels
// ("Total:", "CloSpan:", "Measure:", "Display:") in a report summary, and the
// figures of standard output's timing lines, with "X".
std::string NormaliseTimes(const std::string& text);

// A run that the constructing thread works for while it lives: its stop,
// its ceiling (0: none) and the binding of that thread.
struct TestRun {
  explicit TestRun(std::uint64_t memoryCeiling = 0) : control(memoryCeiling), binding(&control) {}
  RunControl control;
  RunBinding binding;
};

}  // namespace testutil
