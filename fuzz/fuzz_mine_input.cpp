// ostrel-mine's inputs on arbitrary bytes: the text reader (shared with
// ostrel-convert) and the option parser.
//
// Byte 0 chooses: bits 0 and 2 clear, the rest is a text dataset, read with the
// itemsets sorted (bit 1 set) or as they are; the reader must accept exactly
// what a small reference reader written from the format's rules accepts,
// read the same sequences, names, item count and sequence count, and put a
// refusal on the line where the reference finds the first fault. Bit 0 set,
// the rest is a command line, arguments separated by NUL bytes; a command
// line the parser accepts must hold a valid set of options, and the options
// written back as a command line must parse to the same. Sorted text that
// is accepted is also loaded as ostrel-mine loads it, from the text and from
// binary files of the same sequences (itemsets tidy, or as the text has
// them): the engine's ints, mapped back through the items' renumbering,
// must be the reference's, the renumbering ascending, and made exactly where
// the largest item is at least twice the items met. Bit 0 clear and bit 2
// set, the rest is an event log (delimited by ';' with bit 3 set, else by
// ','), which must be refused on a line or read into well-formed
// sequences, times, keys and names.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Convert.h"
#include "ConvertIO.h"
#include "FuzzUtil.h"
#include "MineOptions.h"
#include "data/DatasetInput.h"
#include "data/EventLog.h"
#include "data/LineInput.h"
#include "data/TextReader.h"

namespace convert {
// An empty body, so a warning raised through this function prints nothing during a run.
void Warn(const std::string&) {}
}  // namespace convert

