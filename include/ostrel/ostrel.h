// Ostrel as a library: load a dataset, mine its frequent sequential patterns
// into a tree, mark the closed ones, read them in order, and write the
// opposed-pattern report. Every call that can fail returns a Status; none
// ends the process, prints or writes "error.tmp". Runs are independent: any
// number may run at once in one process, each on threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/status.h"

namespace ostrel {

// The columns of an event log (see Dataset::ReadEvents), named as its
// header names them, and its delimiter.
struct EventLogOptions {
  std::string sequence = "sequence";
  std::string time = "time";
  std::string item = "item";
  // 0: a tab for a file whose name ends in ".tsv", a comma otherwise.
  char delimiter = 0;
};

// A dataset: sequences of itemsets of items (ints from 0 up). Copies share
// the same read-only data.
class Dataset {
 public:
  using Itemset = std::vector<int>;
  using Sequence = std::vector<Itemset>;

  Dataset();
  ~Dataset();
  Dataset(const Dataset&);
  Dataset& operator=(const Dataset&);

  // Ostrel's binary format (ints; -1 ends an itemset, -2 a sequence), mapped
  // and checked as Ostrel checks it, with its messages: items from 0 to
  // itemCount. The items are mined as they are.
  // Warnings (a file past the view limit), one a line, go to *warnings
  // when given, here and in ReadFile.
  static Status OpenBinary(const std::string& path, int itemCount, Dataset* out, std::string* warnings = nullptr);
  // The text format ("1 2 -1 3 -1 -2" a line, "@ITEM=<n>=<name>" lines
  // naming items) or the binary one, told apart by content, as ostrel-mine
  // reads them: itemsets as sets, sparse items renumbered for the engine
  // (the patterns keep the file's numbers); errors name the file, and the
  // line and column for text. *mapFailed, when given, is set when the
  // failure is the binary file's mapping, whose message is then worded as
  // Ostrel's (whole lines, not one line naming the file).
  static Status ReadFile(const std::string& path, Dataset* out, std::string* warnings = nullptr,
                         bool* mapFailed = nullptr);
  // Sequences given by the caller, as ReadFile would read their text: items
  // must be >= 0, a sequence holds at least one itemset, and itemsets are
  // sets (each is sorted and its repeated items dropped).
  static Status FromSequences(const std::vector<Sequence>& sequences, Dataset* out);
  // The same, with the time of every itemset (times[s][i] for itemset i of
  // sequence s, finite, not decreasing within a sequence), which the time
  // constraints of MiningOptions read instead of the itemsets' positions.
  static Status FromTimedSequences(const std::vector<Sequence>& sequences,
                                   const std::vector<std::vector<double>>& times, Dataset* out);

  std::int64_t sequences() const;
  // The largest item number + 1 (0 for no item).
  std::int64_t itemSlots() const;
  // The name of `item` from the text's "@ITEM=" lines; empty when none.
  std::string_view ItemName(std::int64_t item) const;
  // Whether the text named any item, of the data or not.
  bool HasItemNames() const;

  // An event log: CSV or TSV with a header, a row per event (a sequence
  // id, a time, an item; other columns are ignored), fields quoted as RFC
  // 4180 quotes them. Rows are grouped by sequence, sequences in order of
  // their first row; a sequence's rows are ordered by time (stable), and the
  // rows of one time form one itemset (a set). Times are numbers, or ISO
  // 8601 dates and date-times (seconds since 1970-01-01 UTC), one kind per
  // column. Items are their names (ItemName), numbered in ascending byte
  // order of the names. Faults: kBadInput "<path>:<line>: what", kIo.
  static Status ReadEvents(const std::string& path, const EventLogOptions& options, Dataset* out,
                           std::string* warnings = nullptr);
  // Whether the itemsets have times of their own: an event log's, or the
  // text format's "<t>" marks; otherwise their times are their positions.
  bool HasTimes() const;
  // An event log's id of sequence i (from 0, in the order mined); empty
  // for other datasets.
  std::string_view SequenceKey(std::int64_t sequence) const;

