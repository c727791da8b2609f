// ostrel-mine: the frequent sequential patterns of a dataset, closed ones
// only if asked, in formats that other tools read. It mines with Ostrel's
// library (ostrel/ostrel.h).
//
// Exit status: 0 done, 1 bad input or a failed read or write, 2 usage,
// 255 out of memory or past the memory ceiling.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "MineDriver.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "ostrel/ostrel.h"

namespace convert {

void Warn(const std::string& message) { std::fprintf(stderr, "ostrel-mine: warning: %s\n", message.c_str()); }

}  // namespace convert

int main(int argc, char** argv) {
  SetUpAllocator();
  GuardStandardStreams();
  // Past a file-size limit a write fails (EFBIG) and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  return mine::RunMineCommand("ostrel-mine", std::vector<std::string>(argv + 1, argv + argc),
                              [](const ostrel::Dataset& data, const mine::Options&, const ostrel::MiningOptions& options,
                                 ostrel::PatternTree* tree) { return ostrel::Mine(data, options, tree); });
}
