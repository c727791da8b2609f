// Mining as tasks (ostrel/distributed.h) against Mine on one thread: the
// plan, each task mined by one worker's miner or by a miner of its own, the
// results merged in every order, give Mine's tree (patterns, supports,
// closed flags, Num) and run summary (pattern counts, projected databases,
// the accounting's peak) on random data of every walker's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"
#include "ostrel/distributed.h"
#include "ostrel/ostrel.h"

namespace {

using testutil::Str;

std::vector<std::string> Listing(const ostrel::PatternTree& tree) {
  std::vector<std::string> lines;
  tree.ForEach([&](const ostrel::Pattern& p) {
    std::string line;
    for (std::size_t i = 0; i < p.items.size(); ++i) line += Str(p.intra[i] ? "+" : " ", p.items[i]);
    lines.push_back(Str(line, " sup=", p.support, " closed=", p.closed, " maximal=", p.maximal, " num=", p.num));
    return true;
  });
  const ostrel::MiningSummary& s = tree.summary();
  std::string summary = Str("patterns=", s.patterns, " dbs=", s.projectedDatabases, " peak=", s.maxMemoryBytes);
  for (std::int64_t n : s.large) summary += Str(" ", n);
  lines.push_back(summary);
  return lines;
}

ostrel::Dataset Load(const bf::Dataset& d) {
  std::vector<ostrel::Dataset::Sequence> seqs(d.seqs.begin(), d.seqs.end());
  ostrel::Dataset data;
  EXPECT_TRUE(ostrel::Dataset::FromSequences(seqs, &data).ok());
  return data;
}

enum class Miners { kOne, kEach };

// The distributed run's listing: tasks mined in `order` by one miner or by
// a miner each, merged in `mergeOrder`.
std::vector<std::string> Distributed(const ostrel::Dataset& data, const ostrel::MiningOptions& options, double share,
                                     int depth, Miners miners, std::mt19937& rng, std::size_t* tasks) {
  ostrel::MiningPlan plan;
  const ostrel::Status made = ostrel::MiningPlan::Make(data, options, share, depth, &plan);
  EXPECT_TRUE(made.ok()) << made.message();
  *tasks = plan.tasks();
  std::vector<std::size_t> order(plan.tasks());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::string> results(plan.tasks());
  ostrel::TaskMiner shared;
  EXPECT_TRUE(ostrel::TaskMiner::Open(data, options, &shared).ok());
  for (std::size_t t : order) {
    ostrel::TaskMiner own;
    ostrel::TaskMiner* miner = &shared;
    if (miners == Miners::kEach) {
      EXPECT_TRUE(ostrel::TaskMiner::Open(data, options, &own).ok());
      miner = &own;
    }
    const ostrel::Status mined = miner->Mine(plan.TaskKey(t), &results[t]);
    EXPECT_TRUE(mined.ok()) << mined.message();
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t t : order) {
    const ostrel::Status merged = plan.Merge(t, results[t]);
    EXPECT_TRUE(merged.ok()) << merged.message();
    // Held no longer than its merge.
    results[t].clear();
    results[t].shrink_to_fit();
  }
  ostrel::PatternTree tree;
  const ostrel::Status finished = plan.Finish(&tree);
  EXPECT_TRUE(finished.ok()) << finished.message();
  return Listing(tree);
}

std::vector<std::string> OneThread(const ostrel::Dataset& data, ostrel::MiningOptions options) {
  options.threads = 1;
  ostrel::PatternTree tree;
  const ostrel::Status mined = ostrel::Mine(data, options, &tree);
  EXPECT_TRUE(mined.ok()) << mined.message();
  return Listing(tree);
}

// Shapes that lead the first level to each walker: one item an itemset
// (compact walks), large itemsets (the index), small ones (filtered copies
// or the view), and few or many items.
const bf::Shape kShapes[] = {
    {200, 8, 1, 12, 0, 40},  {150, 6, 4, 10, 0, 10}, {120, 5, 8, 14, 0, 20},
    {80, 10, 2, 6, 0, 300},  {12, 6, 3, 6, 0, 9},    {300, 4, 2, 25, 0, 60},
};

TEST(Distributed, EveryPlanAndOrderGivesOneThreadsTree) {
  std::mt19937 rng(20270102);
  // share, deepest split: no split, splits down to 2 and to 4 items, a task
  // for nearly every large prefix.
  const struct {
    double share;
    int depth;
  } kPlans[] = {{1.0, 1}, {0.2, 2}, {0.05, 4}, {1e-9, 3}};
  int round = 0;
  for (const bf::Shape& shape : kShapes) {
    for (int draw = 0; draw < 4; ++draw, ++round) {
      const bf::Dataset d = bf::RandomDataset(rng, shape);
      const ostrel::Dataset data = Load(d);
      ostrel::MiningOptions options;
      options.minSupport = draw % 2 ? 0.08 : 0.2;
      options.maxLength = draw == 3 ? 3 : 0;
      options.markClosed = draw != 2;
      const std::vector<std::string> want = OneThread(data, options);
      for (const auto& p : kPlans) {
        for (Miners miners : {Miners::kOne, Miners::kEach}) {
          std::size_t tasks = 0;
          const std::vector<std::string> got = Distributed(data, options, p.share, p.depth, miners, rng, &tasks);
          ASSERT_EQ(got, want) << "round " << round << " share " << p.share << " depth " << p.depth << " tasks "
                               << tasks << " miners " << (miners == Miners::kOne ? "one" : "each");
        }
      }
    }
  }
}

// The small random cases of the brute force, by count too: the tree is the
// brute force's (through Mine's, which the brute force checks elsewhere).
TEST(Distributed, SmallRandomCasesByCountAndFraction) {
  std::mt19937 rng(20270104);
  for (int round = 0; round < 60; ++round) {
    const bf::Case c = bf::DrawCase(rng, bf::RandomShape(rng, 0, round % 3 == 0 ? 400 : 9), 400);
    const ostrel::Dataset data = Load(c.data);
    ostrel::MiningOptions options;
    if (round % 2) {
      options.minCount = bf::Uniform(rng, 1, static_cast<int>(c.data.seqs.size()));
    } else {
      options.minSupport = c.fraction;
    }
    const std::vector<std::string> want = OneThread(data, options);
    std::size_t tasks = 0;
    ASSERT_EQ(Distributed(data, options, 1e-9, 6, Miners::kOne, rng, &tasks), want)
        << "round " << round << ": " << bf::ToText(c.data);
    // Every frequent pattern of the brute force is there once (the summary
    // line aside).
    if (options.minCount == 0) {
      ASSERT_EQ(want.size(), c.patterns.size() + 1) << "round " << round;
    }
  }
}

// Faults: keys and results that are not a run's, a merge twice, a finish
// with a task missing, a task that passes the memory limit.
TEST(Distributed, RefusesWhatIsNotTheRunsAndReportsATasksStop) {
  std::mt19937 rng(5);
  const bf::Dataset d = bf::RandomDataset(rng, kShapes[0]);
  const ostrel::Dataset data = Load(d);
  ostrel::MiningOptions options;
  options.minSupport = 0.05;
  ostrel::MiningPlan plan;
  const ostrel::Status made = ostrel::MiningPlan::Make(data, options, 0.05, 3, &plan);
  ASSERT_TRUE(made.ok()) << made.message();
  ASSERT_GT(plan.tasks(), 2u) << bf::ToText(d);
  ostrel::TaskMiner miner;
  ASSERT_TRUE(ostrel::TaskMiner::Open(data, options, &miner).ok());
  std::string result;
  EXPECT_EQ(miner.Mine("junk", &result).code(), ostrel::StatusCode::kUsage);
  ostrel::MiningOptions other = options;
  other.minSupport = 0.3;
  ostrel::TaskMiner otherMiner;
  ASSERT_TRUE(ostrel::TaskMiner::Open(data, other, &otherMiner).ok());
  EXPECT_EQ(otherMiner.Mine(plan.TaskKey(0), &result).code(), ostrel::StatusCode::kUsage);

  ASSERT_TRUE(miner.Mine(plan.TaskKey(0), &result).ok());
  for (std::size_t cut : {std::size_t{0}, result.size() / 2, result.size() - 1}) {
    ostrel::MiningPlan fresh;
    ASSERT_TRUE(ostrel::MiningPlan::Make(data, options, 0.05, 3, &fresh).ok());
    EXPECT_EQ(fresh.Merge(0, result.substr(0, cut)).code(), ostrel::StatusCode::kBadInput) << cut;
  }
  ASSERT_TRUE(plan.Merge(0, result).ok());
  EXPECT_EQ(plan.Merge(0, result).code(), ostrel::StatusCode::kBadInput);
  ostrel::PatternTree tree;
  EXPECT_EQ(plan.Finish(&tree).code(), ostrel::StatusCode::kUsage);

  // A stopped task gives the stop's status and no result, and the miner
  // builds its first level again for the next task.
  ostrel::CancelToken cancelled;
  cancelled.Cancel();
  EXPECT_EQ(miner.Mine(plan.TaskKey(1), &result, &cancelled).code(), ostrel::StatusCode::kCancelled);
  EXPECT_TRUE(result.empty());
  std::string again;
  ASSERT_TRUE(miner.Mine(plan.TaskKey(1), &again).ok());
  // The same task again on the same miner (a retry on one worker): its
  // prefix was spent, the miner builds its first level anew.
  std::string retried;
  ASSERT_TRUE(miner.Mine(plan.TaskKey(1), &retried).ok());
  EXPECT_EQ(retried, again);
  ASSERT_TRUE(miner.Mine(plan.TaskKey(2), &retried).ok());
  ostrel::TaskMiner fresh;
  ASSERT_TRUE(ostrel::TaskMiner::Open(data, options, &fresh).ok());
  ASSERT_TRUE(fresh.Mine(plan.TaskKey(1), &result).ok());
  EXPECT_EQ(again, result);
}

// Closed-only and maximal listings (with a length limit too, where the
// marks need the patterns one item longer): the merged tree lists what Mine
// lists, with the same flags and summary.
TEST(Distributed, ListsTheClosedOrMaximalPatternsAsMineDoes) {
  std::mt19937 rng(20270103);
  const struct {
    bool closedOnly, markMaximal, maximalOnly;
    int maxLength;
  } kMarks[] = {{true, false, false, 0}, {false, true, false, 0}, {false, false, true, 0},
                {false, false, true, 2}, {true, false, false, 2}, {false, true, false, 3}};
  int round = 0;
  for (const bf::Shape& shape : kShapes) {
    for (const auto& m : kMarks) {
      ++round;
      const bf::Dataset d = bf::RandomDataset(rng, shape);
      const ostrel::Dataset data = Load(d);
      ostrel::MiningOptions options;
      options.minSupport = round % 2 ? 0.1 : 0.2;
      options.markClosed = round % 3 != 0;
      options.closedOnly = m.closedOnly;
      options.markMaximal = m.markMaximal;
      options.maximalOnly = m.maximalOnly;
      options.maxLength = m.maxLength;
      const std::vector<std::string> want = OneThread(data, options);
      std::size_t tasks = 0;
      ASSERT_EQ(Distributed(data, options, 0.05, 4, Miners::kOne, rng, &tasks), want) << "round " << round;
    }
  }
}

// Top k is not carried: refused by the plan and by the worker's miner,
// naming it, rather than mined without; so are the bounds Mine refuses.
TEST(Distributed, RefusesWhatItDoesNotCarryAndWhatMineRefuses) {
  std::mt19937 rng(8);
  const ostrel::Dataset data = Load(bf::RandomDataset(rng, kShapes[4]));
  const struct {
    const char* words;
    void (*set)(ostrel::MiningOptions&);
  } kCases[] = {
      {"topK", [](ostrel::MiningOptions& o) { o.topK = 5; }},
      {"minGap", [](ostrel::MiningOptions& o) { o.minGap = -1; }},
      {"maximal patterns are not marked under a maximum gap",
       [](ostrel::MiningOptions& o) {
         o.maxGap = 1;
         o.maximalOnly = true;
       }},
  };
  for (const auto& c : kCases) {
    ostrel::MiningOptions options;
    options.minSupport = 0.2;
    c.set(options);
    ostrel::MiningPlan plan;
    const ostrel::Status made = ostrel::MiningPlan::Make(data, options, 0.05, 3, &plan);
    EXPECT_EQ(made.code(), ostrel::StatusCode::kUsage) << c.words;
    EXPECT_NE(made.message().find(c.words), std::string::npos) << made.message();
    EXPECT_EQ(plan.tasks(), 0u) << c.words;
    ostrel::TaskMiner miner;
    const ostrel::Status opened = ostrel::TaskMiner::Open(data, options, &miner);
    EXPECT_EQ(opened.code(), ostrel::StatusCode::kUsage) << c.words;
    EXPECT_NE(opened.message().find(c.words), std::string::npos) << opened.message();
  }
}

// Time constraints: the tasks mine with the constrained miner, over data
// with times and without, every combination of the bounds with closed and
// maximal marks and length limits; the merged tree is Mine's (which the
// brute force checks elsewhere), in any order of the tasks.
TEST(Distributed, TimeConstraintsGiveMinesTree) {
  std::mt19937 rng(20270106);
  int binding = 0;
  for (int round = 0; round < 48; ++round) {
    const bf::Dataset d = bf::RandomDataset(rng, kShapes[static_cast<std::size_t>(round) % std::size(kShapes)]);
    std::vector<ostrel::Dataset::Sequence> seqs(d.seqs.begin(), d.seqs.end());
    ostrel::Dataset data;
    if (round % 2) {
      std::vector<std::vector<double>> times;
      for (const auto& q : seqs) {
        times.emplace_back();
        double t = 0;
        for (std::size_t k = 0; k < q.size(); ++k) times.back().push_back(t += bf::Uniform(rng, 0, 3));
      }
      ASSERT_TRUE(ostrel::Dataset::FromTimedSequences(seqs, times, &data).ok());
    } else {
      ASSERT_TRUE(ostrel::Dataset::FromSequences(seqs, &data).ok());
    }
    ostrel::MiningOptions options;
    options.minSupport = round % 3 ? 0.1 : 0.2;
    const int bounds = round % 8;
    if (bounds & 1) options.maxGap = bf::Uniform(rng, 1, 3);
    if (bounds & 2) options.minGap = bf::Uniform(rng, 0, 2);
    if (bounds & 4 || bounds == 0) options.maxWindow = bf::Uniform(rng, 2, 6);
    if (round % 5 == 0) options.maxItemsetSize = 1;
    const bool gap = !std::isnan(options.maxGap);
    options.markClosed = round % 4 != 1;
    options.maxLength = gap ? 0 : (round % 3 == 0 ? 2 : 0);
    if (!gap && round % 6 == 2) options.maximalOnly = true;
    if (round % 7 == 3) options.closedOnly = true;
    const std::vector<std::string> want = OneThread(data, options);
    std::size_t tasks = 0;
    ASSERT_EQ(Distributed(data, options, 0.05, 4, round % 2 ? Miners::kOne : Miners::kEach, rng, &tasks), want)
        << "round " << round << ": " << bf::ToText(d);
    binding += want.size() > 1;
  }
  EXPECT_GT(binding, 24);
}

// Workers that rebuild the dataset from DatasetInts (data read from
// standard input) mine the plan's tasks: sparse item numbers and itemset
// times come back the same, so the merged tree is Mine's.
TEST(Distributed, TasksOverTheDatasetsIntsGiveMinesTree) {
  std::mt19937 rng(20270105);
  for (int round = 0; round < 12; ++round) {
    const bf::Dataset d = bf::RandomDataset(rng, kShapes[static_cast<std::size_t>(round) % std::size(kShapes)]);
    // Sparse numbers (renumbered for the engine), and times for half.
    std::vector<ostrel::Dataset::Sequence> seqs(d.seqs.begin(), d.seqs.end());
    std::vector<std::vector<double>> times;
    for (auto& q : seqs) {
      times.emplace_back();
      double t = 0;
      for (auto& itemset : q) {
        for (int& item : itemset) item = item * 7 + 1000;
        t += bf::Uniform(rng, 0, 3);
        times.back().push_back(t);
      }
    }
    ostrel::Dataset data;
    ASSERT_TRUE((round % 2 ? ostrel::Dataset::FromTimedSequences(seqs, times, &data)
                           : ostrel::Dataset::FromSequences(seqs, &data))
                    .ok());
    std::vector<std::int32_t> ints;
    std::vector<double> back;
    ostrel::DatasetInts(data, &ints, &back);
    EXPECT_EQ(back.empty(), round % 2 == 0);
    std::vector<ostrel::Dataset::Sequence> again(1);
    ostrel::Dataset::Itemset itemset;
    for (std::int32_t v : ints) {
      if (v >= 0) {
        itemset.push_back(v);
      } else if (v == -1) {
        again.back().push_back(std::move(itemset));
        itemset.clear();
      } else {
        again.emplace_back();
      }
    }
    again.pop_back();
    ASSERT_EQ(again, seqs) << "round " << round;
    ostrel::Dataset rebuilt;
    ASSERT_TRUE((back.empty() ? ostrel::Dataset::FromSequences(again, &rebuilt)
                              : ostrel::Dataset::FromTimedSequences(again, times, &rebuilt))
                    .ok());
    ostrel::MiningOptions options;
    options.minSupport = 0.1;
    ostrel::MiningPlan plan;
    ASSERT_TRUE(ostrel::MiningPlan::Make(data, options, 0.05, 3, &plan).ok());
    ostrel::TaskMiner miner;
    ASSERT_TRUE(ostrel::TaskMiner::Open(rebuilt, options, &miner).ok());
    for (std::size_t t = 0; t < plan.tasks(); ++t) {
      std::string result;
      ASSERT_TRUE(miner.Mine(plan.TaskKey(t), &result).ok());
      ASSERT_TRUE(plan.Merge(t, result).ok());
    }
    ostrel::PatternTree tree;
    ASSERT_TRUE(plan.Finish(&tree).ok());
    EXPECT_EQ(Listing(tree), OneThread(data, options)) << "round " << round;
  }
}

// Top k over passes, each a distributed run: the answer is Mine's (patterns,
// flags, ties with the k-th, the k-th support, the counts by length), with
// closed-only, maximal, length limits, counts and no threshold at all.
TEST(Distributed, TopKPassesListMinesAnswer) {
  std::mt19937 rng(20270107);
  for (int round = 0; round < 36; ++round) {
    const bf::Dataset d = bf::RandomDataset(rng, kShapes[static_cast<std::size_t>(round) % std::size(kShapes)]);
    const ostrel::Dataset data = Load(d);
    ostrel::MiningOptions options;
    options.topK = bf::Uniform(rng, 1, 60);
    options.markClosed = round % 3 != 0;
    if (round % 4 == 1) options.closedOnly = true;
    if (round % 5 == 2) {
      options.maximalOnly = true;
      options.minSupport = 0.1;
    } else if (round % 3 == 1) {
      options.minCount = bf::Uniform(rng, 1, 4);
    }
    if (round % 6 == 5) options.maxLength = 2;
    ostrel::PatternTree want;
    {
      ostrel::MiningOptions one = options;
      one.threads = 1;
      ASSERT_TRUE(ostrel::Mine(data, one, &want).ok());
    }
    ostrel::TopKPasses passes;
    ASSERT_TRUE(ostrel::TopKPasses::Start(data, options, &passes).ok());
    ostrel::PatternTree got;
    int runs = 0;
    for (bool done = false; !done; ++runs) {
      ASSERT_LT(runs, 200);
      std::size_t tasks = 0;
      ostrel::MiningPlan plan;
      ASSERT_TRUE(ostrel::MiningPlan::Make(data, passes.pass(), 0.05, 3, &plan).ok());
      ostrel::TaskMiner miner;
      ASSERT_TRUE(ostrel::TaskMiner::Open(data, passes.pass(), &miner).ok());
      for (std::size_t t = 0; t < plan.tasks(); ++t, ++tasks) {
        std::string result;
        ASSERT_TRUE(miner.Mine(plan.TaskKey(t), &result).ok());
        ASSERT_TRUE(plan.Merge(t, result).ok());
      }
      ASSERT_TRUE(plan.Finish(&got).ok());
      ASSERT_TRUE(passes.Take(&got, &done).ok());
    }
    std::vector<std::string> a = Listing(got), b = Listing(want);
    a.pop_back();
    b.pop_back();
    ASSERT_EQ(a, b) << "round " << round << " k " << options.topK;
    EXPECT_EQ(got.summary().large, want.summary().large) << "round " << round;
    EXPECT_EQ(got.summary().patterns, want.summary().patterns) << "round " << round;
    EXPECT_EQ(got.summary().topKSupport, want.summary().topKSupport) << "round " << round;
    EXPECT_EQ(got.size(), want.size()) << "round " << round;
  }
  // Refused as Mine refuses them.
  std::mt19937 other(3);
  const ostrel::Dataset data = Load(bf::RandomDataset(other, kShapes[4]));
  ostrel::TopKPasses passes;
  ostrel::MiningOptions options;
  options.topK = 3;
  options.maximalOnly = true;
  EXPECT_EQ(ostrel::TopKPasses::Start(data, options, &passes).code(), ostrel::StatusCode::kUsage);
  options.maximalOnly = false;
  options.maxGap = 1;
  EXPECT_EQ(ostrel::TopKPasses::Start(data, options, &passes).code(), ostrel::StatusCode::kUsage);
}

// Bundles (MineBundle's blobs, MergeBundle): every merge order of a run's
// bundles, beside tasks merged one by one, gives one thread's tree; a blob
// framed wrong is refused before anything is placed (the plan then takes
// the right one); a result wrong inside leaves no tree.
TEST(Distributed, BundlesInEveryOrderAndBadBlobs) {
  std::mt19937 rng(20270103);
  int bundled = 0;
  for (int round = 0; round < 6; ++round) {
    const bf::Dataset d = bf::RandomDataset(rng, kShapes[static_cast<std::size_t>(round) % std::size(kShapes)]);
    const ostrel::Dataset data = Load(d);
    ostrel::MiningOptions options;
    options.minSupport = round % 2 ? 0.08 : 0.15;
    options.markClosed = round != 4;
    const std::vector<std::string> want = OneThread(data, options);
    auto make = [&] {
      ostrel::MiningPlan plan;
      const ostrel::Status made = ostrel::MiningPlan::Make(data, options, 0.02, 4, &plan);
      EXPECT_TRUE(made.ok()) << made.message();
      return plan;
    };
    ostrel::MiningPlan first = make();
    const std::size_t n = first.tasks();
    if (n < 5) continue;
    ++bundled;
    // Four bundles of consecutive tasks, the last task merged alone.
    std::vector<std::vector<std::size_t>> bundles(4);
    for (std::size_t t = 0; t + 1 < n; ++t) bundles[std::min<std::size_t>(3, t * 4 / (n - 1))].push_back(t);
    ostrel::TaskMiner miner;
    ASSERT_TRUE(ostrel::TaskMiner::Open(data, options, &miner).ok());
    std::vector<std::string> blobs(bundles.size());
    for (std::size_t b : {2, 0, 3, 1}) {
      std::vector<std::string_view> keys;
      for (std::size_t t : bundles[b]) keys.push_back(first.TaskKey(t));
      std::vector<double> seconds;
      const ostrel::Status mined = miner.MineBundle(keys, &blobs[b], &seconds);
      ASSERT_TRUE(mined.ok()) << mined.message();
      ASSERT_EQ(seconds.size(), keys.size());
    }
    std::string last;
    ASSERT_TRUE(miner.Mine(first.TaskKey(n - 1), &last).ok());
    std::vector<std::size_t> order = {0, 1, 2, 3};
    do {
      ostrel::MiningPlan plan = make();
      ASSERT_TRUE(plan.Merge(n - 1, last).ok());
      for (std::size_t b : order) {
        const ostrel::Status merged = plan.MergeBundle(bundles[b], blobs[b]);
        ASSERT_TRUE(merged.ok()) << merged.message();
      }
      ostrel::PatternTree tree;
      ASSERT_TRUE(plan.Finish(&tree).ok());
      ASSERT_EQ(Listing(tree), want) << "round " << round;
    } while (std::next_permutation(order.begin(), order.end()));

    // Framing faults: refused, nothing placed.
    ostrel::MiningPlan plan = make();
    const std::string& blob = blobs[1];
    std::vector<std::size_t> fewer(bundles[1].begin(), bundles[1].end() - 1);
    std::vector<std::size_t> twice = bundles[1];
    twice.back() = twice.front();
    const struct {
      std::vector<std::size_t> tasks;
      std::string blob;
    } kFramed[] = {
        {bundles[1], ""},
        {bundles[1], blob.substr(0, blob.size() / 2)},
        {bundles[1], blob.substr(0, blob.size() - 1)},
        {bundles[1], blob + '\0'},
        {bundles[1], "OSR1" + blob.substr(4)},
        {fewer, blob},
        {twice, blob},
    };
    for (const auto& c : kFramed) {
      EXPECT_EQ(plan.MergeBundle(c.tasks, c.blob).code(), ostrel::StatusCode::kBadInput)
          << "round " << round << " size " << c.blob.size() << " tasks " << c.tasks.size();
    }
    ASSERT_TRUE(plan.MergeBundle(bundles[1], blob).ok());
    EXPECT_EQ(plan.MergeBundle(bundles[1], blob).code(), ostrel::StatusCode::kBadInput);
    EXPECT_EQ(plan.MergeBundle({bundles[2].front(), bundles[1].front()}, blobs[2]).code(),
              ostrel::StatusCode::kBadInput);
    ASSERT_TRUE(plan.Merge(n - 1, last).ok());
    for (std::size_t b : {3, 0, 2}) ASSERT_TRUE(plan.MergeBundle(bundles[b], blobs[b]).ok());
    ostrel::PatternTree tree;
    ASSERT_TRUE(plan.Finish(&tree).ok());
    ASSERT_EQ(Listing(tree), want) << "round " << round;

    // A result cut inside its frame: refused, and the plan gives no tree
    // after it (nor does it take the good blob again).
    const std::string& whole = blobs[0];
    const std::size_t head = 4 + 1;  // magic, count (a single byte here)
    ASSERT_LT(bundles[0].size(), 128u);
    std::string cut = whole.substr(0, whole.size() - 1);
    // The last result's length, one less.
    std::size_t at = head;
    std::uint64_t len = 0;
    for (std::size_t k = 0; k < bundles[0].size(); ++k) {
      len = 0;
      for (int b = 0; b < 8; ++b) len |= std::uint64_t{static_cast<unsigned char>(cut[at + b])} << (8 * b);
      if (k + 1 < bundles[0].size()) at += 8 + len;
    }
    for (int b = 0; b < 8; ++b) cut[at + b] = static_cast<char>(((len - 1) >> (8 * b)) & 0xff);
    ostrel::MiningPlan broken = make();
    EXPECT_EQ(broken.MergeBundle(bundles[0], cut).code(), ostrel::StatusCode::kBadInput) << "round " << round;
    EXPECT_EQ(broken.MergeBundle(bundles[0], whole).code(), ostrel::StatusCode::kBadInput);
    for (std::size_t b : {1, 2, 3}) {
      EXPECT_EQ(broken.MergeBundle(bundles[b], blobs[b]).code(), ostrel::StatusCode::kBadInput);
    }
    EXPECT_EQ(broken.Merge(n - 1, last).code(), ostrel::StatusCode::kBadInput);
    EXPECT_EQ(broken.Finish(&tree).code(), ostrel::StatusCode::kBadInput);
    EXPECT_EQ(tree.size(), 0);
  }
  EXPECT_GE(bundled, 4);
  // A bad key among a bundle's: the key's status, no blob.
  const bf::Dataset d = bf::RandomDataset(rng, kShapes[0]);
  const ostrel::Dataset data = Load(d);
  ostrel::MiningOptions options;
  options.minSupport = 0.05;
  ostrel::MiningPlan plan;
  ASSERT_TRUE(ostrel::MiningPlan::Make(data, options, 0.05, 3, &plan).ok());
  ostrel::TaskMiner miner;
  ASSERT_TRUE(ostrel::TaskMiner::Open(data, options, &miner).ok());
  std::string blob = "old";
  std::vector<double> seconds{1.0};
  EXPECT_EQ(miner.MineBundle({plan.TaskKey(0), "junk"}, &blob, &seconds).code(), ostrel::StatusCode::kUsage);
  EXPECT_TRUE(blob.empty());
  EXPECT_TRUE(seconds.empty());
}

}  // namespace