  struct Impl;
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

// What a run reports while it mines, from a thread of its own (one call at a
// time; the callback must not throw): once the first level is built (its
// frequent items known), then ten times a second, and a last time, with
// `last` set, when the mining ends, done or stopped, before the closed
// marking. No call when no item is frequent or the run stops before its first
// level is built, and none after Mine returns.
struct MiningProgress {
  // First-level items whose subtrees are mined, of the frequent items.
  int firstLevelDone = 0;
  int firstLevelTotal = 0;
  std::int64_t patterns = 0;
  double seconds = 0;  // since the run started
  bool last = false;
  // The estimated work: the sum over the first level's frequent items of the
  // items in their projected suffixes, and that of the items mined so far.
  std::int64_t workDone = 0;
  std::int64_t workTotal = 0;
};

// Cancels the runs it is given to, from any thread; a run given a token that
// is already cancelled returns kCancelled at once.
class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;
  void Cancel();
  bool cancelled() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

struct MiningOptions {
  // Frequent: in at least minSupport x the number of sequences (snapped as
  // Ostrel snaps it), or, when minCount > 0, in at least minCount sequences.
  double minSupport = 0;
  std::int64_t minCount = 0;
  // Patterns of more items are not mined; 0: no limit.
  int maxLength = 0;
  // Marks the closed patterns (closed flags are then exact also with a
  // maximum length: patterns one item longer are mined, not listed).
  bool markClosed = true;
  // Mining threads; 0: Ostrel's default (one per processor up to 8, more
  // once the run lasts).
  int threads = 0;
  // Bytes of the process's resident anonymous memory past which the run
  // fails with kMemoryLimit; 0 for none.
  std::uint64_t memoryLimit = 0;
  std::function<void(const MiningProgress&)> progress;
  CancelToken* cancel = nullptr;
  // Time constraints on the embeddings that count for a pattern's support,
  // in the units of the dataset's itemset times (their positions 0, 1, 2,
  // ... in their sequence when it has none); inclusive; NaN: not set.
  // Between the times of consecutive itemsets of an embedding:
  double minGap = std::numeric_limits<double>::quiet_NaN();
  double maxGap = std::numeric_limits<double>::quiet_NaN();
  // Between the times of its first and last itemsets:
  double maxWindow = std::numeric_limits<double>::quiet_NaN();
  // Items in one itemset of a pattern; 0: any.
  int maxItemsetSize = 0;
  // Marks the maximal patterns (no frequent pattern holds them and more):
  // exact also with a maximum length, as closed flags are.
  bool markMaximal = false;
  // The tree lists only the closed (closedOnly, which needs markClosed) or
  // the maximal (maximalOnly, which marks them) patterns.
  bool closedOnly = false;
  bool maximalOnly = false;
  // Above 0: the tree lists only the patterns of the topK highest supports
  // among those it would list otherwise, with every pattern tied with the
  // topK-th (so it may list more than topK). The threshold rises while the
  // run mines; minSupport or minCount, when given, is where it starts, and
  // may be left at 0 otherwise (every pattern that occurs is frequent). With
  // maximal marks, which depend on the threshold, one of them is required and
  // the run mines at it as it stands.
  std::int64_t topK = 0;
};

// The run summary Ostrel prints, of the patterns the tree lists (up to
// maxLength items).
struct MiningSummary {
  // large[k]: frequent patterns of k items (large[0] unused), up to the
  // longest.
  std::vector<std::int64_t> large;
  std::int64_t patterns = 0;  // the sum: "Total of <n> large items."
  int projectedDatabases = 0;
  std::int64_t maxMemoryBytes = 0;  // "Maximum memory usage"
  double seconds = 0;               // the mining's wall time
  // A topK run's: the least support listed (the topK-th highest; 0 when
  // nothing is listed).
  std::int64_t topKSupport = 0;
};

// One pattern as the tree lists it: items in order, intra[i] true when item
// i joins the itemset of item i - 1 (intra[0] is false). The spans are valid
// only during the call that gives them.
struct Pattern {
  std::span<const std::int64_t> items;  // the dataset's item numbers
  std::span<const bool> intra;
  int itemsets = 0;
  int support = 0;
  bool closed = true;      // false only when the tree is marked and a super-pattern has the same support
  std::uint32_t num = 0;   // the projected database's signature ("Num=" in the report)
  // The 0-based indexes, ascending, of the sequences (in the dataset's
  // order) that hold the pattern: filled by ForEachWithIds, where its size
  // is the support; empty from ForEach.
  std::span<const std::int32_t> sequenceIds;
  bool maximal = true;     // false only when the tree is marked maximal and a frequent super-pattern exists
};

class PatternTree {
 public:
  PatternTree();
  ~PatternTree();
  PatternTree(PatternTree&&) noexcept;
  PatternTree& operator=(PatternTree&&) noexcept;

