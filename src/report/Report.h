// The report: the pattern file "FrequentPatterns_<typeMatch>.txt", each
// pattern with its opposed figures (its label's side, the W and L counts, the
// common ids of the opposed items, the partner link), and its summary.
#pragma once

#include <sys/time.h>

#include <string>
#include <vector>

#include "base/Status.h"

class PatternTree;
class ThreadTeam;

// Makes the temporary of "FrequentPatterns_<typeMatch>.txt" now, so that a
// name that cannot be written, or that is one of `inputs`, is refused before
// any work.
Status OpenReport(const std::vector<std::string>& inputs);
// Writes the report of `tree`: header, pattern lines, summary; in passes on the team's
// threads where the team has several, else in one walk. Into the file of
// OpenReport, else one opened now; put in place of the old report unless
// `commit` is false (then CommitReport does). On a failure to open or write
// it, the old report stays and no temporary is left. The summary's Total is
// the wall time since `runStart`.
Status WriteReport(PatternTree& tree, const timeval& runStart, ThreadTeam* team = nullptr, bool commit = true);
Status CommitReport();
