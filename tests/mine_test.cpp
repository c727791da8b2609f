// End-to-end tests of ostrel-mine: the real binary on real files. Patterns,
// supports, closed flags and their order are checked against the brute force
// of BruteForce.h, for every format, on random datasets written as untidy
// text and as binary; then threads, labels, progress and the failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BruteForce.h"
#include "TestUtil.h"

namespace {

namespace fs = std::filesystem;
using bf::Pattern;
using testutil::DataDir;
using testutil::RunResult;
using testutil::Str;

// Gives each test a scratch directory of its own and runs the built programs in it. The tests pass
// bare names such as in.txt on the command line, and these must be the files that Write and Read
// reach through Path, so the directory given to RunProgram and the one in Path have to stay the
// same.
class MineTest : public ::testing::Test {
 protected:
  RunResult Mine(const std::vector<std::string>& args) {
    std::vector<std::string> full{testutil::MineBinary()};
    full.insert(full.end(), args.begin(), args.end());
    return testutil::RunProgram(dir_, full);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) { testutil::WriteFile(Path(name), bytes); }
  std::string Read(const std::string& name) const { return testutil::ReadFile(Path(name)); }
  // Lists all directory entries, subdirectories included, so that comparing it with an exact set
  // also shows that a run left no stray output or temporary file behind.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // The body of the destructor runs before the members are destroyed, so dir_ still holds the path
  // here.
  ~MineTest() override { fs::remove_all(dir_); }

  // GoogleTest builds a new fixture object for each test, and this initializer runs with it, so
  // tests and parameter cases do not see each other's files.
  std::string dir_ = testutil::ScratchDir();
};

// ---- reading the three formats back ----

struct Line {
  // One pattern as an output line states it. The parsers fill it from what the tool wrote and
  // Expected from the brute force, and the two vectors are compared whole, so order counts as well
  // as content.
  Pattern pattern;
  int support = 0;
  int closed = -1;  // -1: the format does not say
  // For spmf both sides carry closed as -1, so the comparison still holds for a format without the
  // flag.
  bool operator==(const Line& o) const {
    return pattern == o.pattern && support == o.support && closed == o.closed;
  }
};

// Used for failure messages; a closed of -1 adds nothing to the text, as the format had nothing to
// say.
std::string Show(const Line& l) {
  return Str(bf::ToText(l.pattern), " #", l.support, l.closed < 0 ? "" : l.closed ? " closed" : " open");
}

// Splits text at line ends and sets *problem only when something is wrong, so the caller must pass
// it in empty. Empty text gives no lines and no problem, which is right for a run that found no
// pattern. A blank line in the middle is kept as an empty string, which the parsers then refuse.
std::vector<std::string> Lines(const std::string& text, std::string* problem) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // What follows the last line end is reported and not returned: an output cut off in mid-line
    // must not pass as a shorter whole one.
    if (nl == std::string::npos) {
      *problem = "last line has no line end";
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// "1 2 -1 3 -1 #SUP: 5"
bool ParseSpmf(const std::string& s, Line* l) {
  std::istringstream in(s);
  std::string tok;
  // Starts with one open, empty itemset, which p.back() below relies on. For "1 2 -1 3 -1 #SUP: 5"
  // the pattern grows to (1 2), then an empty one is opened, then (1 2)(3) and again an empty one:
  // three entries, the last of which is dropped at "#SUP:".
  Pattern p{{}};
  while (in >> tok) {
    if (tok == "#SUP:") {
      // Fewer than two entries means that no itemset was closed before the support, and a last
      // entry that is not empty means that its -1 is absent.
      if (!(in >> l->support) || p.size() < 2 || !p.back().empty()) return false;
      p.pop_back();
      l->pattern = p;
      // Another token after the support makes the line malformed.
      return !(in >> tok);
    }
    if (tok == "-1") {
      // A -1 with no item before it would be an empty itemset, which no pattern has.
      if (p.back().empty()) return false;
      p.push_back({});
    } else {
      // Takes item numbers only: std::stoi throws on a name, so outputs with labels are compared
      // as text in their own tests and do not come through here.
      p.back().push_back(std::stoi(tok));
    }
  }
  // The tokens ran out before "#SUP:" was met.
  return false;
}

// "(1 2)(3)"
bool ParseParens(const std::string& s, Pattern* p) {
  // Reads one parenthesised group per turn and demands that the next starts right after it, so "(1
  // 2) (3)" is refused at the blank.
  p->clear();
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '(') return false;
    const std::size_t close = s.find(')', i);
    if (close == std::string::npos) return false;
    std::istringstream in(s.substr(i + 1, close - i - 1));
    bf::Itemset is;
    int v;
    while (in >> v) is.push_back(v);
    if (is.empty()) return false;
    p->push_back(is);
    i = close + 1;
  }
  // An empty field has no groups and is no pattern.
  return !p->empty();
}

// "pattern,length,itemsets,support,relative_support,closed"
bool ParseCsv(const std::string& s, std::size_t sequences, Line* l) {
  // Splitting at every comma works because item numbers are parted by blanks within the pattern
  // field. A quoted name with a comma in it would give more than six fields.
  std::vector<std::string> f;
  std::stringstream in(s);
  std::string field;
  while (std::getline(in, field, ',')) f.push_back(field);
  if (f.size() != 6 || !ParseParens(f[0], &l->pattern)) return false;
  l->support = std::stoi(f[3]);
  // Length and itemset count are recomputed from the pattern: (1 2)(3) must come with 3 and 2.
  if (std::stoi(f[1]) != bf::ItemCount(l->pattern) || std::stoul(f[2]) != l->pattern.size()) return false;
  // An exact comparison of doubles on purpose: the printed share must read back as the very
  // quotient, so it has to be written with enough digits. The divisor is the number of all
  // sequences, empty ones included.
  if (std::strtod(f[4].c_str(), nullptr) != static_cast<double>(l->support) / static_cast<double>(sequences))
    return false;
  if (f[5] != "true" && f[5] != "false") return false;
  l->closed = f[5] == "true";
  return true;
}

