#include "app/Ostrel.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tree/ClosedTree.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "mine/Miner.h"
#include "mine/MiningPass.h"
#include "project/MiningCounts.h"
#include "report/Report.h"
#include "mine/MiningPool.h"
#include "mine/Progress.h"
#include "project/ProjDB.h"
#include "data/SideFiles.h"
#include "data/TextHint.h"
#include "base/StrictNumbers.h"
#include "project/Threshold.h"

namespace {

const char kUsage[] =
    "Usage: Ostrel <filename> <support> <itemcount> <type> <translateFile> <structureFile>";

// After the format fault of a dataset in the text format.
const char kTextHint[] =
    " It is in the text format: convert it with ostrel-convert to-binary, or mine it with ostrel-mine.\n";

// The largest item count whose item slots (count + 1) still fit an int.
constexpr std::int64_t kMaxItemCount = 2147483646;

// Trees of fewer patterns are marked and reported without first giving the
// mining's freed memory back (measured: the same peak below it).
constexpr std::int64_t kTrimAfterPatterns = 65536;

[[noreturn]] void UsagePath() {
  gpErrFile = file_open("error.tmp", "w");
  std::fprintf(gpErrFile, "%s\n", kUsage);
  std::fclose(gpErrFile);
  gpErrFile = nullptr;
  std::printf("%s\n", kUsage);
  Fatal(-1);
}

}  // namespace

void EndWith(const Status& status) {
  // The end's own allocations must not stop the run again.
  RunBinding unbound(nullptr);
  // One line at a time, each to "error.tmp" and then to standard error, as
  // the run printed its messages of several lines.
  const std::string& text = status.message();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lineEnd = text.find('\n', at);
    const std::size_t end = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    ErrorLine("%.*s", static_cast<int>(end - at), text.data() + at);
    at = end;
  }
  Fatal(ExitStatusOf(status.code()));
}

namespace {

// The command line's numbers and the environment's settings, each refused
// with the message that names it (kUsage).
Status ReadArguments(char** argv, std::int64_t* itemcount, double* support, std::uint64_t* memoryCeiling) {
  if (!ReadWholeNumber(argv[3], 0, kMaxItemCount, itemcount)) {
    return Status::Format(StatusCode::kUsage, "Invalid item count '%s': must be between 0 and 2147483646.\n",
                          argv[3]);
  }
  if (!ReadDecimal(argv[2], support) || !(*support > 0)) {
    return Status::Format(StatusCode::kUsage,
                          "Invalid support threshold '%s': must be a number greater than 0.\n", argv[2]);
  }
  if (MiningThreads() == 0) {
    return Status::Format(StatusCode::kUsage,
                          "Invalid OSTREL_THREADS '%s': must be a whole number from 1 to 1024.\n",
                          std::getenv("OSTREL_THREADS"));
  }
  return MemoryCeilingFromEnvironment(memoryCeiling);
}

}  // namespace

Status InitApp(const char* filename, double support, int itemcount, MiningRun& run) {
  run.gN_ITEMS = itemcount + 1;
  gpErrFile = file_open("error.tmp", "w");
  long long size = 0;
  mem_map* view = nullptr;
  if (Status opened = InitProjDB(filename, run.gN_ITEMS, &view, &size); !opened.ok()) {
    // A text dataset fails the binary check at its first bytes; the line says
    // what reads it, after the message as it stands.
    if (opened.code() == StatusCode::kBadInput && opened.message().starts_with("Invalid data set") &&
        dataset::LooksLikeTextDataset(filename)) {
      std::string line = opened.message();
      line.pop_back();
      return Status(opened.code(), line + kTextHint);
    }
    return opened;
  }
  run.pDatasetMemMap = view;
  gpStatusFile = stdout;
  gpResultFile = stdout;
  std::fprintf(gpStatusFile, "Ostrel: A sequential pattern mining algorithm (pseudo projection).\n");
  std::fprintf(gpStatusFile, "Data set (%.3f MB): %s\n", static_cast<double>(size) / 1048576.0, filename);
  std::fprintf(gpStatusFile, "# of items: %d\n", itemcount);
  std::fprintf(gpStatusFile, "Support threshold: %.3f%%\n", support * 100);
  std::fprintf(gpStatusFile, "-----------------------\n");
  return Status();
}

void CloseApp() {
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
}

void ResetRun() {
  ResetRunState();
}

namespace {

// The pass (MinePatterns); a pass that stops ends the run.
MiningSummary MineOrEnd(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan,
                        Progress* progress) {
  MiningSummary summary;
  if (Status mined = MinePatterns(run, tree, support, plan, progress, &summary); !mined.ok()) EndWith(mined);
  return summary;
}

// The report's lines for standard output, as it makes them.
void PrintMessages(std::string_view lines) { std::fwrite(lines.data(), 1, lines.size(), gpResultFile); }

// The side files' warnings, as the reading finds them.
void PrintWarnings(const std::string& warnings) { std::fwrite(warnings.data(), 1, warnings.size(), stderr); }

void PrintMiningCounts(const MiningSummary& summary, const Stopwatch& pTimer) {
  std::fprintf(gpResultFile, "%.3f seconds (Total running time)\n", static_cast<double>(pTimer.Seconds()));
  for (int k = 1; k <= summary.ListedLengths(); ++k) {
    std::fprintf(gpResultFile, "Large %d : %d\n", k, summary.LargeCount(k));
  }
  std::fprintf(gpResultFile, "Total of %lld large items.\n", static_cast<long long>(summary.TotalLarge()));
  std::fprintf(gpResultFile, "# of projected datasets: %d\n", summary.n_proj_db);
  std::fprintf(gpResultFile, "Maximum memory usage: %.3fMB\n", static_cast<double>(summary.n_max_mem) / 1048576.0);
}

// The view that InitApp opened, closed with the run.
struct ViewCloser {
  MiningRun& run;
  ~ViewCloser() {
    auto* view = const_cast<mem_map*>(run.pDatasetMemMap);
    CloseMemMap(&view);
    run.pDatasetMemMap = nullptr;
  }
};

}  // namespace

