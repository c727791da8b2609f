#include "MineOptions.h"

#include <cstdint>
#include <string_view>

#include "base/StrictNumbers.h"

namespace mine {

const char kHelp[] =
    "usage: ostrel-mine [options] INPUT\n"
    "\n"
    "Mines the frequent sequential patterns of INPUT, a dataset in the text\n"
    "format (one sequence a line, -1 ends an itemset, -2 the sequence) or in\n"
    "Ostrel's binary format, and writes one pattern a line.\n"
    "\n"
    "  -s, --support F      frequent: in at least F x the number of sequences\n"
    "  -c, --min-count N    frequent: in at least N sequences (instead of -s)\n"
    "      --closed         only the closed patterns\n"
    "      --max-length N   only the patterns of at most N items\n"
    "  -f, --format FMT     spmf (default), csv or jsonl\n"
    "      --labels FILE    write items as the names of this translate file\n"
    "  -o, --output FILE    write to FILE (replaced once complete), not stdout\n"
    "  -t, --threads N      mining threads, 1 to 1024 (default as Ostrel's)\n"
    "      --progress       show the progress line on standard error\n"
    "      --no-progress    do not (default: shown when stderr is a terminal)\n"
    "  -q, --quiet          no last line (patterns, time, peak memory) on a\n"
    "                       terminal's standard error\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "INPUT \"-\" is standard input, and -o - standard output. On a terminal,\n"
    "a last line tells the patterns written, the time and the peak memory.\n"
    "\n"
    "Patterns come depth first: each one, then those that add an item to its\n"
    "last itemset, by item, then those that add an itemset, by item; the same\n"
    "order for any number of threads.\n"
    "\n"
    "Exit status: 0 done, 1 bad input or a failed read or write, 2 usage,\n"
    "255 out of memory or past OSTREL_MEMORY_LIMIT.\n";

const char kVersion[] = "ostrel-mine (Ostrel) 1.0\n";

bool ParseSupport(const std::string& text, double* value) {
  double v = 0;
  if (!ReadDecimal(text, &v) || !(v > 0)) return false;
  *value = v;
  return true;
}

bool ParseWhole(const std::string& text, long long low, long long high, long long* value) {
  std::int64_t v = 0;
  if (!ReadWholeNumber(text, low, high, &v)) return false;
  *value = v;
  return true;
}

namespace {

struct OptionInfo {
  char shortName;  // 0: none
  const char* longName;
  bool takesValue;
};

constexpr OptionInfo kOptions[] = {
    {'s', "support", true},  {'c', "min-count", true}, {0, "closed", false},
    {0, "max-length", true}, {'f', "format", true},    {0, "labels", true},
    {'o', "output", true},   {'t', "threads", true},   {0, "progress", false},
    {0, "no-progress", false}, {'h', "help", false},   {0, "version", false},
    {'q', "quiet", false},
};

const OptionInfo* FindLong(std::string_view name) {
  for (const OptionInfo& s : kOptions) {
    if (name == s.longName) return &s;
  }
  return nullptr;
}

const OptionInfo* FindShort(char c) {
  for (const OptionInfo& s : kOptions) {
    if (s.shortName != 0 && s.shortName == c) return &s;
  }
  return nullptr;
}

std::string Shown(const OptionInfo& s) {
  std::string name = "--" + std::string(s.longName);
  if (s.shortName) name = "-" + std::string(1, s.shortName) + "/" + name;
  return name;
}

class Parser {
 public:
  void Set(const OptionInfo& option, const std::string& value) {
    const std::string name = option.longName;
    if (name == "progress" || name == "no-progress") {
      o_.progress = name == "progress" ? 1 : 0;  // the last one given counts
      return;
    }
    if (name == "help") {
      o_.help = true;
      return;
    }
    if (name == "quiet") {
      o_.quiet = true;
      return;
    }
    if (name == "version") {
      o_.version = true;
      return;
    }
    for (const std::string& g : given_) {
      if (g == name) throw UsageError{Shown(option) + " given twice"};
    }
    given_.push_back(name);
    long long whole = 0;
    if (name == "support") {
      if (!ParseSupport(value, &o_.support)) {
        throw UsageError{"invalid support '" + value + "': must be a number greater than 0"};
      }
      o_.hasSupport = true;
      o_.supportText = value;
    } else if (name == "min-count") {
      if (!ParseWhole(value, 1, 2147483647LL, &whole)) {
        throw UsageError{"invalid min-count '" + value + "': must be a whole number from 1 to 2147483647"};
      }
      o_.minCount = whole;
    } else if (name == "closed") {
      o_.closed = true;
    } else if (name == "max-length") {
      if (!ParseWhole(value, 1, 2147483646LL, &whole)) {
        throw UsageError{"invalid max-length '" + value + "': must be a whole number from 1 to 2147483646"};
      }
      o_.maxLength = static_cast<int>(whole);
    } else if (name == "format") {
      if (value == "spmf") {
        o_.format = Format::kSpmf;
      } else if (value == "csv") {
        o_.format = Format::kCsv;
      } else if (value == "jsonl") {
        o_.format = Format::kJsonl;
      } else {
        throw UsageError{"invalid format '" + value + "': must be spmf, csv or jsonl"};
      }
    } else if (name == "labels") {
      if (value.empty()) throw UsageError{"--labels needs a file name"};
      o_.labels = value;
    } else if (name == "output") {
      if (value.empty()) throw UsageError{"-o/--output needs a file name"};
      o_.output = value;
    } else if (name == "threads") {
      if (!ParseWhole(value, 1, 1024, &whole)) {
        throw UsageError{"invalid threads '" + value + "': must be a whole number from 1 to 1024"};
      }
      o_.threads = static_cast<int>(whole);
    }
  }

