// Datasets whose itemsets carry times of their own.
#include <cmath>
#include <string>

#include "api/ApiImpl.h"

namespace ostrel {

// Checks that every itemset has its own time, then builds the dataset from the sequences alone and
// attaches the times to it. The times are laid end to end, sequence after sequence, in input
// order. *out is assigned last, so a refused or failed call leaves it as it was.
Status Dataset::FromTimedSequences(const std::vector<Sequence>& sequences,
                                   const std::vector<std::vector<double>>& times, Dataset* out) {
  if (times.size() != sequences.size()) {
    return Status(StatusCode::kUsage, "times: " + std::to_string(times.size()) + " sequences of times for " +
                                          std::to_string(sequences.size()) + " sequences\n");
  }
  std::vector<double> flat;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    if (times[s].size() != sequences[s].size()) {
      return Status(StatusCode::kUsage, "times: sequence " + std::to_string(s + 1) + " has " +
                                            std::to_string(sequences[s].size()) + " itemsets and " +
                                            std::to_string(times[s].size()) + " times\n");
    }
    for (std::size_t i = 0; i < times[s].size(); ++i) {
      const double t = times[s][i];
      // Equal neighbours pass: 1, 1, 2 is accepted, while 1, 3, 2 is refused at itemset 3.
      // Finiteness needs its own test because a NaN compares false and would slip past the order
      // test.
      if (!std::isfinite(t) || (i > 0 && t < times[s][i - 1])) {
        return Status(StatusCode::kUsage, "times: sequence " + std::to_string(s + 1) + ", itemset " +
                                              std::to_string(i + 1) +
                                              ": a time must be a finite number, not below the one before\n");
      }
      flat.push_back(t);
    }
  }
  Dataset made;
  if (Status built = FromSequences(sequences, &made); !built.ok()) return built;
  // Just built and not yet shared.
  const_cast<Impl&>(*made.impl_).data.itemsetTimes = std::move(flat);
  *out = std::move(made);
  return Status();
}

}  // namespace ostrel
