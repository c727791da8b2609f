// Mines a text dataset at a support and prints its closed patterns, one a
// line as `ostrel-mine --closed` writes them ("a -1 b c -1 #SUP: 7"), then
// the run summary.
//
//   mine_example DATASET SUPPORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrel/ostrel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mine_example DATASET SUPPORT\n");
    return 2;
  }
  ostrel::Dataset data;
  if (ostrel::Status read = ostrel::Dataset::ReadFile(argv[1], &data); !read.ok()) {
    std::fputs(read.message().c_str(), stderr);
    return ostrel::ExitStatusOf(read.code());
  }
  ostrel::MiningOptions options;
  options.minSupport = std::atof(argv[2]);
  ostrel::PatternTree tree;
  if (ostrel::Status mined = ostrel::Mine(data, options, &tree); !mined.ok()) {
    std::fputs(mined.message().c_str(), stderr);
    return ostrel::ExitStatusOf(mined.code());
  }
  tree.ForEach([&](const ostrel::Pattern& p) {
    if (!p.closed) return true;
    std::string line;
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (i > 0) line += p.intra[i] ? " " : " -1 ";
      const std::string_view name = data.ItemName(p.items[i]);
      line += name.empty() ? std::to_string(p.items[i]) : std::string(name);
    }
    std::printf("%s -1 #SUP: %d\n", line.c_str(), p.support);
    return true;
  });
  const ostrel::MiningSummary& s = tree.summary();
  for (std::size_t k = 1; k < s.large.size(); ++k) std::printf("# Large %zu : %lld\n", k, static_cast<long long>(s.large[k]));
  std::printf("# Total of %lld large items.\n", static_cast<long long>(s.patterns));
  std::printf("# of projected datasets: %d\n", s.projectedDatabases);
  return 0;
}
