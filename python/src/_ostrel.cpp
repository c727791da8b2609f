// ostrel._ostrel: the library's datasets and runs for the Python package.
// The package's Python layer turns the caller's data into item numbers and
// back; this module mines with the GIL released and builds the result's
// columns as NumPy arrays, the patterns as tuples that share their itemsets.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/ostrel.h"

namespace py = pybind11;

namespace {

// A failed status as the exception a Python caller expects, with the
// library's message (its last line end dropped).
[[noreturn]] void Raise(const ostrel::Status& status) {
  std::string message = status.message();
  while (!message.empty() && message.back() == '\n') message.pop_back();
  switch (status.code()) {
    case ostrel::StatusCode::kBadInput:
    case ostrel::StatusCode::kUsage:
      throw py::value_error(message);
    case ostrel::StatusCode::kIo:
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    case ostrel::StatusCode::kOutOfMemory:
    case ostrel::StatusCode::kMemoryLimit:
      PyErr_SetString(PyExc_MemoryError, message.c_str());
      throw py::error_already_set();
    case ostrel::StatusCode::kCancelled:
      PyErr_SetString(PyExc_KeyboardInterrupt, message.empty() ? "mining cancelled" : message.c_str());
      throw py::error_already_set();
    case ostrel::StatusCode::kOk:
      break;
  }
  throw std::logic_error("Raise of an ok status");
}

// Sequences in Ostrel's binary layout (-1 ends an itemset, -2 a sequence),
// as the Python layer flattens them.
// `times`: None, or the time of each itemset in order (the time
// constraints read them instead of the itemsets' positions).
ostrel::Dataset FromInts(py::array_t<std::int32_t, py::array::c_style | py::array::forcecast> ints,
                         py::object times) {
  const auto view = ints.unchecked<1>();
  std::vector<ostrel::Dataset::Sequence> sequences;
  ostrel::Dataset::Sequence sequence;
  ostrel::Dataset::Itemset itemset;
  bool open = false;  // an itemset begun and not ended by -1
  for (py::ssize_t i = 0; i < view.shape(0); ++i) {
    const std::int32_t v = view(i);
    if (v >= 0) {
      itemset.push_back(v);
      open = true;
    } else if (v == -1) {
      sequence.push_back(std::move(itemset));
      itemset.clear();
      open = false;
    } else if (v == -2) {
      if (open) throw py::value_error("item list not ended by -1 before -2 at int " + std::to_string(i));
      sequences.push_back(std::move(sequence));
      sequence.clear();
    } else {
      throw py::value_error("negative item " + std::to_string(v) + " at int " + std::to_string(i));
    }
  }
  if (open || !sequence.empty()) throw py::value_error("the ints do not end with -1, -2");
  std::vector<std::vector<double>> timed;
  if (!times.is_none()) {
    const auto t = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(times);
    if (!t || t.ndim() != 1) throw py::value_error("times must be a one-dimensional array of numbers");
    const auto tv = t.unchecked<1>();
    py::ssize_t at = 0;
    for (const ostrel::Dataset::Sequence& q : sequences) {
      timed.emplace_back();
      for (std::size_t k = 0; k < q.size(); ++k) {
        if (at == tv.shape(0)) throw py::value_error("fewer times than itemsets");
        timed.back().push_back(tv(at++));
      }
    }
    if (at != tv.shape(0)) throw py::value_error("more times than itemsets");
  }
  ostrel::Dataset out;
  ostrel::Status status;
  {
    py::gil_scoped_release released;
    status = times.is_none() ? ostrel::Dataset::FromSequences(sequences, &out)
                             : ostrel::Dataset::FromTimedSequences(sequences, timed, &out);
  }
  if (!status.ok()) Raise(status);
  return out;
}

ostrel::Dataset ReadFile(const std::string& path) {
  ostrel::Dataset out;
  ostrel::Status status;
  {
    py::gil_scoped_release released;
    status = ostrel::Dataset::ReadFile(path, &out);
  }
  if (!status.ok()) Raise(status);
  return out;
}

// An event log read by the library (see ostrel::Dataset::ReadEvents); an
// empty delimiter chooses by the file's name.
ostrel::Dataset ReadEvents(const std::string& path, const std::string& sequence, const std::string& time,
                           const std::string& item, const std::string& delimiter) {
  ostrel::EventLogOptions options;
  options.sequence = sequence;
  options.time = time;
  options.item = item;
  if (delimiter == "tab" || delimiter == "\\t") {
    options.delimiter = '\t';
  } else if (delimiter.size() == 1) {
    options.delimiter = delimiter[0];
  } else if (!delimiter.empty()) {
    throw py::value_error("delimiter " + delimiter + ": one character, or tab");
  }
  ostrel::Dataset out;
  ostrel::Status status;
  {
    py::gil_scoped_release released;
    status = ostrel::Dataset::ReadEvents(path, options, &out);
  }
  if (!status.ok()) Raise(status);
  return out;
}

// The Python value of a dataset item: the caller's (values[item]) when the
// Python layer numbered the items, else the file's name for it, else its
// number. One object per distinct item, shared by every pattern.
class ItemValues {
 public:
  ItemValues(const ostrel::Dataset& data, py::object values) : data_(data), values_(std::move(values)) {
    const std::int64_t slots = data.itemSlots();
    if (slots <= (std::int64_t{1} << 22)) dense_.resize(static_cast<std::size_t>(slots));
  }

