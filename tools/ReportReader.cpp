/*
 * Turns the bytes of a report into columns, and columns back into the same text. Reading goes line
 * by line: the header must match, pattern lines are split at tabs, parsed and checked against
 * their own figures, and a summary line ends the input and must agree with the number of patterns
 * read. Number parsing accepts one spelling per value, which lets the writer rebuild the text from
 * the numbers. Item labels become indexes into one shared dictionary, and the sign of an index
 * marks where an itemset opens. The first error stops the reading and leaves the output partly
 * filled.
 */
#include "ReportReader.h"

#include "base/ShownText.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace view {

namespace {

// A field as shown in a message, quoted.
std::string Show(std::string_view field) {
  std::string s(1, '"');
  s.append(ShowToken(field)).push_back('"');
  return s;
}

// Whole numbers as printf's %d and %ld write them: no sign but a minus, no
// leading zero, no "-0".
template <typename Int>
bool ParseInt(std::string_view text, Int& value) {
  if (text.empty()) return false;
  std::size_t digits = text[0] == '-' ? 1 : 0;
  if (digits == text.size()) return false;
  // "0" passes, since nothing follows its zero. "07" fails on its length, and "-0" and "-05" fail
  // because the zero comes right after the minus.
  if (text[digits] == '0' && (text.size() > digits + 1 || digits == 1)) return false;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // from_chars reports a number too large for Int as an error, so "2147483648" is refused for a
  // 32-bit value instead of wrapping.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A finite number as %f writes it: optional minus, whole part without
// leading zeros, a point and six decimals.
bool IsFixed(std::string_view text) {
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t wholeStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t whole = i - wholeStart;
  if (whole == 0 || (whole > 1 && text[wholeStart] == '0')) return false;
  // The length is compared first, so text[i] is known to exist when it is read. For "-12.500000" i
  // stops at 3 and the size is 10, which leaves exactly the point and six decimals.
  if (text.size() != i + 7 || text[i] != '.') return false;
  for (std::size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return true;
}

bool ParseFixed(std::string_view text, double& value) {
  // from_chars alone would also take forms such as "1e5", "inf" or a shorter fraction, so the
  // shape is checked before the value is read.
  if (!IsFixed(text)) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

void AppendFixed(std::string& s, double value) {
  // The longest finite double has 309 digits before the point; with a minus, the point and six
  // decimals that makes 317 characters, so 400 leaves room and the result needs no error check.
  char digits[400];
  const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  s.append(digits, r.ptr);
}

// Writes the value again and compares the text, which shows whether the parsed double still stands
// for the same digits. FormatReport depends on this to give back the measure it was read from.
bool IsFixedTextOf(double value, std::string_view text) {
  char digits[400];
  const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  return std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)) == text;
}

// The side marker of a label as Ostrel reads it: its second field
// between "_" ('W', 'L' or 0), the whole label when it has no "_".
char SideOf(std::string_view label) {
  // "a_W_b" and "a_W" give 'W', and so does a bare "W". "W_a" gives 0, because its second field is
  // "a".
  const std::size_t first = label.find('_');
  std::string_view second = label;
  if (first != std::string_view::npos) {
    second = label.substr(first + 1);
    second = second.substr(0, second.find('_'));
  }
  return second == "W" ? 'W' : second == "L" ? 'L' : 0;
}

// Returns the number of fields in the line even when it exceeds room, but stores no more than room
// of them. Callers can therefore report the real count of an overlong line. An empty line counts
// as one empty field.
std::size_t SplitTabs(std::string_view line, std::string_view* fields, std::size_t room) {
  std::size_t n = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    if (n < room) fields[n] = field;
    ++n;
    if (tab == std::string_view::npos) return n;
    start = tab + 1;
  }
}

constexpr std::string_view kHeader = "CLOSED";
constexpr std::string_view kSummaryStart = "Total:";
constexpr std::size_t kPatternFields = 8;
// Indexed by field position, like the ints array in Pattern. The pattern and the measure carry no
// label and are parsed on their own, so the label loop starts at index 2.
constexpr std::string_view kPatternLabels[kPatternFields] = {
    "", "", "SupOp=", "W=", "L=", "Num=", "Support=", "ItemsetNumber="};
constexpr std::size_t kSummaryFields = 6;
constexpr std::string_view kSummaryLabels[kSummaryFields] = {
    "Total:", "CloSpan:", "Measure:", "Display:", "Patterns:", "NbItemsWithoutOpposed:"};

// Holds the state of one reading. Read clears the report but not ids_, so a second Read on the
// same object would hand out label numbers from the first; ReadReport makes a new Reader per call.
class Reader {
 public:
  Reader(const std::string& name, Report& out, std::string& error) : name_(name), out_(out), error_(error) {}

