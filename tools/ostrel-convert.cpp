// ostrel-convert: text datasets to Ostrel's binary format and back.
//
// Exit status: 0 done, 1 bad input or a failed read or write, 2 usage, 255
// out of memory or past the memory ceiling (OSTREL_MEMORY_LIMIT).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Convert.h"
#include "app/DriverStreams.h"
#include "app/ProcessEnd.h"
#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "ConvertIO.h"

namespace {

constexpr const char* kUsage =
    "usage: ostrel-convert to-binary [--sort] [--translate FILE] IN.txt OUT.bin\n"
    "       ostrel-convert to-text IN.bin\n"
    "\n"
    "to-binary  converts a text dataset (one sequence per line, items as\n"
    "           non-negative integers, -1 ends an itemset, -2 the sequence;\n"
    "           lines starting with '@' or '#' are metadata) to the binary\n"
    "           dataset OUT.bin, and prints the item count to give Ostrel\n"
    "           (the largest item id) on standard output.\n"
    "  --sort             sort each itemset and drop repeated items (otherwise\n"
    "                     such itemsets are kept as they are, with a warning)\n"
    "  --translate FILE   also write FILE from the \"@ITEM=<id>=<name>\" lines,\n"
    "                     one \"<id>\\t<name>\" line per item\n"
    "to-text    prints a binary dataset in the text format.\n"
    "\n"
    "An input \"-\" is standard input; an output \"-\" is standard output, and\n"
    "the item count then goes to standard error.\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 bad input or a failed read or write, 2 usage,\n"
    "255 out of memory or past the memory ceiling (OSTREL_MEMORY_LIMIT).\n";

// Thrown for a wrong command line or memory limit; main passes its message to cli::UsageFailure,
// apart from the input errors that end with status 1.
struct UsageError {
  std::string message;
};

// The miner's memory ceiling: an endless or huge input ends with its
// message and status 255, not with the machine's memory.
void TakeMemoryCeiling() {
  if (!StartToolMemoryCeiling()) {
    // The message quotes the variable's value, so this branch relies on the variable being set
    // whenever the start fails.
    throw UsageError{std::string("invalid OSTREL_MEMORY_LIMIT '") + std::getenv("OSTREL_MEMORY_LIMIT") +
                     "': must be a whole number of bytes, with an optional K, M or G suffix (0 for no limit)"};
  }
}

// The first of --help and --version before "--", or null.
const char* Asked(int argc, char** argv) {
  // Looks at every argument up to "--", even one that would be an option's value, so "--translate
  // --help" asks for help.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return nullptr;
    // The short form is turned into the long one, which leaves main two answers to tell apart.
    if (std::strcmp(argv[i], "-h") == 0) return "--help";
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--version") == 0) return argv[i];
  }
  return nullptr;
}

// The arguments after the command: options anywhere, "--" ends them.
struct Args {
  // In the order given, not yet counted: Run checks that to-binary has two and to-text one.
  std::vector<std::string> files;
  bool sort = false;
  std::string translate;
  // True only together with a non-empty translate; it also lets ParseArgs refuse a second
  // --translate.
  bool hasTranslate = false;
};

// Starts at index 2, past the program and the command. The command decides which options exist, so
// --sort given to to-text ends as an unknown option.
Args ParseArgs(const std::string& command, int argc, char** argv) {
  Args a;
  bool optionsDone = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" is shorter than two characters and so counts as a file, as does an empty
    // argument. After "--" everything is a file, which lets a name begin with a dash.
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      a.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (command == "to-binary" && arg == "--sort") {
      a.sort = true;
    } else if (command == "to-binary" &&
               (arg == "--translate" || arg.starts_with("--translate="))) {
      if (a.hasTranslate) throw UsageError{"--translate given twice"};
      if (arg == "--translate") {
        if (i + 1 >= argc) throw UsageError{"--translate needs a file name"};
        // Takes the next argument whatever it looks like, so "--translate -" names standard
        // output; moving i keeps the loop from reading it again as a file.
        a.translate = argv[++i];
      } else {
        a.translate = std::string(arg.substr(std::strlen("--translate=")));
      }
      // Catches both "--translate=" with nothing after it and an empty separate argument.
      if (a.translate.empty()) throw UsageError{"--translate needs a file name"};
      a.hasTranslate = true;
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "' for " + command};
    }
  }
  return a;
}