  // A new reference.
  PyObject* Get(std::int64_t item) {
    py::object* slot;
    if (!dense_.empty() || data_.itemSlots() == 0) {
      slot = &dense_[static_cast<std::size_t>(item)];
    } else {
      slot = &sparse_[item];
    }
    if (!*slot) *slot = Make(item);
    return slot->inc_ref().ptr();
  }

 private:
  py::object Make(std::int64_t item) {
    if (!values_.is_none()) return values_[py::int_(item)];
    const std::string_view name = data_.ItemName(item);
    if (name.empty()) return py::int_(item);
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  }

  const ostrel::Dataset& data_;
  py::object values_;
  std::vector<py::object> dense_;
  std::unordered_map<std::int64_t, py::object> sparse_;
};

// The patterns' tuples, in the tree's order: a pattern shares with the one
// before it every itemset they have in common from the start, which the
// depth-first order makes all of them but its last, so each pattern makes
// one tuple and at most one itemset.
class PatternTuples {
 public:
  explicit PatternTuples(ItemValues& values) : values_(values) {}

  py::object Make(const ostrel::Pattern& p) {
    // The itemsets' first items, and where the shared prefix ends.
    starts_.clear();
    for (std::size_t i = 0; i < p.items.size(); ++i)
      if (i == 0 || !p.intra[i]) starts_.push_back(i);
    starts_.push_back(p.items.size());
    const std::size_t n = starts_.size() - 1;
    std::size_t shared = 0;
    while (shared < n && shared < itemsets_.size() && SameItemset(p, shared)) ++shared;
    itemsets_.resize(shared);
    keyStarts_.resize(shared + 1);
    keyItems_.resize(keyStarts_[shared]);
    for (std::size_t k = shared; k < n; ++k) {
      const std::size_t begin = starts_[k], end = starts_[k + 1];
      PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(end - begin));
      if (!t) throw py::error_already_set();
      for (std::size_t i = begin; i < end; ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i - begin), values_.Get(p.items[i]));
      itemsets_.push_back(py::reinterpret_steal<py::object>(t));
      keyItems_.insert(keyItems_.end(), p.items.begin() + static_cast<std::ptrdiff_t>(begin),
                       p.items.begin() + static_cast<std::ptrdiff_t>(end));
      keyStarts_.push_back(keyItems_.size());
    }
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(n));
    if (!t) throw py::error_already_set();
    for (std::size_t k = 0; k < n; ++k) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), itemsets_[k].inc_ref().ptr());
    return py::reinterpret_steal<py::object>(t);
  }

 private:
  bool SameItemset(const ostrel::Pattern& p, std::size_t k) const {
    const std::size_t begin = starts_[k], end = starts_[k + 1];
    const std::size_t key = keyStarts_[k];
    if (keyStarts_[k + 1] - key != end - begin) return false;
    for (std::size_t i = begin; i < end; ++i)
      if (keyItems_[key + i - begin] != p.items[i]) return false;
    return true;
  }

  ItemValues& values_;
  std::vector<std::size_t> starts_;
  // The itemsets of the pattern before, and their items: itemset k's are
  // keyItems_[keyStarts_[k], keyStarts_[k + 1]).
  std::vector<py::object> itemsets_;
  std::vector<std::int64_t> keyItems_;
  std::vector<std::size_t> keyStarts_{0};
};