// {"itemsets":[[1,2],[3]],"support":5,"closed":true}
bool ParseJsonl(const std::string& s, Line* l) {
  const std::string head = "{\"itemsets\":[";
  // rfind from position 0 can match at the start only, so this is a test for a prefix.
  if (s.rfind(head, 0) != 0) return false;
  std::size_t i = head.size();
  l->pattern.clear();
  // Each turn takes one "[...]" group. The commas inside a group part items, and the comma after
  // it, if there is one, is stepped over to reach the next group.
  while (i < s.size() && s[i] == '[') {
    const std::size_t close = s.find(']', i);
    if (close == std::string::npos) return false;
    std::stringstream in(s.substr(i + 1, close - i - 1));
    std::string item;
    bf::Itemset is;
    while (std::getline(in, item, ',')) is.push_back(std::stoi(item));
    l->pattern.push_back(is);
    i = close + 1;
    if (i < s.size() && s[i] == ',') ++i;
  }
  const std::string mid = "],\"support\":";
  // After the last group i stands on the bracket that closes the list of itemsets, so the text
  // from there must go on exactly so, with no blanks.
  if (s.compare(i, mid.size(), mid) != 0) return false;
  i += mid.size();
  std::size_t used = 0;
  // used receives the number of characters std::stoi took, which tells where the rest of the line
  // begins.
  l->support = std::stoi(s.substr(i), &used);
  const std::string rest = s.substr(i + used);
  // The end of the line must be one of two exact texts, so an extra field or a blank is a fault
  // too.
  if (rest != ",\"closed\":true}" && rest != ",\"closed\":false}") return false;
  l->closed = rest == ",\"closed\":true}";
  return !l->pattern.empty();
}

// Turns a whole output into Lines, or sets *problem. Callers must check problem before they trust
// the result, as after a fault the lines read so far are returned. sequences is needed for csv
// alone, to check the relative support.
std::vector<Line> ParseOutput(const std::string& format, const std::string& text, std::size_t sequences,
                              std::string* problem) {
  std::vector<Line> out;
  std::vector<std::string> lines = Lines(text, problem);
  if (format == "csv") {
    // The header is due even when no pattern follows, so an empty csv output is a fault, unlike an
    // empty spmf or jsonl one.
    if (lines.empty() || lines[0] != "pattern,length,itemsets,support,relative_support,closed") {
      *problem = "no csv header";
      return out;
    }
    lines.erase(lines.begin());
  }
  for (const std::string& s : lines) {
    Line l;
    const bool ok = format == "spmf" ? ParseSpmf(s, &l) : format == "csv" ? ParseCsv(s, sequences, &l)
                                                                          : ParseJsonl(s, &l);
    if (!ok) {
      *problem = "malformed line: " + s;
      return out;
    }
    out.push_back(l);
  }
  return out;
}

// ---- what the brute force expects ----

// The documented order: depth first over the tree, whose children come
// itemset extensions first, then by ascending item.
bool TreeOrder(const Pattern& a, const Pattern& b) {
  // Writes a pattern as its path from the root, so that comparing vectors compares places in the
  // tree. (1 2) becomes {1,1},{0,2} and (1)(2) becomes {1,1},{1,2}: 0 is below 1, so (1 2) comes
  // first. (1) is a prefix of both and comes before them.
  auto steps = [](const Pattern& p) {
    std::vector<std::pair<int, int>> s;  // (0 intra / 1 new itemset, item)
    for (const bf::Itemset& is : p)
      for (std::size_t i = 0; i < is.size(); ++i) s.push_back({i == 0 ? 1 : 0, is[i]});
    return s;
  };
  return steps(a) < steps(b);
}

// Builds the exact list the tool should print. all must hold every frequent pattern of d with no
// length limit, because the closed flag of a short pattern can depend on a longer one that the
// limit hides.
std::vector<Line> Expected(const bf::Dataset& d, const std::map<Pattern, bf::Found>& all, bool closedOnly,
                           int maxLength, bool flags) {
  const std::vector<int> items = bf::ItemsOf(d);
  std::vector<Line> out;
  for (const auto& [p, f] : all) {
    // Leaves the pattern out of the list only; it stays in all and still counts below against the
    // shorter ones it contains.
    if (maxLength > 0 && bf::ItemCount(p) > maxLength) continue;
    bool closed = true;
    // Patterns with one item more are enough. If a longer pattern has the same support, so has
    // each pattern between the two, since support cannot grow as items are added; one of those is
    // a single item larger. Being as frequent, it is in all as well.
    for (const Pattern& q : bf::OneItemLarger(p, items)) {
      auto it = all.find(q);
      if (it != all.end() && it->second.support == f.support) closed = false;
    }
    if (closedOnly && !closed) continue;
    out.push_back(Line{p, f.support, flags ? int{closed} : -1});
  }
  // The map's own order will not do: it puts (1)(2) before (1 2), as the itemset (1) is less than
  // (1 2), while the tree has them the other way round.
  std::sort(out.begin(), out.end(), [](const Line& a, const Line& b) { return TreeOrder(a.pattern, b.pattern); });
  return out;
}

// ---- random untidy datasets ----

struct Untidy {
  // The three members describe the same sequences. MakeUntidy has to extend them together, or the
  // text and binary runs would be measured against the wrong expectation.
  bf::Dataset sets;  // what the data means: itemsets as sets
  std::string text;
  std::vector<int> ints;  // the same, binary
};

// Itemsets shuffled and with repeated items, empty itemsets, empty
// sequences, comment lines and uneven blanks.
Untidy MakeUntidy(std::mt19937& rng, const bf::Dataset& clean) {
  // For example (1 2)(3) may be written as "2 1 2 -1 -1 3 -1 -2": the 2 repeated, the first
  // itemset shuffled, and an empty itemset put before the second. sets keeps (1 2)(3), as none of
  // this changes what the sequence means.
  Untidy u;
  auto blank = [&] { return std::string(bf::Uniform(rng, 0, 5) == 0 ? "\t " : " "); };
  for (const bf::Sequence& s : clean.seqs) {
    if (bf::Uniform(rng, 0, 9) == 0) u.text += "# a comment\n";
    // Unlike the other disturbances this one changes the result: an empty sequence supports no
    // pattern, yet it counts in the number of sequences that a relative threshold is taken from.
    // That is why it is entered in sets too.
    if (bf::Uniform(rng, 0, 14) == 0) {  // an empty sequence
      u.sets.seqs.push_back({});
      u.text += "-1 -2\n";
      u.ints.insert(u.ints.end(), {-1, -2});
    }
    u.sets.seqs.push_back(s);
    std::string line;
    for (const bf::Itemset& is : s) {
      // An empty itemset goes into the text and the ints but not into sets, since it holds nothing
      // that a pattern could match.
      if (bf::Uniform(rng, 0, 7) == 0) {
        line += "-1" + blank();
        u.ints.push_back(-1);
      }
      std::vector<int> shown = is;
      // Picks an index from 0 to size - 1, so the clean itemsets must not be empty.
      if (bf::Uniform(rng, 0, 2) == 0) shown.push_back(is[static_cast<std::size_t>(bf::Uniform(rng, 0, static_cast<int>(is.size()) - 1))]);
      // Shuffled once, before both forms are written, so text and binary show the items in the
      // same order.
      std::shuffle(shown.begin(), shown.end(), rng);
      for (int v : shown) {
        line += std::to_string(v) + blank();
        u.ints.push_back(v);
      }
      line += "-1" + blank();
      u.ints.push_back(-1);
    }
    u.text += line + "-2\n";
    u.ints.push_back(-2);
  }
  return u;
}