// Checks run from cheap to costly: the command line first, then clashes between the files, and
// only then the conversion. Each failure leaves as an exception, so a return means success.
int Run(int argc, char** argv) {
  if (argc < 2) throw UsageError{"no command given"};
  TakeMemoryCeiling();
  std::string command = argv[1];
  if (command == "to-binary") {
    Args a = ParseArgs(command, argc, argv);
    if (a.files.size() != 2) throw UsageError{"to-binary needs IN.txt and OUT.bin"};
    // Without --translate the name is empty and cannot equal "-", so hasTranslate need not be
    // asked.
    if (a.files[1] == "-" && a.translate == "-") {
      throw UsageError{"OUT.bin and the translate file cannot both be standard output"};
    }
    convert::ToBinaryOptions options;
    options.input = cli::InputPath(a.files[0]);
    options.output = a.files[1];
    options.translate = a.translate;
    options.sort = a.sort;
    // No output may replace the input, nor the other output.
    convert::CheckNotInput(options.output, {options.input});
    convert::CheckStandardOutputNotInput({options.input});
    // Standard output holds an output: the count goes beside it.
    const bool countApart = options.output == "-" || options.translate == "-";
    if (a.hasTranslate) {
      convert::CheckNotInput(options.translate, {options.input});
      // Compared only when both are files, since "-" stands for standard output; two of those were
      // refused above.
      if (options.translate != "-" && options.output != "-" && SameOutput(options.output, options.translate)) {
        throw convert::InputError("cannot write " + options.translate + ": the translate file and OUT.bin are one file");
      }
    }
    // Throws on failure, so a count is printed only after the conversion has returned.
    long long itemCount = convert::TextToBinary(options);
    if (countApart) {
      std::fprintf(stderr, "ostrel-convert: item count %lld\n", itemCount);
      return 0;
    }
    std::printf("%lld\n", itemCount);
    // printf may only fill a buffer, so a full disk can show up first at the flush. Flushing here
    // lets that failure still set the exit status.
    if (std::fflush(stdout) != 0) throw convert::InputError("cannot write standard output");
    return 0;
  }
  if (command == "to-text") {
    Args a = ParseArgs(command, argc, argv);
    if (a.files.size() != 1) throw UsageError{"to-text needs IN.bin"};
    const std::string input = cli::InputPath(a.files[0]);
    // Checked before the first byte is written, since output sent into the input's own file would
    // damage what is still to be read.
    convert::CheckStandardOutputNotInput({input});
    convert::BinaryToText(input, stdout);
    return 0;
  }
  throw UsageError{"unknown command '" + command + "'"};
}

}  // namespace

namespace convert {

// Goes to standard error, so a warning cannot mix with a dataset on standard output. The other
// tools define the same function with their own name in front, so a program can link only one of
// them.
void Warn(const std::string& message) {
  std::fprintf(stderr, "ostrel-convert: warning: %s\n", message.c_str());
}

}  // namespace convert

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (EFBIG) and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  // Answered before Run, so help and version work even with no command or with an invalid memory
  // limit.
  if (const char* asked = Asked(argc, argv)) {
    // Asked returns one of two strings here, so whatever is not --version is --help.
    return std::strcmp(asked, "--version") == 0 ? cli::PrintVersion("ostrel-convert") : cli::PrintHelp(kUsage);
  }
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    return cli::UsageFailure("ostrel-convert", e.message);
  } catch (const convert::InputError& e) {
    // Flushed before the message, so that output already produced comes ahead of it when both
    // streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "ostrel-convert: %s\n", e.what());
    return 1;
  } catch (const MemoryFailure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ostrel-convert: %s\n", e.what());
    return 255;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    // A fixed text, so that reporting the lack of memory builds no string.
    std::fprintf(stderr, "ostrel-convert: out of memory\n");
    return 255;
  }
}