// The cyclic garbage collector held off while the result is built: its
// passes over millions of new tuples (which hold no cycle) cost more than
// building them.
class CollectorPause {
 public:
  CollectorPause() : wasEnabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (wasEnabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int wasEnabled_;
};

// What the mining thread last reported, for the calling thread to show.
struct ProgressBox {
  std::mutex lock;
  ostrel::MiningProgress last;
  bool fresh = false;
};

// Runs `work` on a thread of its own while the calling thread, GIL
// released, wakes every 20 ms to check for signals (Ctrl-C cancels the run)
// and to hand the run's progress to `progress`; an exception from either
// cancels the run too and is raised once `work` has returned. Returns
// work's status.
ostrel::Status RunPolled(const std::function<ostrel::Status()>& work, ostrel::CancelToken& cancel, ProgressBox& box,
                         const py::object& progress) {
  ostrel::Status status;
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::optional<py::error_already_set> interrupted;
  {
    py::gil_scoped_release released;
    std::thread runner([&] {
      ostrel::Status s = work();
      std::lock_guard<std::mutex> hold(doneLock);
      status = std::move(s);
      done = true;
      doneSignal.notify_all();
    });
    std::unique_lock<std::mutex> wait(doneLock);
    while (!doneSignal.wait_for(wait, std::chrono::milliseconds(20), [&] { return done; })) {
      wait.unlock();
      {
        py::gil_scoped_acquire held;
        if (!interrupted) {
          if (PyErr_CheckSignals() != 0) {
            interrupted.emplace();
            cancel.Cancel();
          } else if (!progress.is_none()) {
            std::optional<ostrel::MiningProgress> shown;
            {
              std::lock_guard<std::mutex> hold(box.lock);
              if (box.fresh) shown = box.last, box.fresh = false;
            }
            if (shown) {
              try {
                progress(shown->firstLevelDone, shown->firstLevelTotal, shown->patterns, shown->seconds);
              } catch (py::error_already_set& e) {
                interrupted.emplace(std::move(e));
                cancel.Cancel();
              }
            }
          }
        }
      }
      wait.lock();
    }
    wait.unlock();
    runner.join();
  }
  if (interrupted) throw std::move(*interrupted);
  return status;
}

struct RunOptions {
  double minSupport = 0;
  std::int64_t minCount = 0;
  int maxLength = 0;
  int threads = 0;
  std::uint64_t memoryLimit = 0;
};

// The time constraints of a run; NaN: not set.
struct Bounds {
  double minGap = std::numeric_limits<double>::quiet_NaN();
  double maxGap = std::numeric_limits<double>::quiet_NaN();
  double maxWindow = std::numeric_limits<double>::quiet_NaN();
  int maxItemsetSize = 0;
};

ostrel::MiningOptions MiningOptionsOf(const RunOptions& r, ostrel::CancelToken& cancel, ProgressBox& box,
                                      const py::object& progress) {
  ostrel::MiningOptions options;
  options.minSupport = r.minSupport;
  options.minCount = r.minCount;
  options.maxLength = r.maxLength;
  options.markClosed = true;
  options.threads = r.threads;
  options.memoryLimit = r.memoryLimit;
  options.cancel = &cancel;
  if (!progress.is_none()) {
    options.progress = [&box](const ostrel::MiningProgress& p) {
      std::lock_guard<std::mutex> hold(box.lock);
      box.last = p;
      box.fresh = true;
    };
  }
  return options;
}

// A pattern's sequence ids as a NumPy array of its own.
py::object IdArray(std::span<const std::int32_t> ids) {
  return py::array_t<std::int32_t>(static_cast<py::ssize_t>(ids.size()), ids.data());
}

py::dict SummaryOf(const ostrel::PatternTree& tree) {
  const ostrel::MiningSummary& s = tree.summary();
  py::dict summary;
  summary["large"] = py::cast(s.large);
  summary["patterns"] = s.patterns;
  summary["projected_databases"] = s.projectedDatabases;
  summary["max_memory_bytes"] = s.maxMemoryBytes;
  summary["seconds"] = s.seconds;
  summary["sequences"] = tree.sequences();
  if (s.topKSupport > 0) summary["top_k_support"] = s.topKSupport;
  return summary;
}

// Which rows and columns ColumnsOf gives.
struct Shown {
  bool closedOnly = false;
  bool maximalOnly = false;
  bool showIds = false;
  int threads = 0;         // of the ids' walk
  bool unmarked = false;   // the closed column None throughout
};

py::dict ColumnsOf(const ostrel::PatternTree& tree, const ostrel::Dataset& data, const Shown& shown,
                   py::object values);

// Mines `data` (see RunPolled); the result's columns and the run summary.
// Under a maximum gap with a length limit the closed flags are not marked
// (the library refuses them): the closed column is then None throughout.
py::dict Mine(const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength, int threads,
              std::uint64_t memoryLimit, bool closedOnly, py::object progress, py::object values, bool showIds,
              const Bounds& bounds, bool maximalOnly, std::int64_t topK) {
  ostrel::CancelToken cancel;
  ProgressBox box;
  ostrel::MiningOptions options =
      MiningOptionsOf({minSupport, minCount, maxLength, threads, memoryLimit}, cancel, box, progress);
  options.minGap = bounds.minGap;
  options.maxGap = bounds.maxGap;
  options.maxWindow = bounds.maxWindow;
  options.maxItemsetSize = bounds.maxItemsetSize;
  const bool unmarked = !std::isnan(bounds.maxGap) && maxLength > 0 && !closedOnly;
  if (unmarked) options.markClosed = false;
  // A top-k tree lists the answer (among closed or maximal patterns when
  // asked); otherwise the rows are picked below, and the summary stays that
  // of every frequent pattern.
  options.markMaximal = maximalOnly;
  options.closedOnly = closedOnly && topK > 0;
  options.maximalOnly = maximalOnly && topK > 0;
  options.topK = topK;
  ostrel::PatternTree tree;
  const ostrel::Status status = RunPolled([&] { return ostrel::Mine(data, options, &tree); }, cancel, box, progress);
  if (!status.ok()) Raise(status);
  Shown shown;
  shown.closedOnly = closedOnly;
  shown.maximalOnly = maximalOnly;
  shown.showIds = showIds;
  shown.threads = threads;
  shown.unmarked = unmarked;
  return ColumnsOf(tree, data, shown, values);
}

// The result's columns and the run summary of a mined tree.
py::dict ColumnsOf(const ostrel::PatternTree& tree, const ostrel::Dataset& data, const Shown& shown,
                   py::object values) {
  const bool closedOnly = shown.closedOnly, maximalOnly = shown.maximalOnly, showIds = shown.showIds;
  const bool unmarked = shown.unmarked;
  const int threads = shown.threads;
  const std::int64_t capacity = tree.size();
  py::array_t<std::int64_t> support(capacity);
  py::array_t<double> relative(capacity);
  py::array_t<std::int32_t> items(capacity), itemsets(capacity);
  py::array_t<bool> closed(capacity);
  py::array patterns = py::module_::import("numpy").attr("empty")(capacity, py::arg("dtype") = "object");
  auto* slots = static_cast<PyObject**>(patterns.mutable_data());
  auto* supportOut = support.mutable_data();
  auto* relativeOut = relative.mutable_data();
  auto* itemsOut = items.mutable_data();
  auto* itemsetsOut = itemsets.mutable_data();
  auto* closedOut = closed.mutable_data();
  const double sequences = static_cast<double>(tree.sequences());
  ItemValues itemValues(data, values);
  PatternTuples tuples(itemValues);
  std::int64_t n = 0;
  CollectorPause paused;
  py::array idLists;
  PyObject** idSlots = nullptr;
  if (showIds) {
    idLists = py::module_::import("numpy").attr("empty")(capacity, py::arg("dtype") = "object");
    idSlots = static_cast<PyObject**>(idLists.mutable_data());
  }
  const std::function<bool(const ostrel::Pattern&)> row = [&](const ostrel::Pattern& p) {
    if ((closedOnly && !p.closed) || (maximalOnly && !p.maximal)) return true;
    if (idSlots) {
      Py_XDECREF(idSlots[n]);
      idSlots[n] = IdArray(p.sequenceIds).release().ptr();
    }
    py::object t = tuples.Make(p);
    Py_XDECREF(slots[n]);
    slots[n] = t.release().ptr();
    supportOut[n] = p.support;
    relativeOut[n] = sequences > 0 ? p.support / sequences : 0.0;
    itemsOut[n] = static_cast<std::int32_t>(p.items.size());
    itemsetsOut[n] = p.itemsets;
    closedOut[n] = p.closed;
    ++n;
    return true;
  };
  if (showIds) {
    const ostrel::Status walked = tree.ForEachWithIds(data, row, threads);
    if (!walked.ok()) Raise(walked);
  } else {
    tree.ForEach(row);
  }

  py::dict out;
  py::slice kept(0, n, 1);
  if (showIds) out["sequence_ids"] = idLists[kept];
  out["pattern"] = patterns[kept];
  out["length"] = items[kept];
  out["itemsets"] = itemsets[kept];
  out["support"] = support[kept];
  out["relative_support"] = relative[kept];
  if (unmarked) {
    out["closed"] = py::module_::import("numpy").attr("full")(n, py::none(), py::arg("dtype") = "object");
  } else {
    out["closed"] = closed[kept];
  }
  out["summary"] = SummaryOf(tree);
  return out;
}

// The columns of a mined tree's rules (ForEachRule's order, sides counted
// over data): lhs and rhs as tuples of itemsets, the figures as NumPy
// arrays, and sequence_ids (an int32 array a rule) when asked; and the run
// summary.
py::dict RuleColumnsOf(const ostrel::PatternTree& tree, const ostrel::Dataset& data, bool closedOnly,
                       double minConfidence, bool split, bool showIds, int threads, py::object values) {
  ostrel::RuleOptions ruleOptions;
  ruleOptions.form = split ? ostrel::RuleForm::kSplit : ostrel::RuleForm::kLast;
  ruleOptions.minConfidence = minConfidence;
  ruleOptions.closedOnly = closedOnly;
  ruleOptions.withIds = showIds;
  ruleOptions.threads = threads;
  ItemValues itemValues(data, values);
  auto side = [&](const ostrel::Pattern& p, std::size_t from, std::size_t to) {
    py::list itemsets;
    py::list current;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from && !p.intra[i]) {
        itemsets.append(py::tuple(current));
        current = py::list();
      }
      current.append(py::reinterpret_steal<py::object>(itemValues.Get(p.items[i])));
    }
    itemsets.append(py::tuple(current));
    return py::tuple(itemsets);
  };
  py::list lhs, rhs, ids;
  std::vector<std::int64_t> support, lhsSupport, rhsSupport;
  std::vector<double> relative, confidence, lift;
  CollectorPause paused;
  const ostrel::Status ruled = ostrel::ForEachRule(tree, data, ruleOptions, [&](const ostrel::Rule& r) {
    const ostrel::Pattern& p = *r.pattern;
    lhs.append(side(p, 0, r.lhsItems));
    rhs.append(side(p, r.lhsItems, p.items.size()));
    support.push_back(r.support);
    lhsSupport.push_back(r.lhsSupport);
    rhsSupport.push_back(r.rhsSupport);
    relative.push_back(r.relativeSupport);
    confidence.push_back(r.confidence);
    lift.push_back(r.lift);
    if (showIds) ids.append(IdArray(p.sequenceIds));
    return true;
  });
  if (!ruled.ok()) Raise(ruled);
  auto objects = [](const py::list& list) {
    py::array column = py::module_::import("numpy").attr("empty")(list.size(), py::arg("dtype") = "object");
    auto* slots = static_cast<PyObject**>(column.mutable_data());
    for (std::size_t i = 0; i < list.size(); ++i) {
      Py_XDECREF(slots[i]);
      slots[i] = py::object(list[i]).release().ptr();
    }
    return column;
  };
  py::dict out;
  out["lhs"] = objects(lhs);
  out["rhs"] = objects(rhs);
  out["support"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(support.size()), support.data());
  out["relative_support"] = py::array_t<double>(static_cast<py::ssize_t>(relative.size()), relative.data());
  out["confidence"] = py::array_t<double>(static_cast<py::ssize_t>(confidence.size()), confidence.data());
  out["lift"] = py::array_t<double>(static_cast<py::ssize_t>(lift.size()), lift.data());
  out["lhs_support"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(lhsSupport.size()), lhsSupport.data());
  out["rhs_support"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(rhsSupport.size()), rhsSupport.data());
  if (showIds) out["sequence_ids"] = objects(ids);
  out["summary"] = SummaryOf(tree);
  return out;
}

