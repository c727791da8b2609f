// The run driver: command line, start-up, the run's phases in order, shut-down.
#pragma once

#include <string>

// One whole run, as the command line asks; returns the exit status of a
// complete run (0). Fatal conditions end the process.
int OstrelMain(int argc, char** argv);

void InitApp(const char* filename, double support, int itemcount);
void CloseApp();

// Mining pass over the first-level projected databases, then the run summary.
void MiningPass(double support);
// Records db's pattern at the cursor, then mines its extensions; the cursor
// ends where it was.
void PrefixSpan(struct PROJ_DB* db);
// The extensions of db's pattern, projected: the small ones released at once,
// the large ones counted as projected databases.
struct PROJ_DB* ProjectExtensions(struct PROJ_DB* db, int* count);
// In order: records each small extension at the cursor, mines each large one.
void MineExtensions(struct PROJ_DB* children, int count);
