#include "report/Report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/SideFiles.h"
#include "report/ReportLabels.h"
#include "report/ReportPasses.h"
#include "report/ReportWalk.h"
#include "report/ReportWriter.h"
#include "tree/ClosedTree.h"

std::string ReportSummaryLine(const ReportSummary& figures, long double totalSeconds) {
  char line[512];
  const int length = std::snprintf(
      line, sizeof line, "Total:%f\tCloSpan:%f\tMeasure:%f\tDisplay:%f\tPatterns:%d\tNbItemsWithoutOpposed:%d",
      static_cast<double>(totalSeconds),
      static_cast<double>(totalSeconds - (figures.timeMeasure + figures.timeDisplay)), figures.timeMeasure,
      figures.timeDisplay, figures.nbPatterns, figures.nbItemsWithoutOpposed);
  return std::string(line, static_cast<std::size_t>(length));
}

namespace {

long double Seconds(const timeval& t) {
  return static_cast<long double>(t.tv_sec) + static_cast<long double>(t.tv_usec) / 1000000;
}

Status CannotWrite(const std::string& path) {
  return Status::Format(StatusCode::kIo, "Fail to write file %s\n", path.c_str());
}

}  // namespace

PatternReport::~PatternReport() { Discard(); }

void PatternReport::Discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  file_.Discard();
}

Status PatternReport::Open(const ReportSettings& settings) {
  Discard();
  settings_ = settings;
  if (settings_.runStart.tv_sec == 0 && settings_.runStart.tv_usec == 0) gettimeofday(&settings_.runStart, nullptr);
  const std::string name = "FrequentPatterns_" + settings.typeMatch + ".txt";
  const std::string& folder = settings.folder;
  path_ = folder.empty() ? name : folder.back() == '/' ? folder + name : folder + "/" + name;
  const Status cannotOpen = Status::Format(StatusCode::kIo, "Fail to open file %s with mode w\n", path_.c_str());
  if (InputAt(path_, settings.inputs) || !file_.Open(path_)) return cannotOpen;
  // The stream closes a descriptor of its own: the file's stays for Commit.
  const int fd = fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
  stream_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!stream_) {
    if (fd >= 0) close(fd);
    file_.Discard();
    return cannotOpen;
  }
  return Status();
}

Status PatternReport::Write(PatternTree& tree, const SideFileTables& sides, ThreadTeam* team,
                            ReportSummary* summary) {
  *summary = ReportSummary();
  if (!stream_) return CannotWrite(path_);
  RunControl* const control = settings_.control ? settings_.control : BoundRun();
  Status written;
  try {
    ReportWriter out(stream_, path_);
    stream_ = nullptr;  // out's now, however the walk ends
    ReportTables tables;
    BuildTables(tables, tree.root, sides, team, control);
    out.Append("CLOSED\n");
    if (team && team->size() > 1) {
      WalkInPasses(out, *team, tables, settings_.messages, summary);
    } else {
      WalkOnOneThread(out, tables, settings_.messages, summary);
    }
    timeval now;
    gettimeofday(&now, nullptr);
    out.Append(ReportSummaryLine(*summary, Seconds(now) - Seconds(settings_.runStart)));
    written = out.Close();
  } catch (const RunStopped&) {
    written = control ? control->Result() : Status(StatusCode::kCancelled, "Cancelled\n");
  }
  if (!written.ok()) Discard();
  return written;
}

Status PatternReport::Commit() {
  if (stream_ && std::fclose(std::exchange(stream_, nullptr)) != 0) {
    Discard();
    return CannotWrite(path_);
  }
  if (!file_.IsOpen() || !file_.Commit()) return CannotWrite(path_);
  return Status();
}

Status WriteReportFile(PatternTree& tree, const SideFileTables& sides, const ReportSettings& settings,
                       ThreadTeam* team, ReportSummary* summary) {
  *summary = ReportSummary();
  PatternReport report;
  if (Status opened = report.Open(settings); !opened.ok()) return opened;
  if (Status written = report.Write(tree, sides, team, summary); !written.ok()) return written;
  return report.Commit();
}
