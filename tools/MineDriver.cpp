// ostrel-mine's run, shared by the commands that mine as it does
// (MineDriver.h).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Convert.h"
#include "ConvertIO.h"
#include "MineDriver.h"
#include "MineOutput.h"
#include "app/ProcessEnd.h"
#include "mine/Progress.h"
#include "base/Allocation.h"
#include "data/SideFiles.h"
#include "ostrel/ostrel.h"

namespace {

using convert::InputError;

// A failure the engine reports as a status (the dataset's view, the translate
// file, the memory ceiling): printed as the engine words it, each line after
// the program's name, and ending the run with ExitStatusOf its code.
struct EngineError {
  Status status;
};

// The program's name, as its messages begin.
const char* gProgram = "ostrel-mine";

void PrintEngineMessage(const Status& status) {
  const std::string& text = status.message();
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    shown += gProgram;
    shown += ": ";
    shown.append(text, at, end - at);
    at = end;
  }
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  std::fputs(shown.c_str(), stderr);
}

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

// The names of the items, when any are named: from the translate file, else
// from the text's "@ITEM=" lines; an item without one keeps its number.
std::function<std::string(std::int64_t)> ItemNames(const mine::Options& o, const ostrel::Dataset& data,
                                                   const SideFileTables& labels) {
  if (!o.labels.empty()) {
    return [&labels](std::int64_t item) {
      const auto label = labels.dico.Find(static_cast<int>(item));
      return label ? std::string(*label) : std::to_string(item);
    };
  }
  if (!data.HasItemNames()) return {};
  return [&data](std::int64_t item) {
    const std::string_view name = data.ItemName(item);
    return name.empty() ? std::to_string(item) : std::string(name);
  };
}

// The line Ostrel draws on standard error while it mines, with the seconds
// since the program started, erased when mining ends. Written in one call,
// so that it never interleaves with other writes to standard error.
// ostrel-mine's progress line, Ostrel's, its seconds counted from the
// tool's start.
class MiningLine {
 public:
  MiningLine() : start_(std::chrono::steady_clock::now()) {}
  void Show(const ostrel::MiningProgress& p) {
    ProgressFigures f;
    f.firstLevelDone = p.firstLevelDone;
    f.firstLevelTotal = p.firstLevelTotal;
    f.patterns = static_cast<long long>(p.patterns);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    f.last = p.last;
    f.workDone = p.workDone;
    f.workTotal = p.workTotal;
    line_.Draw(f);
  }
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  const std::chrono::steady_clock::time_point start_;
  ProgressLine line_;
};

// A stop that escapes a mining thread ends the process with the run's
// message, as the engine's end does.
void EndWithStatus(const Status& status) {
  PrintEngineMessage(status);
  Fatal(ExitStatusOf(status.code()));
}

int MineUnder(const mine::Options& o, const RunControl& whole, std::uint64_t memoryLimit, MiningLine& line,
              const mine::MiningStep& step);

