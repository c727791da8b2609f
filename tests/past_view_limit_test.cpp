// Data past the view limit: views of more than 4 GiB (sparse files, whose
// pages are never read), the library's limit through its test seam, and
// ostrel-mine on a file past Ostrel's 1.5 GiB limit, checked against the
// same data mined in one piece.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BruteForce.h"
#include "TestUtil.h"
#include "data/DatasetInput.h"
#include "data/LinuxMemMap.h"
#include "ostrel/ostrel.h"

namespace {

using testutil::Str;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A sparse file of `bytes` bytes: zeros, but for the ints of `marks` at their
// byte offsets (those that fit). False when the file system will not hold it.
bool WriteSparse(const std::string& path, std::int64_t bytes, const std::vector<std::pair<std::int64_t, std::vector<int>>>& marks) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, bytes) == 0;
  for (const auto& [at, ints] : marks) {
    const std::string b = testutil::ToBytes(ints);
    if (at + static_cast<std::int64_t>(b.size()) > bytes) continue;
    ok = ok && ::pwrite(fd, b.data(), b.size(), at) == static_cast<ssize_t>(b.size());
  }
  return ::close(fd) == 0 && ok;
}

// Views of files past 2^32 bytes: the view's size, whether it is trimmed and
// the end of data, with Ostrel's limit and the library's. Each -1, -2 marks
// a sequence end just inside a limit, so that finding it reads one page.
TEST(PastViewLimit, MapsFilesPastFourGiB) {
  const std::string dir = testutil::ScratchDir();
  const std::int64_t wide = static_cast<std::int64_t>(dataset::kWideViewLimit);
  const std::int64_t ostrel = dataset::kViewLimit;
  struct Case {
    const char* name;
    std::int64_t bytes;
    std::size_t limit;
    std::int64_t viewBytes;
    std::int64_t endBytes;  // bytes from the start to the end of data
    bool trimmed;
  };
  const Case cases[] = {
      {"4 GiB + 12, library", 4 * kGiB + 12, dataset::kWideViewLimit, 4 * kGiB + 12, 4 * kGiB + 12, false},
      {"4 GiB + 12, Ostrel", 4 * kGiB + 12, dataset::kViewLimit, ostrel, ostrel, true},
      {"8 GiB + 12, library", 8 * kGiB + 12, dataset::kWideViewLimit, wide, wide, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/sparse.bin";
    if (!WriteSparse(path, c.bytes, {{ostrel - 8, {-1, -2}}, {wide - 8, {-1, -2}}, {c.bytes - 12, {5, -1, -2}}})) {
      GTEST_SKIP() << "no sparse file of " << c.bytes << " bytes here";
    }
    mem_map* map = nullptr;
    ASSERT_TRUE(CreateMemMap(path.c_str(), c.limit, &map).ok());
    EXPECT_EQ(GetMemMapFileSize(map), c.bytes);
    EXPECT_EQ(static_cast<std::int64_t>(map->m_nViewSize), c.viewBytes);
    EXPECT_EQ(map->m_bTrimmed, c.trimmed);
    const int* start = GetStartOfMap(map);
    const int* end = GetLastAddrOfMap(map);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ((end - start) * std::int64_t{4}, c.endBytes);
    EXPECT_EQ(end[-1], -2);
    if (!c.trimmed) {
      EXPECT_EQ(end[-3], 5);
    }
    CloseMemMap(&map);
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

// The items of a pattern as the brute force holds them.
bf::Pattern AsPattern(const ostrel::Pattern& p) {
  bf::Pattern r;
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    if (i == 0 || !p.intra[i]) r.emplace_back();
    r.back().push_back(static_cast<int>(p.items[i]));
  }
  return r;
}

std::vector<int> Ints(const bf::Dataset& d) {
  std::vector<int> ints;
  for (const bf::Sequence& s : d.seqs) {
    for (const bf::Itemset& is : s) {
      ints.insert(ints.end(), is.begin(), is.end());
      ints.push_back(-1);
    }
    ints.push_back(-2);
  }
  return ints;
}

// The library mines what lies within its limit, set small through the seam:
// binary and text files, and sequences given in memory. What it mines is the
// brute force's patterns of the sequences that end within the limit, and a
// file within the limit is mined whole.
TEST(PastViewLimit, LibraryMinesUpToItsLimit) {
  const std::string dir = testutil::ScratchDir();
  std::mt19937 rng(33);
  for (int round = 0; round < 20; ++round) {
    bf::Shape shape = bf::RandomShape(rng, 0, 9);
    shape.sequences = bf::Uniform(rng, 4, 12);
    shape.maxItemsetSize = 2;
    const bf::Dataset d = bf::RandomDataset(rng, shape);
    const std::vector<int> ints = Ints(d);
    // A limit anywhere in the data, in bytes, or past its end.
    const std::size_t limit = 4 * static_cast<std::size_t>(bf::Uniform(rng, 3, static_cast<int>(ints.size()) + 2));
    bf::Dataset kept;
    std::size_t at = 0;
    for (const bf::Sequence& s : d.seqs) {
      std::size_t n = 1;
      for (const bf::Itemset& is : s) n += is.size() + 1;
      if (4 * (at + n) > limit) break;
      kept.seqs.push_back(s);
      at += n;
    }
    SCOPED_TRACE(Str("round ", round, ": ", bf::ToText(d), " limit ", limit, " bytes"));
    testutil::WriteDataset(dir + "/d.bin", ints);
    std::string text;
    for (int v : ints) text += v == -2 ? "-2\n" : Str(v, " ");
    testutil::WriteFile(dir + "/d.txt", text);
    dataset::SetReadLimitForTests(limit);
    for (const std::string name : {"d.bin", "d.txt"}) {
      SCOPED_TRACE(name);
      ostrel::Dataset data;
      std::string warnings;
      const ostrel::Status read = ostrel::Dataset::ReadFile(dir + "/" + name, &data, &warnings);
      if (kept.seqs.empty()) {
        EXPECT_EQ(read.code(), ostrel::StatusCode::kBadInput);
        continue;
      }
      ASSERT_TRUE(read.ok()) << read.message();
      EXPECT_EQ(data.sequences(), static_cast<std::int64_t>(kept.seqs.size()));
      EXPECT_EQ(warnings.empty(), kept.seqs.size() == d.seqs.size()) << warnings;
      ostrel::MiningOptions options;
      options.minCount = 2;
      ostrel::PatternTree tree;
      ASSERT_TRUE(ostrel::Mine(data, options, &tree).ok());
      std::map<bf::Pattern, int> got;
      tree.ForEach([&](const ostrel::Pattern& p) {
        got[AsPattern(p)] = p.support;
        return true;
      });
      std::map<bf::Pattern, int> want;
      for (const auto& [p, found] : bf::Mine(kept, 2.0 / static_cast<double>(kept.seqs.size()))) want[p] = found.support;
      EXPECT_EQ(got, want);
    }
    ostrel::Dataset built;
    const ostrel::Status made =
        ostrel::Dataset::FromSequences(std::vector<ostrel::Dataset::Sequence>(d.seqs.begin(), d.seqs.end()), &built);
    EXPECT_EQ(made.ok(), 4 * ints.size() <= limit) << made.message();
  }
  dataset::SetReadLimitForTests(0);
  std::filesystem::remove_all(dir);
}

// Supports in ostrel-mine's lines, times k.
std::string ScaleSupports(const std::string& lines, long long k) {
  std::string out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.rfind("#SUP: ");
    out += line.substr(0, at + 6) + std::to_string(std::stoll(line.substr(at + 6)) * k) + "\n";
  }
  return out;
}

// ostrel-mine on a file past Ostrel's view limit (1.5 GiB): a small random dataset repeated until the
// file passes the limit, mined at k times the small one's count, gives the
// small one's patterns with k times their supports, which a file cut at the
// limit would not.
TEST(PastViewLimit, MineReadsAFilePastOstrelsLimitWhole) {
  const std::string dir = testutil::ScratchDir();
  struct statvfs fs;
  if (::statvfs(dir.c_str(), &fs) != 0 || static_cast<std::int64_t>(fs.f_bavail) * fs.f_frsize < 4 * kGiB) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "less than 4 GiB free in " << dir;
  }
  std::mt19937 rng(7);
  bf::Shape shape;
  shape.sequences = 16;
  shape.maxItemsets = 5;
  shape.maxItemsetSize = 2;
  shape.distinct = 6;
  const bf::Dataset d = bf::RandomDataset(rng, shape);
  const std::vector<int> ints = Ints(d);
  const std::string block = testutil::ToBytes(ints);
  const long long copies = static_cast<long long>(dataset::kViewLimit / block.size()) + 2;
  testutil::WriteFile(dir + "/small.bin", block);
  {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += block;
    std::FILE* f = std::fopen((dir + "/big.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    long long left = copies;
    for (; left >= 4096; left -= 4096) ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    for (; left > 0; --left) ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_GT(static_cast<long long>(block.size()) * copies, static_cast<long long>(dataset::kViewLimit));
  const int count = 3;
  const testutil::RunResult small = testutil::RunProgram(
      dir, {testutil::MineBinary(), "-q", "-c", std::to_string(count), "-o", "small.txt", "small.bin"});
  ASSERT_EQ(small.status, 0) << small.err;
  const testutil::RunResult big = testutil::RunProgram(
      dir, {testutil::MineBinary(), "-q", "-t", "2", "-c", std::to_string(count * copies), "-o", "big.txt", "big.bin"});
  std::filesystem::remove(dir + "/big.bin");
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.err, "");
  const std::string want = ScaleSupports(testutil::ReadFile(dir + "/small.txt"), copies);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(testutil::ReadFile(dir + "/big.txt"), want);
  std::filesystem::remove_all(dir);
}

}  // namespace
