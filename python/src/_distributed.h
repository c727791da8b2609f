// ostrel._ostrel's side of ostrel.dask: a run's plan and the tree it merges
// into, and a worker's task miner (ostrel/distributed.h). Included by
// _ostrel.cpp after its helpers (Raise, ColumnsOf); the GIL is released
// while they work.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/distributed.h"

namespace {

// The closed and maximal flags, and what the tree lists, as asked (ostrel.mine
// always marks the closed ones, ostrel.rules and ostrel-mine only where
// they are shown).
struct Marks {
  // Callers fill this struct by position, so the order of the members is part of its contract:
  // swapping two neighbouring bools or doubles here still compiles and silently exchanges their
  // meaning. A shorter list is allowed, and the members left out keep these defaults.
  bool markClosed = true;
  bool markMaximal = false;
  bool closedOnly = false;
  bool maximalOnly = false;
  // The time constraints (MiningOptions'), NaN and 0 when not set.
  double minGap = std::nan("");
  double maxGap = std::nan("");
  // NaN has to stand for "not set" because 0 is a real limit: the bounds are inclusive, so a
  // window of 0 accepts embeddings whose first and last itemsets have the same time. The itemset
  // size below can use 0 for "any", as an itemset of no items is no pattern.
  double maxWindow = std::nan("");
  int maxItemsetSize = 0;
};

// The plan, the task miners and the top-k passes all build their options here, so equal arguments
// give equal settings on the client and on the workers. Fields not named below (progress, cancel,
// topK) keep the defaults of MiningOptions; a caller that needs one sets it on the result.
ostrel::MiningOptions DistributedOptions(double minSupport, std::int64_t minCount, int maxLength, int threads,
                                         std::uint64_t memoryLimit, const Marks& marks) {
  ostrel::MiningOptions options;
  options.minSupport = minSupport;
  // A count above 0 takes the place of minSupport, so both can be passed on unexamined: 0.5 with a
  // count of 3 over 100 sequences asks for 3 sequences, not 50.
  options.minCount = minCount;
  options.maxLength = maxLength;
  options.markClosed = marks.markClosed;
  options.threads = threads;
  options.memoryLimit = memoryLimit;
  options.markMaximal = marks.markMaximal;
  options.closedOnly = marks.closedOnly;
  options.maximalOnly = marks.maximalOnly;
  options.minGap = marks.minGap;
  options.maxGap = marks.maxGap;
  options.maxWindow = marks.maxWindow;
  options.maxItemsetSize = marks.maxItemsetSize;
  return options;
}

// The dataset travels with its tree because listing sequence ids or counting a rule's right-hand
// side needs the very dataset mined; another one is refused. Copies of a Dataset share their data,
// so holding one here costs little.
struct MinedTree {
  ostrel::Dataset data;
  ostrel::PatternTree tree;
};

// The dataset is kept beside the plan so that finish can hand it to the MinedTree, whatever became
// of the caller's own object.
struct PyPlan {
  ostrel::Dataset data;
  ostrel::MiningPlan plan;
};

struct PyTaskMiner {
  ostrel::TaskMiner miner;
};

// The annotations pair with the lambdas' parameters by position and give Python its keyword names,
// so a parameter moved in a lambda must be moved in its py::arg list too. Dataset appears in these
// signatures and must itself be bound in the module before a call can convert one.
void RegisterDistributed(py::module_& m) {
  py::class_<MinedTree>(m, "MinedTree")
      .def_property_readonly("patterns", [](const MinedTree& t) { return t.tree.size(); })
      .def(
          "columns",
          [](const MinedTree& t, bool closedOnly, py::object values, bool maximalOnly, bool showIds, int threads,
             bool unmarked) {
            // Filled by name, so the result does not depend on the order of Shown's members, which
            // differs from a caller's argument order without notice.
            Shown shown;
            shown.unmarked = unmarked;
            shown.closedOnly = closedOnly;
            shown.maximalOnly = maximalOnly;
            shown.showIds = showIds;
            shown.threads = threads;
            return ColumnsOf(t.tree, t.data, shown, std::move(values));
          },
          py::arg("closed_only"), py::arg("values"), py::arg("maximal_only") = false, py::arg("show_ids") = false,
          py::arg("threads") = 0, py::arg("unmarked") = false, "The result's columns and the run summary.")
      .def(
          "rule_columns",
          [](const MinedTree& t, bool closedOnly, double minConfidence, bool split, bool showIds, int threads,
             py::object values) {
            return RuleColumnsOf(t.tree, t.data, closedOnly, minConfidence, split, showIds, threads,
                                 std::move(values));
          },
          py::arg("closed_only"), py::arg("min_confidence"), py::arg("split"), py::arg("show_ids"),
          py::arg("threads"), py::arg("values"), "The columns of the tree's rules and the run summary.");

  // The client's loaded dataset for the workers (DatasetInts): the ints,
  // and the times or None.
  m.def(
      "dataset_ints",
      [](const ostrel::Dataset& data) {
        // The values are gathered in vectors first, since an array needs its length when it is
        // made, then copied into arrays that own their memory and outlive this call.
        std::vector<std::int32_t> ints;
        std::vector<double> times;
        ostrel::DatasetInts(data, &ints, &times);
        py::array_t<std::int32_t> out(static_cast<py::ssize_t>(ints.size()));
        std::copy(ints.begin(), ints.end(), out.mutable_data());
        // None tells the receiver that an itemset's time is its position in its sequence (0, 1, 2,
        // ...), which an empty array would not distinguish from a timed dataset without itemsets.
        if (!data.HasTimes()) return py::make_tuple(out, py::none());
        py::array_t<double> at(static_cast<py::ssize_t>(times.size()));
        std::copy(times.begin(), times.end(), at.mutable_data());
        return py::make_tuple(out, at);
      },
      py::arg("data"));

  // A plan is used in this order: make it, read its tasks' keys and work by index, merge each
  // result under the index its key came from, then call finish for the tree.
  py::class_<PyPlan>(m, "Plan")
      .def(py::init([](const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength,
                       int threads, std::uint64_t memoryLimit, double share, int depth, bool markClosed,
                       bool markMaximal, bool closedOnly, bool maximalOnly, double minGap, double maxGap,
                       double maxWindow, int maxItemsetSize) {
             // Owned by a unique_ptr until it is returned, so a failed Make frees the half-made
             // plan when Raise throws. Raise must not return: the code after it would hand the
             // plan to Python.
             auto p = std::make_unique<PyPlan>();
             p->data = data;
             const ostrel::MiningOptions options = DistributedOptions(
                 minSupport, minCount, maxLength, threads, memoryLimit, Marks{markClosed, markMaximal, closedOnly, maximalOnly, minGap, maxGap, maxWindow, maxItemsetSize});
             ostrel::Status status;
             {
               // The inner block ends before the status is read, so the GIL is held again when
               // Raise builds the Python exception. Only C++ values may be touched inside it; the
               // caller's reference keeps data alive meanwhile.
               py::gil_scoped_release released;
               status = ostrel::MiningPlan::Make(data, options, share, depth, &p->plan);
             }
             if (!status.ok()) Raise(status);
             return p;
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"), py::arg("threads"),
           py::arg("memory_limit"), py::arg("share"), py::arg("depth"), py::arg("mark_closed") = true,
           py::arg("mark_maximal") = false,
           py::arg("closed_only") = false, py::arg("maximal_only") = false, py::arg("min_gap") = std::nan(""),
           py::arg("max_gap") = std::nan(""), py::arg("max_window") = std::nan(""), py::arg("max_itemset_size") = 0)
      .def_property_readonly("tasks", [](const PyPlan& p) { return p.plan.tasks(); })
      .def_property_readonly("total_work", [](const PyPlan& p) { return p.plan.TotalWork(); })
      .def_property_readonly("planned_patterns", [](const PyPlan& p) { return p.plan.plannedPatterns(); })
      .def(
          "key", [](const PyPlan& p, std::size_t i) { return py::bytes(p.plan.TaskKey(i)); }, py::arg("task"))
      .def(
          "work", [](const PyPlan& p, std::size_t i) { return p.plan.TaskWork(i); }, py::arg("task"))
      .def(
          "merge",
          [](PyPlan& p, std::size_t task, const py::bytes& result) {
            char* bytes = nullptr;
            Py_ssize_t size = 0;
            // Borrows the bytes without copying them; they stay valid while the GIL is released
            // because result holds a reference and bytes objects do not change. Asking for the
            // size also lets the data contain zero bytes. On failure Python's error is already
            // set, and error_already_set carries it on.
            if (PyBytes_AsStringAndSize(result.ptr(), &bytes, &size) != 0) throw py::error_already_set();
            ostrel::Status status;
            {
              py::gil_scoped_release released;
              status = p.plan.Merge(task, std::string_view(bytes, static_cast<std::size_t>(size)));
            }
            if (!status.ok()) Raise(status);
          },
          py::arg("task"), py::arg("result"))
      .def(
          "merge_bundle",
          [](PyPlan& p, std::vector<std::size_t> tasks, const py::bytes& blob) {
            // tasks was converted to a C++ vector before the body ran, so the released block below
            // needs no Python object but the borrowed buffer.
            char* bytes = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(blob.ptr(), &bytes, &size) != 0) throw py::error_already_set();
            ostrel::Status status;
            {
              py::gil_scoped_release released;
              status = p.plan.MergeBundle(tasks, std::string_view(bytes, static_cast<std::size_t>(size)));
            }
            if (!status.ok()) Raise(status);
          },
          py::arg("tasks"), py::arg("blob"), "A bundle's results (TaskMiner.mine_bundle's of these tasks' keys).")
      .def("finish", [](PyPlan& p) {
        // On a failed Finish this tree is destroyed with the exception and Python receives none.
        auto t = std::make_unique<MinedTree>();
        t->data = p.data;
        ostrel::Status status;
        {
          py::gil_scoped_release released;
          status = p.plan.Finish(&t->tree);
        }
        if (!status.ok()) Raise(status);
        return t;
      });

  // The caller mines a tree at pass_support and pass_count and gives it to take; false means that
  // this tree is not the answer and the thresholds are to be read again for another pass.
  py::class_<ostrel::TopKPasses>(m, "TopKPasses")
      .def(py::init([](const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength,
                       int threads, std::uint64_t memoryLimit, std::int64_t topK, bool markClosed, bool markMaximal,
                       bool closedOnly, bool maximalOnly) {
             auto p = std::make_unique<ostrel::TopKPasses>();
             // Four marks are given, so the gaps and the window stay NaN and the itemset size 0:
             // these passes carry no time constraint.
             ostrel::MiningOptions options = DistributedOptions(
                 minSupport, minCount, maxLength, threads, memoryLimit, Marks{markClosed, markMaximal, closedOnly,
                                                                               maximalOnly});
             // Set here alone: plans and task miners keep topK at 0 and mine at a fixed threshold.
             options.topK = topK;
             const ostrel::Status status = ostrel::TopKPasses::Start(data, options, p.get());
             if (!status.ok()) Raise(status);
             return p;
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"), py::arg("threads"),
           py::arg("memory_limit"), py::arg("top_k"), py::arg("mark_closed"), py::arg("mark_maximal"),
           py::arg("closed_only"), py::arg("maximal_only"))
      .def_property_readonly("pass_support", [](const ostrel::TopKPasses& p) { return p.pass().minSupport; })
      .def_property_readonly("pass_count", [](const ostrel::TopKPasses& p) { return p.pass().minCount; })
      .def(
          "take",
          [](ostrel::TopKPasses& p, MinedTree& tree) {
            // The tree is changed in place, inside the MinedTree object the caller already holds,
            // so the return value carries just the flag.
            bool done = false;
            const ostrel::Status status = p.Take(&tree.tree, &done);
            if (!status.ok()) Raise(status);
            return done;
          },
          py::arg("tree"), "Whether the pass's tree holds the answer (and is now it).");

  // The optional arguments have the same defaults as Plan's, so leaving one out on both sides
  // keeps the two in agreement.
  py::class_<PyTaskMiner>(m, "TaskMiner")
      .def(py::init([](const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength,
                       std::uint64_t memoryLimit, bool markClosed, bool markMaximal, bool closedOnly,
                       bool maximalOnly, double minGap, double maxGap, double maxWindow, int maxItemsetSize) {
             auto t = std::make_unique<PyTaskMiner>();
             // The fixed 1 is the thread count; 0 would ask for the default of several threads in
             // each miner.
             const ostrel::Status status = ostrel::TaskMiner::Open(
                 data,
                 DistributedOptions(minSupport, minCount, maxLength, 1, memoryLimit,
                                    Marks{markClosed, markMaximal, closedOnly, maximalOnly, minGap, maxGap, maxWindow, maxItemsetSize}),
                 &t->miner);
             if (!status.ok()) Raise(status);
             return t;
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"),
           py::arg("memory_limit"), py::arg("mark_closed") = true, py::arg("mark_maximal") = false,
           py::arg("closed_only") = false,
           py::arg("maximal_only") = false, py::arg("min_gap") = std::nan(""), py::arg("max_gap") = std::nan(""),
           py::arg("max_window") = std::nan(""), py::arg("max_itemset_size") = 0)
      .def(
          "mine",
          [](PyTaskMiner& t, const py::bytes& key) {
            // Copied while the GIL is held, since reading a bytes object goes through Python; the
            // released block then works on C++ memory alone.
            const std::string k = key;
            std::string result;
            ostrel::Status status;
            {
              py::gil_scoped_release released;
              status = t.miner.Mine(k, &result);
            }
            if (!status.ok()) Raise(status);
            // Wrapped in bytes explicitly: a plain std::string would be decoded as UTF-8 into a
            // str, which fails on arbitrary binary data.
            return py::bytes(result);
          },
          py::arg("key"))
      .def(
          "mine_bundle",
          [](PyTaskMiner& t, const std::vector<std::string>& keys) {
            // The views point into keys, which lives until the call returns, so they stay valid
            // through MineBundle. Keys passed as bytes reach the strings undecoded, just as
            // Plan.key gave them.
            const std::vector<std::string_view> views(keys.begin(), keys.end());
            std::string blob;
            std::vector<double> seconds;
            ostrel::Status status;
            {
              py::gil_scoped_release released;
              status = t.miner.MineBundle(views, &blob, &seconds);
            }
            if (!status.ok()) Raise(status);
            return py::make_tuple(py::bytes(blob), seconds);
          },
          py::arg("keys"), "The keys' tasks in one blob, and each task's seconds.");
}

}  // namespace
