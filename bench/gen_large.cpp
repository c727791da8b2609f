// Writes a seeded synthetic binary dataset of a given size, for the runs
// past the view limit (bench/past_view_limit.sh).
//
// usage: gen_large OUT.bin BYTES [SEED]
//
// The shape of click streams (FIFA, MSNBC): every itemset holds one item;
// sequences of 5 to 25 itemsets over items 0 to 1,999, drawn from a
// Zipf-like law with a flat head (1 / (rank + 20)) over shuffled ranks, so
// that a few dozen items are frequent at a few per cent. The sequences are
// drawn independently of each other, so files of different sizes mined at
// one relative support give about the same patterns, and the work grows
// with the size alone. The file holds whole sequences, at most BYTES bytes;
// it depends only on the seed (splitmix64, integer draws only).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kItems = 2000;
constexpr int kShortest = 5;
constexpr int kLongest = 25;
constexpr std::uint64_t kHeadOffset = 20;

struct SplitMix {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n): n is far below 2^32, so the bias is below 2^-32.
  std::uint64_t Below(std::uint64_t n) { return (Next() >> 32) * n >> 32; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: gen_large OUT.bin BYTES [SEED]\n");
    return 2;
  }
  const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
  SplitMix rng{argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 33};
  std::vector<std::uint64_t> cum(kItems);
  std::uint64_t acc = 0;
  for (int r = 0; r < kItems; ++r) cum[static_cast<std::size_t>(r)] = acc += 1000000000ull / (r + 1 + kHeadOffset);
  std::vector<std::int32_t> order(kItems);
  for (int i = 0; i < kItems; ++i) order[static_cast<std::size_t>(i)] = i;
  for (int i = kItems - 1; i > 0; --i) std::swap(order[static_cast<std::size_t>(i)], order[rng.Below(i + 1)]);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::int32_t> block;
  std::vector<std::int32_t> seq;
  unsigned long long written = 0;
  long long sequences = 0;
  for (;;) {
    seq.clear();
    const int n = kShortest + static_cast<int>(rng.Below(kLongest - kShortest + 1));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t x = rng.Below(acc);
      const auto rank = std::upper_bound(cum.begin(), cum.end(), x) - cum.begin();
      seq.push_back(order[static_cast<std::size_t>(rank)]);
      seq.push_back(-1);
    }
    seq.push_back(-2);
    const unsigned long long size = seq.size() * sizeof(std::int32_t);
    if (written + size > bytes) break;
    block.insert(block.end(), seq.begin(), seq.end());
    written += size;
    ++sequences;
    if (block.size() >= (1u << 20)) {
      if (std::fwrite(block.data(), sizeof(std::int32_t), block.size(), out) != block.size()) break;
      block.clear();
    }
  }
  const bool ok = std::fwrite(block.data(), sizeof(std::int32_t), block.size(), out) == block.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%lld %llu\n", sequences, written);
  return 0;
}
