/*
 * Reads mined patterns, jsonl or csv, back into a Report. DetectSource chooses the format from the
 * first line, MinedReader parses the text, and its Builder numbers the labels and appends to the
 * Report's arrays. Items are appended while a line is still being parsed, and End closes the
 * pattern once the whole line has passed its checks. The first error stops the reading and leaves
 * "name:line: reason" in the error string; the Report may then hold items of an unfinished
 * pattern, so its content counts only when the result is true.
 */
#include "MinedReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "base/ShownText.h"
#include "report/ReportLabels.h"

namespace view {

namespace {

std::string Show(std::string_view field) {
  std::string s(1, '"');
  s.append(ShowToken(field)).push_back('"');
  return s;
}

std::string_view FirstLine(std::string_view bytes) {
  // Without a line end find gives npos, and substr then takes all the bytes.
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool ParseCount(std::string_view text, std::int32_t& value) {
  // Only the plain form of a number passes: "0" does, "007" does not. Below, an overflow sets ec,
  // and trailing text as in "12a" leaves ptr short of the end.
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= 0;
}

// The first byte tells the length and each later byte carries six bits: U+00E9 becomes 0xc3 0xa9.
// The caller has to replace surrogates before the call, as they are not tested here.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// A JSON string at s[pos] (its opening quote), decoded into out; pos ends
// past the closing quote. False when it is not one.
bool JsonString(std::string_view s, std::size_t& pos, std::string& out) {
  // The output is cleared even when the call fails, and a failure may leave part of the string in
  // it. Bytes from 0x80 up are copied as they stand.
  out.clear();
  if (pos >= s.size() || s[pos] != '"') return false;
  const auto hex4 = [&](std::size_t at, std::uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = s[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (++pos; pos < s.size();) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // JSON wants control characters escaped, so a raw one makes the string invalid.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    if (pos + 1 >= s.size()) return false;
    const char e = s[pos + 1];
    pos += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t v = 0;
        if (!hex4(pos, v)) return false;
        pos += 4;
        if (v >= 0xd800 && v < 0xdc00) {
          std::uint32_t low = 0;
          if (pos + 6 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u' && hex4(pos + 2, low) && low >= 0xdc00 &&
              low < 0xe000) {
            v = 0x10000 + ((v - 0xd800) << 10) + (low - 0xdc00);
            pos += 6;
          } else {
            v = 0xfffd;
          }
        } else if (v >= 0xdc00 && v < 0xe000) {
          v = 0xfffd;
        }
        AppendUtf8(out, v);
        break;
      }
      default: return false;
    }
  }
  // The text ran out before a closing quote.
  return false;
}

// Collects one pattern at a time: Item for each of its items in order, then End. Label ids last
// for the whole file, while the running totals last for one pattern.
class Builder {
 public:
  explicit Builder(Report& out) : out_(out) {}

  void Item(std::string_view label, bool opensItemset) {
    auto found = ids_.find(std::string(label));
    if (found == ids_.end()) {
      // An id is the label's place in out_.labels and also in sides_. The two stay in step only if
      // the Report starts without labels and nobody else adds any.
      const auto id = static_cast<std::int32_t>(out_.labels.size());
      out_.labels.emplace_back(label);
      // The side is looked up once per distinct label and kept; 0 stays when OpposedLabel sets
      // nothing.
      int side = 0;
      OpposedLabel(label, &side);
      sides_.push_back(static_cast<char>(side));
      found = ids_.emplace(std::string(label), id).first;
    }
    const std::int32_t id = found->second;
    // The sign marks an item that opens a new itemset, and the 1 is added because id 0 has no
    // negative. (a b)(c) with ids 0, 1, 2 is stored as 0, 1, -3.
    out_.items.push_back(opensItemset ? -(id + 1) : id);
    w_ += sides_[static_cast<std::size_t>(id)] == 'W';
    l_ += sides_[static_cast<std::size_t>(id)] == 'L';
    // Callers pass false for the first item of a pattern, which still begins an itemset, so it is
    // counted here: (a b)(c) gives 2.
    itemsets_ += opensItemset || items_ == 0;
    ++items_;
  }
  std::int32_t items() const { return items_; }
  std::int32_t itemsets() const { return itemsets_; }
  void End(std::int32_t support) {
    // The end is the running size of all items: patterns of 3 and 2 items push 3 and then 5.
    out_.itemEnd.push_back(out_.items.size());
    out_.support.push_back(support);
    out_.itemsetNumber.push_back(itemsets_);
    out_.w.push_back(w_);
    out_.l.push_back(l_);
    // Resets the totals for the next pattern, so items() and itemsets() must be read before End.
    w_ = l_ = items_ = itemsets_ = 0;
  }

