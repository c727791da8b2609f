// The command line of ostrel-mine.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace mine {

enum class Format { kSpmf, kCsv, kJsonl };

constexpr double kUnsetBound = std::numeric_limits<double>::quiet_NaN();

struct Options {
  std::string input;
  bool hasSupport = false;
  double support = 0;  // a fraction of the sequences, > 0
  std::string supportText;
  long long minCount = 0;  // > 0 when given instead of a support
  bool closed = false;
  int maxLength = 0;  // 0: no limit
  Format format = Format::kSpmf;
  std::string labels;  // empty: none
  std::string output;  // empty: standard output
  int threads = 0;     // 0: as Ostrel chooses
  int progress = -1;   // -1: when standard error is a terminal; 0 off; 1 on
  bool help = false;
  bool version = false;
  // Sequence ids and rules.
  bool showIds = false;
  bool rules = false;
  double minConfidence = 0;  // 0 to 1
  bool splitRules = false;   // --rule-form split; else last
  // The input is an event log: its columns and delimiter (0: by the name).
  bool events = false;
  std::string sequenceColumn = "sequence";
  std::string timeColumn = "time";
  std::string itemColumn = "item";
  char delimiter = 0;
  // Time constraints, in the units of the itemsets' times; NaN: not set.
  double minGap = kUnsetBound;
  double maxGap = kUnsetBound;
  double maxWindow = kUnsetBound;
  int maxItemsetSize = 0;  // 0: any
  // --maximal, --top-k
  bool maximal = false;
  long long topK = 0;  // 0: off
  // The last line on a terminal (patterns written, time, peak memory) dropped.
  bool quiet = false;
};

// A refused command line; main prints it with a pointer to --help and exits 2.
struct UsageError {
  std::string message;
};

// Parses the arguments after the program name. --help and --version win
// over everything else, wherever they stand before "--".
Options ParseOptions(const std::vector<std::string>& args);

// A support fraction, read as Ostrel reads its support: a decimal number,
// finite and above 0; or a percentage, digits with an optional point and
// '%' ("10%" is 0.1). False otherwise.
bool ParseSupport(const std::string& text, double* value);
// A whole number in decimal (an optional '+') from low to high, read as
// Ostrel reads its whole numbers.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value);

extern const char kHelp[];
extern const char kVersion[];

}  // namespace mine
