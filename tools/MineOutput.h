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
#include <string>
#include <vector>

#include "MineOptions.h"

class TreeNode;

namespace mine {

// Where the text goes.
class ByteSink {
 public:
  virtual void Write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

// How the items are written: their numbers, or names.
class ItemTokens {
 public:
  // items: ascending, as the tree numbers them; numbers: the number written
  // for each, when names (one per item) is null.
  ItemTokens(Format format, std::vector<int> items, const std::vector<long long>& numbers,
             const std::vector<std::string>* names);
  const std::string& Of(int item) const;

 private:
  std::vector<int> items_;
  std::vector<std::string> tokens_;
};

struct WriteSettings {
  Format format = Format::kSpmf;
  bool closedOnly = false;
  int maxLength = 0;        // 0: no limit
  long long sequences = 0;  // for the relative support
};

// Writes the header (csv) and one line per pattern below root; returns the
// number of patterns written.
long long WritePatterns(const TreeNode* root, const ItemTokens& tokens, const WriteSettings& settings,
                        ByteSink& out);

// A name as spmf and the pattern column of csv show it: as it is when it is
// a plain word, otherwise in double quotes with JSON escapes.
std::string WordToken(const std::string& name);
// A JSON string.
std::string JsonString(const std::string& text);

}  // namespace mine
