/*
 * Keeps the k highest supports added so far in a min-heap under the lock, and publishes the
 * smallest of them through an atomic that readers load with no lock.
 */
#include "project/SupportFloor.h"

#include <algorithm>
#include <functional>

#include "base/RunControl.h"

void SupportFloor::Add(const int* supports, std::size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  const int before = least_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<std::int64_t>(heap_.size()) < k_) {
      heap_.push_back(supports[i]);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<int>());
    } else if (supports[i] > heap_.front()) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<int>());
      heap_.back() = supports[i];
      std::push_heap(heap_.begin(), heap_.end(), std::greater<int>());
    }
  }
  // Until the heap holds k supports, its front is not yet the k-th highest, so the starting floor
  // stands.
  if (static_cast<std::int64_t>(heap_.size()) == k_ && heap_.front() > before) {
    least_.store(heap_.front(), std::memory_order_relaxed);
  }
  added_ += static_cast<std::int64_t>(n);
  if (budget_ > 0 && added_ > budget_ && !exhausted_.load(std::memory_order_relaxed)) {
    exhausted_.store(true, std::memory_order_relaxed);
    pass_->Cancel();
  }
}
