// The counters that one mining thread fills, and the run's figures made from
// them once mining is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"

// Frequent patterns by number of items, [k] for k items, in a zeroed array
// from calloc (the pages of lengths no pattern reaches are never touched);
// its last entry stays 0, which ends the run summary's list.
class LargeCounts {
 public:
  LargeCounts() = default;
  LargeCounts(const LargeCounts&) = delete;
  LargeCounts& operator=(const LargeCounts&) = delete;
  LargeCounts(LargeCounts&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeCounts& operator=(LargeCounts&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~LargeCounts() { std::free(data_); }

  // n entries, all 0.
  void Assign(std::size_t n) {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    if (n == 0) return;
    data_ = static_cast<int*>(std::calloc(n, sizeof(int)));
    if (!data_) FailAllocation(sizeof(int) * n);
    NoteAllocation(sizeof(int) * n);
    size_ = n;
  }
  // At least n entries, the new ones 0.
  void Grow(std::size_t n) {
    if (n <= size_) return;
    auto* larger = static_cast<int*>(std::realloc(data_, sizeof(int) * n));
    if (!larger) FailAllocation(sizeof(int) * n);
    NoteAllocation(sizeof(int) * n);
    std::memset(larger + size_, 0, sizeof(int) * (n - size_));
    data_ = larger;
    size_ = n;
  }
  int& operator[](std::size_t k) { return data_[k]; }
  int operator[](std::size_t k) const { return data_[k]; }
  std::size_t size() const { return size_; }
  // Hands the array over (to be freed with free).
  int* Release() {
    int* data = data_;
    data_ = nullptr;
    size_ = 0;
    return data;
  }

 private:
  int* data_ = nullptr;
  std::size_t size_ = 0;
};

// The counters that one mining thread fills: the run's summary is made from
// these, in the order one thread would have mined.
struct MiningCounts {
  LargeCounts large;
  int projDbs = 0;
  std::int64_t totalMem = 0;  // accounting bytes held by projected databases
  std::int64_t maxMem = 0;    // the highest totalMem reached

  // One more frequent pattern of `items` items.
  void CountPattern(int items) {
    if (static_cast<std::size_t>(items) + 1 >= large.size()) large.Grow(static_cast<std::size_t>(items) + 2);
    ++large[static_cast<std::size_t>(items)];
  }
  void Hold(std::int64_t bytes) { totalMem += bytes; }
  void Release(std::int64_t bytes) { totalMem -= bytes; }
  void NotePeak() {
    if (totalMem > maxMem) maxMem = totalMem;
  }
  // Adds another thread's pattern counts and projected-database count (sums;
  // the byte figures are replayed apart).
  void AddCounts(const MiningCounts& other) {
    large.Grow(other.large.size());
    for (std::size_t k = 1; k < other.large.size(); ++k) large[k] += other.large[k];
    projDbs += other.projDbs;
  }
};

// A mining run's summary, the figures one thread would have produced
// whatever the threads.
struct MiningSummary {
  int gMAX_PAT_LEN = 0;          // entries of gnArrLargeCount
  LargeCounts gnArrLargeCount;   // [k] = frequent patterns of k items; [0] stays 0
  int n_proj_db = 0;             // projected databases made
  std::int64_t n_total_mem = 0;  // accounting bytes still held at the end (0)
  std::int64_t n_max_mem = 0;    // the most accounting bytes held at once

  int LargeCount(int k) const { return gnArrLargeCount[static_cast<std::size_t>(k)]; }
  // The lengths listed in the run summary: 1 up to the first without a
  // pattern.
  int ListedLengths() const {
    int k = 1;
    while (k < gMAX_PAT_LEN && LargeCount(k) > 0) ++k;
    return k - 1;
  }
  // Frequent patterns of the listed lengths.
  std::int64_t TotalLarge() const {
    std::int64_t total = 0;
    for (int k = 1; k <= ListedLengths(); ++k) total += LargeCount(k);
    return total;
  }
};

// The run's summary from the run thread's counters, once mining is over; the
// pattern counts' array is handed over, not copied.
void PublishMiningCounts(MiningCounts& counts, MiningSummary* summary);
