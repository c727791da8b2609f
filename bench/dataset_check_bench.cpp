// Cost of the dataset format check against simply reading the mapped data
// once. Run: build with -DOSTREL_BENCH=ON, then
//   build/bench/dataset_check_bench [DATASET.bin ITEMCOUNT]
// Without arguments a synthetic 64 MiB dataset is written to /tmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "data/LinuxMemMap.h"

namespace {

std::string gPath;
long long gItemCount = 0;

void WriteSynthetic(const std::string& path) {
  std::mt19937 rng(1);
  std::vector<int> ints;
  const std::size_t target = (std::size_t{64} << 20) / sizeof(int);
  // The size is tested only between sequences, so the file ends on a whole one. The target is
  // 16,777,216 ints; a sequence has at most 30 * (3 + 1) + 1 = 121, so the overshoot is at most
  // 120 ints.
  while (ints.size() < target) {
    const int itemsets = 1 + static_cast<int>(rng() % 30);
    for (int j = 0; j < itemsets; ++j) {
      const int items = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < items; ++k) ints.push_back(static_cast<int>(rng() % 10000));
      ints.push_back(-1);
    }
    ints.push_back(-2);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(ints.data(), sizeof(int), ints.size(), f);
  std::fclose(f);
  // The largest id drawn above, since rng() % 10000 gives 0 to 9999.
  gItemCount = 9999;
}

void BM_ReadOnce(benchmark::State& state) {
  mem_map* map = nullptr;
  if (!CreateMemMap(gPath.c_str(), 0x60000000u, &map).ok()) {
    state.SkipWithError("cannot map the data set");
    return;
  }
  for (auto _ : state) {
    // Wider than the ints summed: 16 million ids of up to 9999 can pass the int range.
    long long sum = 0;
    for (const int* p = GetStartOfMap(map); p < GetLastAddrOfMap(map); ++p) sum += *p;
    // Without a use of the sum the compiler could drop the whole read loop.
    benchmark::DoNotOptimize(sum);
  }
  // Turns the time into bytes per second, which makes the two benchmarks directly comparable. The
  // size is taken from the map, so this comes before CloseMemMap.
  state.SetBytesProcessed(state.iterations() * GetMemMapFileSize(map));
  CloseMemMap(&map);
}

void BM_CheckDataSet(benchmark::State& state) {
  mem_map* map = nullptr;
  if (!CreateMemMap(gPath.c_str(), 0x60000000u, &map).ok()) {
    state.SkipWithError("cannot map the data set");
    return;
  }
  for (auto _ : state) {
    std::string fault = CheckDataSet(map, gItemCount);
    if (!fault.empty()) state.SkipWithError(fault.c_str());
    benchmark::DoNotOptimize(fault);
  }
  state.SetBytesProcessed(state.iterations() * GetMemMapFileSize(map));
  CloseMemMap(&map);
}

BENCHMARK(BM_ReadOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckDataSet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv first, so that argc below counts only the data set
  // arguments.
  benchmark::Initialize(&argc, argv);
  if (argc >= 3) {
    gPath = argv[1];
    gItemCount = std::atoll(argv[2]);
  } else {
    gPath = "/tmp/ostrel-check-bench.bin";
    WriteSynthetic(gPath);
  }
  // The benchmark bodies read gPath and gItemCount, so both must be set by now.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