TEST_F(MineTest, RandomDatasetsMatchBruteForceInEveryFormat) {
  constexpr int kCases = 120;
  std::mt19937 rng(1704);
  const char* formats[] = {"spmf", "csv", "jsonl"};
  int failures = 0;
  // The bound is looked at once per case and a case can fail for both inputs, so a broken build
  // reports at most five failures and not hundreds.
  for (int c = 0; c < kCases && failures < 4; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, 9));
    bf::Case drawn = bf::DrawCase(rng, shape, 1200);
    const Untidy u = MakeUntidy(rng, drawn.data);
    // Counts the empty sequences that MakeUntidy added. The threshold and the csv's relative
    // support both go by this number.
    const std::size_t n = u.sets.seqs.size();
    // Drawn for the clean data; the empty sequences change the threshold.
    const bool byCount = bf::Uniform(rng, 0, 2) == 0;
    const int count = bf::Uniform(rng, 1, static_cast<int>(n));
    // A count is handed to the brute force as its share of n, while the tool gets the count itself
    // through -c, so the two ways of giving a threshold are checked against one expectation.
    const double fraction = byCount ? static_cast<double>(count) / static_cast<double>(n) : drawn.fraction;
    // Mined afresh from the untidy data's meaning: at a fraction of 0.5, one empty sequence added
    // to four raises the threshold from 2 to 2.5 sequences, so the patterns drawn with the case
    // may no longer fit.
    const std::map<Pattern, bf::Found> all = bf::Mine(u.sets, fraction);
    if (all.size() > 3000) continue;
    const std::string format = formats[c % 3];
    const bool closed = bf::Uniform(rng, 0, 1) == 1;
    const int maxLength = bf::Uniform(rng, 0, 1) ? 0 : bf::Uniform(rng, 1, 3);
    // spmf has no closed flag, so its lines are expected with -1.
    const std::vector<Line> want = Expected(u.sets, all, closed, maxLength, format != "spmf");

    Write("in.txt", u.text);
    testutil::WriteDataset(Path("in.bin"), u.ints);
    // The same arguments and the same expected lines for both inputs: the text and the binary
    // reader must understand the data alike.
    for (const char* input : {"in.txt", "in.bin"}) {
      std::vector<std::string> args = {"-f", format, input};
      if (byCount) {
        args.insert(args.end(), {"-c", std::to_string(count)});
      } else {
        args.insert(args.end(), {"--support", bf::FractionArg(fraction)});
      }
      if (closed) args.push_back("--closed");
      if (maxLength > 0) args.push_back("--max-length=" + std::to_string(maxLength));
      const RunResult r = Mine(args);
      std::string problem;
      const std::vector<Line> got = ParseOutput(format, r.out, n, &problem);
      // Standard error must be empty as well: it is not a terminal here, so not even a progress
      // line may appear.
      if (r.status != 0 || !r.err.empty() || !problem.empty() || got != want) {
        ++failures;
        std::ostringstream msg;
        msg << "case " << c << " " << input << " args";
        for (const std::string& a : args) msg << ' ' << a;
        msg << "\nstatus " << r.status << " " << r.err << problem << "\ndataset " << bf::ToText(u.sets) << "\n";
        // Compares the lists place by place and shows the first eight differences; "-" stands for
        // a place past the end of the shorter list.
        for (std::size_t i = 0, shown = 0; i < std::max(got.size(), want.size()) && shown < 8; ++i) {
          const std::string g = i < got.size() ? Show(got[i]) : "-";
          const std::string w = i < want.size() ? Show(want[i]) : "-";
          if (g != w) {
            msg << "  line " << i + 1 << ": got " << g << ", expected " << w << "\n";
            ++shown;
          }
        }
        // Not fatal, so the other input of the case is still tried and shows whether one reader
        // alone is at fault.
        ADD_FAILURE() << msg.str();
      }
    }
  }
}

// ---- one output whatever the number of threads ----

TEST_F(MineTest, OutputFilesAreTheSameWithOneAndEightThreads) {
  std::mt19937 rng(99);
  bf::Shape shape;
  shape.sequences = 3000;
  shape.maxItemsets = 12;
  shape.maxItemsetSize = 3;
  shape.distinct = 30;
  shape.lastItem = 40;
  const bf::Dataset d = bf::RandomDataset(rng, shape);
  testutil::WriteDataset(Path("random.bin"), bf::Encode(d).ints);
  const std::string sample = (DataDir() / "sample.txt").string();
  struct Point {
    std::string input;
    std::string support;
  };
  // The sample's path is taken before the run and lies outside the scratch directory, so only
  // random.bin is an input there.
  for (const Point& p : {Point{sample, "0.02"}, Point{Path("random.bin"), "0.01"}}) {
    for (const char* format : {"spmf", "csv", "jsonl"}) {
      for (bool closed : {false, true}) {
        std::string outputs[2];
        // Both runs write the same file, so each output must be read before the next run replaces
        // it.
        for (int t = 0; t < 2; ++t) {
          std::vector<std::string> args = {"-s", p.support, "-f", format, "-t", t == 0 ? "1" : "8", "-o", "out",
                                           p.input};
          if (closed) args.push_back("--closed");
          const RunResult r = Mine(args);
          ASSERT_EQ(r.status, 0) << r.err;
          outputs[t] = Read("out");
        }
        // Guards the comparison below: two empty or tiny outputs would be equal without showing
        // anything about threads.
        EXPECT_GT(std::count(outputs[0].begin(), outputs[0].end(), '\n'), 1000) << p.input;
        // Compared as a bool so that a difference does not print two files of thousands of lines.
        EXPECT_TRUE(outputs[0] == outputs[1]) << p.input << " " << format << (closed ? " --closed" : "");
      }
    }
  }
  // After all the runs just the input and the last output remain, so none of them left a temporary
  // file.
  EXPECT_EQ(Files(), (std::set<std::string>{"out", "random.bin"}));
}

}  // namespace