  bool Read(std::string_view bytes) {
    out_ = Report{};
    if (bytes.empty()) return Fail(1, "not an Ostrel report: the file is empty");
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    bool sawSummary = false;
    while (pos < bytes.size()) {
      ++lineNo;
      const std::size_t end = bytes.find('\n', pos);
      const bool ended = end != std::string_view::npos;
      const std::string_view line = bytes.substr(pos, ended ? end - pos : bytes.npos);
      // A last line without a line feed moves pos to the end, which finishes the loop after that
      // line has been handled.
      pos = ended ? end + 1 : bytes.size();
      if (lineNo == 1) {
        if (line != kHeader) return Fail(1, "not an Ostrel report: the first line is not \"CLOSED\"");
        if (!ended) return Fail(1, "truncated report: no summary line after \"CLOSED\"");
        continue;
      }
      // A single line feed after the summary is consumed with the summary line itself. A second
      // one produces an empty line here and is refused.
      if (sawSummary) return Fail(lineNo, "text after the summary line");
      // Tested before the check for a missing line feed, because the summary is the one line that
      // may end the file without it.
      if (line.starts_with(kSummaryStart)) {
        if (!Summary(line, lineNo)) return false;
        sawSummary = true;
        // One line end after the summary is taken as an editor's addition.
        continue;
      }
      if (!ended) {
        return Fail(lineNo, "truncated report: the last line is neither a whole pattern line nor the summary line");
      }
      if (!Pattern(line, lineNo)) return false;
    }
    if (!sawSummary) return Fail(lineNo + 1, "truncated report: the summary line (\"Total:...\") is missing");
    // Summary has already refused a negative count, so the cast keeps the value.
    if (static_cast<std::size_t>(out_.summary.patterns) != out_.size()) {
      return Fail(summaryLine_, "the summary line counts " + std::to_string(out_.summary.patterns) +
                                    " patterns but the report has " + std::to_string(out_.size()) +
                                    " pattern lines");
    }
    return true;
  }