 private:
  Report& out_;
  std::unordered_map<std::string, std::int32_t> ids_;
  std::vector<char> sides_;
  std::int32_t w_ = 0, l_ = 0, items_ = 0, itemsets_ = 0;
};

// Reads one file per object, because the column places and the closed rule are not reset. The
// name, the Report and the error string are held by reference and must outlive it.
class MinedReader {
 public:
  MinedReader(const std::string& name, Report& out, std::string& error)
      : name_(name), out_(out), error_(error), build_(out) {}

  bool Jsonl(std::string_view bytes) {
    std::size_t lineNo = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
      ++lineNo;
      const std::size_t end = bytes.find('\n', pos);
      std::string_view line = bytes.substr(pos, end == std::string_view::npos ? bytes.npos : end - pos);
      // A last line without '\n' is still read, and a '\n' at the very end adds no empty line. A
      // blank line elsewhere reaches JsonLine and is refused.
      pos = end == std::string_view::npos ? bytes.size() : end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!JsonLine(line, lineNo)) return false;
    }
    return Finish(lineNo);
  }

  bool Csv(std::string_view bytes) {
    std::size_t pos = 0, lineNo = 0;
    std::vector<std::string> fields;
    if (!Record(bytes, pos, lineNo, fields)) return false;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const std::string& h = fields[k];
      // "items" and "length" share one slot, as both give the number of items. A column with
      // another name, such as relative_support or sequence_ids, gets no slot and is passed over.
      int* column = h == "pattern" ? &pattern_ : h == "support" ? &support_ : h == "items" || h == "length" ? &items_
                    : h == "itemsets" ? &itemsets_ : h == "closed" ? &closed_ : nullptr;
      if (!column) continue;
      if (*column >= 0) return Fail(1, "the header names the column " + Show(h) + " twice (or items and length)");
      *column = static_cast<int>(k);
    }
    if (pattern_ < 0 || support_ < 0) return Fail(1, "the csv header has no \"pattern\" or no \"support\" column");
    const std::size_t columns = fields.size();
    while (pos < bytes.size()) {
      if (!Record(bytes, pos, lineNo, fields)) return false;
      // A blank row is one empty field, so it is refused here: the header has at least two
      // columns.
      if (fields.size() != columns) {
        return Fail(lineNo, "a row has " + std::to_string(fields.size()) + " fields, the header " +
                                std::to_string(columns));
      }
      if (!CsvRow(fields, lineNo)) return false;
    }
    return Finish(lineNo);
  }

 private:
  // Returns false so that a parser can report and give up in one statement.
  bool Fail(std::size_t line, const std::string& what) {
    error_ = name_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool Finish(std::size_t lines) {
    // Only an empty jsonl input gets here with no lines. A csv with just its header has one line
    // and is accepted with no patterns.
    if (out_.size() == 0 && lines == 0) return Fail(1, "the file is empty");
    if (hasClosed_ == 0) out_.closed.clear();
    out_.summary.patterns = static_cast<std::int32_t>(out_.size());
    return true;
  }

  // Every line gives the closed flag or none does.
  bool Closed(int flag, std::size_t lineNo) {
    const int has = flag >= 0 ? 1 : 0;
    // The first pattern sets the rule and later ones must agree. This needs Closed to run before
    // End, while the current pattern is not yet in out_.size(). The closed array thus ends up with
    // one flag per pattern or empty.
    if (out_.size() > 0 && has != hasClosed_) {
      return Fail(lineNo, has ? "a closed flag where the lines before have none" : "no closed flag where the lines before have one");
    }
    hasClosed_ = has;
    if (has) out_.closed.push_back(static_cast<std::uint8_t>(flag));
    return true;
  }

  bool Support(std::string_view text, std::int32_t& support, std::size_t lineNo) {
    if (!ParseCount(text, support) || support < 1) {
      return Fail(lineNo, "expected the support as a whole number from 1, found " + Show(text));
    }
    return true;
  }

  static void SkipSpace(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }

  // Skips one JSON value of a key the viewer does not use.
  bool SkipValue(std::string_view s, std::size_t& pos, int depth = 0) {
    SkipSpace(s, pos);
    // The depth limit bounds the recursion, so a deeply nested value is refused instead of using
    // up the stack.
    if (pos >= s.size() || depth > 64) return false;
    const char c = s[pos];
    if (c == '"') return JsonString(s, pos, scratch_);
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      ++pos;
      SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == close) return ++pos, true;
      for (;;) {
        // Members of an object have a key and a colon before the value; elements of a list go
        // straight to the value. The keys are read into scratch_ and dropped.
        if (c == '{') {
          if (!JsonString(s, pos, scratch_)) return false;
          SkipSpace(s, pos);
          if (pos >= s.size() || s[pos++] != ':') return false;
        }
        if (!SkipValue(s, pos, depth + 1)) return false;
        SkipSpace(s, pos);
        if (pos >= s.size()) return false;
        if (s[pos] == close) return ++pos, true;
        if (s[pos++] != ',') return false;
        // JsonString wants its quote exactly at pos, so the spaces after a comma must go first. A
        // comma before the closing bracket fails in the next round, where no value is found.
        SkipSpace(s, pos);
      }
    }
    // Numbers, true, false and null are taken as a run of letters, digits, signs and points,
    // without a check of their grammar. An empty run means there is no value.
    const std::size_t start = pos;
    while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '-' || s[pos] == '+' || s[pos] == '.')) ++pos;
    return pos > start;
  }

  // The keys may come in any order, so support and closed wait in locals until the object is
  // complete. The items go to the Builder at once.
  bool JsonLine(std::string_view s, std::size_t lineNo) {
    const auto bad = [&](const std::string& what) { return Fail(lineNo, what); };
    std::size_t pos = 0;
    SkipSpace(s, pos);
    if (pos >= s.size() || s[pos] != '{') return bad("expected a JSON object, one a line, found " + Show(s.substr(0, 40)));
    ++pos;
    bool sawItemsets = false, sawSupport = false;
    int closed = -1;
    std::int32_t support = 0;
    std::string key;
    SkipSpace(s, pos);
    if (pos < s.size() && s[pos] == '}') {
      ++pos;
    } else {
      for (;;) {
        SkipSpace(s, pos);
        if (!JsonString(s, pos, key)) return bad("expected a key at column " + std::to_string(pos + 1));
        SkipSpace(s, pos);
        if (pos >= s.size() || s[pos++] != ':') return bad("expected \":\" after the key " + Show(key));
        SkipSpace(s, pos);
        // Only the keys that are used are refused when repeated: a second "itemsets" would add its
        // items to the same pattern.
        if (key == "itemsets" || key == "support" || key == "closed") {
          if ((key == "itemsets" && sawItemsets) || (key == "support" && sawSupport) || (key == "closed" && closed >= 0)) {
            return bad("the key " + Show(key) + " twice");
          }
        }
        if (key == "itemsets") {
          if (!Itemsets(s, pos, lineNo)) return false;
          sawItemsets = true;
        } else if (key == "support") {
          // Takes digits only. "-3" leaves an empty text, which Support refuses; for "3.5" the 3
          // is taken and the point then fails as neither a comma nor a brace.
          const std::size_t start = pos;
          while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
          if (!Support(s.substr(start, pos - start), support, lineNo)) return false;
          sawSupport = true;
        } else if (key == "closed") {
          // Only the start of the word is compared; in "truex" the x is caught by the check for a
          // comma or brace below.
          if (s.substr(pos, 4) == "true") closed = 1, pos += 4;
          else if (s.substr(pos, 5) == "false") closed = 0, pos += 5;
          else return bad("\"closed\" is true or false");
        } else if (!SkipValue(s, pos)) {
          return bad("the value of " + Show(key) + " is not JSON");
        }
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == '}') {
          ++pos;
          break;
        }
        // pos has already moved past the character just read, so it serves as that character's
        // column counted from 1.
        if (pos >= s.size() || s[pos++] != ',') return bad("expected \",\" or \"}\" at column " + std::to_string(pos));
      }
    }
    SkipSpace(s, pos);
    if (pos != s.size()) return bad("text after the JSON object");
    // Lines of rules stop here as well: they have "lhs" and "rhs" but no "itemsets".
    if (!sawItemsets || !sawSupport) {
      return bad(std::string("no \"") + (sawItemsets ? "support" : "itemsets") + "\": not a line of ostrel-mine's patterns");
    }
    if (!Closed(closed, lineNo)) return false;
    build_.End(support);
    return true;
  }

  bool Itemsets(std::string_view s, std::size_t& pos, std::size_t lineNo) {
    const auto bad = [&]() { return Fail(lineNo, "\"itemsets\" is a list of lists of items (numbers or strings), at least one item in each"); };
    if (pos >= s.size() || s[pos++] != '[') return bad();
    bool firstSet = true;
    for (;;) {
      SkipSpace(s, pos);
      if (pos >= s.size() || s[pos++] != '[') return bad();
      bool firstItem = true;
      for (;;) {
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == '"') {
          if (!JsonString(s, pos, scratch_)) return bad();
        } else {
          const std::size_t start = pos;
          if (pos < s.size() && s[pos] == '-') ++pos;
          while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
          // Refuses an empty list, a missing item and a lone minus sign.
          if (pos == start || s[pos - 1] == '-') return bad();
          scratch_.assign(s.substr(start, pos - start));
        }
        // The first item of the pattern is not marked as opening an itemset: [[1,2],[3]] passes
        // false, false, true. The number 1 and the string "1" give the same text and so the same
        // label.
        build_.Item(scratch_, firstItem && !firstSet);
        firstItem = false;
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == ']') break;
        if (pos >= s.size() || s[pos++] != ',') return bad();
      }
      ++pos;
      firstSet = false;
      SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == ']') return ++pos, true;
      if (pos >= s.size() || s[pos++] != ',') return bad();
    }
  }

  // One RFC 4180 record from pos; a quoted field may hold line ends.
  bool Record(std::string_view s, std::size_t& pos, std::size_t& lineNo, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    // lineNo moves on with line ends inside quotes, so the first line is kept to say where an
    // unclosed quote's record began.
    const std::size_t startLine = ++lineNo;
    bool quoted = false, wasQuoted = false;
    while (pos < s.size()) {
      const char c = s[pos++];
      if (quoted) {
        if (c == '"') {
          // Two quotes inside a quoted field stand for one; a single quote ends the quoted part.
          if (pos < s.size() && s[pos] == '"') {
            fields.back() += '"';
            ++pos;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++lineNo;
          fields.back() += c;
        }
      } else if (c == '"') {
        if (!fields.back().empty() || wasQuoted) return Fail(lineNo, "a quote inside an unquoted csv field");
        quoted = wasQuoted = true;
      } else if (c == ',') {
        fields.emplace_back();
        wasQuoted = false;
      } else if (c == '\n' || (c == '\r' && pos < s.size() && s[pos] == '\n')) {
        if (c == '\r') ++pos;
        return true;
      } else {
        // After the closing quote only a comma or a line end may come.
        if (wasQuoted) return Fail(lineNo, "text after a quoted csv field");
        fields.back() += c;
      }
    }
    if (quoted) return Fail(startLine, "a quoted csv field is not closed");
    // The last record may end with the input, without a line end.
    return true;
  }

  bool CsvRow(const std::vector<std::string>& f, std::size_t lineNo) {
    const std::string& p = f[static_cast<std::size_t>(pattern_)];
    const auto bad = [&]() {
      return Fail(lineNo, "expected the pattern as (a b)(c), names as words or JSON strings, found " + Show(p));
    };
    std::size_t pos = 0;
    if (p.empty()) return bad();
    bool firstSet = true;
    while (pos < p.size()) {
      if (p[pos++] != '(') return bad();
      bool firstItem = true;
      for (;;) {
        // Record has already undone the csv quoting, so a quote here starts a JSON string, as
        // WordToken writes names that are not plain words.
        if (pos < p.size() && p[pos] == '"') {
          if (!JsonString(p, pos, scratch_)) return bad();
        } else {
          const std::size_t start = pos;
          while (pos < p.size() && p[pos] != ' ' && p[pos] != ')' && p[pos] != '(') ++pos;
          if (pos == start) return bad();
          scratch_.assign(p, start, pos - start);
        }
        build_.Item(scratch_, firstItem && !firstSet);
        firstItem = false;
        if (pos >= p.size()) return bad();
        if (p[pos] == ')') break;
        // Exactly one space parts two items. With two, the next round finds an empty word and
        // fails.
        if (p[pos++] != ' ') return bad();
      }
      ++pos;
      firstSet = false;
    }
    // Checks an optional column against what the Builder counted: for (a b)(c) the items column
    // must say 3 and the itemsets column 2. It has to run before End sets the counts back to 0.
    const auto count = [&](int column, std::int32_t want, const char* what) {
      if (column < 0) return true;
      std::int32_t v = 0;
      const std::string& text = f[static_cast<std::size_t>(column)];
      if (ParseCount(text, v) && v == want) return true;
      return Fail(lineNo, std::string("the ") + what + " column says " + Show(text) + " but the pattern " + Show(p) +
                              " has " + std::to_string(want));
    };
    if (!count(items_, build_.items(), "items") || !count(itemsets_, build_.itemsets(), "itemsets")) return false;
    std::int32_t support = 0;
    if (!Support(f[static_cast<std::size_t>(support_)], support, lineNo)) return false;
    int closed = -1;
    if (closed_ >= 0) {
      const std::string& c = f[static_cast<std::size_t>(closed_)];
      if (c != "true" && c != "false") return Fail(lineNo, "the closed column is true or false, not " + Show(c));
      closed = c == "true";
    }
    if (!Closed(closed, lineNo)) return false;
    build_.End(support);
    return true;
  }

  const std::string& name_;
  Report& out_;
  std::string& error_;
  Builder build_;
  // Holds one decoded label or skipped string at a time; its buffer is used again and again.
  std::string scratch_;
  int hasClosed_ = 0;
  int pattern_ = -1, support_ = -1, items_ = -1, itemsets_ = -1, closed_ = -1;
};

}  // namespace

