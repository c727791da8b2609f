/*
 * Turns a command line into an Options record, or throws UsageError with the message to show.
 * Parse looks for help and version first, then finds each option in one of two tables and passes
 * it with its value to Set, which checks and stores it. Rules that join several options wait until
 * all arguments are read, so the order on the command line does not matter to them. They take NaN
 * in a gap or window bound, and 0 in a count, to mean that the option was not given.
 */
#include "MineOptions.h"

#include <algorithm>
#include <cmath>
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
    "                       (F a fraction, or a percentage: 10%)\n"
    "  -c, --min-count N    frequent: in at least N sequences (instead of -s)\n"
    "      --closed         only the closed patterns\n"
    "      --max-length N   only the patterns of at most N items\n"
    "  -f, --format FMT     spmf (default), csv or jsonl\n"
    "      --labels FILE    write items as the names of this translate file\n"
    "  -o, --output FILE    write to FILE (replaced once complete), not stdout\n"
    "  -t, --threads N      mining threads, 1 to 1024 (default as Ostrel's)\n"
    "      --progress       show the progress line on standard error\n"
    "      --no-progress    do not (default: shown when stderr is a terminal)\n"
    "      --show-ids       add the ids of the sequences holding each pattern\n"
    "      --rules          write rules lhs ==> rhs instead of patterns\n"
    "      --min-confidence C\n"
    "                       only rules of confidence at least C (0 to 1)\n"
    "      --rule-form FORM last (rhs: the last itemset, default) or split\n"
    "      --events         INPUT is an event log: CSV or TSV with a header,\n"
    "                       a row per event (sequence id, time, item)\n"
    "      --sequence COL   its sequence column (default: sequence)\n"
    "      --time COL       its time column: numbers or ISO 8601 dates\n"
    "                       and times (default: time)\n"
    "      --item COL       its item column (default: item)\n"
    "      --delimiter C    its delimiter, one character or tab (default:\n"
    "                       a tab for a .tsv file, else a comma)\n"
    // Time constraints.
    "      --min-gap G      count embeddings whose consecutive itemsets are at\n"
    "                       least G apart (in the data's times, else positions)\n"
    "      --max-gap G      ... at most G apart\n"
    "      --max-window W   ... whose first and last itemsets are at most W apart\n"
    "      --max-itemset-size Z\n"
    "                       only the patterns of at most Z items an itemset\n"
    "      --maximal        only the maximal patterns (no frequent super-pattern)\n"
    "      --top-k K        only the patterns of the K highest supports, with all\n"
    "                       those tied with the K-th (-s/-c: the least searched)\n"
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

// Accepts a plain decimal or a percentage, and writes *value only on success. There is no upper
// limit here: 1.5 and 150% both parse, and the mining run warns about a support out of reach.
bool ParseSupport(const std::string& text, double* value) {
  double v = 0;
  if (!text.empty() && text.back() == '%') {
    // Digits with an optional point, nothing else; read as the decimal with
    // its point moved two places, so that 10% is exactly the double of 0.1.
    const std::string_view number(text.data(), text.size() - 1);
    // Without a point, find gives npos and the whole number lands in the first part. "12.5%"
    // splits into "12" and "5".
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view part = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    auto digits = [](std::string_view s) {
      for (char c : s) {
        if (c < '0' || c > '9') return false;
      }
      return true;
    };
    // The length test refuses "%" and ".%", which hold no digit. Signs and exponents fail the
    // digit test, so the exponent appended next is the only one in the text.
    if (whole.size() + part.size() == 0 || !digits(whole) || !digits(part)) return false;
    // "12.5%" is read as "12.5e-2", which is 0.125. Writing the test as !(v > 0) refuses zero and
    // would refuse NaN too, which v <= 0 would let through.
    if (!ReadDecimal(std::string(number) + "e-2", &v) || !(v > 0)) return false;
    *value = v;
    return true;
  }
  if (!ReadDecimal(text, &v) || !(v > 0)) return false;
  *value = v;
  return true;
}

// On failure *value keeps what it had. The result is a long long, so callers that store an int
// choose a high bound that fits one before they cast.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value) {
  std::int64_t v = 0;
  if (!ReadWholeNumber(text, low, high, &v)) return false;
  *value = v;
  return true;
}

