// Independent models of the rules the fuzz targets check the real code
// against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TreeNode;

namespace models {

// ---- dataset file ----

struct Verdict {
  bool valid = true;
  long long index = 0;    // of the first fault
  std::vector<int> ints;  // the ints that are mined
};

// The format check of a file of `file` bytes viewed through `limit` bytes.
Verdict CheckDataset(const std::string& file, long long itemcount, unsigned int limit);

struct Seq {
  std::vector<std::vector<int>> sets;   // items of each itemset, file order
  std::vector<std::vector<int>> index;  // their indices among the mined ints
};
std::vector<Seq> Sequences(const std::vector<int>& ints);

// sequences x fraction, snapped to a whole number within floating-point error.
double Threshold(std::size_t sequences, double fraction);

// An upper bound of the number of frequent patterns (items 0..15).
double PatternBound(const std::vector<Seq>& seqs, double threshold);

// An upper bound, up to a constant factor, of the ints that mining reads and
// of the items of all frequent patterns, given a bound of their number: every
// frequent pattern projected at every itemset where it can end, in every
// sequence.
double WorkBound(const std::vector<Seq>& seqs, double patterns);

bool RepeatsAnItem(const std::vector<Seq>& seqs);

// ---- patterns ----

// Items in order, -1 between two itemsets: (1 2)(3) is {1, 2, -1, 3}.
using Pattern = std::vector<int>;
std::string Text(const Pattern& p);
struct PatternHash {
  std::size_t operator()(const Pattern& p) const;
};
using PatternSet = std::unordered_set<Pattern, PatternHash>;

struct Found {
  int support = 0;
  int num = 0;  // the "Num=" signature
};
using PatternMap = std::unordered_map<Pattern, Found, PatternHash>;

// Every frequent pattern by brute force, itemsets read as ordered lists
// (data without repeated items in an itemset); false when more than `limit`
// turn out frequent.
bool MinePatterns(const std::vector<Seq>& seqs, std::size_t ints, double threshold, int itemcount,
                  std::size_t limit, PatternMap* out);

// The frequent patterns that are not closed: those for which a pattern with
// one item more has the same support.
PatternSet NotClosed(const PatternMap& all);

// ---- side files ----

// What reading a side file finds beside its tables, lines counted from 1:
// the first value that is not an int (0: none), the lines warned about.
struct SideVerdict {
  std::size_t faultLine = 0;
  std::size_t firstOddLine = 0;
  std::size_t oddLines = 0;
};
// The tables are only meaningful when no fault was found.
SideVerdict Translate(const std::string& text, std::map<int, std::string>* byId, std::map<std::string, int>* byLabel);
SideVerdict Structure(const std::string& text, std::map<int, std::vector<int>>* lists);

// strtol base 10 on text read up to its first NUL, narrowed to int.
int StrtolToInt(const std::string& token);

// ---- labels and report ----

// Side ('W', 'L' or 0) and opposed label of a label read as up to four
// "_"-separated fields.
std::string OpposedLabel(const std::string& label, int* side);

// The report lines, "Pas d'opposé" messages and summary counts of a walk over
// a finished tree with the given tables.
struct ReportLines {
  std::string lines;
  std::string messages;
  int patterns = 0;
  int without = 0;
};
ReportLines Report(const TreeNode* root, const std::map<int, std::string>& labels,
                   const std::map<std::string, int>& ids, const std::map<int, std::vector<int>>& lists);

// Printable form of any bytes.
std::string Show(const std::string& s);

}  // namespace models
