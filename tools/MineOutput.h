// The patterns of the tree, written in one of ostrel-mine's formats.
//
// Order: depth first over the pattern tree, each pattern before its
// extensions, which come in the order of the tree's children (the item
// joining the last itemset first, by ascending item, then the item opening a
// new itemset, by ascending item). The tree is the same whatever the number
// of mining threads, and so is the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "MineOptions.h"

namespace ostrel {
class Dataset;
class PatternTree;
}

namespace mine {

// Where the text goes.
class ByteSink {
 public:
  virtual void Write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

// How the items are written: their numbers or, when `name` is given, the
// names it gives (for every item; quoted as the format asks). Each item's
// token is made once, when first written.
class ItemTokens {
 public:
  ItemTokens(Format format, std::function<std::string(std::int64_t item)> name);
  const std::string& Of(std::int64_t item) {
    const std::size_t at = static_cast<std::size_t>(item);
    if (at < index_.size() && index_[at] >= 0) return tokens_[static_cast<std::size_t>(index_[at])];
    return Make(item);
  }

 private:
  const std::string& Make(std::int64_t item);

  const Format format_;
  const std::function<std::string(std::int64_t)> name_;
  // Items below kIndexed: index_[item], the token's place in tokens_ (-1
  // before it is made); larger ones, whose numbers may be sparse, in large_.
  static constexpr std::size_t kIndexed = std::size_t{1} << 20;
  std::vector<std::int32_t> index_;
  std::unordered_map<std::int64_t, std::int32_t> large_;
  std::deque<std::string> tokens_;  // stays in place as it grows
};

struct WriteSettings {
  Format format = Format::kSpmf;
  bool closedOnly = false;
  long long sequences = 0;  // for the relative support
  // With the ids of the sequences that hold each pattern, found over this
  // dataset (the one mined) on `threads` threads; null: without.
  const ostrel::Dataset* idsFrom = nullptr;
  int threads = 0;
};

// What --rules asks for.
struct RuleSettings {
  bool split = false;  // every split, not only before the last itemset
  double minConfidence = 0;
};

// Writes the header (csv) and one line per pattern of the tree, in its
// order; returns the number of patterns written.
long long WritePatterns(const ostrel::PatternTree& tree, ItemTokens& tokens, const WriteSettings& settings,
                        ByteSink& out);

// Writes the header (csv) and one line per rule of the tree's patterns
// (ostrel::ForEachRule's order), supports of the sides counted over `data`;
// returns the number of rules written.
long long WriteRules(const ostrel::PatternTree& tree, const ostrel::Dataset& data, ItemTokens& tokens,
                     const WriteSettings& settings, const RuleSettings& rules, ByteSink& out);

// A name as spmf and the pattern column of csv show it: as it is when it is
// a plain word, otherwise in double quotes with JSON escapes.
std::string WordToken(const std::string& name);
// A JSON string.
std::string JsonString(const std::string& text);

}  // namespace mine
