// The time constraints of MiningOptions: checked, and handed to the engine.
#include <cmath>

#include "api/ApiImpl.h"

namespace ostrel {

Status CheckConstraints(const MiningOptions& o) {
  const struct {
    double value;
    const char* name;
  } bounds[] = {{o.minGap, "minGap"}, {o.maxGap, "maxGap"}, {o.maxWindow, "maxWindow"}};
  for (const auto& b : bounds) {
    if (std::isnan(b.value)) continue;
    if (!std::isfinite(b.value) || b.value < 0) {
      return Status::Format(StatusCode::kUsage, "%s must be a finite number not below 0 (NaN: not set)\n", b.name);
    }
  }
  if (o.maxItemsetSize < 0) return Status(StatusCode::kUsage, "maxItemsetSize must not be negative\n");
  // Under a maximum gap a pattern may hold in more sequences than a
  // subsequence of it that is not its prefix: its closed flags need every
  // pattern, however long, and a length limit leaves the longer ones out.
  if (o.markClosed && !std::isnan(o.maxGap) && o.maxLength > 0) {
    return Status(StatusCode::kUsage,
                  "closed patterns are not marked under a maximum gap with a maximum length: a longer pattern may "
                  "hold a listed one with the same support\n");
  }
  const bool anyBound = !std::isnan(o.minGap) || !std::isnan(o.maxGap) || !std::isnan(o.maxWindow) ||
                        o.maxItemsetSize > 0;
  // The maximal marking steps from a pattern to those one item larger, which
  // a maximum gap may leave out while a larger one holds it.
  if ((o.markMaximal || o.maximalOnly) && !std::isnan(o.maxGap)) {
    return Status(StatusCode::kUsage,
                  "maximal patterns are not marked under a maximum gap: a longer pattern may hold one whose "
                  "one-item extensions are all rare\n");
  }
  // The top k's passes lean on the plain miner's floor: not combined.
  if (o.topK > 0 && anyBound) {
    return Status(StatusCode::kUsage, "topK does not go with time constraints\n");
  }
  return Status();
}

TimeConstraints ConstraintsOf(const MiningOptions& o) {
  TimeConstraints c;
  c.minGap = o.minGap;
  c.maxGap = o.maxGap;
  c.maxWindow = o.maxWindow;
  c.maxItemsetSize = o.maxItemsetSize;
  return c;
}

}  // namespace ostrel