namespace {

// One option as the parser sees it. takesValue decides whether the next argument is consumed, and
// longName is the key that Set compares and that the check for repeats records.
struct OptionInfo {
  char shortName;  // 0: none
  const char* longName;
  bool takesValue;
};

// Both lookups search this table. A new entry also needs a branch in Set, whose chain has no final
// else: a name it does not know would be accepted and do nothing.
constexpr OptionInfo kOptions[] = {
    {'s', "support", true},  {'c', "min-count", true}, {0, "closed", false},
    {0, "max-length", true}, {'f', "format", true},    {0, "labels", true},
    {'o', "output", true},   {'t', "threads", true},   {0, "progress", false},
    {0, "no-progress", false}, {'h', "help", false},   {0, "version", false},
    // The event log's.
    {0, "events", false},    {0, "sequence", true},    {0, "time", true},
    {0, "item", true},       {0, "delimiter", true},
    {0, "maximal", false},   {0, "top-k", true},
    {'q', "quiet", false},
};

// Only FindLong searches this table, so a short name put here would not be recognised. The first
// four entries are stored by SetIdsRules, the others by Set.
constexpr OptionInfo kIdsRulesOptions[] = {
    {0, "show-ids", false},
    {0, "rules", false},
    {0, "min-confidence", true},
    {0, "rule-form", true},
    // Time constraints.
    {0, "min-gap", true},    {0, "max-gap", true},     {0, "max-window", true},
    {0, "max-itemset-size", true},
};

// A time bound: a decimal number from 0 up.
bool ParseBound(const std::string& text, double* value) {
  double v = 0;
  // Zero is a valid bound, unlike a zero support. NaN fails the comparison, which matters because
  // a NaN bound means that none was given.
  if (!ReadDecimal(text, &v) || !(v >= 0)) return false;
  *value = v;
  return true;
}

// Names must match in full: "max" finds nothing, though several options begin with it. The pointer
// refers to a constant table, so it stays valid after the call.
const OptionInfo* FindLong(std::string_view name) {
  for (const OptionInfo& s : kOptions) {
    if (name == s.longName) return &s;
  }
  for (const OptionInfo& s : kIdsRulesOptions) {
    if (name == s.longName) return &s;
  }
  return nullptr;
}

// Sequence ids and rules; false for an option of another block.
bool SetIdsRules(Options& o, const std::string& name, const std::string& value) {
  if (name == "show-ids") {
    o.showIds = true;
  } else if (name == "rules") {
    o.rules = true;
  } else if (name == "min-confidence") {
    double c = 0;
    // Both ends are allowed, and the negated form also turns away NaN.
    if (!ReadDecimal(value, &c) || !(c >= 0 && c <= 1)) {
      throw UsageError{"invalid min-confidence '" + value + "': must be a number from 0 to 1"};
    }
    o.minConfidence = c;
  } else if (name == "rule-form") {
    if (value != "last" && value != "split") {
      throw UsageError{"invalid rule-form '" + value + "': must be last or split"};
    }
    o.splitRules = value == "split";
  } else {
    // Tells Set to go on with its own chain of names.
    return false;
  }
  return true;
}

const OptionInfo* FindShort(char c) {
  for (const OptionInfo& s : kOptions) {
    // Options without a short form hold 0, so the first test keeps a NUL character from matching
    // them.
    if (s.shortName != 0 && s.shortName == c) return &s;
  }
  return nullptr;
}

// Names an option for messages in the forms a user can type: "-s/--support", or just "--closed"
// when there is no short form.
std::string Shown(const OptionInfo& s) {
  std::string name = "--" + std::string(s.longName);
  if (s.shortName) name = "-" + std::string(1, s.shortName) + "/" + name;
  return name;
}

// The state of parsing one command line. Set fills o_ option by option, and Parse checks the
// combination at the end, so o_ may hold conflicting settings until Parse returns.
class Parser {
 public:
  // Expects a value already separated from its option, empty for a flag. The options handled
  // before the check for repeats may be given more than once; the rest may not.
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
    // The long name is compared, so "-s 0.1 --support 0.2" counts as a repeat.
    for (const std::string& g : given_) {
      if (g == name) throw UsageError{Shown(option) + " given twice"};
    }
    given_.push_back(name);
    if (SetIdsRules(o_, name, value)) return;
    long long whole = 0;
    if (name == "support") {
      if (!ParseSupport(value, &o_.support)) {
        throw UsageError{"invalid support '" + value + "': must be a number greater than 0"};
      }
      // Kept apart from the number so that the checks in Parse need not infer from o_.support
      // whether the option was given.
      o_.hasSupport = true;
      o_.supportText = value;
    } else if (name == "min-count") {
      // Starting at 1 leaves 0 free to mean that no count was given, which Parse relies on.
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
    } else if (name == "events") {
      o_.events = true;
    } else if (name == "sequence" || name == "time" || name == "item") {
      if (value.empty()) throw UsageError{"--" + name + " needs a column name"};
      (name == "sequence" ? o_.sequenceColumn : name == "time" ? o_.timeColumn : o_.itemColumn) = value;
      // Remembered because --events may still follow; Parse refuses the option only once all
      // arguments are read.
      eventOption_ = "--" + name;
    } else if (name == "delimiter") {
      // The two characters backslash and t are accepted as well as the word, since a real tab is
      // awkward to type in a shell. A real tab passes the next test as a single character.
      if (value == "\\t" || value == "tab") {
        o_.delimiter = '\t';
      } else if (value.size() == 1 && value != "\"" && value != "\n" && value != "\r") {
        o_.delimiter = value[0];
      } else {
        throw UsageError{"invalid delimiter '" + value + "': must be one character (not a quote or a line end), \\t or tab"};
      }
      eventOption_ = "--delimiter";
    } else if (name == "maximal") {
      o_.maximal = true;
    } else if (name == "top-k") {
      if (!ParseWhole(value, 1, 9223372036854775807LL, &whole)) {
        throw UsageError{"invalid top-k '" + value + "': must be a whole number from 1 to 9223372036854775807"};
      }
      o_.topK = whole;
    } else if (name == "threads") {
      if (!ParseWhole(value, 1, 1024, &whole)) {
        throw UsageError{"invalid threads '" + value + "': must be a whole number from 1 to 1024"};
      }
      o_.threads = static_cast<int>(whole);
    } else if (name == "min-gap" || name == "max-gap" || name == "max-window") {
      // The three bounds share one check; the pointer picks the field, and ParseBound leaves it
      // untouched when the text is bad.
      double* bound = name == "min-gap" ? &o_.minGap : name == "max-gap" ? &o_.maxGap : &o_.maxWindow;
      if (!ParseBound(value, bound)) {
        throw UsageError{"invalid " + name + " '" + value + "': must be a number from 0 up"};
      }
    } else if (name == "max-itemset-size") {
      if (!ParseWhole(value, 1, 2147483647LL, &whole)) {
        throw UsageError{"invalid max-itemset-size '" + value + "': must be a whole number from 1 to 2147483647"};
      }
      o_.maxItemsetSize = static_cast<int>(whole);
    }
  }

