// ostrel-mine: the frequent sequential patterns of a dataset, closed ones
// only if asked, in formats that other tools read. It mines with Ostrel's
// own engine, tree and closed marking.
//
// Exit status: 0 done, 1 bad input or a failed read or write, 2 usage,
// 255 out of memory or past the memory ceiling (the engine's fatal end).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tree/ClosedTree.h"
#include "Convert.h"
#include "ConvertIO.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"
#include "MineOptions.h"
#include "MineOutput.h"
#include "mine/MiningPass.h"
#include "mine/MiningPool.h"
#include "app/Ostrel.h"
#include "project/ProjDB.h"
#include "mine/Progress.h"
#include "data/DatasetInput.h"
#include "data/SideFiles.h"
#include "project/Threshold.h"

namespace convert {

void Warn(const std::string& message) { std::fprintf(stderr, "ostrel-mine: warning: %s\n", message.c_str()); }

}  // namespace convert

namespace {

using convert::InputError;

// A failure the engine reports as a status (the dataset's view, the translate
// file): printed as the engine words it, without the program's name, and
// ending the run with ExitStatusOf its code.
struct EngineError {
  Status status;
};

class StdoutSink : public mine::ByteSink {
 public:
  void Write(const char* data, std::size_t size) override { convert::WriteAll(1, data, size, "standard output"); }
};

class FileSink : public mine::ByteSink {
 public:
  explicit FileSink(convert::OutputFile& file) : file_(file) {}
  void Write(const char* data, std::size_t size) override { file_.Write(data, size); }

 private:
  convert::OutputFile& file_;
};

// The translate file must be there: asked for by name, it is not optional.
void CheckReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw InputError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) throw InputError("cannot read " + path + ": not a regular file");
}

// The names of the frequent items (the root's children, in ascending item
// order): from the translate file, else from the text's "@ITEM=" lines; an
// item without one keeps its number.
std::unique_ptr<std::vector<std::string>> ItemNames(const mine::Options& o, const dataset::LoadedDataset& data,
                                                    const SideFileTables& labels,
                                                    const std::vector<long long>& items) {
  if (o.labels.empty() && data.names.empty()) return nullptr;
  auto names = std::make_unique<std::vector<std::string>>();
  names->reserve(items.size());
  for (long long item : items) {
    if (!o.labels.empty()) {
      const auto label = labels.dico.Find(static_cast<int>(item));
      names->push_back(label ? std::string(*label) : std::to_string(item));
    } else {
      const auto it = data.names.find(item);
      names->push_back(it != data.names.end() ? it->second.name : std::to_string(item));
    }
  }
  return names;
}

// The run's timers and streams go with the run, however it ends.
struct RunScope {
  FILE* quiet = nullptr;
  ~RunScope() {
    CloseApp();
    if (quiet) std::fclose(quiet);
  }
};