// The last line for a person at a terminal: what was written, how long it
// took and the peak resident memory (the kernel's high-water mark).
void ReportDone(long long written, const char* what, double seconds) {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "%s: %lld %s%s written in %.2f s, peak memory %.1f MiB\n", gProgram, written, what,
               written == 1 ? "" : "s", seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

int Mine(const mine::Options& o, const mine::MiningStep& step) {
  MiningLine line;
  // -t wins over OSTREL_THREADS, which is then not read.
  if (o.threads == 0 && !ostrel::CheckThreadsEnvironment().ok()) {
    throw mine::UsageError{std::string("invalid OSTREL_THREADS '") + std::getenv("OSTREL_THREADS") +
                           "': must be a whole number from 1 to 1024"};
  }
  std::uint64_t memoryLimit = 0;
  if (!ostrel::MemoryLimitFromEnvironment(&memoryLimit).ok()) {
    throw mine::UsageError{std::string("invalid OSTREL_MEMORY_LIMIT '") + std::getenv("OSTREL_MEMORY_LIMIT") +
                           "': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit)"};
  }
  EndProcessOnEscapedStop(EndWithStatus);
  // The ceiling holds for the whole run, reading and writing included, not
  // only for the mining (whose run nests in this one).
  RunControl whole(memoryLimit);
  RunBinding binding(&whole);
  try {
    return MineUnder(o, whole, memoryLimit, line, step);
  } catch (const RunStopped&) {
    throw EngineError{whole.Result()};
  }
}

int MineUnder(const mine::Options& given, const RunControl& whole, std::uint64_t memoryLimit, MiningLine& line,
              const mine::MiningStep& step) {
  // "-" is standard input as INPUT, standard output as the output.
  mine::Options o = given;
  o.input = cli::InputPath(o.input);
  if (o.output == "-") o.output.clear();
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

  ostrel::Dataset data;
  std::string warnings;
  bool mapFailed = false;
  Status loaded;
  if (o.events) {
    ostrel::EventLogOptions log;
    log.sequence = o.sequenceColumn;
    log.time = o.timeColumn;
    log.item = o.itemColumn;
    log.delimiter = o.delimiter;
    loaded = ostrel::Dataset::ReadEvents(o.input, log, &data, &warnings);
  } else {
    loaded = ostrel::Dataset::ReadFile(o.input, &data, &warnings, &mapFailed);
  }
  for (std::size_t at = 0; at < warnings.size();) {
    const std::size_t end = warnings.find('\n', at);
    convert::Warn(warnings.substr(at, end - at));
    at = end == std::string::npos ? warnings.size() : end + 1;
  }
  if (!loaded.ok()) {
    if (mapFailed || loaded.code() == StatusCode::kMemoryLimit || loaded.code() == StatusCode::kOutOfMemory) {
      throw EngineError{loaded};
    }
    convert::ThrowIfFailed(loaded);
  }
  if (whole.Stopping()) throw EngineError{whole.Result()};
  if (o.minCount == 0 && ostrel::SupportOutOfReach(o.support)) {
    convert::Warn("support " + o.supportText +
                  " is above 1, and the support is a fraction of the sequences: no pattern can reach it");
  }

  ostrel::MiningOptions options;
  options.minSupport = o.support;
  options.minCount = o.minCount;
  options.maxLength = o.maxLength;
  // Closed flags are needed for -c and for the formats that show them.
  options.markClosed = o.closed || (o.format != mine::Format::kSpmf && !o.rules);
  options.threads = o.threads;
  options.closedOnly = o.closed;
  options.maximalOnly = o.maximal;
  options.topK = o.topK;
  options.memoryLimit = memoryLimit;
  options.minGap = o.minGap;
  options.maxGap = o.maxGap;
  options.maxWindow = o.maxWindow;
  options.maxItemsetSize = o.maxItemsetSize;
  if (o.progress < 0 ? isatty(2) != 0 : o.progress == 1) {
    options.progress = [&line](const ostrel::MiningProgress& p) { line.Show(p); };
  }
  ostrel::PatternTree tree;
  if (Status mined = step(data, o, options, &tree); !mined.ok()) throw EngineError{mined};

  mine::ItemTokens tokens(o.format, ItemNames(o, data, labels));
  mine::WriteSettings settings;
  settings.format = o.format;
  settings.closedOnly = o.closed;
  settings.sequences = data.sequences();
  settings.idsFrom = o.showIds ? &data : nullptr;
  settings.threads = o.threads;
  mine::RuleSettings rules;
  rules.split = o.splitRules;
  rules.minConfidence = o.minConfidence;
  auto write = [&](mine::ByteSink& sink) {
    return o.rules ? mine::WriteRules(tree, data, tokens, settings, rules, sink)
                   : mine::WritePatterns(tree, tokens, settings, sink);
  };
  long long written = 0;
  if (file) {
    FileSink sink(*file);
    written = write(sink);
    if (whole.Stopping()) throw EngineError{whole.Result()};
    file->Commit();
  } else {
    StdoutSink sink;
    written = write(sink);
  }
  if (!o.quiet && isatty(2) != 0) ReportDone(written, o.rules ? "rule" : "pattern", line.Seconds());
  return 0;
}

}  // namespace

namespace mine {

int RunMineCommand(const char* program, const std::vector<std::string>& args, const MiningStep& step) {
  gProgram = program;
  mine::Options o;
  try {
    o = mine::ParseOptions(args);
    if (o.help) {
      std::fputs(mine::kHelp, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (o.version) {
      std::fputs(mine::kVersion, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return Mine(o, step);
  } catch (const mine::UsageError& e) {
    return cli::UsageFailure(program, e.message);
  } catch (const InputError& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  } catch (const EngineError& e) {
    PrintEngineMessage(e.status);
    return ExitStatusOf(e.status.code());
  }  catch (const MemoryFailure& e) {
    // The output's own allocations, outside the run.
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 255;
  }
}

}  // namespace mine
