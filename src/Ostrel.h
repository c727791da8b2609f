// The run driver: command line, start-up, the run's phases in order, shut-down.
#pragma once

#include <string>

#include "MiningPool.h"

class PatternTree;
class Progress;

// One whole run, as the command line asks; returns the exit status of a
// complete run (0). Fatal conditions end the process.
int OstrelMain(int argc, char** argv);
// The same run, its patterns left in `tree` (empty on entry).
int OstrelMain(int argc, char** argv, PatternTree& tree);

// Brings every unit's run state back to its value at program load, releasing
// what an earlier run left behind, unit by unit from the top down: the
// projection engine's view, the side-file tables, then the run state of
// Global (the pattern tree is the caller's).
// Called at the start of every run.
void ResetRun();

void InitApp(const char* filename, double support, int itemcount);
void CloseApp();

// Mining pass over the first-level projected databases into `tree`, on the
// run thread's miner context, then the run summary; on the run's threads
// (PlanMiningThreads), or those of `plan`, reporting to `progress` if any.
void MiningPass(PatternTree& tree, double support);
void MiningPass(PatternTree& tree, double support, const MiningThreadsPlan& plan, Progress* progress = nullptr);
