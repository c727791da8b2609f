// ostrel-mine's run from its command line to its output: options parsed,
// the dataset read, mined, the patterns or rules written with their checks,
// warnings and last line. The mining is a step the caller gives (Mine on
// this machine, or a cluster), so that every command that mines as
// ostrel-mine does writes its bytes and messages from this one copy.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MineOptions.h"
#include "ostrel/ostrel.h"

namespace mine {

// Mines `data` with `options` (ostrel-mine's, made from `o`: the closed
// flags the formats need, the memory ceiling, the progress line on a
// terminal) into *tree; a failure's status is reported as the engine's.
using MiningStep = std::function<ostrel::Status(const ostrel::Dataset& data, const Options& o,
                                                const ostrel::MiningOptions& options, ostrel::PatternTree* tree)>;

// ostrel-mine with `args` (after the program's name), its messages naming
// `program`; the exit status. Warnings go through convert::Warn, which
// each program defines.
int RunMineCommand(const char* program, const std::vector<std::string>& args, const MiningStep& step);

}  // namespace mine
