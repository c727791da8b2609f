// A dataset written to a scratch file and opened as a run opens it, with a
// mining run over it, and the tree's figures as text: for the tests that
// mine whole passes; the projection engine's fixture, and a trace of every
// projection of a pass, for the tests of the engine, the miner and the
// walkers. Header-only, as every *_test.cpp is its own executable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "TestUtil.h"
#include "app/DriverStreams.h"
#include "app/Ostrel.h"
#include "base/Clocks.h"
#include "data/LinuxMemMap.h"
#include "mine/MiningPass.h"
#include "mine/MiningPool.h"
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

// Opens a dataset for the projection engine, as start-up does.
class ProjDBTest : public ::testing::Test {
 public:
  // A whole mining pass into tree_, its summary in summary_.
  void MinePass(double support, const MiningThreadsPlan& plan = PlanMiningThreads()) {
    summary_ = MiningSummary{};
    ASSERT_TRUE(MinePatterns(*run_, *tree_, support, plan, nullptr, &summary_).ok());
  }

 protected:
  void Open(const std::vector<int>& ints, int itemcount) {
    Close();
    ResetRun();
    run_ = std::make_unique<MiningRun>();
    ctx_ = std::make_unique<ProjContext>();
    ctx_->run = run_.get();
    dir_ = ScratchDir();
    const std::string path = dir_ + "/data.bin";
    WriteDataset(path, ints);
    run_->gN_ITEMS = itemcount + 1;
    long long size = 0;
    ASSERT_TRUE(InitProjDB(path.c_str(), run_->gN_ITEMS, &view_, &size).ok());
    run_->pDatasetMemMap = view_;
    gpStatusFile = stdout;
    gpResultFile = stdout;
    tree_ = std::make_unique<PatternTree>();
  }
  void Close() {
    ctx_.reset();
    tree_.reset();
    run_.reset();
    CloseMemMap(&view_);
  }
  void TearDown() override {
    Close();
    ResetRun();
  }

  // Places of entry e's positions in the dataset, in ints.
  std::vector<long> Positions(const PROJ_DB& db, int e) const {
    const std::vector<long long> at = EntryViewPositions(*ctx_, db, e);
    // The plan's work estimate reads only the first.
    EXPECT_EQ(EntryFirstViewPosition(*ctx_, db, e), at.empty() ? -1 : at.front());
    return std::vector<long>(at.begin(), at.end());
  }
  ProjContext& Ctx() { return *ctx_; }
  const MiningCounts& Counts() const { return ctx_->counts; }

  std::string dir_;
  std::unique_ptr<MiningRun> run_;
  mem_map* view_ = nullptr;
  std::unique_ptr<ProjContext> ctx_;
  std::unique_ptr<PatternTree> tree_;
  MiningSummary summary_;
};

// Every projection of a whole mining pass, in the order the miner makes them:
// pattern, supports, signature, the entries' positions in the view, and the
// byte accounting after each step.
//
// The entries made count in the support ("sup"), kept or not; a walker may
// drop the entries of a child whose suffix holds no sequence extension of
// the parent (no pattern below can use them). Given the view's ints, the
// trace lists below the first level only the entries that such a walker
// keeps, so that every walker's traces compare.
class ProjectionTrace {
 public:
  explicit ProjectionTrace(ProjContext& ctx, const std::vector<int>* view = nullptr) : ctx_(ctx), view_(view) {}

  std::string Mine(double support, const projwalk::FirstLevelThreads& threads = {}) {
    int count = 0;
    PROJ_DB* first = make_projdb_from_org_dataset(ctx_, support, &count, threads);
    Level(first, count, true);
    out_ << "max " << ctx_.counts.maxMem << " total " << ctx_.counts.totalMem << "\n";
    return out_.str();
  }

 private:
  void Level(PROJ_DB* dbs, int count, bool first = false) {
    if (count == 0) return;
    // The siblings' sequence extensions: the parent's.
    std::vector<int> extensions;
    for (int i = 0; i < count; ++i) {
      if (!dbs[i].m_bIntra) extensions.push_back(dbs[i].m_nLastItem);
    }
    for (int i = 0; i < count; ++i) Record(dbs[i], first ? nullptr : &extensions);
    for (int i = 0; i < count; ++i) {
      if (!dbs[i].IsLarge(ctx_.run->gSUP)) clean_projcted_db(ctx_, &dbs[i]);
    }
    for (int i = 0; i < count; ++i) {
      if (!dbs[i].IsLarge(ctx_.run->gSUP)) continue;
      int n = 0;
      PROJ_DB* children = make_projdb_from_projected_db(ctx_, &dbs[i], &n);
      clean_projcted_db(ctx_, &dbs[i]);
      out_ << "projected to " << n << ", mem " << ctx_.counts.totalMem << "\n";
      Level(children, n);
    }
    FreeChildren(ctx_, dbs, count);
  }

  // Whether the view holds one of `items` after place `at` in its sequence.
  bool HoldsLater(long long at, const std::vector<int>& items) const {
    for (std::size_t k = static_cast<std::size_t>(at); (*view_)[k] != -2; ++k) {
      if (std::find(items.begin(), items.end(), (*view_)[k]) != items.end()) return true;
    }
    return false;
  }

  void Record(const PROJ_DB& db, const std::vector<int>* extensions) {
    for (int k = 0; k < db.m_nPatLen; ++k) out_ << db.Pattern()[k] << ' ';
    out_ << (db.m_bIntra ? "intra" : "inter") << " max " << db.m_nMaxSup << " sup "
         << db.m_nSupport + db.m_nDropped << " num " << db.m_nNumOfItems << " at";
    for (int e = 0; e < db.m_nSupport; ++e) {
      const std::vector<long long> at = EntryViewPositions(ctx_, db, e);
      if (view_ && extensions && !HoldsLater(at.front(), *extensions)) continue;
      out_ << " [";
      for (long long a : at) out_ << ' ' << a;
      out_ << " ]";
    }
    out_ << "\n";
  }

  ProjContext& ctx_;
  const std::vector<int>* view_;
  std::ostringstream out_;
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