 private:
  bool Fail(std::size_t line, const std::string& what) {
    error_ = name_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool Pattern(std::string_view line, std::size_t lineNo) {
    std::string_view f[kPatternFields];
    const std::size_t n = SplitTabs(line, f, kPatternFields);
    if (n != kPatternFields) {
      return Fail(lineNo, "a pattern line has 8 tab-separated fields (pattern, measure, SupOp=, W=, L=, Num=, "
                          "Support=, ItemsetNumber=); this one has " + std::to_string(n));
    }
    // The length test keeps the later size() - 4 from wrapping around. "<()>" passes here and
    // yields a single item with an empty label.
    if (f[0].size() < 4 || !f[0].starts_with("<(") || !f[0].ends_with(")>")) {
      return Fail(lineNo, "field 1: expected a pattern written as <(...)>, found " + Show(f[0]));
    }
    double measure = 0;
    if (!ParseFixed(f[1], measure)) {
      return Fail(lineNo, "field 2: expected the measure as a number with six decimals, found " + Show(f[1]));
    }
    // Ostrel prints a double, so more digits than a double keeps cannot come
    // from it, and could not be written back as they were read.
    if (!IsFixedTextOf(measure, f[1])) {
      return Fail(lineNo, "field 2: the measure " + Show(f[1]) +
                              " has more significant digits than a double keeps; Ostrel does not write it");
    }
    std::int32_t ints[kPatternFields] = {};
    // Num= is parsed into 64 bits so that a value outside 32 bits reaches Consistent, which has
    // its own message for it. ints[5] stays 0 and is not used.
    std::int64_t num = 0;
    for (std::size_t k = 2; k < kPatternFields; ++k) {
      const std::string_view label = kPatternLabels[k];
      const std::string_view value = f[k].substr(f[k].starts_with(label) ? label.size() : 0);
      const bool ok = f[k].starts_with(label) && (k == 5 ? ParseInt(value, num) : ParseInt(value, ints[k]));
      if (!ok) {
        return Fail(lineNo, "field " + std::to_string(k + 1) + ": expected \"" + std::string(label) +
                                "\" and a whole number, found " + Show(f[k]));
      }
    }
    const std::size_t firstItem = out_.items.size();
    // The items go in before the checks because Consistent looks up their labels to count sides.
    // The other columns are filled after it passes, so on failure itemEnd is one entry longer than
    // they are, and the report must not be used.
    AddItems(f[0].substr(2, f[0].size() - 4));
    if (!Consistent(f, ints, num, firstItem, lineNo)) return false;
    out_.measure.push_back(measure);
    out_.supOp.push_back(ints[2]);
    out_.w.push_back(ints[3]);
    out_.l.push_back(ints[4]);
    out_.num.push_back(num);
    out_.support.push_back(ints[6]);
    out_.itemsetNumber.push_back(ints[7]);
    return true;
  }

  // What holds on every line Ostrel writes, read back from the figures and
  // the items just added (from firstItem on). Labels hold no space, no tab
  // and no line feed, but may hold ")(": the separators ")(" found are at
  // least the pattern's itemsets less one, and exactly that many unless a
  // label holds one, in which case the items as split are not the pattern's.
  bool Consistent(const std::string_view* f, const std::int32_t* ints, std::int64_t num, std::size_t firstItem,
                  std::size_t lineNo) {
    const std::int32_t supOp = ints[2], w = ints[3], l = ints[4], support = ints[6], itemsets = ints[7];
    if (supOp < 0) return Fail(lineNo, "field 3: " + Show(f[2]) + " is negative; it counts ids");
    if (w < 0 || l < 0) {
      return Fail(lineNo, std::string(w < 0 ? "field 4: " : "field 5: ") + Show(f[w < 0 ? 3 : 4]) +
                              " is negative; it counts items");
    }
    if (num < std::numeric_limits<std::int32_t>::min() || num > std::numeric_limits<std::int32_t>::max()) {
      return Fail(lineNo, "field 6: " + Show(f[5]) + " does not fit the 32-bit signature Ostrel writes");
    }
    if (support < 1) {
      return Fail(lineNo, "field 7: " + Show(f[6]) + " is below 1; Ostrel writes only patterns found in a sequence");
    }
    const std::string_view text = f[0].substr(2, f[0].size() - 4);
    std::size_t separators = 0, spaces = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      spaces += text[i] == ' ';
      // For "a b)(c" this finds one space and one separator. With ItemsetNumber=2 that makes three
      // items.
      separators += text[i] == ')' && i + 1 < text.size() && text[i + 1] == '(';
    }
    if (itemsets < 1 || static_cast<std::size_t>(itemsets) > separators + 1) {
      return Fail(lineNo, "field 8: " + Show(f[7]) + " but the pattern " + Show(f[0]) + " has " +
                              (itemsets < 1 ? "at least 1 itemset" : "at most " + std::to_string(separators + 1) +
                                                                         (separators ? " itemsets" : " itemset")));
    }
    // Items are separated by one space within an itemset and by ")(" between two.
    const std::size_t items = spaces + static_cast<std::size_t>(itemsets);
    // Both counts are known to be non-negative here, and adding them as size_t avoids overflowing
    // 32 bits.
    if (static_cast<std::size_t>(w) + static_cast<std::size_t>(l) > items) {
      return Fail(lineNo, "fields 4 and 5: " + Show(f[3]) + " and " + Show(f[4]) + " count more than the " +
                              std::to_string(items) + " items of the pattern");
    }
    // With more separators than itemsets, some label holds ")(" and was cut into pieces whose side
    // fields mean nothing, so the comparison with W= and L= is left out.
    if (separators + 1 == static_cast<std::size_t>(itemsets)) {
      std::int32_t sides[2] = {0, 0};
      for (std::size_t k = firstItem; k < out_.items.size(); ++k) {
        const std::int32_t id = out_.items[k];
        const char side = SideOf(out_.labels[static_cast<std::size_t>(id < 0 ? -id - 1 : id)]);
        // W is counted at index 0 and L at index 1; labels without a side marker are not counted.
        if (side) ++sides[side == 'L'];
      }
      if (sides[0] != w || sides[1] != l) {
        const bool wrongW = sides[0] != w;
        return Fail(lineNo, std::string(wrongW ? "field 4: " : "field 5: ") + Show(f[wrongW ? 3 : 4]) +
                                " but the pattern's labels give " + (wrongW ? "W=" : "L=") +
                                std::to_string(sides[wrongW ? 0 : 1]));
      }
    }
    // to_chars with a precision writes what printf's %f writes, without its cost.
    char digits[64];
    // The quotient is narrowed to float before it is written, which can change the sixth decimal,
    // so dropping the cast could refuse valid lines. Support=2 with SupOp=1 gives 0.666667.
    // Support is at least 1 here, so the divisor is not zero.
    const double measure = supOp == 0 ? 1.0 : static_cast<double>(static_cast<float>(
        static_cast<double>(support) / (static_cast<double>(support) + static_cast<double>(supOp))));
    const auto written = std::to_chars(digits, digits + sizeof digits, measure, std::chars_format::fixed, 6);
    const std::string want(digits, written.ptr);
    if (f[1] != want) {
      return Fail(lineNo, "field 2: the measure " + Show(f[1]) + " is not Support / (Support + SupOp) as Ostrel "
                              "writes it (" + want + ")");
    }
    return true;
  }

