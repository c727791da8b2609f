// The progress line of a mining pass on standard error: first-level items
// done out of all, patterns found so far, seconds since the run started,
// redrawn in place at most ten times a second and erased when mining ends.
//
// Off unless gShowProgress is set before the pass. The counters are cheap
// enough for the hot path: one relaxed atomic add per projection, and a
// single test of a flag when the line is off.
#pragma once

#include <atomic>
#include <cstdint>

extern bool gShowProgress;

namespace progress {

extern std::atomic<bool> gActive;
extern std::atomic<std::int64_t> gPatterns;
extern std::atomic<int> gFirstLevelDone;

// Starts the line once the first level is built: `total` first-level items,
// `done` of which need no further mining. No-op unless gShowProgress.
void Begin(int total, int done);
// Erases the line and stops redrawing it; no-op when it was not started.
void End();

inline void AddPatterns(int count) {
  if (gActive.load(std::memory_order_relaxed)) gPatterns.fetch_add(count, std::memory_order_relaxed);
}
inline void FirstLevelDone() {
  if (gActive.load(std::memory_order_relaxed)) gFirstLevelDone.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace progress