  std::int64_t size() const;  // patterns ForEach lists
  bool closedMarked() const;
  bool maximalMarked() const;
  const MiningSummary& summary() const;
  std::int64_t sequences() const;  // of the dataset mined

  // Every pattern, depth first, each followed by its extensions: first
  // those that add an item to its last itemset, by ascending item, then
  // those that add an itemset, by ascending item (ostrel-mine's order).
  // Patterns past the run's maxLength are skipped. Stops early when visit
  // returns false.
  void ForEach(const std::function<bool(const Pattern&)>& visit) const;
  // ForEach, each pattern with its sequenceIds, found over `data` (the
  // dataset the tree was mined from; another one is kUsage), whose itemsets
  // are sets in ascending order as ReadFile and FromSequences make them
  // (OpenBinary's are taken as the file has them). The tree keeps
  // no ids: each pattern's are made from its parent's as the walk reaches
  // it, so that memory follows the lists of the current path, not the tree.
  // The first-level subtrees are walked on `threads` threads (0: as Mine;
  // 1: the calling thread alone) and handed to visit in order, always on the
  // calling thread: the same calls for any number of threads. A run stopped
  // on the way (the memory ceiling of the caller's run) throws as Mine's
  // allocations would.
  Status ForEachWithIds(const Dataset& data, const std::function<bool(const Pattern&)>& visit,
                        int threads = 1) const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  friend Status Mine(const Dataset&, const MiningOptions&, PatternTree*);
  friend class MiningPlan;
  friend class TopKPasses;
  std::unique_ptr<Impl> impl_;
};

// Mines `data`. On a failure (a bad option: kUsage; out of memory, the
// memory limit, cancelled) *out is left empty and the run's memory is
// freed; the caller may go on with other runs.
Status Mine(const Dataset& data, const MiningOptions& options, PatternTree* out);

// What drivers that take Ostrel's settings from its environment, or warn as
// it warns, share with it. OSTREL_MEMORY_LIMIT as a memoryLimit: bytes, with
// an optional K, M or G suffix, 0 for none; unset or empty, 80 % of the
// memory available. kUsage, as Ostrel words it, for any other value.
Status MemoryLimitFromEnvironment(std::uint64_t* bytes);
// kUsage, as Mine words it, when OSTREL_THREADS (read by a run of threads 0)
// is set and not a whole number from 1 to 1024.
Status CheckThreadsEnvironment();
// A minSupport above 1 by more than Ostrel's snap of the threshold: no
// pattern can reach it.
bool SupportOutOfReach(double minSupport);

// The report's side files: the translate file (an item id, tabs and a label
// per line) and the structure file (a header line, then lists of ids).
class SideTables {
 public:
  SideTables();
  ~SideTables();
  SideTables(SideTables&&) noexcept;
  SideTables& operator=(SideTables&&) noexcept;

