// The opposed pattern of each report line, as Ostrel names it: every label
// replaced by its opposed label (the side field W and L swapped), the
// itemsets kept. Ostrel writes a line for only the first of two linked
// opposed patterns, so an opposed pattern often has no line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReportReader.h"

namespace view {

struct OpposedRows {
  // Per label of the report: the number of its opposed label, in the
  // report's labels followed by `extraLabels`.
  std::vector<std::int32_t> label;
  // Opposed labels that no pattern of the report holds.
  std::vector<std::string> extraLabels;
  // Per pattern line: the line of its opposed pattern, -1 when it has none.
  std::vector<std::int32_t> row;
};

OpposedRows FindOpposed(const Report& report);

}  // namespace view
