// The report's label handling on arbitrary labels: a small fixed dataset is
// mined in process with a translate file and a structure file cut from the
// input, and the report (lines, opposed links, W/L counts, SupOp, measures,
// messages, summary) must equal that of an independent model of the report
// rules. OpposedLabel is also checked against a model of its rule on every
// label and on the raw input.
//
// Input: byte 0 = when bit 7 is set, labels repeated 2^(bits 0-3) times (to
// reach very long labels; at most 128 KiB of label text in all); bytes 1-2 = length of the
// translate file (little-endian); then the translate file; the rest is the
// structure file.
#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tree/ClosedTree.h"
#include "report/Report.h"
#include "report/ReportLabels.h"
#include "FuzzUtil.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "Models.h"
#include "app/Ostrel.h"
#include "project/ProjDB.h"
#include "data/SideFiles.h"
#include "data/SideTables.h"

namespace {

using fuzzutil::Fail;
using models::Show;

// The largest item in kData is 5. The run is given kItemCount + 1 = 6, one slot for each of the
// items 0 to 5, so a larger item in kData needs a larger value here.
constexpr int kItemCount = 5;
constexpr std::size_t kMaxLabelBytes = std::size_t{1} << 17;

// (0 1)(2)(3 4)(5), (0 1)(2 3)(4)(5), (0)(1 2)(3)(4 5), (1)(0 2)(3 4)(5)
const int kData[] = {0, 1, -1, 2, -1, 3, 4, -1, 5, -1, -2,  //
                     0, 1, -1, 2, 3, -1, 4, -1, 5, -1, -2,  //
                     0, -1, 1, 2, -1, 3, -1, 4, 5, -1, -2,  //
                     1, -1, 0, 2, -1, 3, 4, -1, 5, -1, -2};

// Both sides start at -1, which is none of the values 'W', 'L' or 0 of the rule, so if just one of
// the two functions leaves its side unset the comparison shows it.
void CheckOpposedLabel(const std::string& label) {
  int side = -1;
  int modelSide = -1;
  const std::string got = OpposedLabel(label, &side);
  const std::string want = models::OpposedLabel(label, &modelSide);
  if (got != want || side != modelSide) {
    Fail("OpposedLabel(\"" + Show(label) + "\") = \"" + Show(got) + "\" side " + std::to_string(side) +
         ", the rule gives \"" + Show(want) + "\" side " + std::to_string(modelSide));
  }
}

std::string Repeat(const std::string& s, std::size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Done before the input is split, so inputs that stop at a bad side file still get this check.
  CheckOpposedLabel(input);

  // Missing header bytes count as 0, so an input shorter than three bytes gives two empty side
  // files.
  std::uint8_t head[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < size; ++i) head[i] = data[i];
  const std::string body = size < 3 ? std::string() : input.substr(3);
  // Bytes 5 and 1 ask for 5 + 256 = 261 bytes. The clamp to the body's size keeps substr(cut) from
  // throwing; a length past the end leaves the structure file empty.
  const std::size_t cut = std::min<std::size_t>(body.size(), head[1] | (head[2] << 8));
  const std::string translate = body.substr(0, cut);
  const std::string structure = body.substr(cut);

  const std::string dataPath = fuzzutil::ScratchPath("labels.bin");
  static bool written = false;
  // The dataset is constant, so one write serves every later call in this process.
  if (!written) {
    fuzzutil::WriteFile(dataPath, kData, sizeof kData);
    written = true;
  }

  ResetRun();
  // Side files with a value that is not an int end a run before mining.
  SideFileTables sides;
  // This return comes before the mapping, the stream and the tree exist, so it has nothing to
  // release.
  if (ParseTranslateText(translate, &sides).faultLine != 0 || ParseStructureText(structure, &sides).faultLine != 0) {
    return 0;
  }
  const timeval runStart = WallNow();
  MiningRun run;
  run.gN_ITEMS = kItemCount + 1;
  long long bytes = 0;
  mem_map* view = nullptr;
  if (!InitProjDB(dataPath.c_str(), run.gN_ITEMS, &view, &bytes).ok()) std::abort();
  run.pDatasetMemMap = view;
  char* outText = nullptr;
  std::size_t outSize = 0;
  // The buffer and its size are only dependable after a flush or close, and the buffer must be
  // released with free.
  FILE* out = open_memstream(&outText, &outSize);
  gpStatusFile = fuzzutil::DevNull();
  gpResultFile = out;
  PatternTree tree;
  TreeNode* const root = tree.root;

  // Very long labels: every label repeated, both tables kept consistent.
  std::size_t labelBytes = 0;
  for (const auto& [id, label] : sides.dico) labelBytes += label.size();
  std::size_t times = (head[0] & 0x80) ? std::size_t{1} << (head[0] & 0x0f) : 1;
  // The + 1 avoids a division by zero when there are no labels, and the outer max keeps one copy
  // when the labels alone exceed the cap. With 10 label bytes and byte 0 = 0x8f, 32768 copies are
  // asked for and 131072 / 11 = 11915 are made.
  times = std::max<std::size_t>(1, std::min(times, kMaxLabelBytes / (labelBytes + 1)));
  if (times > 1) {
    auto byId = std::make_shared<LabelLines>();
    for (const auto& [id, label] : sides.dico) byId->Add(id, Repeat(std::string(label), times));
    auto byLabel = std::make_shared<LabelLines>();
    for (const auto& [label, id] : sides.dicoInvers) byLabel->Add(id, Repeat(std::string(label), times));
    // Replaced only after both loops have read the old tables. Distinct labels stay distinct when
    // repeated equally often, so no two ids come to share a label through this.
    sides.dico = LabelDictionary(byId);
    sides.dicoInvers = LabelIndex(byLabel);
  }
  for (const auto& [id, label] : sides.dico) CheckOpposedLabel(std::string(label));
  std::size_t lineStart = 0;
  // Whole raw lines are checked too, id and separator included, which gives the rule texts that
  // never become labels. Empty lines count.
  while (lineStart < translate.size()) {
    std::size_t end = translate.find('\n', lineStart);
    if (end == std::string::npos) end = translate.size();
    CheckOpposedLabel(translate.substr(lineStart, end - lineStart));
    lineStart = end + 1;
  }

  // Copied after the repetition, so the model works from the same labels as the report.
  const std::map<int, std::string> labels = fuzzutil::LabelsById(sides.dico);
  const std::map<std::string, int> ids = fuzzutil::IdsByLabel(sides.dicoInvers);
  const std::map<int, std::vector<int>> lists = fuzzutil::Lists(sides.structMeasure);

  MiningPass(run, tree, 0.5);
  tree.MarkClosedPatterns(run.Team(1));
  ReportSettings settings;
  settings.typeMatch = "labels";
  settings.runStart = runStart;
  // Written by length, so a NUL byte inside a label does not cut a message short. The stream must
  // stay open until the report is done.
  settings.messages = [out](std::string_view lines) { std::fwrite(lines.data(), 1, lines.size(), out); };
  ReportSummary figures;
  fuzzutil::InScratchDir([&] {
    if (!WriteReportFile(tree, sides, settings, nullptr, &figures).ok()) std::abort();
  });
  // Closing completes outText and outSize, so it has to come before they are read.
  std::fclose(out);
  gpResultFile = nullptr;
  const std::string printed(outText, outSize);
  std::free(outText);

  // The model walks the same tree that the report was written from, so a difference points to the
  // report rules and not to the mining.
  const models::ReportLines model = models::Report(root, labels, ids, lists);
  const std::string report = fuzzutil::ReadFile(fuzzutil::ScratchPath("FrequentPatterns_labels.txt"));
  const std::string head2 = "CLOSED\n" + model.lines + "Total:";
  const std::string tail = "\tPatterns:" + std::to_string(model.patterns) +
                           "\tNbItemsWithoutOpposed:" + std::to_string(model.without);
  std::string problems;
  // The size test comes before the tail comparison, so the subtraction cannot wrap and the tail
  // cannot overlap the head. Text between "Total:" and the tail is free, except that it may hold
  // no newline.
  if (report.compare(0, head2.size(), head2) != 0 || report.size() < head2.size() + tail.size() ||
      report.compare(report.size() - tail.size(), tail.size(), tail) != 0 ||
      report.find('\n', head2.size()) != std::string::npos) {
    std::size_t at = 0;
    while (at < report.size() && at < head2.size() && report[at] == head2[at]) ++at;
    // The search starts one byte before the difference, so a differing newline still shows the
    // line it ends.
    const std::size_t lineAt = report.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = lineAt == std::string::npos ? 0 : lineAt + 1;
    problems += "report differs from the model at byte " + std::to_string(at) + ":\n  report: " +
                Show(report.substr(from, 300)) + "\n  model:  " + Show(head2.substr(from, 300)) + "\n  tail " +
                Show(report.substr(report.size() > 200 ? report.size() - 200 : 0)) + "\n  expected tail " +
                Show(tail) + "\n";
  }
  // Only what follows the memory line is compared. If that line is missing, both searches give
  // npos and the check fails with the whole output shown.
  const std::size_t after = printed.find('\n', printed.find("Maximum memory usage: "));
  if (after == std::string::npos || printed.substr(after + 1) != model.messages) {
    problems += "messages differ:\n  printed: " + Show(after == std::string::npos ? printed : printed.substr(after + 1)) +
                "\n  model:   " + Show(model.messages) + "\n";
  }
  if (!problems.empty()) {
    Fail(problems + "translate file \"" + Show(translate.substr(0, 2000)) + "\"\nstructure file \"" +
         Show(structure.substr(0, 2000)) + "\"\nrepeat " + std::to_string(times));
  }

  CloseApp();
  // The run holds this same mapping, so it must not be used from here on.
  CloseMemMap(&view);
  ResetRun();
  return 0;
}