// Mines `data` and gives its rules' columns (RuleColumnsOf).
py::dict Rules(const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int maxLength, int threads,
               std::uint64_t memoryLimit, bool closedOnly, double minConfidence, bool split, bool showIds,
               py::object progress, py::object values) {
  ostrel::CancelToken cancel;
  ProgressBox box;
  ostrel::MiningOptions options =
      MiningOptionsOf({minSupport, minCount, maxLength, threads, memoryLimit}, cancel, box, progress);
  options.markClosed = closedOnly;
  ostrel::PatternTree tree;
  const ostrel::Status status = RunPolled([&] { return ostrel::Mine(data, options, &tree); }, cancel, box, progress);
  if (!status.ok()) Raise(status);
  return RuleColumnsOf(tree, data, closedOnly, minConfidence, split, showIds, threads, std::move(values));
}

#if OSTREL_PY_REPORT
// Mines `data` and writes the opposed report of its tree into `folder` as
// FrequentPatterns_<typeMatch>.txt, with the side tables read from the
// paths, or from the texts where the paths are empty.
py::dict Report(const ostrel::Dataset& data, double minSupport, std::int64_t minCount, int threads,
                std::uint64_t memoryLimit, const std::string& translatePath, const std::string& structurePath,
                py::object translateText, py::object structureText, const std::string& folder,
                const std::string& typeMatch, std::vector<std::string> inputs, py::object progress) {
  ostrel::CancelToken cancel;
  ProgressBox box;
  const ostrel::MiningOptions options = MiningOptionsOf({minSupport, minCount, 0, threads, memoryLimit}, cancel, box, progress);
  ostrel::ReportOptions reportOptions;
  reportOptions.typeMatch = typeMatch;
  reportOptions.folder = folder;
  reportOptions.threads = threads;
  reportOptions.inputs = std::move(inputs);
  // Ctrl-C and the limit reach the report's writing as they reach the mining.
  reportOptions.memoryLimit = memoryLimit;
  reportOptions.cancel = &cancel;
  const bool fromText = !translateText.is_none();
  const std::string translate = fromText ? std::string(translateText.cast<py::bytes>()) : std::string();
  const std::string structure = fromText ? std::string(structureText.cast<py::bytes>()) : std::string();
  std::string warnings;
  ostrel::ReportFigures figures;
  ostrel::PatternTree tree;
  const ostrel::Status status = RunPolled(
      [&]() -> ostrel::Status {
        // Opened first, as Ostrel does: a report that cannot be written
        // fails before the side files are read or anything is mined.
        ostrel::ReportFile file;
        ostrel::Status s = ostrel::ReportFile::Open(reportOptions, &file);
        if (!s.ok()) return s;
        ostrel::SideTables tables;
        s = fromText ? ostrel::SideTables::FromText(translate, structure, &tables, &warnings)
                     : ostrel::SideTables::Load(translatePath, structurePath, &tables, &warnings);
        if (!s.ok()) return s;
        s = ostrel::Mine(data, options, &tree);
        if (!s.ok()) return s;
        s = file.Write(tree, tables, &figures);
        if (!s.ok()) return s;
        return file.Commit();
      },
      cancel, box, progress);
  if (!status.ok()) Raise(status);
  py::dict out;
  out["path"] = figures.path;
  out["patterns"] = figures.patterns;
  out["items_without_opposed"] = figures.itemsWithoutOpposed;
  out["time_measure"] = figures.timeMeasure;
  out["time_display"] = figures.timeDisplay;
  out["warnings"] = warnings;
  out["summary"] = SummaryOf(tree);
  return out;
}

