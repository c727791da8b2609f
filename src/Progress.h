// The progress line of a mining pass on standard error: first-level items
// done out of all, patterns found so far, seconds since the run started,
// redrawn in place at most ten times a second and erased when mining ends.
//
// Off unless gShowProgress is set before the pass. The patterns are those
// the tree has recorded (PatternsFoundSoFar); the first level's count costs
// one relaxed atomic add per first-level item, and a test of a flag when the
// line is off.
#pragma once

#include <atomic>

extern bool gShowProgress;

namespace progress {

extern std::atomic<bool> gActive;
extern std::atomic<int> gFirstLevelDone;

// Starts the line once the first level is built: `total` first-level items,
// `done` of which need no further mining. No-op unless gShowProgress.
void Begin(int total, int done);
// Erases the line and stops redrawing it; no-op when it was not started.
void End();

inline void FirstLevelDone() {
  if (gActive.load(std::memory_order_relaxed)) gFirstLevelDone.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace progress
