// The two side-file readers on arbitrary bytes: the same bytes are read as a
// translate file and as a structure file, and the tables must equal those of
// an independent reading of the documented line rules.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "Global.h"
#include "Models.h"
#include "Ostrel.h"
#include "SideTables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzzutil::ScratchPath("side.txt");
  fuzzutil::WriteFile(path, data, size);

  ResetRunState();
  ReadTranslateFile(path.c_str());
  ReadStructureFile(path.c_str());

  std::map<int, std::string> byId;
  std::map<std::string, int> byLabel;
  models::Translate(text, &byId, &byLabel);
  if (!dico || !dicoInvers || fuzzutil::LabelsById(*dico) != byId || fuzzutil::IdsByLabel(*dicoInvers) != byLabel) {
    fuzzutil::Fail("translate tables differ from the model for \"" + models::Show(text) + "\" (" +
                   std::to_string(dico ? dico->size() : 0) + " labels read, " + std::to_string(byId.size()) +
                   " expected)");
  }
  std::map<int, std::vector<int>> lists;
  models::Structure(text, &lists);
  if (!structMeasure || fuzzutil::Lists(*structMeasure) != lists) {
    fuzzutil::Fail("structure table differs from the model for \"" + models::Show(text) + "\" (" +
                   std::to_string(structMeasure ? structMeasure->size() : 0) + " lists read, " +
                   std::to_string(lists.size()) + " expected)");
  }
  ResetRunState();
  return 0;
}