  Options Parse(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      if (arg == "--") break;
      if (arg == "--help" || arg == "-h") o_.help = true;
      if (arg == "--version") o_.version = true;
    }
    if (o_.help || o_.version) return o_;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (optionsDone || arg.size() < 2 || arg[0] != '-') {
        files.push_back(arg);
        continue;
      }
      if (arg == "--") {
        optionsDone = true;
        continue;
      }
      const OptionInfo* option = nullptr;
      std::string value;
      bool hasValue = false;
      if (arg[1] == '-') {
        const std::size_t eq = arg.find('=');
        option = FindLong(std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
        if (!option) throw UsageError{"unknown option '" + arg + "'"};
        if (eq != std::string::npos) {
          if (!option->takesValue) throw UsageError{"--" + std::string(option->longName) + " takes no value"};
          value = arg.substr(eq + 1);
          hasValue = true;
        }
      } else {
        option = FindShort(arg[1]);
        if (!option) throw UsageError{"unknown option '" + arg + "'"};
        if (arg.size() > 2) {
          if (!option->takesValue) throw UsageError{"unknown option '" + arg + "'"};
          value = arg.substr(2);
          hasValue = true;
        }
      }
      if (option->takesValue && !hasValue) {
        if (i + 1 >= args.size()) throw UsageError{Shown(*option) + " needs a value"};
        value = args[++i];
      }
      Set(*option, value);
    }
    if (files.empty()) throw UsageError{"no INPUT given"};
    if (files.size() > 1) throw UsageError{"one INPUT only, got '" + files[0] + "' and '" + files[1] + "'"};
    o_.input = files[0];
    if (o_.hasSupport == (o_.minCount > 0)) {
      throw UsageError{o_.hasSupport ? "-s/--support and -c/--min-count exclude each other"
                                     : "one of -s/--support and -c/--min-count is required"};
    }
    return o_;
  }

 private:
  Options o_;
  std::vector<std::string> given_;
};

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) { return Parser().Parse(args); }

}  // namespace mine
