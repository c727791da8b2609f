// The command line of ostrel-mine.
#pragma once

#include <string>
#include <vector>

namespace mine {

enum class Format { kSpmf, kCsv, kJsonl };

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
// finite and above 0. False otherwise.
bool ParseSupport(const std::string& text, double* value);
// A whole number in decimal (an optional '+') from low to high, read as
// Ostrel reads its whole numbers.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value);

extern const char kHelp[];
extern const char kVersion[];

}  // namespace mine
