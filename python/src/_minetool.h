// ostrel._ostrel's side of the ostrel-dask command: ostrel-mine's run
// (tools/MineDriver: its command line, reading, checks, writers and
// messages) with the mining handed to a Python callable, the cluster's.
// Included by _ostrel.cpp after _distributed.h.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Convert.h"
#include "MineDriver.h"
#include "MineOptions.h"

namespace convert {

void Warn(const std::string& message) { std::fprintf(stderr, "ostrel-dask: warning: %s\n", message.c_str()); }

}  // namespace convert

namespace {

// What the workers build the dataset from: the log's path with its
// reader's options, a regular file's path, or (standard input, a pipe)
// None, for the client's loaded ints.
py::object WorkerSource(const mine::Options& o) {
  struct stat st;
  const bool regular = ::stat(o.input.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (o.events) {
    if (!regular) return py::none();
    const std::string delimiter = o.delimiter == 0 ? std::string() : std::string(1, o.delimiter);
    return py::make_tuple("events", o.input, o.sequenceColumn, o.timeColumn, o.itemColumn, delimiter);
  }
  if (!regular) return py::none();
  return py::str(o.input);
}

// ostrel-mine's run with `mine(dataset, source, options)` returning the
// MinedTree: source as WorkerSource, options a dict of MiningOptions.
// Returns the exit status.
int RunMineTool(const std::vector<std::string>& args, const py::object& mine) {
  return mine::RunMineCommand(
      "ostrel-dask", args,
      [&mine](const ostrel::Dataset& data, const mine::Options& o, const ostrel::MiningOptions& options,
              ostrel::PatternTree* tree) -> ostrel::Status {
        // Mine's refusals (kUsage) as Mine gives them, before the cluster:
        // a top-k run's passes are plans without topK, and its own
        // refusals are the parser's.
        ostrel::MiningOptions planned = options;
        planned.topK = 0;
        if (planned.minSupport == 0 && planned.minCount == 0) planned.minCount = 1;
        if (ostrel::Status checked = ostrel::MiningPlan::CheckOptions(planned); !checked.ok()) return checked;
        py::dict given;
        given["min_support"] = options.minSupport;
        given["min_count"] = options.minCount;
        given["max_length"] = options.maxLength;
        given["threads"] = options.threads;
        given["memory_limit"] = options.memoryLimit;
        given["mark_closed"] = options.markClosed;
        given["closed_only"] = options.closedOnly;
        given["mark_maximal"] = options.markMaximal;
        given["maximal_only"] = options.maximalOnly;
        given["min_gap"] = options.minGap;
        given["max_gap"] = options.maxGap;
        given["max_window"] = options.maxWindow;
        given["max_itemset_size"] = options.maxItemsetSize;
        given["top_k"] = options.topK;
        try {
          py::object mined = mine(data, WorkerSource(o), given);
          *tree = std::move(mined.cast<MinedTree&>().tree);
        } catch (py::error_already_set& e) {
          // A task's failure as the engine's status of its kind; anything
          // else (an interrupt) goes on up.
          const std::string message = py::str(e.value());
          if (e.matches(PyExc_MemoryError)) return ostrel::Status(ostrel::StatusCode::kMemoryLimit, message);
          if (e.matches(PyExc_ValueError)) return ostrel::Status(ostrel::StatusCode::kBadInput, message);
          if (e.matches(PyExc_OSError)) return ostrel::Status(ostrel::StatusCode::kIo, message);
          throw;
        }
        return ostrel::Status();
      });
}

void RegisterMineTool(py::module_& m) {
  m.def("run_mine_tool", &RunMineTool, py::arg("args"), py::arg("mine"),
        "ostrel-mine's run, mining with `mine`; the exit status.");
  m.attr("mine_help") = std::string(mine::kHelp);
}

}  // namespace