Source DetectSource(std::string_view bytes) {
  const std::string_view line = FirstLine(bytes);
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  if (k < line.size() && line[k] == '{') return Source::kMinedJsonl;
  bool pattern = false, support = false;
  // min turns a missing comma into the end of the line, so the last field is compared too, and pos
  // then passes the size and ends the loop. Names are compared as they stand, without undoing csv
  // quotes.
  for (std::size_t pos = 0; pos <= line.size();) {
    const std::size_t comma = std::min(line.find(',', pos), line.size());
    const std::string_view field = line.substr(pos, comma - pos);
    pattern = pattern || field == "pattern";
    support = support || field == "support";
    pos = comma + 1;
  }
  // Both names are needed. The csv header of rules has "support" but no "pattern", so such a file
  // counts as a report.
  return pattern && support ? Source::kMinedCsv : Source::kReport;
}

bool ReadMined(std::string_view bytes, Source source, const std::string& name, Report& out, std::string& error) {
  // The Report must be emptied before the reader starts, since the Builder takes the number of
  // labels as the next id.
  out = Report{};
  out.source = source;
  MinedReader reader(name, out, error);
  // Any source other than kMinedCsv is read as jsonl, so kReport must be dealt with before this
  // call, as ReadPatterns does.
  return source == Source::kMinedCsv ? reader.Csv(bytes) : reader.Jsonl(bytes);
}

bool ReadPatterns(std::string_view bytes, const std::string& name, Report& out, std::string& error) {
  const Source source = DetectSource(bytes);
  if (source == Source::kReport) return ReadReport(bytes, name, out, error);
  return ReadMined(bytes, source, name, out, error);
}

}  // namespace view