  // The text between "<(" and ")>": itemsets separated by ")(", items by one
  // space. A label that itself holds a space or ")(" is split like the
  // pattern text; joining the pieces gives the same text back.
  void AddItems(std::string_view text) {
    bool newItemset = false;
    std::size_t pos = 0;
    for (;;) {
      std::size_t next = pos;
      // A ")" ends an item just when "(" follows, so labels may contain parentheses: "f(x))(b"
      // splits into "f(x)" and "b".
      while (next < text.size() && text[next] != ' ' &&
             !(text[next] == ')' && next + 1 < text.size() && text[next + 1] == '(')) {
        ++next;
      }
      const std::int32_t id = LabelId(text.substr(pos, next - pos));
      // Adding 1 before negating keeps label 0 distinguishable when it opens an itemset. With new
      // labels numbered from 0, "a b)(c" is stored as 0, 1, -3. A pattern's first item stays
      // non-negative.
      out_.items.push_back(newItemset ? -(id + 1) : id);
      if (next == text.size()) break;
      newItemset = text[next] == ')';
      pos = next + (newItemset ? 2 : 1);
    }
    out_.itemEnd.push_back(out_.items.size());
  }

  // Gives a label its index in out_.labels, adding it on first sight. Numbers are handed out in
  // order without gaps, so a number is also the position of its text.
  std::int32_t LabelId(std::string_view label) {
    const auto found = ids_.find(label);
    if (found != ids_.end()) return found->second;
    const auto id = static_cast<std::int32_t>(out_.labels.size());
    out_.labels.emplace_back(label);
    ids_.emplace(label, id);  // the view points into the input, which outlives the reading
    return id;
  }