#endif

}  // namespace

#include "_distributed.h"
#include "_minetool.h"

PYBIND11_MODULE(_ostrel, m) {
  m.doc() = "Ostrel's library: datasets and mining runs (use the package ostrel).";
  py::class_<ostrel::Dataset>(m, "Dataset")
      .def_property_readonly("sequences", &ostrel::Dataset::sequences)
      .def_property_readonly("item_slots", &ostrel::Dataset::itemSlots)
      .def(
          "item_name", [](const ostrel::Dataset& d, std::int64_t item) { return std::string(d.ItemName(item)); },
          py::arg("item"))
      .def_property_readonly("has_times", &ostrel::Dataset::HasTimes)
      .def(
          "sequence_key",
          [](const ostrel::Dataset& d, std::int64_t s) {
            const std::string_view key = d.SequenceKey(s);
            return py::bytes(key.data(), key.size());
          },
          py::arg("sequence"));
  m.def("from_ints", &FromInts, py::arg("ints"), py::arg("times") = py::none(),
        "A dataset from ints in the binary layout (-1 ends an itemset, -2 a sequence).");
  m.def("read_file", &ReadFile, py::arg("path"), "A dataset from a file in the text or the binary format.");
  m.def("read_events", &ReadEvents, py::arg("path"), py::arg("sequence"), py::arg("time"), py::arg("item"),
        py::arg("delimiter"), "A dataset from an event log (CSV or TSV with a header).");
  py::class_<Bounds>(m, "Bounds")
      .def(py::init<>())
      .def_readwrite("min_gap", &Bounds::minGap)
      .def_readwrite("max_gap", &Bounds::maxGap)
      .def_readwrite("max_window", &Bounds::maxWindow)
      .def_readwrite("max_itemset_size", &Bounds::maxItemsetSize);
  m.def("mine", &Mine, py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"),
        py::arg("threads"), py::arg("memory_limit"), py::arg("closed_only"), py::arg("progress"), py::arg("values"),
        py::arg("show_ids") = false, py::arg("bounds") = Bounds{}, py::arg("maximal_only") = false,
        py::arg("top_k") = 0,
        "Mines a dataset; the columns of the result and the run summary.");
  m.def("rules", &Rules, py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("max_length"),
        py::arg("threads"), py::arg("memory_limit"), py::arg("closed_only"), py::arg("min_confidence"),
        py::arg("split"), py::arg("show_ids"), py::arg("progress"), py::arg("values"),
        "Mines a dataset; the columns of its rules and the run summary.");
#if OSTREL_PY_REPORT
  m.attr("has_report") = true;
  m.def("report", &Report, py::arg("data"), py::arg("min_support"), py::arg("min_count"), py::arg("threads"),
        py::arg("memory_limit"), py::arg("translate_path"), py::arg("structure_path"), py::arg("translate_text"),
        py::arg("structure_text"), py::arg("folder"), py::arg("type_match"), py::arg("inputs"), py::arg("progress"),
        "Mines a dataset and writes its opposed report; the report's figures.");
#else
  m.attr("has_report") = false;
#endif
  m.def("version", [] { return std::string(ostrel::Version()); });
  RegisterDistributed(m);
  RegisterMineTool(m);
}
