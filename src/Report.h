// The report: the pattern file "FrequentPatterns_<typeMatch>.txt", each
// pattern with its opposed figures (its label's side, the W and L counts, the
// common ids of the opposed items, the partner link), and its summary.
#pragma once

class ThreadTeam;

// Writes the report: header, pattern lines, summary; in passes on the team's
// threads where the team has several, else in one walk.
void WriteReport(ThreadTeam* team = nullptr);
