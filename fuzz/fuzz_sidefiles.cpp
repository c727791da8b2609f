// The two side-file readers on arbitrary bytes: the same bytes are read as a
// translate file and as a structure file, and the tables, the first fault and
// the lines warned about must equal those of an independent reading of the
// documented line rules.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "Models.h"
#include "data/SideFiles.h"
#include "data/SideTables.h"

namespace {

std::string Verdict(std::size_t fault, std::size_t first, std::size_t odd) {
  return "fault at line " + std::to_string(fault) + ", " + std::to_string(odd) + " odd lines from line " +
         std::to_string(first);
}

// The reading's verdict against the model's; odd lines only count when the
// whole text was read (no fault).
void CheckVerdict(const char* file, const std::string& text, const SideFileReading& got,
                  const models::SideVerdict& want) {
  const bool same = got.faultLine == want.faultLine && (got.faultLine != 0 || (got.firstOddLine == want.firstOddLine &&
                                                                               got.oddLines == want.oddLines));
  if (!same) {
    fuzzutil::Fail(std::string(file) + " reading of \"" + models::Show(text) + "\": " +
                   Verdict(got.faultLine, got.firstOddLine, got.oddLines) + ", expected " +
                   Verdict(want.faultLine, want.firstOddLine, want.oddLines));
  }
  if ((got.faultLine != 0) != !got.fault.empty()) fuzzutil::Fail(std::string(file) + " fault without its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  ResetRunState();
  SideFileTables tables;
  const SideFileReading translate = ParseTranslateText(text, &tables);
  const SideFileReading structure = ParseStructureText(text, &tables);

  std::map<int, std::string> byId;
  std::map<std::string, int> byLabel;
  CheckVerdict("translate", text, translate, models::Translate(text, &byId, &byLabel));
  if (translate.faultLine == 0 &&
      (fuzzutil::LabelsById(tables.dico) != byId || fuzzutil::IdsByLabel(tables.dicoInvers) != byLabel)) {
    fuzzutil::Fail("translate tables differ from the model for \"" + models::Show(text) + "\" (" +
                   std::to_string(tables.dico.size()) + " labels read, " + std::to_string(byId.size()) +
                   " expected)");
  }
  // A fresh reading's tables stay empty past a fault.
  if (translate.faultLine != 0 && (!tables.dico.empty() || !tables.dicoInvers.empty())) {
    fuzzutil::Fail("translate tables built despite a fault");
  }
  std::map<int, std::vector<int>> lists;
  CheckVerdict("structure", text, structure, models::Structure(text, &lists));
  if (structure.faultLine == 0 && fuzzutil::Lists(tables.structMeasure) != lists) {
    fuzzutil::Fail("structure table differs from the model for \"" + models::Show(text) + "\" (" +
                   std::to_string(tables.structMeasure.size()) + " lists read, " +
                   std::to_string(lists.size()) + " expected)");
  }
  if (structure.faultLine != 0 && !tables.structMeasure.empty()) {
    fuzzutil::Fail("structure table built despite a fault");
  }
  return 0;
}
