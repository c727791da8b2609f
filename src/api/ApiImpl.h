// What the public objects hold (their Impl), shared by the units of src/api.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/RunControl.h"
#include "data/DatasetInput.h"
#include "mine/ConstrainedMiner.h"
#include "ostrel/ostrel.h"

class PatternTree;
struct MiningSummary;

namespace ostrel {

struct Dataset::Impl {
  dataset::LoadedDataset data;
  // The item slots the engine is given: the loaded data's, or, for a binary
  // file opened as Ostrel opens it, its item count + 1.
  std::int64_t engineSlots = 0;
  std::int64_t itemSlots = 0;  // the dataset's own numbers: largest + 1, 0 for none
};

struct CancelToken::Impl {
  std::mutex mu;
  bool cancelled = false;  // under mu, as is runs
  std::vector<RunControl*> runs;
};

// The run on the token's list while it works, so that Cancel reaches it.
class CancelScope {
 public:
  CancelScope(CancelToken* token, RunControl* run) : token_(token ? token->impl() : nullptr), run_(run) {
    if (!token_) return;
    std::lock_guard lock(token_->mu);
    if (token_->cancelled) run_->Cancel();
    token_->runs.push_back(run_);
  }
  ~CancelScope() {
    if (!token_) return;
    std::lock_guard lock(token_->mu);
    std::erase(token_->runs, run_);
  }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelToken::Impl* const token_;
  RunControl* const run_;
};

struct PatternTree::Impl {
  Impl();
  ~Impl();
  std::unique_ptr<::PatternTree> tree;
  // The dataset's number of each item the tree holds; empty when they are
  // the same.
  std::vector<std::int32_t> originals;
  int maxLength = 0;  // patterns listed, in items; 0: all
  bool marked = false;
  // Mined under a gap or a window bound: the sequences holding a pattern
  // are then not those of its earliest embeddings, which the ids' walk
  // follows.
  bool embeddingBounds = false;
  bool maximalMarked = false;
  // What ForEach lists besides the length limit: the patterns of at least
  // this support (0: any), closed or maximal ones only when asked.
  std::int64_t leastSupport = 0;
  bool closedOnly = false;
  bool maximalOnly = false;
  std::int64_t sequences = 0;
  std::int64_t listed = 0;
  MiningSummary summary;
};

// The options' time constraints: kUsage for a bound that is not a number
// from 0 up, and for a combination the marking cannot make exact.
Status CheckConstraints(const MiningOptions& options);

// The run summary of the patterns listed (up to maxLength items), from the
// engine's counts: one rule for Mine and the distributed merge, whose
// summaries must be the same.
MiningSummary Summarize(const ::MiningSummary& counts, int maxLength, double seconds);
TimeConstraints ConstraintsOf(const MiningOptions& options);
// The figures of the patterns t's ForEach lists, by length, into s: the
// summary of a tree that lists only some of its patterns.
void CountListed(const PatternTree::Impl& t, MiningSummary* s);
// The supports of the patterns that t's ForEach would list with no least
// support, of at least `least`: the candidates of a top-k answer.
std::vector<int> CandidateSupports(const PatternTree::Impl& t, int least);

}  // namespace ostrel
