// ostrel-view: an Ostrel report as one self-contained HTML page.
//
// Exit status: 0 done, 1 bad input or a failed read or write, 2 usage, 255
// out of memory or past the memory ceiling (OSTREL_MEMORY_LIMIT).
#include <sys/stat.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "Convert.h"
#include "ConvertIO.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "MinedReader.h"
#include "ReportReader.h"
#include "ViewPage.h"

namespace {

// The default and the limit of --top are spelled out here and must change along with Args::top and
// kMaxTop.
constexpr const char* kUsage =
    "usage: ostrel-view REPORT [-o FILE.html] [--top N]\n"
    "\n"
    "Reads an Ostrel report (FrequentPatterns_<type>.txt), or ostrel-mine's\n"
    "jsonl or csv output (told apart by content), and writes one\n"
    "self-contained HTML page: the run's summary, a table of the patterns\n"
    "(sortable, with a text filter, a minimum support and a W/L filter; for a\n"
    "report each row's opposed pattern, for ostrel-mine's output a closed\n"
    "filter; the filtered rows download as CSV) and plots of measure (support\n"
    "for ostrel-mine's output) against support, by number of items and of the\n"
    "top patterns.\n"
    "  -o FILE.html   the page (default: REPORT with .txt replaced by .html)\n"
    "  --top N        bars in the top-patterns chart, 1 to 1000 (default 20)\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "REPORT \"-\" is standard input; the page then goes to standard output\n"
    "unless -o names it, and -o - writes it there too.\n"
    "\n"
    "Exit status: 0 done, 1 bad input or a failed read or write, 2 usage,\n"
    "255 out of memory or past the memory ceiling (OSTREL_MEMORY_LIMIT).\n";

// ParseTop's error message also holds this limit as text.
constexpr int kMaxTop = 1000;

// Thrown for a wrong command line or memory limit, and turned by main into cli::UsageFailure.
struct UsageError {
  std::string message;
};

// The miner's memory ceiling: an endless or huge input ends with its
// message and status 255, not with the machine's memory.
void TakeMemoryCeiling() {
  if (!StartToolMemoryCeiling()) {
    throw UsageError{std::string("invalid OSTREL_MEMORY_LIMIT '") + std::getenv("OSTREL_MEMORY_LIMIT") +
                     "': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit)"};
  }
}

struct Args {
  // Empty means not given yet, both here and for output; ParseArgs returns with both filled or
  // throws.
  std::string report;
  std::string output;
  int top = 20;
};

int ParseTop(std::string_view text) {
  int value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1 || value > kMaxTop) {
    throw UsageError{"--top needs a whole number from 1 to 1000, not '" + std::string(text) + "'"};
  }
  return value;
}

