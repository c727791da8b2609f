// The run driver: command line, start-up, the run's phases in order, shut-down.
#pragma once

#include <string>

#include "mine/MiningPool.h"
#include "project/MiningRun.h"
#include "base/Status.h"

class PatternTree;
class Progress;
class Stopwatch;

// One whole run, as the command line asks; returns the exit status of a
// complete run (0). A run that fails ends the process through EndWith,
// also one that stops on any thread (out of memory, past its ceiling).
int OstrelMain(int argc, char** argv);
// The same run, its patterns left in `tree` (empty on entry).
int OstrelMain(int argc, char** argv, PatternTree& tree);

// The driver's end of a failed run: status's message to "error.tmp"
// (standard output while it is not open) and standard error, then the
// process ends with ExitStatusOf its code.
[[noreturn]] void EndWith(const Status& status);

// Brings the driver's streams back to their value at program load (the
// pattern tree, the mining run, the side tables and the report are the
// run's own objects). Called at the start of every run.
void ResetRun();

// Opens "error.tmp" and the dataset, then prints the start-up lines; the
// dataset's status (InitProjDB's). The view goes to run.pDatasetMemMap, and
// is the caller's to close (CloseMemMap) once the run is done with it.
Status InitApp(const char* filename, double support, int itemcount, MiningRun& run);
void CloseApp();

// Mining pass (MinePatterns) into `tree`, then the run summary; on the run's
// threads (PlanMiningThreads), or those of `plan`, reporting to `progress` if
// any. A pass that stops ends the run through EndWith.
void MiningPass(MiningRun& run, PatternTree& tree, double support);
// pTimer times the summary's first line.
void MiningPass(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan, const Stopwatch& pTimer,
                Progress* progress = nullptr);
