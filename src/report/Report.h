// The report: the pattern file "FrequentPatterns_<typeMatch>.txt", each
// pattern with its opposed figures (its label's side, the W and L counts, the
// common ids of the opposed items, the partner link), and its summary.
// Nothing here prints: the lines meant for standard output go to the
// caller's sink.
#pragma once

#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReplacedFile.h"
#include "base/Status.h"

class PatternTree;
class RunControl;
class ThreadTeam;
struct SideFileTables;

// What a report is written with.
struct ReportSettings {
  std::string typeMatch;  // the file is "FrequentPatterns_<typeMatch>.txt"
  std::string folder;     // where it is made; empty: the working folder
  // Files the report must never replace (the run's inputs).
  std::vector<std::string> inputs;
  // The run's start, which the summary's "Total:" counts from.
  timeval runStart{};
  // Stopping, it ends the report at its next check point; null: the calling
  // thread's run (BoundRun), if any.
  RunControl* control = nullptr;
  // The lines "Pas d'opposé pour <label> : <id>", whole lines, in their order
  // and as they come (with one walk, none past a failed write); none: dropped.
  std::function<void(std::string_view lines)> messages;
};

// The report's figures, which its summary line shows.
struct ReportSummary {
  int nbPatterns = 0;             // pattern lines written
  int nbItemsWithoutOpposed = 0;  // nodes reached without opposed figures
  double timeMeasure = 0;         // seconds of figures and partner links
  double timeDisplay = 0;         // seconds of pattern texts and lines
};

// The summary line, without a line end: "Total:%f\tCloSpan:%f\tMeasure:%f
// \tDisplay:%f\tPatterns:%d\tNbItemsWithoutOpposed:%d", Total being
// `totalSeconds`.
std::string ReportSummaryLine(const ReportSummary& figures, long double totalSeconds);

// The report's file, replaced whole: made by Open, so that a name that
// cannot be written, or that is one of the inputs, is refused before any
// work; written by Write; put in place of the old report by Commit.
// Destroyed before that, or after a failed Write, it leaves the old report as
// it was and no temporary.
class PatternReport {
 public:
  PatternReport() = default;
  ~PatternReport();
  PatternReport(const PatternReport&) = delete;
  PatternReport& operator=(const PatternReport&) = delete;

  // "Fail to open file <path> with mode w" (kIo) when the file cannot be
  // made or is one of settings.inputs. Keeps settings for Write.
  Status Open(const ReportSettings& settings);
  // The report of the marked tree from the side tables (which are only
  // read): header, pattern lines, summary; its figures to *summary. In
  // passes on the team's threads where it has several (the caller's team),
  // else in one walk on the calling thread. The tree
  // keeps the figures and partner links the walk sets. "Fail to write file
  // <path>" (kIo) when a write fails; a run that stops (its control's
  // Result) ends it at the next check point. Either way the file is dropped.
  Status Write(PatternTree& tree, const SideFileTables& sides, ThreadTeam* team, ReportSummary* summary);
  // "Fail to write file <path>" (kIo) when the file cannot be put in place.
  Status Commit();

  const std::string& path() const { return path_; }

 private:
  void Discard();

  ReportSettings settings_;
  std::string path_;
  ReplacedFile file_;
  FILE* stream_ = nullptr;  // on file_'s own descriptor, until Write
};

// Open, Write, then Commit.
Status WriteReportFile(PatternTree& tree, const SideFileTables& sides, const ReportSettings& settings,
                       ThreadTeam* team, ReportSummary* summary);
