// The report: one walk over the pattern tree that works out each pattern's
// opposed figures (its label's side, the W and L counts, the common ids of
// the opposed items, the partner link) and writes the pattern lines.
#pragma once

#include <string>
#include <string_view>

// The opposed label of a label read as up to four "_"-separated fields, the
// side field "W" or "L" swapped; *side gets 'W', 'L' or 0.
std::string OpposedLabel(std::string_view label, int* side);

class ThreadTeam;

// Writes "FrequentPatterns_<typeMatch>.txt": header, pattern lines, summary;
// in passes on the team's threads where the team has several, else in one
// walk.
void WriteReport(ThreadTeam* team = nullptr);
