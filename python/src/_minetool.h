// ostrel._ostrel's side of the ostrel-dask command: ostrel-mine's command
// line, input and output (its parser and writers, tools/MineOptions and
// tools/MineOutput), with the mining handed to a Python callable (the
// cluster's). Included by _ostrel.cpp after _distributed.h.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Convert.h"
#include "ConvertIO.h"

#include "MineOptions.h"
#include "MineOutput.h"
#include "data/SideFiles.h"

namespace convert {

void Warn(const std::string& message) { std::fprintf(stderr, "ostrel-dask: warning: %s\n", message.c_str()); }

}  // namespace convert

namespace {

struct ToolStop {
  std::string message;  // whole lines
  int status;
};

class StdoutBytes : public mine::ByteSink {
 public:
  void Write(const char* data, std::size_t size) override { convert::WriteAll(1, data, size, "standard output"); }
};

class FileBytes : public mine::ByteSink {
 public:
  explicit FileBytes(convert::OutputFile& file) : file_(file) {}
  void Write(const char* data, std::size_t size) override { file_.Write(data, size); }

 private:
  convert::OutputFile& file_;
};

// A failure raised by the mining callable: its message, and ostrel-mine's
// exit status for its kind; anything else goes on up.
ToolStop StopOf(py::error_already_set& e) {
  std::string message = py::str(e.value());
  if (!message.empty() && message.back() != '\n') message += '\n';
  if (e.matches(PyExc_MemoryError)) return {message, 255};
  if (e.matches(PyExc_ValueError) || e.matches(PyExc_OSError)) return {message, 1};
  throw;
}

// As ostrel-mine, with `mine(dataset, path, support, count, max_length,
// threads, memory_limit)` returning the MinedTree. Returns the exit status.
int RunMineTool(const std::vector<std::string>& args, const py::object& mine) {
  try {
    const mine::Options o = mine::ParseOptions(args);
    // What the cluster's tasks do not carry yet: refused, never ignored.
    const char* missing = o.showIds                 ? "--show-ids"
                          : o.rules                 ? "--rules"
                          : o.events                ? "--events"
                          : o.maximal               ? "--maximal"
                          : o.topK > 0              ? "--top-k"
                          : !std::isnan(o.minGap)   ? "--min-gap"
                          : !std::isnan(o.maxGap)   ? "--max-gap"
                          : !std::isnan(o.maxWindow) ? "--max-window"
                          : o.maxItemsetSize > 0    ? "--max-itemset-size"
                          : o.input == "-"          ? "'-' (standard input: the workers read a path)"
                                                    : nullptr;
    if (missing && !o.help && !o.version) {
      throw mine::UsageError{std::string(missing) + " is not taken by ostrel-dask; use ostrel-mine"};
    }
    std::uint64_t memoryLimit = 0;
    if (o.threads == 0 && !ostrel::CheckThreadsEnvironment().ok()) {
      throw mine::UsageError{std::string("invalid OSTREL_THREADS '") + std::getenv("OSTREL_THREADS") +
                             "': must be a whole number from 1 to 1024"};
    }
    if (!ostrel::MemoryLimitFromEnvironment(&memoryLimit).ok()) {
      throw mine::UsageError{std::string("invalid OSTREL_MEMORY_LIMIT '") + std::getenv("OSTREL_MEMORY_LIMIT") +
                             "': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit)"};
    }
    std::vector<std::string> inputs{o.input};
    if (!o.labels.empty()) inputs.push_back(o.labels);
    if (o.output.empty()) {
      convert::CheckStandardOutputNotInput(inputs);
    } else {
      convert::CheckNotInput(o.output, inputs);
    }
    SideFileTables labels;
    if (!o.labels.empty()) {
      // Asked for by name, it must be there (a missing one is not empty).
      if (std::FILE* f = std::fopen(o.labels.c_str(), "rb")) {
        std::fclose(f);
      } else {
        throw convert::InputError("cannot open " + o.labels + ": " + convert::ErrnoText());
      }
      std::string warnings;
      const Status read = ReadTranslateFile(o.labels.c_str(), &labels, &warnings);
      std::fwrite(warnings.data(), 1, warnings.size(), stderr);
      if (!read.ok()) throw ToolStop{read.message(), ExitStatusOf(read.code())};
    }
    // Made before any work: a path that cannot be written is refused at
    // once, and nothing is in its place until the patterns are all written.
    std::optional<convert::OutputFile> file;
    if (!o.output.empty()) file.emplace(o.output);

    ostrel::Dataset data;
    std::string warnings;
    bool mapFailed = false;
    const Status loaded = ostrel::Dataset::ReadFile(o.input, &data, &warnings, &mapFailed);
    for (std::size_t at = 0; at < warnings.size();) {
      const std::size_t end = warnings.find('\n', at);
      convert::Warn(warnings.substr(at, end - at));
      at = end == std::string::npos ? warnings.size() : end + 1;
    }
    if (!loaded.ok()) {
      if (mapFailed) throw ToolStop{loaded.message(), ExitStatusOf(loaded.code())};
      convert::ThrowIfFailed(loaded);
    }
    if (o.minCount == 0 && ostrel::SupportOutOfReach(o.support)) {
      convert::Warn("support " + o.supportText +
                    " is above 1, and the support is a fraction of the sequences: no pattern can reach it");
    }
    py::object mined;
    try {
      mined = mine(data, o.input, o.minCount > 0 ? 0.0 : o.support, o.minCount, o.maxLength, o.threads, memoryLimit);
    } catch (py::error_already_set& e) {
      throw StopOf(e);
    }
    const MinedTree& tree = mined.cast<const MinedTree&>();
    std::function<std::string(std::int64_t)> names;
    if (!o.labels.empty()) {
      names = [&labels](std::int64_t item) {
        const auto label = labels.dico.Find(static_cast<int>(item));
        return label ? std::string(*label) : std::to_string(item);
      };
    } else if (data.HasItemNames()) {
      names = [&data](std::int64_t item) {
        const std::string_view name = data.ItemName(item);
        return name.empty() ? std::to_string(item) : std::string(name);
      };
    }
    mine::ItemTokens tokens(o.format, names);
    mine::WriteSettings settings;
    settings.format = o.format;
    settings.closedOnly = o.closed;
    settings.sequences = data.sequences();
    if (file) {
      FileBytes sink(*file);
      mine::WritePatterns(tree.tree, tokens, settings, sink);
      file->Commit();
    } else {
      StdoutBytes sink;
      mine::WritePatterns(tree.tree, tokens, settings, sink);
    }
    return 0;
  } catch (const mine::UsageError& e) {
    std::fprintf(stderr, "ostrel-dask: %s; see ostrel-dask --help\n", e.message.c_str());
    return 2;
  } catch (const convert::InputError& e) {
    std::fprintf(stderr, "ostrel-dask: %s\n", e.what());
    return 1;
  } catch (const ToolStop& e) {
    std::fputs(e.message.c_str(), stderr);
    return e.status;
  }
}

void RegisterMineTool(py::module_& m) {
  m.def("run_mine_tool", &RunMineTool, py::arg("args"), py::arg("mine"),
        "ostrel-mine's command line, reading and writing, mining with `mine`; the exit status.");
  m.attr("mine_help") = std::string(mine::kHelp);
}

}  // namespace
