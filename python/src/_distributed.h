// ostrel._ostrel's side of ostrel.dask: a run's plan and the tree it merges
// into, and a worker's task miner (ostrel/distributed.h). Included by
// _ostrel.cpp after its helpers (Raise, ColumnsOf); the GIL is released
// while they work.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/distributed.h"

namespace {

// As ostrel.mine's runs: the closed flags are always marked.
ostrel::MiningOptions DistributedOptions(double minSupport, std::int64_t minCount, int maxLength, int threads,
                                         std::uint64_t memoryLimit) {
  ostrel::MiningOptions options;
  options.minSupport = minSupport;
  options.minCount = minCount;
  options.maxLength = maxLength;
  options.markClosed = true;
  options.threads = threads;
  options.memoryLimit = memoryLimit;
  return options;
}

struct MinedTree {
  ostrel::Dataset data;
  ostrel::PatternTree tree;
};

struct PyPlan {
  ostrel::Dataset data;
  ostrel::MiningPlan plan;
};

struct PyTaskMiner {
  ostrel::TaskMiner miner;
};

void RegisterDistributed(py::module_& m) {
  py::class_<MinedTree>(m, "MinedTree")
      .def_property_readonly("patterns", [](const MinedTree& t) { return t.tree.size(); })
      .def(
          "columns",
          [](const MinedTree& t, bool closedOnly, py::object values) {
            Shown shown;
            shown.closedOnly = closedOnly;
            return ColumnsOf(t.tree, t.data, shown, std::move(values));
          },
          py::arg("closed_only"), py::arg("values"), "The result's columns and the run summary.");

  py::class_<PyPlan>(m, "Plan")
      .def(py::init([](const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength,
                       int threads, std::uint64_t memoryLimit, double share, int depth) {
             auto p = std::make_unique<PyPlan>();
             p->data = data;
             const ostrel::MiningOptions options =
                 DistributedOptions(minSupport, minCount, maxLength, threads, memoryLimit);
             ostrel::Status status;
             {
               py::gil_scoped_release released;
               status = ostrel::MiningPlan::Make(data, options, share, depth, &p->plan);
             }
             if (!status.ok()) Raise(status);
             return p;
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"), py::arg("threads"),
           py::arg("memory_limit"), py::arg("share"), py::arg("depth"))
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

  py::class_<PyTaskMiner>(m, "TaskMiner")
      .def(py::init([](const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength,
                       std::uint64_t memoryLimit) {
             auto t = std::make_unique<PyTaskMiner>();
             const ostrel::Status status = ostrel::TaskMiner::Open(
                 data, DistributedOptions(minSupport, minCount, maxLength, 1, memoryLimit), &t->miner);
             if (!status.ok()) Raise(status);
             return t;
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"),
           py::arg("memory_limit"))
      .def(
          "mine",
          [](PyTaskMiner& t, const py::bytes& key) {
            const std::string k = key;
            std::string result;
            ostrel::Status status;
            {
              py::gil_scoped_release released;
              status = t.miner.Mine(k, &result);
            }
            if (!status.ok()) Raise(status);
            return py::bytes(result);
          },
          py::arg("key"))
      .def(
          "mine_bundle",
          [](PyTaskMiner& t, const std::vector<std::string>& keys) {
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
