/*
 * Keeps a run's stop flag, first failure and pattern count, and ties threads to runs through one
 * thread-local pair. Binding a thread claims it a tally and stores that beside the run, so
 * counting a pattern takes no lock and no lookup. The stop flag is set under the mutex but polled
 * without it; Result takes the mutex to tell why the run stopped.
 */
#include "base/RunControl.h"

#include <utility>

namespace {

struct Binding {
  RunControl* run = nullptr;
  void* tally = nullptr;  // RunControl::Tally of run
};
constinit thread_local Binding tBinding;

}  // namespace

RunControl::RunControl(std::uint64_t memoryCeiling)
    : memoryCeiling_(memoryCeiling), tallies_(new Tally[kTallies]) {}

void RunControl::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_.store(true, std::memory_order_relaxed);
}

void RunControl::Fail(Status status) {
  std::lock_guard<std::mutex> lock(mu_);
  if (failure_.ok()) failure_ = std::move(status);
  stopping_.store(true, std::memory_order_relaxed);
}

Status RunControl::Result() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Looked at before the flag, since Fail sets both: a run cancelled first and failed afterwards
  // reports the failure.
  if (!failure_.ok()) return failure_;
  if (stopping_.load(std::memory_order_relaxed)) return Status(StatusCode::kCancelled, "Cancelled\n");
  return Status();
}

RunControl::Tally* RunControl::ClaimTally() {
  // Slots are not handed back, so each new binding to a run uses up another, even on the same
  // thread. Claim 1039 gets the last slot, and claim 1040 gets that one too.
  const int slot = talliesUsed_.fetch_add(1, std::memory_order_relaxed);
  return &tallies_[slot < kTallies ? slot : kTallies - 1];
}

std::int64_t RunControl::PatternsFoundSoFar() const {
  std::int64_t sum = 0;
  const int used = talliesUsed_.load(std::memory_order_relaxed);
  for (int i = 0; i < used && i < kTallies; ++i) sum += tallies_[i].count.load(std::memory_order_relaxed);
  return sum;
}

RunBinding::RunBinding(RunControl* run) : previousRun_(tBinding.run), previousTally_(tBinding.tally) {
  tBinding.run = run;
  tBinding.tally = run ? run->ClaimTally() : nullptr;
}

RunBinding::~RunBinding() {
  // Bindings nest, so they must end in reverse order on the thread that made them.
  tBinding.run = previousRun_;
  tBinding.tally = previousTally_;
}

RunControl* BoundRun() { return tBinding.run; }

void CountPatternFound() {
  auto* t = static_cast<RunControl::Tally*>(tBinding.tally);
  if (!t) return;
  // Only this thread writes its slot (or, past the last, several share it:
  // then an add is needed).
  t->count.fetch_add(1, std::memory_order_relaxed);
}