namespace {

using fuzzutil::Fail;

// One below the largest int32_t, so an accepted id fits the cast in ReferenceLine and id + 1 still
// fits too.
constexpr long long kMaxItem = 2147483646;

// ---- the reference reader ----

struct Read {
  std::vector<std::vector<std::int32_t>> sequences;
  std::vector<double> times;  // of every itemset, when the file gives them
  int timed = -1;             // whether it does: -1 before the first itemset
  std::map<long long, std::string> names;
  // Raised by items in sequences, not by @ITEM lines; it is 0 both when item 0 is the largest and
  // when no item was read.
  long long maxItem = 0;
  long long faultLine = 0;  // 0: accepted
};

// '\r' is not a blank: it is stripped at the end of a line, but anywhere else it stays in its
// token and makes that token a fault.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Digits only, as an item id: its value, or -1 when it is not one.
long long ItemValue(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);  // leading zeros are allowed
  // More than 12 digits left after the zeros is certainly above the limit, and returning here
  // keeps the sum below from overflowing. Up to 12 digits fit a long long, and callers do the
  // exact range check.
  if (s.size() > 12) return kMaxItem + 1;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The tokens are views into the line, so they last no longer than its text.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && Blank(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !Blank(line[j])) ++j;
    // i equals j only when trailing blanks ran to the end of the line, which adds no empty token.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// "<t>": t a decimal number, as strtod reads it, neither infinite nor a
// non-zero that underflows to 0.
bool TimeValue(std::string_view t, double* value) {
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') return false;
  const std::string n(t.substr(1, t.size() - 2));
  std::size_t i = n[0] == '+' || n[0] == '-' ? 1 : 0;
  const std::size_t first = i;
  std::size_t digits = 0;
  while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i, ++digits;
  if (i < n.size() && n[i] == '.') {
    ++i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
    ++i;
    if (i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
    const std::size_t e = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i == e) return false;
  }
  if (i != n.size()) return false;
  errno = 0;
  const double v = std::strtod(n.c_str() + first, nullptr);
  if (std::isinf(v) || (v == 0 && errno == ERANGE)) return false;
  *value = n[0] == '-' ? -v : v;
  return true;
}

// False on a fault.
bool ReferenceLine(std::string_view line, bool sort, Read& r) {
  while (!line.empty() && (Blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
  if (line.empty()) return true;
  if (line[0] == '#' || line[0] == '@') {
    if (line.substr(0, 6) != "@ITEM=") return true;
    const std::string_view rest = line.substr(6);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    const long long id = ItemValue(rest.substr(0, eq));
    const std::string_view name = rest.substr(eq + 1);
    if (id < 0 || id > kMaxItem || name.empty() || name.find('\t') != std::string_view::npos) return false;
    return r.names.emplace(id, std::string(name)).second;
  }
  std::vector<std::int32_t> ints;
  std::vector<std::int32_t> itemset;
  bool ended = false;
  std::string_view previous;
  // Times: the itemset's (when given), the line's kind and its last time.
  bool hasTime = false;
  int lineTimed = -1;
  double time = 0;
  std::vector<double> times;
  for (std::string_view t : Tokens(line)) {
    if (ended) return false;
    if (t[0] == '<') {
      double v = 0;
      if (!itemset.empty() || hasTime || !TimeValue(t, &v) || lineTimed == 0 || r.timed == 0) return false;
      if (!times.empty() && v < time) return false;
      hasTime = true;
      time = v;
    } else if (t == "-1") {
      if (r.timed < 0) r.timed = hasTime;
      if (!hasTime && (lineTimed == 1 || r.timed == 1)) return false;
      lineTimed = hasTime;
      if (hasTime) times.push_back(time);
      hasTime = false;
      if (sort) {
        std::sort(itemset.begin(), itemset.end());
        itemset.erase(std::unique(itemset.begin(), itemset.end()), itemset.end());
      }
      ints.insert(ints.end(), itemset.begin(), itemset.end());
      ints.push_back(-1);
      itemset.clear();
    } else if (t == "-2") {
      if (previous != "-1") return false;
      ints.push_back(-2);
      ended = true;
    } else {
      const long long v = ItemValue(t);
      if (v < 0 || v > kMaxItem) return false;
      itemset.push_back(static_cast<std::int32_t>(v));
      r.maxItem = std::max(r.maxItem, v);
    }
    previous = t;
  }
  if (!ended) return false;
  r.sequences.push_back(ints);
  r.times.insert(r.times.end(), times.begin(), times.end());
  return true;
}

// Stops at the first faulty line, counted from 1, since that is where the reader's refusal must
// point.
Read Reference(std::string_view text, bool sort) {
  Read r;
  long long lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    ++lineNo;
    if (!ReferenceLine(text.substr(0, nl), sort, r)) {
      r.faultLine = lineNo;
      return r;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (r.sequences.empty()) r.faultLine = lineNo + 1;
  return r;
}

// ---- the reader under test ----

class Collect : public dataset::SequenceSink {
 public:
  void Sequence(const std::int32_t* ints, std::size_t count) override { seqs.emplace_back(ints, ints + count); }
  std::vector<std::vector<std::int32_t>> seqs;
};

std::string Show(const std::vector<std::vector<std::int32_t>>& seqs) {
  std::string s;
  for (const auto& q : seqs) {
    for (std::int32_t v : q) s += std::to_string(v) + " ";
    s += "| ";
  }
  return s;
}

// Loads path as ostrel-mine does and checks what the engine would see.
void CheckLoaded(const std::string& path, const std::vector<std::vector<std::int32_t>>& sequences,
                 const std::string& input, const std::vector<double>* times = nullptr) {
  dataset::LoadedDataset data;
  if (Status loaded = dataset::LoadDataset(path, &data); !loaded.ok()) {
    Fail("ostrel-mine refuses what the reader accepts: " + loaded.message() + "; " + input);
  }
  std::vector<std::int32_t> want;
  std::vector<std::int32_t> met;
  for (const auto& q : sequences) {
    want.insert(want.end(), q.begin(), q.end());
    for (std::int32_t v : q) {
      if (v >= 0) met.push_back(v);
    }
  }
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  const long long maxItem = met.empty() ? 0 : met.back();
  const bool recoded = !met.empty() && maxItem >= 2 * static_cast<long long>(met.size());
  if (data.maxItem != maxItem || !data.originals.empty() != recoded ||
      (recoded && data.originals != met))
    Fail("items renumbered wrongly; " + input);
  const auto* start = data.view.m_pStartOfMap;
  std::vector<std::int32_t> got(start, data.view.m_pLastAddr);
  for (std::int32_t& v : got) {
    if (v < 0) continue;
    if (v >= data.ItemSlots()) Fail("an item past the item slots; " + input);
    v = static_cast<std::int32_t>(data.Original(v));
  }
  if (got != want || data.sequences != static_cast<long long>(sequences.size()))
    Fail("the loaded ints differ from the reference's; " + input);
  if (times && data.itemsetTimes != *times) Fail("the itemsets' times differ from the reference's; " + input);
}

void CheckLoads(const std::string& path, std::string_view text, const std::vector<std::vector<std::int32_t>>& sequences,
                const std::string& input, const std::vector<double>& times) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const bool binary = dataset::LooksBinary(bytes, std::min<std::size_t>(text.size(), 4096),
                                        static_cast<long long>(text.size()),
                                        text.size() >= 8 ? bytes + text.size() - 8 : bytes);
  if (!binary && !sequences.empty()) CheckLoaded(path, sequences, input, &times);
  std::vector<std::int32_t> ints;
  for (const auto& q : sequences) ints.insert(ints.end(), q.begin(), q.end());
  if (ints.empty()) return;
  const std::string bin = fuzzutil::ScratchPath("in.bin");
  fuzzutil::WriteFile(bin, ints.data(), ints.size() * sizeof(std::int32_t));
  CheckLoaded(bin, sequences, input);
  // The same with every itemset reversed: copied and sorted, not mapped.
  for (std::size_t i = 0; i < ints.size();) {
    std::size_t j = i;
    while (ints[j] >= 0) ++j;
    std::reverse(ints.begin() + static_cast<std::ptrdiff_t>(i), ints.begin() + static_cast<std::ptrdiff_t>(j));
    i = j + 1;
  }
  fuzzutil::WriteFile(bin, ints.data(), ints.size() * sizeof(std::int32_t));
  CheckLoaded(bin, sequences, input);
}

void CheckReader(std::string_view text, bool sort) {
  const std::string path = fuzzutil::ScratchPath("in.txt");
  fuzzutil::WriteFile(path, text.data(), text.size());
  const Read want = Reference(text, sort);
  Collect got;
  std::optional<std::string> refusal;
  long long maxItem = 0, sequences = 0;
  std::map<long long, std::string> names;
  dataset::LineInput in;
  if (Status opened = in.Open(path); !opened.ok()) Fail("cannot open the scratch file: " + opened.message());
  dataset::TextReader reader("in.txt", sort, got);
  if (Status read = dataset::ReadText(in, reader); !read.ok()) {
    refusal = read.message();
  } else {
    maxItem = reader.MaxItem();
    sequences = reader.Sequences();
    for (const auto& [id, named] : reader.Names()) names.emplace(id, named.name);
  }
  const std::string input = "input '" + std::string(text.substr(0, 400)) + "'";
  if (refusal) {
    if (want.faultLine == 0) Fail("the reader refuses what the reference accepts: " + *refusal + "; " + input);
    const std::string where = "in.txt:" + std::to_string(want.faultLine) + ":";
    if (refusal->rfind(where, 0) != 0) Fail("refusal \"" + *refusal + "\", the reference's fault at " + where + "; " + input);
    return;
  }
  if (want.faultLine != 0) Fail("the reader accepts what the reference refuses at line " + std::to_string(want.faultLine) + "; " + input);
  if (got.seqs != want.sequences) Fail("sequences " + Show(got.seqs) + " but the reference reads " + Show(want.sequences) + "; " + input);
  if (names != want.names) Fail("names differ; " + input);
  if (maxItem != want.maxItem || sequences != static_cast<long long>(want.sequences.size()))
    Fail("item count or sequence count differs; " + input);
  if (sort) CheckLoads(path, text, want.sequences, input, want.times);
}

// ---- event logs ----

// An event log read as ostrel-mine --events reads it: refused with a
// "<file>:<line>: " message, or read into sequences whose itemsets are sets
// with a time each, times ascending within a sequence, one key a sequence,
// and items named in ascending byte order.
void CheckEventLog(std::string_view text, char delimiter) {
  const std::string path = fuzzutil::ScratchPath("log.csv");
  fuzzutil::WriteFile(path, text.data(), text.size());
  dataset::EventLogColumns columns;
  columns.delimiter = delimiter;
  dataset::LoadedDataset data;
  const std::string input = "log '" + std::string(text.substr(0, 400)) + "'";
  if (Status read = dataset::LoadEventLog(path, columns, &data); !read.ok()) {
    if (read.code() != StatusCode::kBadInput || read.message().rfind(path + ":", 0) != 0)
      Fail("a refusal without its line: " + read.message() + "; " + input);
    return;
  }
  std::size_t itemsets = 0, sequences = 0;
  std::size_t sequenceStart = 0;  // its first itemset
  const std::int32_t* p = data.view.m_pStartOfMap;
  for (std::int32_t previous = -1; p < data.view.m_pLastAddr; ++p) {
    if (*p >= 0) {
      if (*p <= previous || *p > data.maxItem) Fail("an itemset that is not a set of the items; " + input);
      previous = *p;
      continue;
    }
    previous = -1;
    if (*p == -1) {
      if (p == data.view.m_pStartOfMap || p[-1] < 0) Fail("an empty itemset; " + input);
      if (itemsets > sequenceStart && !(data.itemsetTimes[itemsets - 1] < data.itemsetTimes.at(itemsets)))
        Fail("times not ascending within a sequence; " + input);
      ++itemsets;
    } else {
      ++sequences;
      sequenceStart = itemsets;
    }
  }
  if (itemsets != data.itemsetTimes.size() || sequences != data.sequenceKeys.size() ||
      static_cast<long long>(sequences) != data.sequences)
    Fail("itemsets, times and sequence keys do not match; " + input);
  std::set<std::string> keys(data.sequenceKeys.begin(), data.sequenceKeys.end());
  if (keys.size() != sequences || keys.count("")) Fail("sequence keys repeated or empty; " + input);
  if (static_cast<long long>(data.names.size()) != data.maxItem + 1) Fail("items without a name; " + input);
  for (const auto& [id, name] : data.names) {
    if (name.name.empty()) Fail("an empty item name; " + input);
    if (id > 0 && !(data.names.at(id - 1).name < name.name)) Fail("names not in ascending byte order; " + input);
  }
}

// ---- the option parser ----

bool Same(const mine::Options& a, const mine::Options& b) {
  return a.input == b.input && a.hasSupport == b.hasSupport && a.support == b.support &&
         a.minCount == b.minCount && a.closed == b.closed && a.maxLength == b.maxLength && a.format == b.format &&
         a.labels == b.labels && a.output == b.output && a.threads == b.threads && a.progress == b.progress &&
         a.events == b.events && a.sequenceColumn == b.sequenceColumn && a.timeColumn == b.timeColumn &&
         a.itemColumn == b.itemColumn && a.delimiter == b.delimiter;
}

std::vector<std::string> Written(const mine::Options& o) {
  std::vector<std::string> args;
  if (o.hasSupport) args.insert(args.end(), {"-s", o.supportText});
  if (o.minCount > 0) args.push_back("--min-count=" + std::to_string(o.minCount));
  if (o.closed) args.push_back("--closed");
  if (o.maxLength > 0) args.insert(args.end(), {"--max-length", std::to_string(o.maxLength)});
  args.push_back(o.format == mine::Format::kSpmf ? "-fspmf" : o.format == mine::Format::kCsv ? "-fcsv" : "-fjsonl");
  if (!o.labels.empty()) args.insert(args.end(), {"--labels", o.labels});
  if (!o.output.empty()) args.push_back("--output=" + o.output);
  if (o.threads > 0) args.push_back("-t" + std::to_string(o.threads));
  if (o.progress >= 0) args.push_back(o.progress ? "--progress" : "--no-progress");
  if (o.events) {
    args.insert(args.end(), {"--events", "--sequence", o.sequenceColumn, "--time=" + o.timeColumn, "--item",
                             o.itemColumn});
    if (o.delimiter == '\t') args.push_back("--delimiter=tab");
    if (o.delimiter != 0 && o.delimiter != '\t') args.insert(args.end(), {"--delimiter", std::string(1, o.delimiter)});
  }
  args.insert(args.end(), {"--", o.input});
  return args;
}

void CheckOptions(std::string_view bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      args.emplace_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  if (bytes.empty()) args.clear();
  mine::Options o;
  try {
    o = mine::ParseOptions(args);
  } catch (const mine::UsageError& e) {
    if (e.message.empty()) Fail("a usage error without a message");
    return;
  }
  if (o.help || o.version) return;
  if (o.hasSupport == (o.minCount > 0)) Fail("not exactly one of support and min-count");
  // A percentage: digits with at most one point, then '%', the decimal with
  // its point two places to the left.
  const bool percent = o.hasSupport && !o.supportText.empty() && o.supportText.back() == '%';
  const std::string number = percent ? o.supportText.substr(0, o.supportText.size() - 1) + "e-2" : o.supportText;
  if (percent && (o.supportText.find_first_not_of("0123456789.") != o.supportText.size() - 1 ||
                  std::count(o.supportText.begin(), o.supportText.end(), '.') > 1))
    Fail("support " + o.supportText + " accepted as a percentage");
  if (o.hasSupport && (!std::isfinite(o.support) || !(o.support > 0) ||
                       std::strtod(number.c_str(), nullptr) != o.support))
    Fail("support " + o.supportText + " accepted as " + std::to_string(o.support));
  if (o.delimiter == '"' || o.delimiter == '\n' || o.delimiter == '\r') Fail("a delimiter that cannot delimit");
  if (o.events && (o.sequenceColumn.empty() || o.timeColumn.empty() || o.itemColumn.empty() || !o.labels.empty()))
    Fail("an event log without its columns, or with labels");
  if (o.minCount < 0 || o.maxLength < 0 || o.threads < 0 || o.threads > 1024) Fail("a number out of range");
  mine::Options again;
  try {
    again = mine::ParseOptions(Written(o));
  } catch (const mine::UsageError& e) {
    Fail("the options written back are refused: " + e.message);
  }
  if (!Same(o, again)) Fail("the options written back parse differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckOptions(rest);
  } else if (data[0] & 4) {
    CheckEventLog(rest, (data[0] & 8) ? ';' : 0);
  } else {
    CheckReader(rest, (data[0] & 2) != 0);
  }
  return 0;
}
