#include "report/ReportWalk.h"

#include <time.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/RunControl.h"
#include "base/Clocks.h"
#include "report/PartnerLinks.h"
#include "report/Report.h"
#include "report/ReportFigures.h"
#include "report/ReportLines.h"
#include "report/ReportWriter.h"

namespace {

// The processor's time-stamp counter where there is one: a reading takes a
// few nanoseconds, where gettimeofday takes 40 on a virtual machine and the
// walk reads the clock twice a node. The walk's wall time gives the ticks'
// length.
std::uint64_t WalkClock() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
#endif
}

// Ticks from `from` to `to`; none should the counter step back.
std::uint64_t TicksBetween(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

}  // namespace

void WalkOnOneThread(ReportWriter& out, const ReportTables& tables, const ReportMessages& messages,
                     ReportSummary* summary) {
  StructureIndex structures;
  FigureScratch s(structures, tables);
  PartnerLinker links(tables);
  MissingOpposed missing;
  TreeNode* const root = tables.root;
  // One frame per node on the path being walked, with the figures that the
  // node's line and its children need.
  struct Frame {
    TreeNode* node;
    std::size_t next;
    std::size_t count;
    std::size_t textBefore;  // length of the parent's text
    IdFigures ids;
    LineFigures line;
  };
  std::vector<Frame> frames;
  std::string& text = s.text;
  text.assign(1, '(');
  const IdFigures start = StartFigures(tables);
  std::size_t entered = 0;
  // The walk reads the clock where a node's figures start and where they
  // end: what lies between the end of one node's figures and the start of
  // the next's is text and lines. Readings are ticks of WalkClock, summed as
  // such and turned into seconds at the end.
  std::uint64_t reading = 0;
  std::uint64_t measureTicks = 0;
  std::uint64_t displayTicks = 0;
  const auto enter = [&](TreeNode* n, const Frame* parent) {
    if ((++entered & (kNodesPerCheck - 1)) == 0 && tables.control) tables.control->CheckPoint();
    const std::uint64_t t0 = WalkClock();
    displayTicks += TicksBetween(reading, t0);
    const ItemFacts& facts = tables.Of(n->ItemID);
    const IdFigures ids = IdFiguresOf(s, *n, facts, parent ? parent->ids : start, &missing);
    links.Step(n, ids.HasSupOp(), parent ? parent->node : root);
    if (!missing.lines.empty()) [[unlikely]] {
      // Past a failed write the run ends with that failure: what it printed
      // stops where the report's writing stopped.
      if (out.ok() && messages) messages(missing.lines);
      missing.lines.clear();
    }
    reading = WalkClock();
    measureTicks += TicksBetween(t0, reading);
    const std::size_t textBefore = text.size();
    const LineFigures line = LineStep(parent ? parent->line : LineFigures{}, *n, facts, text);
    frames.push_back(Frame{n, 0, n->Children.size(), textBefore, ids, line});
  };
  const auto leave = [&](const Frame& f) {
    if (GetsLine(*f.node)) {
      ++summary->nbPatterns;
      AppendLine(out, *f.node, text, f.ids.SupOp(), f.line);
    }
    text.resize(f.textBefore);
  };
  const double wallStart = WallSeconds();
  const std::uint64_t tickStart = WalkClock();
  reading = tickStart;
  WalkSubtrees(root, 0, root->Children.size(), false, frames, enter, leave);
  const std::uint64_t tickEnd = WalkClock();
  // An empty tree takes no time of either kind.
  if (!root->Children.empty()) displayTicks += TicksBetween(reading, tickEnd);
  summary->nbItemsWithoutOpposed += missing.count;
  const std::uint64_t ticks = TicksBetween(tickStart, tickEnd);
  const double wall = WallSeconds() - wallStart;
  if (ticks > 0 && wall > 0) {
    const double secondsPerTick = wall / static_cast<double>(ticks);
    summary->timeMeasure += static_cast<double>(measureTicks) * secondsPerTick;
    summary->timeDisplay += static_cast<double>(displayTicks) * secondsPerTick;
  }
}