  Options Parse(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      // What follows "--" is a file name, so "-- --help" does not ask for help.
      if (arg == "--") break;
      if (arg == "--help" || arg == "-h") o_.help = true;
      if (arg == "--version") o_.version = true;
    }
    // Returning before the main loop lets help and version work without an INPUT and despite
    // errors elsewhere on the line.
    if (o_.help || o_.version) return o_;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // A lone "-" is shorter than two characters and so counts as a file, the name for standard
      // input.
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
        // For "--top-k=5" the sign is at 7, so five characters from position 2 give "top-k".
        // Without a sign the rest of the argument is the name.
        option = FindLong(std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
        if (!option) throw UsageError{"unknown option '" + arg + "'"};
        if (eq != std::string::npos) {
          if (!option->takesValue) throw UsageError{"--" + std::string(option->longName) + " takes no value"};
          // Only the first equals sign separates: "--labels=a=b" names the file "a=b". An empty
          // value after the sign still counts as given, so the next argument is not taken in its
          // place.
          value = arg.substr(eq + 1);
          hasValue = true;
        }
      } else {
        option = FindShort(arg[1]);
        if (!option) throw UsageError{"unknown option '" + arg + "'"};
        // "-s0.1" carries its value in the same argument. Flags cannot be joined this way: "-qh"
        // is refused as unknown because -q takes no value.
        if (arg.size() > 2) {
          if (!option->takesValue) throw UsageError{"unknown option '" + arg + "'"};
          value = arg.substr(2);
          hasValue = true;
        }
      }
      if (option->takesValue && !hasValue) {
        if (i + 1 >= args.size()) throw UsageError{Shown(*option) + " needs a value"};
        // The next argument is taken whatever it looks like, so "-o -" works. Advancing i keeps it
        // from being read again as an option or a file.
        value = args[++i];
      }
      Set(*option, value);
    }
    if (files.empty()) throw UsageError{"no INPUT given"};
    if (files.size() > 1) throw UsageError{"one INPUT only, got '" + files[0] + "' and '" + files[1] + "'"};
    o_.input = files[0];
    if (!eventOption_.empty() && !o_.events) throw UsageError{eventOption_ + " is for an event log: give --events"};
    if (o_.events && !o_.labels.empty()) throw UsageError{"--labels and --events exclude each other: an event log names its items"};
    // Top k needs no threshold (the least searched is then 1), but maximal
    // marks depend on one.
    const bool topKAlone = o_.topK > 0 && !o_.hasSupport && o_.minCount == 0;
    // Without a threshold, --top-k passes the next check, so the pairing with --maximal has to be
    // refused here.
    if (topKAlone && o_.maximal) {
      throw UsageError{"--top-k with --maximal needs -s/--support or -c/--min-count: which patterns are maximal "
                       "depends on the threshold"};
    }
    // The two sides are equal when both thresholds are given or neither is, and o_.hasSupport then
    // tells which message applies. --top-k may go without a threshold, but not with both.
    if (!topKAlone && o_.hasSupport == (o_.minCount > 0)) {
      throw UsageError{o_.hasSupport ? "-s/--support and -c/--min-count exclude each other"
                                     : "one of -s/--support and -c/--min-count is required"};
    }
    if (!o_.rules) {
      for (const char* ruleOnly : {"min-confidence", "rule-form"}) {
        // Looks in the recorded names and not at the stored values, since a user may spell out a
        // value equal to the default.
        if (std::find(given_.begin(), given_.end(), ruleOnly) != given_.end()) {
          throw UsageError{"--" + std::string(ruleOnly) + " needs --rules"};
        }
      }
    }
    if (o_.showIds && (!std::isnan(o_.minGap) || !std::isnan(o_.maxGap) || !std::isnan(o_.maxWindow))) {
      throw UsageError{"--show-ids cannot go with --min-gap, --max-gap or --max-window: the ids are not given under them"};
    }
    // Counts the itemset size as a bound too, for the --top-k check; the --show-ids check above
    // leaves it out, so those two may be combined.
    const bool anyBound = !std::isnan(o_.minGap) || !std::isnan(o_.maxGap) || !std::isnan(o_.maxWindow) ||
                          o_.maxItemsetSize > 0;
    // Only the maximum gap conflicts here; --maximal is accepted with --min-gap, --max-window and
    // --max-itemset-size.
    if (o_.maximal && !std::isnan(o_.maxGap)) {
      throw UsageError{"--maximal cannot go with --max-gap: maximal patterns are not marked under a maximum gap"};
    }
    if (o_.topK > 0 && anyBound) {
      throw UsageError{"--top-k cannot go with --min-gap, --max-gap, --max-window or --max-itemset-size"};
    }
    // Under a maximum gap a pattern may be more frequent than some of its
    // subsequences: its closed flag needs every longer pattern mined.
    if (!std::isnan(o_.maxGap) && o_.maxLength > 0 && (o_.closed || o_.format != Format::kSpmf)) {
      throw UsageError{std::string(o_.closed ? "--closed" : "-f/--format csv and jsonl (their closed column)") +
                       " cannot go with --max-gap and --max-length: closed patterns are not marked under both"};
    }
    return o_;
  }

 private:
  Options o_;
  // Long names of the options seen so far, without those that may be repeated; used for the check
  // for repeats and for options that need --rules.
  std::vector<std::string> given_;
  std::string eventOption_;  // the last event-log option given
};

}  // namespace

// Each call makes a new Parser, so no option or recorded name carries over from an earlier command
// line.
Options ParseOptions(const std::vector<std::string>& args) { return Parser().Parse(args); }

}  // namespace mine
