// A dataset written to a scratch file and opened as a run opens it, with a
// mining run over it, and the tree's figures as text: for the tests that
// mine whole passes. Header-only, as every *_test.cpp is its own executable.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "TestUtil.h"
#include "base/Clocks.h"
#include "data/LinuxMemMap.h"
#include "mine/MiningPass.h"
#include "project/ProjDB.h"
#include "tree/ClosedTree.h"

namespace testutil {

class OpenedDataset {
 public:
  // Items 0 to itemcount.
  OpenedDataset(const std::vector<int>& ints, int itemcount) : dir_(ScratchDir()) {
    const std::string path = dir_ + "/data.bin";
    WriteDataset(path, ints);
    long long size = 0;
    itemSlots_ = itemcount + 1;
    const Status opened = InitProjDB(path.c_str(), itemSlots_, &view_, &size);
    EXPECT_TRUE(opened.ok()) << opened.message();
  }
  ~OpenedDataset() {
    CloseMemMap(&view_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OpenedDataset(const OpenedDataset&) = delete;
  OpenedDataset& operator=(const OpenedDataset&) = delete;

  // run reads this dataset from now on.
  void Into(MiningRun& run) const {
    run.pDatasetMemMap = view_;
    run.gN_ITEMS = itemSlots_;
  }

  // One whole pass into tree on `threads` threads, stopped by control (null:
  // nothing stops it).
  Status Mine(PatternTree& tree, double support, int threads, RunControl* control = nullptr,
              MiningSummary* summary = nullptr) const {
    MiningRun run;
    Into(run);
    run.control = control;
    MiningSummary own;
    return MinePatterns(run, tree, support, MiningThreadsPlan{threads, threads, {}}, nullptr,
                        summary ? summary : &own);
  }

 private:
  std::string dir_;
  mem_map* view_ = nullptr;
  int itemSlots_ = 0;
};

// The tree below `node`, pre-order, with every figure insertion gives a node.
inline void DumpTree(const TreeNode* node, std::ostringstream& out) {
  for (const TreeNode* k : node->Children) {
    out << '(' << k->ItemID << (k->Intra ? " i" : " s") << ' ' << k->Support << ' ' << k->NumOfItems << ' '
        << k->Items() << ' ' << k->ItemsetNumber() << (k->Parent == node ? "" : " bad parent");
    DumpTree(k, out);
    out << ')';
  }
}
inline std::string DumpTree(const PatternTree& tree) {
  std::ostringstream out;
  DumpTree(tree.root, out);
  return out.str();
}

// The run summary's figures as text.
inline std::string SummaryText(const MiningSummary& s) {
  std::ostringstream out;
  for (int k = 1; k <= s.ListedLengths(); ++k) out << "large " << k << ' ' << s.LargeCount(k) << '\n';
  out << "projected " << s.n_proj_db << " max " << s.n_max_mem << " total " << s.n_total_mem << '\n';
  return out.str();
}

}  // namespace testutil