// Reads the arguments in one pass, then fills in the output name, which has to wait because REPORT
// may come after the options.
Args ParseArgs(int argc, char** argv) {
  Args a;
  bool optionsDone = false, hasOutput = false, hasTop = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Fetches an option's value from the same argument or the next one: "-oa.html", "-o=a.html"
    // and "-o a.html" all give "a.html". It expects arg to start with option.
    const auto value = [&](std::string_view option) -> std::string_view {
      if (arg.size() > option.size()) return arg.substr(option.size() + (arg[option.size()] == '=' ? 1 : 0));
      if (i + 1 >= argc) throw UsageError{std::string(option) + " needs a value"};
      // Moves the loop's own index, so the value is not read again as REPORT or as an option.
      return argv[++i];
    };
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      // An empty argument leaves report empty, so it does not count as given and ends in the
      // "missing" error below.
      if (!a.report.empty()) throw UsageError{"one REPORT only"};
      a.report = std::string(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg.starts_with("-o")) {
      // Anything that begins with -o lands here, so "-out.html" means the file "ut.html".
      if (hasOutput) throw UsageError{"-o given twice"};
      a.output = std::string(value("-o"));
      if (a.output.empty()) throw UsageError{"-o needs a file name"};
      hasOutput = true;
    } else if (arg == "--top" || arg.starts_with("--top=")) {
      if (hasTop) throw UsageError{"--top given twice"};
      a.top = ParseTop(value("--top"));
      hasTop = true;
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (a.report.empty()) throw UsageError{"REPORT is missing"};
  // Must come before the default below, which would otherwise name the page "-.html".
  if (a.output.empty() && a.report == "-") a.output = "-";
  if (a.output.empty()) {
    const std::size_t slash = a.report.rfind('/');
    const std::string base = a.report.substr(slash == std::string::npos ? 0 : slash + 1);
    // "runs/a.txt" gives "runs/a.html" and "a.dat" gives "a.dat.html". The base name must be
    // longer than the suffix, so a file called just ".txt" becomes ".txt.html" and not ".html".
    a.output = base.size() > 4 && base.ends_with(".txt") ? a.report.substr(0, a.report.size() - 4) + ".html"
                                                         : a.report + ".html";
  }
  return a;
}

// Reads until a read returns nothing, so it needs no size beforehand and works on a pipe as well
// as on a file.
std::string ReadAll(const std::string& path) {
  convert::InputFile in(path);
  std::string bytes;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (;;) {
    const std::size_t had = bytes.size();
    // Grown by a whole block to give Read room, then cut to what arrived; a short read only means
    // another round.
    bytes.resize(had + kBlock);
    const std::size_t got = in.Read(bytes.data() + had, kBlock);
    bytes.resize(had + got);
    if (got == 0) return bytes;
  }
}

// The order matters: the output is compared with the input before it is opened, and it is
// committed only once the whole page has been built and written.
int Run(int argc, char** argv) {
  Args a = ParseArgs(argc, argv);
  // Noted before InputPath replaces a.report, so the title does not depend on what the path
  // becomes.
  const bool fromStandardInput = a.report == "-";
  a.report = cli::InputPath(a.report);
  TakeMemoryCeiling();
  // Has to come before OutputFile is made, so that a page named like its own report is refused
  // while the report is still untouched.
  convert::CheckNotInput(a.output, {a.report});
  // Made before the report is read, so that a page that cannot be written
  // is refused before any work.
  convert::OutputFile out(a.output);
  view::Report report;
  {
    // The block frees the raw text before the page is built, so the two are not in memory
    // together. Nothing in report may therefore point into bytes.
    const std::string bytes = ReadAll(a.report);
    std::string error;
    if (!view::ReadPatterns(bytes, a.report, report, error)) throw convert::InputError(error);
  }
  view::PageOptions options;
  const std::size_t slash = a.report.rfind('/');
  // The title drops the directories: "runs/a.txt" shows as "a.txt".
  options.fileName = fromStandardInput ? "standard input" : a.report.substr(slash == std::string::npos ? 0 : slash + 1);
  options.top = a.top;
  const std::string page = view::PageHtml(report, options);
  out.Write(page);
  // An exception thrown earlier, by a bad report or a failed write, leaves Run without reaching
  // this call.
  out.Commit();
  if (a.output == "-") return 0;  // the page is standard output
  // Tells the caller where the page went, which is useful when the name was derived from REPORT.
  std::printf("%s\n", a.output.c_str());
  // A buffered write may fail only when flushed, and after this point the failure could no longer
  // change the status.
  if (std::fflush(stdout) != 0) throw convert::InputError("cannot write standard output");
  return 0;
}

}  // namespace

namespace convert {

// Uses standard error because standard output may be carrying the page.
void Warn(const std::string& message) { std::fprintf(stderr, "ostrel-view: warning: %s\n", message.c_str()); }

}  // namespace convert

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (EFBIG) and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  // Scanned ahead of Run, so help is given even when the other arguments are wrong; after "--"
  // such words are taken as file names.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return cli::PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--version") == 0) return cli::PrintVersion("ostrel-view");
  }
  // Run reports failure only by exceptions, and each kind is matched here to its exit status.
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    return cli::UsageFailure("ostrel-view", e.message);
  } catch (const convert::InputError& e) {
    // Pushes out what was already printed, so the message follows it when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "ostrel-view: %s\n", e.what());
    return 1;
  } catch (const MemoryFailure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ostrel-view: %s\n", e.what());
    return 255;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    // Printed from a constant, since building a message could need the memory that has just run
    // out.
    std::fprintf(stderr, "ostrel-view: out of memory\n");
    return 255;
  }
}