namespace {

// ---- the command line and bad input ----

struct FailCase {
  // One command line that must fail, with the exit status and the whole of standard error it must
  // give.
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error, exactly
};
// GoogleTest finds this by the type's namespace and prints the case's name; without it a failure
// would show the bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// ".tmp.<digits>" becomes ".tmp.PID".
std::string HidePid(std::string s) {
  // The process number differs from run to run, so it is masked before the exact comparison:
  // "out.tmp.4711: No such file" becomes "out.tmp.PID: No such file". Text without ".tmp." passes
  // unchanged.
  const std::size_t at = s.find(".tmp.");
  if (at == std::string::npos) return s;
  std::size_t end = at + 5;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return s.replace(at + 5, end - at - 5, "PID");
}

// Ends the messages about the command line, which exit with 2. Those about files exit with 1 and
// end in a plain line end.
const std::string kTry = "; see ostrel-mine --help\n";

class MineFailTest : public MineTest, public ::testing::WithParamInterface<FailCase> {};

// Writes the same set of files for every case, good and bad, so a case consists of its arguments
// alone.
TEST_P(MineFailTest, StatusAndMessage) {
  const FailCase& c = GetParam();
  Write("in.txt", "1 2 -1 3 -1 -2\n2 -1 3 -1 -2\n");
  Write("bad.txt", "1 2 -1 -2\n# fine\n1 x -1 -2\n");
  // Counted from 0, int 5 is the last -2. It follows item 3 with no -1 between, which is the place
  // the BadBinary case expects in the message.
  testutil::WriteDataset(Path("bad.bin"), {1, 2, -1, -2, 3, -2});
  Write("empty.txt", "");
  Write("bad.tr", "1\tone\nx\ttwo\n");
  fs::create_directory(Path("adir"));
  const RunResult r = Mine(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(HidePid(r.err), c.err);
  EXPECT_EQ(r.out, "");
  // No case may leave an output or a temporary, also when it fails after -o was accepted.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "bad.txt", "bad.bin", "empty.txt", "bad.tr", "adir"}));
}

// GoogleTest needs the case names to be unique and made of letters and digits, as the function at
// the end uses them as test names. The messages are compared exactly, so a changed wording in the
// tool has to be changed here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, MineFailTest,
    ::testing::Values(
        FailCase{"NoArguments", {}, 2, "ostrel-mine: no INPUT given" + kTry},
        FailCase{"NoThreshold", {"in.txt"}, 2,
                 "ostrel-mine: one of -s/--support and -c/--min-count is required" + kTry},
        FailCase{"BothThresholds", {"-s", "0.5", "-c", "2", "in.txt"}, 2,
                 "ostrel-mine: -s/--support and -c/--min-count exclude each other" + kTry},
        FailCase{"SupportZero", {"-s", "0", "in.txt"}, 2,
                 "ostrel-mine: invalid support '0': must be a number greater than 0" + kTry},
        FailCase{"SupportTrailingText", {"--support=0.5x", "in.txt"}, 2,
                 "ostrel-mine: invalid support '0.5x': must be a number greater than 0" + kTry},
        FailCase{"SupportInfinite", {"-sinf", "in.txt"}, 2,
                 "ostrel-mine: invalid support 'inf': must be a number greater than 0" + kTry},
        FailCase{"SupportTwice", {"-s", "0.5", "--support", "0.4", "in.txt"}, 2,
                 "ostrel-mine: -s/--support given twice" + kTry},
        FailCase{"SupportWithoutValue", {"in.txt", "-s"}, 2, "ostrel-mine: -s/--support needs a value" + kTry},
        FailCase{"CountZero", {"-c", "0", "in.txt"}, 2,
                 "ostrel-mine: invalid min-count '0': must be a whole number from 1 to 2147483647" + kTry},
        FailCase{"CountFraction", {"-c", "1.5", "in.txt"}, 2,
                 "ostrel-mine: invalid min-count '1.5': must be a whole number from 1 to 2147483647" + kTry},
        FailCase{"MaxLengthZero", {"-c", "1", "--max-length", "0", "in.txt"}, 2,
                 "ostrel-mine: invalid max-length '0': must be a whole number from 1 to 2147483646" + kTry},
        FailCase{"UnknownFormat", {"-c", "1", "-f", "xml", "in.txt"}, 2,
                 "ostrel-mine: invalid format 'xml': must be spmf, csv or jsonl" + kTry},
        FailCase{"ThreadsOutOfRange", {"-c", "1", "-t", "1025", "in.txt"}, 2,
                 "ostrel-mine: invalid threads '1025': must be a whole number from 1 to 1024" + kTry},
        FailCase{"UnknownLongOption", {"-c", "1", "--closd", "in.txt"}, 2,
                 "ostrel-mine: unknown option '--closd'" + kTry},
        FailCase{"UnknownShortOption", {"-c", "1", "-x", "in.txt"}, 2, "ostrel-mine: unknown option '-x'" + kTry},
        FailCase{"ValueForAFlag", {"-c", "1", "--closed=yes", "in.txt"}, 2,
                 "ostrel-mine: --closed takes no value" + kTry},
        FailCase{"TwoInputs", {"-c", "1", "in.txt", "bad.txt"}, 2,
                 "ostrel-mine: one INPUT only, got 'in.txt' and 'bad.txt'" + kTry},
        FailCase{"OutputOverInput", {"-c", "1", "-o", "in.txt", "in.txt"}, 1,
                 "ostrel-mine: cannot write in.txt: it is the input in.txt\n"},
        FailCase{"MissingInput", {"-c", "1", "nope.txt"}, 1,
                 "ostrel-mine: cannot open nope.txt: No such file or directory\n"},
        FailCase{"DirectoryInput", {"-c", "1", "adir"}, 1, "ostrel-mine: cannot read adir: not a regular file\n"},
        FailCase{"BadText", {"-c", "1", "bad.txt"}, 1,
                 "ostrel-mine: bad.txt:3:3: token 'x' is not an integer\n"},
        FailCase{"EmptyText", {"-c", "1", "empty.txt"}, 1, "ostrel-mine: empty.txt:1:1: the file holds no sequence\n"},
        FailCase{"BadBinary", {"-c", "1", "bad.bin"}, 1,
                 "ostrel-mine: bad.bin: not a valid binary dataset: sequence end not preceded by an itemset end "
                 "at int 5\n"},
        FailCase{"MissingLabels", {"-c", "1", "--labels", "nope.tr", "in.txt"}, 1,
                 "ostrel-mine: cannot open nope.tr: No such file or directory\n"},
        FailCase{"BadLabels", {"-c", "1", "--labels", "bad.tr", "in.txt"}, 1,
                 "ostrel-mine: Invalid translate file 'bad.tr': id 'x' is not an integer from -2147483648 to 2147483647 at "
                 "line 2.\n"},
        FailCase{"OutputInMissingDirectory", {"-c", "1", "-o", "nodir/out", "in.txt"}, 1,
                 "ostrel-mine: cannot create nodir/out.tmp.PID: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(MineTest, HelpListsEveryOptionAndVersionPrints) {
  // --help wins over a bad command line.
  const RunResult help = Mine({"-s", "bad", "--help", "more", "args"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: ostrel-mine [options] INPUT\n", 0), 0u) << help.out;
  for (const char* option : {"-s, --support F", "-c, --min-count N", "--closed", "--max-length N",
                             "-f, --format FMT", "--labels FILE", "-o, --output FILE", "-t, --threads N",
                             "--progress", "--no-progress", "-h, --help", "--version"}) {
    // The two blanks in front make sure that the option starts an entry of the list and is not
    // just mentioned in some description.
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  const RunResult version = Mine({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ostrel-mine (Ostrel) 1.0\n");
}

}  // namespace

namespace {

// ---- names ----

const std::string kNamed =
    "@ITEM=1=plain\n@ITEM=2=two words\n@ITEM=3=say \"hi\", then\n@ITEM=4=-dash\n"
    "1 2 -1 3 4 5 -1 -2\n2 1 -1 5 4 3 -1 -2\n";

// One way of naming items and one format, with the single output that must result.
struct NamesCase {
  const char* name;
  std::vector<std::string> args;  // before the input
  std::string input;              // "named.txt", "named.bin"
  std::string out;
};
// Does for these cases what the PrintTo above does for FailCase.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class MineNamesTest : public MineTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(MineNamesTest, ItemsAreWrittenAsTheirNames) {
  const NamesCase& c = GetParam();
  Write("named.txt", kNamed);
  // The same two sequences as named.txt, which has its second one out of order, but without any
  // names: binary data gets them from a translate file or shows numbers.
  testutil::WriteDataset(Path("named.bin"), {1, 2, -1, 3, 4, 5, -1, -2, 1, 2, -1, 3, 4, 5, -1, -2});
  // Only items 1 and 2 of the data are named here; a third column is to be ignored, and 7 does not
  // occur in the data.
  Write("named.tr", "1\tone\n2\ttwo words\t(ignored)\n7\tseven\n");
  // The first name is valid UTF-8. The second has two bytes that form no character and a control
  // byte, so all three must be replaced or escaped in JSON.
  Write("utf8.tr", "1\tcaf\xc3\xa9\n2\t\xc3\xff\x01\n");
  std::vector<std::string> args = c.args;
  // Both sequences are equal, so at a count of 2 the one closed pattern is the whole sequence, (1
  // 2)(3 4 5), and each case expects a single pattern line.
  args.insert(args.end(), {"-c", "2", "--closed", c.input});
  const RunResult r = Mine(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
}

// The cases pin some less obvious rules: a blank in a translate-file name becomes "-" while one in
// an "@ITEM=" name is kept and quoted; with --labels the "@ITEM=" names are not used at all; and
// in jsonl an item without a name is the string "5" when names are in use, but the number 5 when
// there are none.
INSTANTIATE_TEST_SUITE_P(
    Cases, MineNamesTest,
    ::testing::Values(
        NamesCase{"SpmfQuotesWhatIsNotAPlainWord", {}, "named.txt",
                  "plain \"two words\" -1 \"say \\\"hi\\\", then\" \"-dash\" 5 -1 #SUP: 2\n"},
        NamesCase{"CsvQuotesTheField", {"-f", "csv"}, "named.txt",
                  "pattern,length,itemsets,support,relative_support,closed\n"
                  "\"(plain \"\"two words\"\")(\"\"say \\\"\"hi\\\"\", then\"\" \"\"-dash\"\" 5)\",5,2,2,1,true\n"},
        NamesCase{"JsonlStrings", {"-f", "jsonl"}, "named.txt",
                  "{\"itemsets\":[[\"plain\",\"two words\"],[\"say \\\"hi\\\", then\",\"-dash\",\"5\"]],"
                  "\"support\":2,\"closed\":true}\n"},
        NamesCase{"TranslateFileWinsOverItemLines", {"--labels", "named.tr"}, "named.txt",
                  "one two-words -1 3 4 5 -1 #SUP: 2\n"},
        NamesCase{"TranslateFileForBinary", {"--labels", "named.tr", "-f", "jsonl"}, "named.bin",
                  "{\"itemsets\":[[\"one\",\"two-words\"],[\"3\",\"4\",\"5\"]],\"support\":2,\"closed\":true}\n"},
        NamesCase{"JsonlKeepsUtf8AndReplacesOtherBytes", {"-f", "jsonl", "--labels", "utf8.tr"}, "named.bin",
                  "{\"itemsets\":[[\"caf\xc3\xa9\",\"\\ufffd\\ufffd\\u0001\"],[\"3\",\"4\",\"5\"]],"
                  "\"support\":2,\"closed\":true}\n"},
        NamesCase{"NumbersWithoutNames", {"-f", "jsonl"}, "named.bin",
                  "{\"itemsets\":[[1,2],[3,4,5]],\"support\":2,\"closed\":true}\n"}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// ---- the output file and standard output ----

TEST_F(MineTest, OutputFileIsReplacedOnlyWhenComplete) {
  Write("in.txt", "1 -1 2 -1 -2\n1 -1 -2\n");
  Write("out", "old\n");
  // A failing run (bad input found before mining) leaves the old file.
  Write("bad.txt", "1 -1 -3 -2\n");
  RunResult r = Mine({"-c", "1", "-o", "out", "bad.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Read("out"), "old\n");
  r = Mine({"-c", "1", "-o", "out", "in.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Read("out"), "1 -1 #SUP: 2\n1 -1 2 -1 #SUP: 1\n2 -1 #SUP: 1\n");
  // The finished run has left no temporary beside the file it replaced.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.txt", "bad.txt", "out"}));
}

// -t is the run's own setting: an OSTREL_THREADS beside it, even one that
// would be refused alone, is not read, and no thread count changes the output.
TEST_F(MineTest, ThreadsOptionWinsOverTheEnvironment) {
  Write("in.txt", "1 2 -1 3 -1 -2\n1 -1 3 -1 -2\n2 -1 1 3 -1 -2\n");
  const RunResult alone = Mine({"-c", "1", "in.txt"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  for (const char* env : {"abc", "0", "1", "8"}) {
    for (const char* t : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string("OSTREL_THREADS=") + env + " -t " + t);
      const RunResult r = testutil::RunProgram(dir_, {"/usr/bin/env", std::string("OSTREL_THREADS=") + env,
                                                      testutil::MineBinary(), "-t", t, "-c", "1", "in.txt"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, alone.out);
    }
  }
  // The counterpart of the loop: without -t the variable is read and "abc" is refused, so the runs
  // above did succeed because of -t.
  const RunResult refused =
      testutil::RunProgram(dir_, {"/usr/bin/env", "OSTREL_THREADS=abc", testutil::MineBinary(), "-c", "1", "in.txt"});
  EXPECT_EQ(refused.status, 2);
}

TEST_F(MineTest, FullStandardOutputFails) {
  Write("in.txt", "1 -1 2 -1 -2\n1 -1 -2\n");
  // Writing to /dev/full fails with "no space left", and the shell is there for the redirection.
  // The tool must notice it even for an output this small, which may not fail before its buffer is
  // flushed.
  const RunResult r = testutil::RunProgram(
      dir_, {"/bin/sh", "-c", testutil::MineBinary() + " -c 1 in.txt > /dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel-mine: cannot write standard output: No space left on device\n");
}

}  // namespace

namespace {

// ---- progress ----

// Each "\r"-started piece of a progress stream: the line as drawn, trailing
// blanks removed; the stream must end with the line erased.
std::vector<std::string> ProgressLines(const std::string& err, std::string* problem) {
  std::vector<std::string> lines;
  // A carriage return at the end also makes every find below succeed, so next is a valid position
  // throughout the loop.
  if (err.empty() || err[0] != '\r' || err.back() != '\r') {
    *problem = "not a redrawn line: '" + err + "'";
    return lines;
  }
  std::size_t at = 1;
  while (at < err.size()) {
    const std::size_t next = err.find('\r', at);
    // For "\rab  \r   \r" the pieces are "ab" and an empty one: blanks that cover an older, longer
    // line are not part of what is shown.
    std::string piece = err.substr(at, next - at);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    lines.push_back(piece);
    at = next + 1;
  }
  if (lines.empty() || !lines.back().empty()) *problem = "the line is not erased at the end";
  lines.pop_back();
  return lines;
}

// "mining: [W% of the estimated work, ]D/T first-level items, P patterns,
// S.S s[, about R s left]": the share once the first level's work is known,
// the time left once a share of it is done.
bool WellFormedProgress(const std::string& line, int total) {
  // Strips the optional parts so that one pattern can check what is left. "mining: 40% of the
  // estimated work, 3/39 first-level items, 12 patterns, 0.5 s, about 0.8 s left" loses its share,
  // then everything from ", about", and ends as "mining: 3/39 first-level items, 12 patterns, 0.5
  // s".
  std::string rest = line;
  int share = -1, used = 0;
  // The return value alone does not tell: for "mining: 3/39 ..." sscanf also reads a number and
  // returns 1. used is set by %n, which is reached only when the whole prefix has matched.
  if (std::sscanf(rest.c_str(), "mining: %d%% of the estimated work, %n", &share, &used) == 1 && used > 0) {
    if (share < 0 || share > 100) return false;
    rest = "mining: " + rest.substr(static_cast<std::size_t>(used));
  }
  const std::size_t about = rest.find(", about ");
  if (about != std::string::npos) {
    double left = -1;
    char tail = 0;
    // sscanf does not report whether text after the last conversion matched, so the final letter
    // of "left" is read as a conversion of its own. ends_with then makes sure that nothing follows
    // it.
    if (share <= 0 || std::sscanf(rest.c_str() + about, ", about %lf s lef%c", &left, &tail) != 2 || tail != 't' ||
        !rest.ends_with(" s left") || left < 0) {
      return false;
    }
    rest.erase(about);
  }
  int done = -1, all = -1;
  long long patterns = -1;
  double seconds = -1;
  char tail = 0;
  // Four conversions and not five: the %c would take a character after " s", so a count of 5 means
  // trailing text.
  const int n = std::sscanf(rest.c_str(), "mining: %d/%d first-level items, %lld patterns, %lf s%c", &done, &all,
                            &patterns, &seconds, &tail);
  return n == 4 && all == total && done >= 0 && done <= all && patterns >= 0 && seconds >= 0 &&
         rest.find(" s") == rest.size() - 2;
}

TEST_F(MineTest, ProgressLineOnlyWhenAskedOrOnATerminal) {
  const std::string sample = (DataDir() / "sample.txt").string();
  RunResult r = Mine({"-s", "0.01", "--progress", "-o", "out", sample});
  ASSERT_EQ(r.status, 0);
  std::string problem;
  const std::vector<std::string> lines = ProgressLines(r.err, &problem);
  EXPECT_EQ(problem, "");
  ASSERT_FALSE(lines.empty());
  // 39 is the number of first-level items that the sample has at this support; another sample or
  // threshold needs another number.
  for (const std::string& l : lines) EXPECT_TRUE(WellFormedProgress(l, 39)) << l;
  // Kept to compare with the quiet runs: drawing progress must not change the output file.
  const std::string withProgress = Read("out");
  // Redirected, standard error stays quiet by default and with --no-progress
  // (the last of the two options counts).
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--progress", "--no-progress"}}) {
    std::vector<std::string> args = {"-s", "0.01", "-o", "out", sample};
    args.insert(args.end(), extra.begin(), extra.end());
    r = Mine(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("out"), withProgress);
  }
}

// Ostrel draws the same line when standard error is a terminal, and its
// standard output stays as it is.
TEST_F(MineTest, OstrelShowsProgressOnATerminalOnly) {
  const std::string sample = (DataDir() / "sample.bin").string();
  const std::vector<std::string> args = {testutil::OstrelBinary(), sample, "0.01", "40", "t",
                                         (DataDir() / "sample_translate.txt").string(),
                                         (DataDir() / "sample_structure.txt").string()};
  // The reference run, with standard error not on a terminal: it must stay quiet and gives the
  // standard output to compare with.
  const RunResult plain = testutil::RunProgram(dir_, args);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");

  int master = -1, slave = -1;
  // A pseudo-terminal makes the child believe that its standard error is a terminal, while the
  // test reads what it draws from the master side.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit, not exit: the child is a copy of the test process and must not run its exit handlers
    // or flush its buffers a second time.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    const int out = open("tty.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    // Standard error alone goes to the terminal. Standard output goes to a file, so the two can be
    // checked apart.
    dup2(slave, 2);
    close(master);
    std::vector<char*> argv;
    // execv wants pointers to non-const char and a null at the end; the strings themselves live in
    // args, which outlasts the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed; the status check in the parent then fails the test.
    _exit(127);
  }
  // The parent must give up its own copy. With it open the terminal would still have a user after
  // the child's exit, and the read loop below would wait forever.
  close(slave);
  std::string err;
  char buf[4096];
  for (;;) {
    // Reads to the end before waiting for the child: a terminal holds a limited amount, and a
    // child blocked on a full one would never exit.
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed its side
    err.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string problem;
  const std::vector<std::string> lines = ProgressLines(err, &problem);
  EXPECT_EQ(problem, "");
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_TRUE(WellFormedProgress(l, 39)) << l;
  // The outputs contain run times, which differ between two runs, so these are normalised on both
  // sides.
  EXPECT_EQ(testutil::NormaliseTimes(Read("tty.out")), testutil::NormaliseTimes(plain.out));
}

}  // namespace

namespace {

// A run that the engine ends (here at the memory ceiling) leaves no output
// file and no temporary.
TEST_F(MineTest, RunEndedByTheMemoryCeilingLeavesNoFile) {
  std::mt19937 rng(5);
  bf::Shape shape;
  shape.sequences = 200;
  shape.maxItemsets = 30;
  shape.maxItemsetSize = 3;
  shape.distinct = 20;
  shape.lastItem = 30;
  testutil::WriteDataset(Path("dense.bin"), bf::Encode(bf::RandomDataset(rng, shape)).ints);
  // The limit is set through env for this one process, so the test's own environment stays as it
  // is.
  const RunResult r = testutil::RunProgram(
      dir_, {"/usr/bin/env", "OSTREL_MEMORY_LIMIT=48M", testutil::MineBinary(), "-s", "0.01", "-o", "out", "dense.bin"});
  // Neither the 2 of a bad command line nor the 1 of a bad file: a run stopped by the engine has a
  // status of its own.
  EXPECT_EQ(r.status, 255);
  // Only the start is compared, as the memory held and the number of patterns found vary.
  EXPECT_EQ(r.err.rfind("ostrel-mine: Memory limit of 48.0 MiB reached", 0), 0u) << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"dense.bin"}));
}

}  // namespace

namespace {

// The text reader is ostrel-convert's: the same faults, the same places.
TEST_F(MineTest, TextFaultsReadAsOstrelConvertReadsThem) {
  // Each text has one fault, among them a last sequence without its end, a name given twice, a
  // number too large, and a file with no sequence at all.
  const std::vector<std::string> faults = {
      "1 -1 -2\n1 2 -1\n",             "1 -1 -2 3\n",          "@ITEM=1=a\n@ITEM=1=b\n1 -1 -2\n",
      "1 -1 -2\n\t 5 -7 -1 -2\n",      "99999999999 -1 -2\n",  "1 2 -2\n",
      "# only a comment\n",            "1 -1 -2\n@ITEM=x=y\n", "1\t-1 -2\r\n1 - -2\r\n"};
  for (const std::string& text : faults) {
    Write("bad.txt", text);
    const RunResult mine = Mine({"-c", "1", "bad.txt"});
    // The converter gets the same file name as the miner, since the messages contain it and are
    // compared beyond the program's name.
    const RunResult convert = testutil::RunProgram(dir_, {testutil::ConverterBinary(), "to-binary", "bad.txt", "bad.bin"});
    const std::string convertPrefix = "ostrel-convert: ";
    const std::string minePrefix = "ostrel-mine: ";
    // Shows that the converter did refuse the text, and makes the substr below valid.
    ASSERT_EQ(convert.err.rfind(convertPrefix, 0), 0u) << convert.err;
    EXPECT_EQ(mine.status, 1) << text;
    EXPECT_EQ(mine.err, minePrefix + convert.err.substr(convertPrefix.size())) << text;
  }
}

}  // namespace

namespace {

// ---- sparse item numbers ----

// The ints of a binary dataset with each itemset sorted and without repeats:
// a file the miner maps as it is.
std::vector<int> Tidy(const std::vector<int>& ints) {
  // {3, 1, 3, -1, -2} becomes {1, 3, -1, -2}. A negative number ends the itemset gathered so far;
  // at a -2 it is normally empty already and nothing is inserted. Empty itemsets and empty
  // sequences stay as they are.
  std::vector<int> out, itemset;
  for (int v : ints) {
    if (v >= 0) {
      itemset.push_back(v);
      continue;
    }
    std::sort(itemset.begin(), itemset.end());
    itemset.erase(std::unique(itemset.begin(), itemset.end()), itemset.end());
    out.insert(out.end(), itemset.begin(), itemset.end());
    itemset.clear();
    out.push_back(v);
  }
  return out;
}

// text with every whole number that is a key of to replaced by its value
// (a run of digits after a point is a fraction's, and stays).
std::string Renamed(const std::string& text, const std::map<std::string, std::string>& to) {
  // Takes whole runs of digits, so a key 1000 does not touch 10001. With 1000 mapped to 0, "1000
  // -1 #SUP: 2" becomes "0 -1 #SUP: 2": the numbers used as keys start at 1000, far from the -1
  // and from small supports and lengths.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    const std::string run = text.substr(i, j - i);
    const auto it = to.find(run);
    // Without the look at the point, digits in a csv's relative support could happen to equal an
    // item number and be replaced.
    out += it != to.end() && (i == 0 || text[i - 1] != '.') ? it->second : run;
    i = j;
  }
  return out;
}

// The same data with its items numbered 0 to d-1, or with numbers spread up
// to 2147483646 in the same order, gives the same patterns in the same
// order: numbers, translate-file labels and "@ITEM=" names are those of the
// file, whether it is text, binary mapped as it is, or binary with untidy
// itemsets.
TEST_F(MineTest, SparseHugeItemNumbersGiveTheOutputOfTheirRanks) {
  constexpr int kCases = 48;
  std::mt19937 rng(2026);
  const char* formats[] = {"spmf", "csv", "jsonl"};
  int failures = 0;
  int written = 0;
  for (int c = 0; c < kCases && failures < 4; ++c) {
    const bf::Shape shape = bf::RandomShape(rng, 0, bf::Uniform(rng, 1, 9));
    const bf::Case drawn = bf::DrawCase(rng, shape, 1200);
    // Without a frequent pattern there is nothing to compare, and the item list might be empty.
    if (drawn.patterns.empty()) continue;
    const std::vector<int> met = bf::ItemsOf(drawn.data);
    // Every third case below 65,536, where the numbers are few enough for a
    // table of them; the others up to the largest item there can be.
    const bool small = c % 3 == 0;
    // A set keeps the numbers distinct and ascending. That is what lets the r-th item met take the
    // r-th number with the order of the items unchanged, and with it the order of the patterns.
    std::set<int> spread;
    // Puts the largest number in by hand in some cases, as a random draw would hardly ever hit it.
    if (!small && c % 2 == 0) spread.insert(2147483646);
    while (spread.size() < met.size()) {
      spread.insert(small ? bf::Uniform(rng, 1000, 65535) : bf::Uniform(rng, 1000000, 2147483646));
    }
    const std::vector<int> huge(spread.begin(), spread.end());
    std::map<int, int> rankOf, hugeOf;
    std::map<std::string, std::string> back;  // huge number -> rank, as text
    std::string rankLabels = "0\tignored\n", hugeLabels, itemLines;
    for (std::size_t r = 0; r < met.size(); ++r) {
      rankOf[met[r]] = static_cast<int>(r);
      hugeOf[met[r]] = huge[r];
      // Keyed by text, as Renamed looks up the digits it finds in the output.
      back[std::to_string(huge[r])] = std::to_string(r);
      // The label depends on the rank alone and is the same in all three sources of names, so
      // outputs with names can be compared directly, without Renamed.
      rankLabels += Str(r, "\tL", r, "_W_x\n");
      // Names for numbers next to those met, which must not be taken.
      hugeLabels += Str(huge[r] - 1, "\tbefore", r, "\n", huge[r], "\tL", r, "_W_x\n");
      itemLines += Str("@ITEM=", huge[r], "=L", r, "_W_x\n");
    }
    rankLabels.erase(0, rankLabels.find('\n') + 1);
    bf::Dataset spreadData = drawn.data;
    for (bf::Sequence& s : spreadData.seqs)
      for (bf::Itemset& is : s)
        for (int& v : is) v = hugeOf[v];
    const Untidy u = MakeUntidy(rng, spreadData);
    // The ranked data is made from the untidy ints and not from the drawn data, so it has the same
    // empty sequences and itemsets as the files it is compared with.
    std::vector<int> ranked = u.ints;
    for (int& v : ranked) {
      if (v >= 0) v = std::stoi(back.at(std::to_string(v)));
    }
    // The reference input: small numbers in tidy form. Every other file of the case must give the
    // output that this one gives.
    testutil::WriteDataset(Path("ranked.bin"), Tidy(ranked));
    Write("huge.txt", u.text);
    Write("named.txt", itemLines + u.text);
    testutil::WriteDataset(Path("huge.bin"), Tidy(u.ints));
    testutil::WriteDataset(Path("untidy.bin"), u.ints);
    Write("ranked.tr", rankLabels);
    Write("huge.tr", hugeLabels);

    // The drawn threshold as a count: the empty sequences added change no support.
    const double count = std::ceil(drawn.fraction * static_cast<double>(drawn.data.seqs.size()) - 1e-9);
    // The small amount taken off before rounding up absorbs floating-point error: a product of
    // 3.0000000000000004 gives 3, not 4, while 2.5 still gives 3. The count is at least 1, the
    // lowest that -c takes. Options are drawn once per case, so all its runs share them.
    std::vector<std::string> args = {"-f", formats[c % 3], "-c", std::to_string(std::max(1, static_cast<int>(count))),
                                     "-t", bf::Uniform(rng, 0, 1) ? "1" : "8"};
    if (bf::Uniform(rng, 0, 1)) args.push_back("--closed");
    if (bf::Uniform(rng, 0, 2) == 0) args.push_back("--max-length=" + std::to_string(bf::Uniform(rng, 1, 3)));
    // Runs the tool with the case's options and returns its output; a failed check is recorded and
    // the case goes on.
    auto run = [&](std::vector<std::string> extra, const std::string& input) {
      std::vector<std::string> all = args;
      all.insert(all.end(), extra.begin(), extra.end());
      all.push_back(input);
      const RunResult r = Mine(all);
      EXPECT_EQ(r.status, 0) << input << " " << r.err;
      EXPECT_EQ(r.err, "") << input;
      return r.out;
    };
    const std::string wantNumbers = run({}, "ranked.bin");
    const std::string wantNames = run({"--labels", "ranked.tr"}, "ranked.bin");
    // Closed patterns of a few items only may be none.
    if (!wantNumbers.empty()) ++written;
    struct Got {
      std::string what, out, want;
    };
    std::vector<Got> got;
    for (const char* input : {"huge.txt", "huge.bin", "untidy.bin"}) {
      // Runs without names print the huge numbers, so these are turned back into ranks before
      // comparing.
      got.push_back({input, Renamed(run({}, input), back), wantNumbers});
      got.push_back({Str("--labels with ", input), run({"--labels", "huge.tr"}, input), wantNames});
    }
    got.push_back({"@ITEM= names", run({}, "named.txt"), wantNames});
    for (const Got& g : got) {
      if (g.out == g.want) continue;
      ++failures;
      std::ostringstream msg;
      msg << "case " << c << " " << g.what << ", args";
      for (const std::string& a : args) msg << ' ' << a;
      msg << "\ndata " << bf::ToText(spreadData) << "\ngot\n" << g.out << "expected\n" << g.want;
      ADD_FAILURE() << msg.str();
    }
  }
  // Guards against draws that leave too little to compare: more than 24 of the 48 cases must have
  // written something.
  EXPECT_GT(written, kCases / 2);
}

// Memory follows the items met, not their numbers: a tiny dataset with
// item 2147483646 (whose per-item arrays asked for 16 GiB) runs in 50 MB of
// address space, text or binary, on one thread or eight.
TEST_F(MineTest, HugeItemNumbersRunUnderASmallAddressSpace) {
  if (testutil::kSanitized) GTEST_SKIP() << "ulimit -v does not hold under the sanitizers";
  const std::string text = "2147483646 5 -1 500000000 -1 -2\n500000000 -1 2147483646 5 -1 -2\n5 -1 -2\n";
  Write("huge.txt", text);
  // The same three sequences as the text, with the itemsets sorted.
  testutil::WriteDataset(Path("huge.bin"), {5, 2147483646, -1, 500000000, -1, -2, 500000000, -1, 5, 2147483646,
                                            -1, -2, 5, -1, -2});
  // 5 is in all three sequences, and 2147483646 stands beside it in two. Alone, 2147483646 has the
  // same support of 2, so it is not closed and not listed. 5 and 500000000 follow each other once
  // in either order, which is below the count of 2.
  const std::string want =
      "5 -1 #SUP: 3\n5 2147483646 -1 #SUP: 2\n500000000 -1 #SUP: 2\n";
  for (const char* input : {"huge.txt", "huge.bin"}) {
    for (const char* threads : {"1", "8"}) {
      // ulimit -v counts in KiB, and exec puts the tool in the shell's place with that limit in
      // force. With eight threads the stacks have to fit into the same space.
      const RunResult r = testutil::RunProgram(
          dir_, {"/bin/sh", "-c", Str("ulimit -v 50000; exec ", testutil::MineBinary(), " -c 2 --closed -t ", threads,
                                      " ", input)});
      EXPECT_EQ(r.status, 0) << input << " " << threads << " " << r.err;
      EXPECT_EQ(r.out, want) << input << " " << threads;
    }
  }
}

}  // namespace
