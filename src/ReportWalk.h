// The report: one walk over the pattern tree that works out each pattern's
// opposed figures (its label's side, the W and L counts, the common ids of
// the opposed items, the partner link) and writes the pattern lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The opposed label of a label read as up to four "_"-separated fields, the
// side field "W" or "L" swapped; *side gets 'W', 'L' or 0.
std::string OpposedLabel(std::string_view label, int* side);

class ThreadTeam;

// Makes the temporary of "FrequentPatterns_<typeMatch>.txt" now, so that a
// name that cannot be written, or that is one of `inputs`, ends the run
// before any work.
void OpenReport(const std::vector<std::string>& inputs);
// Writes the report: header, pattern lines, summary; in passes on the team's
// threads where the team has several, else in one walk. Into the file of
// OpenReport, else one opened now; put in place of the old report unless
// `commit` is false (then CommitReport does).
void WriteReport(ThreadTeam* team = nullptr, bool commit = true);
void CommitReport();