  // Read as Ostrel reads them, with its messages: a missing file reads as
  // an empty one; a value that is not an int is kBadInput, a file that
  // cannot be read kIo (the structure file is not read after a fault in the
  // translate file). Warnings, one a line, go to *warnings when given.
  // FromText reads the files' texts alike, its messages naming "translate
  // text" and "structure text".
  static Status Load(const std::string& translatePath, const std::string& structurePath, SideTables* out,
                     std::string* warnings = nullptr);
  static Status FromText(std::string_view translateText, std::string_view structureText, SideTables* out,
                         std::string* warnings = nullptr);

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

struct ReportOptions {
  std::string typeMatch;  // the report is "FrequentPatterns_<typeMatch>.txt"
  std::string folder;     // where it is written; empty: the working folder
  // Threads of the report's passes (a tree of fewer than 4096 patterns is
  // walked on the calling thread); 0: Ostrel's default, as in MiningOptions.
  int threads = 0;
  // Files the report must never replace (the run's inputs).
  std::vector<std::string> inputs;
  // As in MiningOptions, for the writing: past the limit Write fails with
  // kMemoryLimit, cancelled with kCancelled; the file is then dropped.
  std::uint64_t memoryLimit = 0;
  CancelToken* cancel = nullptr;
};

// The report's summary figures.
struct ReportFigures {
  std::int64_t patterns = 0;             // "nbPatterns"
  std::int64_t itemsWithoutOpposed = 0;  // "nbItemsWithoutOpposed"
  double timeMeasure = 0;
  double timeDisplay = 0;
  std::string path;  // the file written
  // What Ostrel prints on standard output while it writes the report: the
  // lines "Pas d'opposé pour <label> : <id>\n", whole, in Ostrel's order.
  std::string messages;
};

// The report's file: made at once, so that a name that cannot be written, or
// that is one of the inputs, is refused before any work; put in place of the
// old one only by Commit. Destroyed before that, it leaves the old report as
// it was and no temporary.
class ReportFile {
 public:
  ReportFile();
  ~ReportFile();
  ReportFile(ReportFile&&) noexcept;
  ReportFile& operator=(ReportFile&&) noexcept;

  // "Fail to open file <path> with mode w" (kIo); a bad threads: kUsage.
  // The summary's "Total:" counts from here (Ostrel opens its report before
  // it mines).
  static Status Open(const ReportOptions& options, ReportFile* out);
  // The report of a marked tree (Mine with markClosed, no maxLength) whose
  // items are the dataset's own numbers (a dataset that ReadFile renumbered
  // is refused): header, pattern lines, summary, as Ostrel writes them.
  // Refused trees: kUsage; a failed write: kIo, the file then dropped. The
  // walk keeps its figures in the tree: a tree is written by one report at
  // a time.
  Status Write(const PatternTree& tree, const SideTables& tables, ReportFigures* figures);
  // "Fail to write file <path>" (kIo); after a failed Write, or twice, too.
  Status Commit();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Open, Write and Commit.
Status WriteReport(const PatternTree& tree, const SideTables& tables, const ReportOptions& options,
                   ReportFigures* figures);

// Sequential rules from the patterns of a tree: a pattern split between two
// of its itemsets into a left-hand side (the itemsets before the split, a
// prefix of the pattern and so a pattern of the tree) and a right-hand side
// (the itemsets from the split on, counted as a pattern of its own).
enum class RuleForm {
  kLast,   // one rule a pattern: the right-hand side is its last itemset
  kSplit,  // every split into a non-empty prefix and the non-empty rest
};

struct RuleOptions {
  RuleForm form = RuleForm::kLast;
  double minConfidence = 0;  // rules of a lower confidence are not given
  bool closedOnly = false;   // rules of the closed patterns only (of a tree mined with markClosed)
  bool withIds = false;      // the pattern's sequenceIds, as ForEachWithIds
  int threads = 1;           // for withIds, as ForEachWithIds
};

// A rule lhs ==> rhs of `pattern` (whose items are lhs then rhs). Patterns
// of one itemset give none. Valid only during the call that gives it.
struct Rule {
  const Pattern* pattern = nullptr;
  std::size_t lhsItems = 0;  // lhs: pattern->items[0, lhsItems); rhs: the rest
  int lhsItemsets = 0;
  int support = 0;         // the whole pattern's
  int lhsSupport = 0;
  int rhsSupport = 0;      // of the rhs as a pattern of its own
  double relativeSupport = 0;  // support / sequences
  double confidence = 0;       // support / lhsSupport
  double lift = 0;             // confidence / (rhsSupport / sequences)
};

// Every rule of the tree's patterns, in the patterns' order (ForEach's), a
// pattern's rules by split point from the shortest left-hand side. `data` is
// the dataset mined (another one is kUsage): a right-hand side that is not a
// pattern of the tree is counted over it (once per distinct one). Stops
// early when visit returns false.
Status ForEachRule(const PatternTree& tree, const Dataset& data, const RuleOptions& options,
                   const std::function<bool(const Rule&)>& visit);

// "Ostrel (library) 1.0"
const char* Version();

}  // namespace ostrel
