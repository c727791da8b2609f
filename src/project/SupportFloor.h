// The support floor of a top-k run: the K-th highest support among the
// patterns recorded so far. Every pattern of the answer (the patterns whose
// support is at least the K-th highest of all) has at least this support, so
// the miner may prune below it; the floor only rises as patterns come.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class RunControl;

class SupportFloor {
 public:
  // k > 0; start: a floor known before (0: none).
  SupportFloor(std::int64_t k, int start) : k_(k), least_(start) {}
  SupportFloor(const SupportFloor&) = delete;
  SupportFloor& operator=(const SupportFloor&) = delete;

  // A count below this cannot be in the answer. Read with no lock, from any
  // thread: a stale value is only a lower floor.
  int Least() const { return least_.load(std::memory_order_relaxed); }

  // The supports of n patterns never added before, each pattern once (a
  // pattern counted twice could lift the floor past the answer's).
  void Add(const int* supports, std::size_t n);

  // Cancels `pass` once more than `supports` supports were added: a pass
  // that finds that many patterns between its threshold and the k-th
  // support is cheaper mined again from the floor it reached (which k of
  // them reach, so that the pass from there finds k).
  void SetBudget(std::int64_t supports, RunControl* pass) {
    budget_ = supports;
    pass_ = pass;
  }
  bool Exhausted() const { return exhausted_.load(std::memory_order_relaxed); }

 private:
  const std::int64_t k_;
  std::int64_t budget_ = 0;  // 0: none
  RunControl* pass_ = nullptr;
  std::int64_t added_ = 0;  // under mu_
  std::atomic<bool> exhausted_{false};
  std::atomic<int> least_;
  std::mutex mu_;
  std::vector<int> heap_;  // under mu_: the k highest supports added, a min-heap
};

// One thread's supports on their way to a floor, handed over in batches so
// that the floor's lock is taken once per batch.
class FloorFeed {
 public:
  FloorFeed() = default;
  FloorFeed(const FloorFeed&) = delete;
  FloorFeed& operator=(const FloorFeed&) = delete;
  ~FloorFeed() { Flush(); }

  void Bind(SupportFloor* floor, int maxItems) {
    Flush();
    floor_ = floor;
    maxItems_ = maxItems;
    if (floor_) pending_.reserve(kBatch);
  }
  bool active() const { return floor_ != nullptr; }
  // Whether Note needs the pattern's items.
  bool CountsItems() const { return maxItems_ > 0; }
  // A pattern of `items` items and support `support`; patterns past the
  // length limit listed do not count.
  void Note(int support, int items) {
    if ((maxItems_ > 0 && items > maxItems_) || support < floor_->Least()) return;
    pending_.push_back(support);
    if (pending_.size() >= kBatch) Flush();
  }
  // Supports that cannot be handed over (the floor's heap refused to grow)
  // are dropped: the floor is then only lower.
  void Flush() noexcept {
    if (floor_ && !pending_.empty()) {
      try {
        floor_->Add(pending_.data(), pending_.size());
      } catch (...) {
      }
    }
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 64;
  SupportFloor* floor_ = nullptr;
  int maxItems_ = 0;
  std::vector<int> pending_;
};
