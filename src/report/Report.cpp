/*
 * Writes the report into a temporary that replaces the old report only at the commit. OpenReport
 * may make that temporary early; WriteReport takes its stream, or opens one itself, then appends
 * the header, the pattern lines and the summary. With commit false, CommitReport must follow to
 * put it in place.
 */
#include "report/Report.h"

#include <sys/time.h>

#include <cstdio>
#include <string>

#include "tree/ClosedTree.h"
#include "base/Global.h"
#include "base/Threads.h"
#include "report/ReportLabels.h"
#include "report/ReportPasses.h"
#include "report/ReportWalk.h"
#include "report/ReportWriter.h"

namespace {

std::string ReportName() { return "FrequentPatterns_" + typeMatch + ".txt"; }

}  // namespace

Status OpenReport(const std::vector<std::string>& inputs) { return OpenReplacement(ReportName().c_str(), inputs); }

Status WriteReport(PatternTree& tree, const timeval& runStart, ThreadTeam* team, bool commit) {
  const std::string name = ReportName();
  FILE* file = TakeReplacementStream();
  if (!file) {
    if (Status opened = OpenReplacement(name.c_str()); !opened.ok()) return opened;
    file = TakeReplacementStream();
  }
  ReportWriter out(file, name);
  ReportTables tables;
  BuildTables(tables, tree.root, team);

  out.Append("CLOSED\n");
  // The passes need two threads: in the last one a thread only writes, and alone it would wait
  // forever for lines.
  if (team && team->size() > 1) {
    WalkInPasses(out, *team, tables);
  } else {
    WalkOnOneThread(out, tables);
  }

  timeval now;
  gettimeofday(&now, nullptr);
  // Microseconds become a fraction of a second first: from 10 s 900000 to 12 s 100000 is 12.1 -
  // 10.9 = 1.2.
  const long double total =
      (static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_usec) / 1000000) -
      (static_cast<long double>(runStart.tv_sec) + static_cast<long double>(runStart.tv_usec) / 1000000);
  char summary[512];
  const int length = std::snprintf(summary, sizeof summary,
                                   "Total:%f\tCloSpan:%f\tMeasure:%f\tDisplay:%f\tPatterns:%d\tNbItemsWithoutOpposed:%d",
                                   static_cast<double>(total),
                                   static_cast<double>(total - (timeMeasure + timeDisplay)), timeMeasure,
                                   timeDisplay, nbPatterns, nbItemsWithoutOpposed);
  out.Append(summary, static_cast<std::size_t>(length));
  Status written = out.Close();
  // A failed close skips the commit, and a failure of either drops the temporary.
  if (written.ok() && commit) written = CommitReplacement();
  if (!written.ok()) DiscardReplacement();
  return written;
}

Status CommitReport() { return CommitReplacement(); }