void MiningPass(MiningRun& run, PatternTree& tree, double support) {
  const Stopwatch pTimer;
  MiningPass(run, tree, support, PlanMiningThreads(), pTimer);
}

void MiningPass(MiningRun& run, PatternTree& tree, double support, const MiningThreadsPlan& plan,
                const Stopwatch& pTimer, Progress* progress) {
  PrintMiningCounts(MineOrEnd(run, tree, support, plan, progress), pTimer);
}

int OstrelMain(int argc, char** argv) {
  PatternTree tree;
  return OstrelMain(argc, argv, tree);
}

int OstrelMain(int argc, char** argv, PatternTree& tree) {
  ResetRun();
  if (argc != 7) UsagePath();
  const timeval runStart = WallNow();

  std::int64_t itemcount = 0;
  double support = 0;
  std::uint64_t memoryCeiling = 0;
  if (Status refused = ReadArguments(argv, &itemcount, &support, &memoryCeiling); !refused.ok()) {
    // Refused before start-up: "error.tmp" is made for the message alone.
    gpErrFile = file_open("error.tmp", "w");
    EndWith(refused);
  }
  RunControl control(memoryCeiling);
  RunBinding binding(&control);
  // Until every thread of the mining unwinds to its top, a stop that
  // escapes one ends the run from there, as the message of a fatal end did.
  EndProcessOnEscapedStop(EndWith);
  // A threshold within the snap of a whole count is the count itself, so only
  // a support past 1 by more than that is out of reach.
  if (support > 1 && SnapThreshold(support) > 1) {
    std::fprintf(stderr,
                 "Warning: support threshold '%s' is a fraction of the sequences and above 1: no pattern can "
                 "reach it.\n",
                 argv[2]);
  }

  // Only a person watching gets the progress line; redirected, standard
  // error carries nothing new.
  Progress progress(isatty(2) != 0, runStart);
  MiningRun run;
  run.control = &control;
  ViewCloser closer{run};
  if (Status started = InitApp(argv[1], support, static_cast<int>(itemcount), run); !started.ok()) EndWith(started);
  const Stopwatch pTimer;
  ReportSettings settings;
  settings.typeMatch = argv[4];
  settings.inputs = {argv[1], argv[5], argv[6]};
  settings.runStart = runStart;
  settings.messages = PrintMessages;
  // A report that cannot be made, or that would replace one of the run's
  // inputs, ends the run before the side files and the mining.
  PatternReport report;
  if (Status opened = report.Open(settings); !opened.ok()) EndWith(opened);

  // The side files are read while the mining runs, and a fault in them ends
  // the run from the reading thread as soon as it is found; the mining's
  // counts are printed once they are read, so that no figure of the mining
  // is out before such an end.
  SideFileTables sides;
  SideFilesReading reading;
  reading.Start(argv[5], argv[6], &sides, {PrintWarnings, EndWith});
  // The start-up lines are out before the mining's time.
  std::fflush(gpStatusFile);
  const MiningSummary summary = MineOrEnd(run, tree, support, PlanMiningThreads(), &progress);
  if (Status read = reading.Finish(); !read.ok()) EndWith(read);
  PrintMiningCounts(summary, pTimer);
  // What the mining threads freed goes back before the tree's arrays and the
  // report take their memory (their arenas would keep it resident). A small
  // tree's take fits in what the arenas hold, and the trim (a walk of every
  // arena, and a system call for each free run of pages) would cost more than
  // it saves.
  if (tree.Patterns() >= kTrimAfterPatterns) malloc_trim(0);

  // The team that ran the first level's passes, when of the same size.
  ThreadTeam& team = run.Team(tree.Patterns() >= kNodesForThreads ? MiningThreads() : 1);
  if (!tree.MarkClosedPatterns(team, &control)) EndWith(control.Result());
  ReportSummary figures;
  if (Status written = report.Write(tree, sides, &team, &figures); !written.ok()) EndWith(written);

  // The report is complete but not yet in place: a run whose standard
  // output failed leaves the old one. Its last line is timed here, which
  // is still past the end of the report's writing.
  std::fprintf(gpResultFile, "%.3f seconds (Total running time after sort, and output.)\n",
               static_cast<double>(pTimer.Seconds()));
  if (Status out = CheckStandardOutput(); !out.ok()) EndWith(out);
  if (Status committed = report.Commit(); !committed.ok()) EndWith(committed);
  CloseApp();
  return 0;
}