int Mine(const mine::Options& o) {
  RunScope scope;
  ResetRun();
  const timeval runStart = WallNow();
  // The engine's own messages go to standard error only: standard output may
  // be where the patterns go.
  gpErrFile = std::fopen("/dev/null", "w");
  FILE* quiet = scope.quiet = std::fopen("/dev/null", "w");
  if (!gpErrFile || !quiet) throw InputError(std::string("cannot open /dev/null: ") + std::strerror(errno));
  gpStatusFile = quiet;
  gpResultFile = quiet;

  // -t wins over OSTREL_THREADS, which is then not read.
  if (o.threads == 0 && MiningThreads() == 0) {
    throw mine::UsageError{std::string("invalid OSTREL_THREADS '") + std::getenv("OSTREL_THREADS") +
                           "': must be a whole number from 1 to 1024"};
  }
  std::uint64_t memoryCeiling = 0;
  if (!MemoryCeilingFromEnvironment(&memoryCeiling).ok()) {
    throw mine::UsageError{std::string("invalid OSTREL_MEMORY_LIMIT '") + std::getenv("OSTREL_MEMORY_LIMIT") +
                           "': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit)"};
  }
  RunControl control(memoryCeiling);
  RunBinding binding(&control);
  // A stop that escapes a thread (out of memory, past the ceiling) ends the
  // process with its message, as Ostrel's run does.
  EndProcessOnEscapedStop(EndWith);
  // No output may replace an input, however either is spelled.
  std::vector<std::string> inputs{o.input};
  if (!o.labels.empty()) inputs.push_back(o.labels);
  if (o.output.empty()) {
    convert::CheckStandardOutputNotInput(inputs);
  } else {
    convert::CheckNotInput(o.output, inputs);
  }
  // Read before mining, so that a bad one is refused before any work.
  SideFileTables labels;
  if (!o.labels.empty()) {
    CheckReadable(o.labels);
    std::string warnings;
    const Status read = ReadTranslateFile(o.labels.c_str(), &labels, &warnings);
    std::fwrite(warnings.data(), 1, warnings.size(), stderr);
    if (!read.ok()) throw EngineError{read};
  }

  // Made before any work, so that a path that cannot be written is refused
  // at once. A run that the engine ends (out of memory, past the ceiling)
  // exits without unwinding; its end removes the temporary all the same.
  std::optional<convert::OutputFile> file;
  if (!o.output.empty()) file.emplace(o.output);

  dataset::LoadedDataset data;
  bool viewWords = false;
  if (Status loaded = dataset::LoadDataset(o.input, &data, convert::Warn, &viewWords); !loaded.ok()) {
    if (viewWords) throw EngineError{loaded};
    convert::ThrowIfFailed(loaded);
  }

  double support = o.support;
  if (o.minCount > 0) {
    // The threshold lands on the count itself: count / N x N is within
    // rounding of it.
    support = static_cast<double>(o.minCount) / static_cast<double>(data.sequences);
  } else if (support > 1 && SnapThreshold(support) > 1) {
    convert::Warn("support " + o.supportText +
                  " is above 1, and the support is a fraction of the sequences: no pattern can reach it");
  }

  // Closed flags are exact only when every pattern one item longer than the
  // longest one written is in the tree.
  const bool flags = o.closed || o.format != mine::Format::kSpmf;
  MiningRun run;
  run.control = &control;
  run.gMaxPatternItems = o.maxLength == 0 ? 0 : o.maxLength + (flags ? 1 : 0);
  // Erased by its end, also when an error unwinds the run.
  Progress progress(o.progress < 0 ? isatty(2) != 0 : o.progress == 1, runStart);

  run.gN_ITEMS = static_cast<int>(data.ItemSlots());
  run.pDatasetMemMap = &data.view;  // the Dataset's
  PatternTree tree;
  const MiningThreadsPlan plan = PlanMiningThreads(o.threads);
  MiningSummary summary;
  if (Status mined = MinePatterns(run, tree, support, plan, &progress, &summary); !mined.ok()) {
    throw EngineError{mined};
  }
  if (flags) {
    if (!tree.MarkClosedPatterns(run.Team(tree.Patterns() >= kNodesForThreads ? plan.start : 1), &control)) {
      throw EngineError{control.Result()};
    }
  } else {
    TreeCarving carving(tree);
    tree.OrderChildren(carving);
  }
  if (control.Stopping()) throw EngineError{control.Result()};
  const TreeNode* const root = tree.root;

  std::vector<int> items;
  std::vector<long long> numbers;  // the file's
  for (const TreeNode* k : root->Children) {
    items.push_back(k->ItemID);
    numbers.push_back(data.Original(k->ItemID));
  }
  const auto names = ItemNames(o, data, labels, numbers);
  const mine::ItemTokens tokens(o.format, items, numbers, names.get());
  mine::WriteSettings settings;
  settings.format = o.format;
  settings.closedOnly = o.closed;
  settings.maxLength = o.maxLength;
  settings.sequences = data.sequences;
  if (file) {
    FileSink sink(*file);
    mine::WritePatterns(root, tokens, settings, sink);
    file->Commit();
  } else {
    StdoutSink sink;
    mine::WritePatterns(root, tokens, settings, sink);
  }
  return 0;
}

int Run(int argc, char** argv) {
  mine::Options o;
  try {
    o = mine::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (o.help) {
      std::fputs(mine::kHelp, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (o.version) {
      std::fputs(mine::kVersion, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return Mine(o);
  } catch (const mine::UsageError& e) {
    std::fprintf(stderr, "ostrel-mine: %s\nTry 'ostrel-mine --help' for the options.\n", e.message.c_str());
    return 2;
  } catch (const InputError& e) {
    std::fprintf(stderr, "ostrel-mine: %s\n", e.what());
    return 1;
  } catch (const EngineError& e) {
    std::fputs(e.status.message().c_str(), stderr);
    return ExitStatusOf(e.status.code());
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetUpAllocator();
  GuardStandardStreams();
  // Past a file-size limit a write fails (EFBIG) and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  return Run(argc, argv);
}