  bool Summary(std::string_view line, std::size_t lineNo) {
    // Kept for Read, which reports a wrong pattern count against this line after the loop has
    // ended.
    summaryLine_ = lineNo;
    std::string_view f[kSummaryFields];
    const std::size_t n = SplitTabs(line, f, kSummaryFields);
    if (n != kSummaryFields) {
      return Fail(lineNo, "the summary line has 6 tab-separated fields (Total:, CloSpan:, Measure:, Display:, "
                          "Patterns:, NbItemsWithoutOpposed:); this one has " + std::to_string(n));
    }
    std::string* times[4] = {&out_.summary.total, &out_.summary.cloSpan, &out_.summary.measure,
                             &out_.summary.display};
    std::int32_t* counts[2] = {&out_.summary.patterns, &out_.summary.withoutOpposed};
    for (std::size_t k = 0; k < kSummaryFields; ++k) {
      const std::string_view label = kSummaryLabels[k];
      const std::string_view value = f[k].substr(f[k].starts_with(label) ? label.size() : 0);
      bool ok = f[k].starts_with(label);
      if (k < 4) {
        // The times are checked for shape and stored as text, so they are written back unchanged
        // without passing through a double.
        ok = ok && IsFixed(value);
        if (ok) *times[k] = std::string(value);
      } else {
        // Fields 5 and 6 map to counts[0] and counts[1]. The sign is tested after a successful
        // parse, so a failed one never reaches it.
        ok = ok && ParseInt(value, *counts[k - 4]) && *counts[k - 4] >= 0;
      }
      if (!ok) {
        return Fail(lineNo, "summary field " + std::to_string(k + 1) + ": expected \"" + std::string(label) +
                                "\" and " + (k < 4 ? "seconds with six decimals" : "a count") +
                                ", found " + Show(f[k]));
      }
    }
    return true;
  }

  const std::string& name_;
  Report& out_;
  std::string& error_;
  // Keys are views into the input bytes, not into out_.labels, whose strings can move when the
  // vector grows and would leave the views dangling.
  std::unordered_map<std::string_view, std::int32_t> ids_;
  std::size_t summaryLine_ = 0;
};

template <typename Int>
void AppendInt(std::string& s, Int value) {
  // The longest 64-bit value takes 20 characters with its minus, so 24 are enough.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  s.append(digits, r.ptr);
}

}  // namespace

bool ReadReport(std::string_view bytes, const std::string& name, Report& out, std::string& error) {
  return Reader(name, out, error).Read(bytes);
}

// Undoes the coding done by AddItems: items 0, 1, -3 over labels a, b, c give "(a b)(c)". i must
// be below report.size().
std::string PatternText(const Report& report, std::size_t i) {
  const std::size_t begin = i == 0 ? 0 : report.itemEnd[i - 1];
  std::string s = "(";
  for (std::size_t k = begin; k < report.itemEnd[i]; ++k) {
    const std::int32_t item = report.items[k];
    // The pattern's first item gets no separator. After it, a negative number closes the itemset
    // and opens the next, while others follow a space.
    if (k > begin) s += item < 0 ? ")(" : " ";
    s += report.labels[static_cast<std::size_t>(item < 0 ? -item - 1 : item)];
  }
  s += ")";
  return s;
}

// Reads the measure, supOp and num columns for each pattern, so it needs a report whose Source is
// kReport; mined patterns leave those columns empty and the indexing would run past their end.
std::string FormatReport(const Report& report) {
  std::string s = "CLOSED\n";
  for (std::size_t i = 0; i < report.size(); ++i) {
    s += "<";
    s += PatternText(report, i);
    s += ">\t";
    AppendFixed(s, report.measure[i]);
    s += "\tSupOp=";
    AppendInt(s, report.supOp[i]);
    s += "\tW=";
    AppendInt(s, report.w[i]);
    s += "\tL=";
    AppendInt(s, report.l[i]);
    s += "\tNum=";
    AppendInt(s, report.num[i]);
    s += "\tSupport=";
    AppendInt(s, report.support[i]);
    s += "\tItemsetNumber=";
    AppendInt(s, report.itemsetNumber[i]);
    s += "\n";
  }
  const Summary& m = report.summary;
  // No line feed follows the last field, so a report that was read with one after its summary
  // comes back without it.
  s += "Total:" + m.total + "\tCloSpan:" + m.cloSpan + "\tMeasure:" + m.measure + "\tDisplay:" + m.display +
       "\tPatterns:";
  AppendInt(s, m.patterns);
  s += "\tNbItemsWithoutOpposed:";
  AppendInt(s, m.withoutOpposed);
  return s;
}

}  // namespace view
