// The run driver: command line, start-up, the run's phases in order, shut-down.
#pragma once

#include <string>

// One whole run, as the command line asks; returns the exit status of a
// complete run (0). Fatal conditions end the process.
int OstrelMain(int argc, char** argv);

void InitApp(const char* filename, double support, int itemcount);
void CloseApp();

// Side files, into dico and dicoInvers, and into structMeasure (see
// SideTables.h); a reading replaces the tables of an earlier one.
void ReadTranslateFile(const char* path);
void ReadStructureFile(const char* path);

// Mining pass over the first-level projected databases, then the run summary.
void MiningPass(double support);
void PrefixSpan(struct PROJ_DB* db);
