/*
 * Turns the patterns of a tree, or the rules drawn from them, into spmf, csv or jsonl lines and
 * hands the bytes to a ByteSink. WritePatterns and WriteRules each start a walk with a callback
 * that builds one line: it takes the text of an item from ItemTokens, appends to a local Buffered,
 * and ends the line, which may pass a full block on. After the walk a last Flush sends the rest,
 * so a writer that returns normally has delivered everything. The ItemTokens belongs to the caller
 * and keeps its tokens between calls, so it must be made for the same format as the WriteSettings.
 */
#include "MineOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/ShownText.h"
#include "ostrel/ostrel.h"

namespace mine {

namespace {

// 24 bytes are enough for the longest value, 19 digits and a sign. to_chars writes no terminating
// zero, so the length comes from res.ptr.
std::string Number(long long v) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  return std::string(digits, res.ptr);
}

// A plain word: nothing a reader of spmf or of the pattern column would take
// for a separator, a quote, an itemset end or a comment.
bool Plain(const std::string& name) {
  // An empty name would leave no token at all, and a leading '-' could be read as the spmf
  // separator -1. Only the first character counts here: "a-b" stays plain.
  if (name.empty() || name[0] == '-' || name[0] == '#') return false;
  for (unsigned char c : name) {
    // The loop reads unsigned bytes, so the bytes of a UTF-8 name, 0x80 and up, are not negative
    // and do not fall under c <= ' '.
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\' || c == '(' || c == ')' || c == ',') return false;
  }
  return true;
}

// Buffers the lines and hands them on in large blocks.
class Buffered {
 public:
  // The owner flushes: a write that fails throws, which a destructor must not.
  explicit Buffered(ByteSink& out) : out_(out) { buf_.reserve(kBlock + 4096); }
  void Add(const std::string& s) { buf_ += s; }
  void Add(const char* s, std::size_t n) { buf_.append(s, n); }
  void Add(char c) { buf_ += c; }
  void Add(long long v) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    buf_.append(digits, res.ptr);
  }
  // to_chars without a precision gives the shortest text that reads back as the same double, with
  // a point in every locale: 0.75 is written "0.75".
  void Add(double v) {
    char digits[32];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    buf_.append(digits, res.ptr);
  }
  void EndLine() {
    buf_ += '\n';
    // The size is tested only at a line end, so a block handed on here holds whole lines and may
    // exceed kBlock by part of a line. The 4096 extra bytes reserved above hold that excess for
    // usual lines.
    if (buf_.size() >= kBlock) Flush();
  }
  void Flush() {
    if (!buf_.empty()) out_.Write(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  ByteSink& out_;
  std::string buf_;
};

// The pattern column of csv: "(1 2)(3)", quoted as RFC 4180 asks when a
// name holds a comma, a quote or a line end.
void CsvPattern(const ostrel::Pattern& p, ItemTokens& tokens, std::string& field) {
  field.clear();
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    // intra[i] tells whether item i shares the itemset of item i - 1, so it is not asked for i ==
    // 0. Items 1, 2, 3 with intra set only for the second give "(1 2" and then ")(3".
    field += i == 0 ? "(" : p.intra[i] ? " " : ")(";
    field += tokens.Of(p.items[i]);
  }
  field += ')';
}

// Quotes are doubled on top of the JSON escapes a token may already carry. The pattern ("a b")
// leaves as "(""a b"")", while (1 2)(3) holds nothing special and leaves as it is.
void CsvField(const std::string& field, Buffered& out) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out.Add(field);
    return;
  }
  out.Add('"');
  for (char c : field) {
    if (c == '"') out.Add('"');
    out.Add(c);
  }
  out.Add('"');
}

}  // namespace

// Bytes that are not UTF-8 become U+FFFD, so that every line is valid JSON.
std::string JsonString(const std::string& text) {
  std::string s = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(text, i);
      if (n == 0) {
        s += "\\ufffd";
      } else {
        s.append(text, i, n);
        // The loop's ++i takes the last byte of the sequence, hence n - 1.
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          s += hex;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

// A token starts with a quote exactly when it is a JSON string, since Plain refuses names with a
// quote; a reader can tell the two forms apart by the first character.
std::string WordToken(const std::string& name) { return Plain(name) ? name : JsonString(name); }

ItemTokens::ItemTokens(Format format, std::function<std::string(std::int64_t)> name)
    : format_(format), name_(std::move(name)) {}

// Reached from Of when the index has no token for the item. Items from kIndexed up come here on
// every use, so large_ is searched before a token is made.
const std::string& ItemTokens::Make(std::int64_t item) {
  const std::size_t at = static_cast<std::size_t>(item);
  // The size before the push_back below is the place the new token will take, so each path that
  // makes a token must push exactly one.
  const auto place = static_cast<std::int32_t>(tokens_.size());
  // A negative item turns into a huge unsigned number and so goes to large_, not to the index.
  if (at < kIndexed) {
    // Grows at least twofold up to kIndexed, with -1 in the new slots. From an empty index, item 5
    // gives 6 slots and item 6 then gives 12.
    if (at >= index_.size()) index_.resize(std::min(kIndexed, std::max(at + 1, 2 * index_.size())), -1);
    index_[at] = place;
  } else if (const auto known = large_.find(item); known != large_.end()) {
    return tokens_[static_cast<std::size_t>(known->second)];
  } else {
    large_.emplace(item, place);
  }
  if (!name_) {
    tokens_.push_back(Number(item));
  } else if (format_ == Format::kJsonl) {
    tokens_.push_back(JsonString(name_(item)));
  } else {
    tokens_.push_back(WordToken(name_(item)));
  }
  return tokens_.back();
}

namespace {

// The ids of the sequences that hold a pattern, as the format writes them
// after the rest of its line: " #SID: 0 3 5", ",0 3 5",
// ',"sequence_ids":[0,3,5]' (before the closing brace).
void AddIds(Format format, std::span<const std::int32_t> ids, Buffered& out) {
  const char* start = format == Format::kSpmf ? " #SID:" : format == Format::kCsv ? "," : ",\"sequence_ids\":[";
  out.Add(start, std::char_traits<char>::length(start));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // "#SID:" ends without a space, so spmf puts one before the first id too. Csv also parts the
    // ids by spaces, which keeps the field free of commas and of the need for quotes.
    if (format == Format::kSpmf || i > 0) out.Add(format == Format::kJsonl ? ',' : ' ');
    out.Add(static_cast<long long>(ids[i]));
  }
  if (format == Format::kJsonl) out.Add(']');
}

// Items [from, to) of p, as the format writes a pattern: spmf "1 2 -1 3 -1",
// csv "(1 2)(3)" (the field not yet quoted), jsonl "[[1,2],[3]]".
void AddItems(Format format, const ostrel::Pattern& p, std::size_t from, std::size_t to, ItemTokens& tokens,
              std::string& text) {
  for (std::size_t i = from; i < to; ++i) {
    // The item at `from` starts the text whatever its intra says, so the right side of a rule can
    // be written from the middle of a pattern. The range must not be empty, as the opening bracket
    // comes with its first item.
    const bool joins = i > from && p.intra[i];
    switch (format) {
      case Format::kSpmf:
        if (i > from) text += joins ? " " : " -1 ";
        break;
      case Format::kCsv:
        text += i == from ? "(" : joins ? " " : ")(";
        break;
      case Format::kJsonl:
        text += i == from ? "[[" : joins ? "," : "],[";
        break;
    }
    text += tokens.Of(p.items[i]);
  }
  text += format == Format::kSpmf ? " -1" : format == Format::kCsv ? ")" : "]]";
}

}  // namespace

long long WriteRules(const ostrel::PatternTree& tree, const ostrel::Dataset& data, ItemTokens& tokens,
                     const WriteSettings& settings, const RuleSettings& rules, ByteSink& sink) {
  Buffered out(sink);
  const Format format = settings.format;
  if (format == Format::kCsv) {
    out.Add(std::string("lhs,rhs,support,relative_support,confidence,lift"));
    if (settings.idsFrom) out.Add(std::string(",sequence_ids"));
    out.EndLine();
  }
  ostrel::RuleOptions options;
  options.form = rules.split ? ostrel::RuleForm::kSplit : ostrel::RuleForm::kLast;
  options.minConfidence = rules.minConfidence;
  options.closedOnly = settings.closedOnly;
  options.withIds = settings.idsFrom != nullptr;
  options.threads = settings.threads;
  long long written = 0;
  std::string side;
  // The callback runs once per rule and returns true to go on. In spmf a rule from 1 to 2 with
  // support 4 starts "1 -1 ==> 2 -1 #SUP: 4".
  const ostrel::Status status = ostrel::ForEachRule(tree, data, options, [&](const ostrel::Rule& r) {
    const ostrel::Pattern& p = *r.pattern;
    ++written;
    for (int part = 0; part < 2; ++part) {
      side.clear();
      // The two sides are the pattern's items [0, lhsItems) and [lhsItems, size), so together they
      // cover the pattern with no overlap.
      AddItems(format, p, part == 0 ? 0 : r.lhsItems, part == 0 ? r.lhsItems : p.items.size(), tokens, side);
      switch (format) {
        case Format::kSpmf:
          out.Add(side);
          out.Add(part == 0 ? std::string(" ==> ") : std::string(" #SUP: "));
          break;
        case Format::kCsv:
          CsvField(side, out);
          out.Add(',');
          break;
        case Format::kJsonl:
          out.Add(part == 0 ? std::string("{\"lhs\":") : std::string(",\"rhs\":"));
          out.Add(side);
          if (part == 1) out.Add(std::string(",\"support\":"));
          break;
      }
    }
    out.Add(static_cast<long long>(r.support));
    // spmf carries no relative support; the other two formats put it between support and
    // confidence, in the order of the csv header.
    if (format == Format::kSpmf) {
      out.Add(std::string(" #CONF: "));
      out.Add(r.confidence);
      out.Add(std::string(" #LIFT: "));
      out.Add(r.lift);
    } else {
      const bool csv = format == Format::kCsv;
      out.Add(csv ? std::string(",") : std::string(",\"relative_support\":"));
      out.Add(r.relativeSupport);
      out.Add(csv ? std::string(",") : std::string(",\"confidence\":"));
      out.Add(r.confidence);
      out.Add(csv ? std::string(",") : std::string(",\"lift\":"));
      out.Add(r.lift);
    }
    if (settings.idsFrom) AddIds(format, p.sequenceIds, out);
    if (format == Format::kJsonl) out.Add('}');
    out.EndLine();
    return true;
  });
  // Thrown before the last Flush: the sink may already hold full blocks, but the lines still
  // buffered are dropped.
  if (!status.ok()) throw std::logic_error(status.message());
  out.Flush();
  return written;
}

long long WritePatterns(const ostrel::PatternTree& tree, ItemTokens& tokens, const WriteSettings& settings,
                        ByteSink& sink) {
  Buffered out(sink);
  if (settings.format == Format::kCsv) {
    out.Add(std::string("pattern,length,itemsets,support,relative_support,closed"));
    if (settings.idsFrom) out.Add(std::string(",sequence_ids"));
    out.EndLine();
  }
  // Used for the csv column only, where it must be above 0: support 3 of 4 sequences gives 0.75.
  const double sequences = static_cast<double>(settings.sequences);
  long long written = 0;
  std::string field;
  const bool ids = settings.idsFrom != nullptr;
  const std::function<bool(const ostrel::Pattern&)> line = [&](const ostrel::Pattern& p) {
    // Returning true skips this pattern alone; the walk goes on, and the count covers only lines
    // written.
    if (settings.closedOnly && !p.closed) return true;
    ++written;
    switch (settings.format) {
      case Format::kSpmf:
        for (std::size_t i = 0; i < p.items.size(); ++i) {
          // The lengths passed beside the literals here and below must match them: " -1 " is 4
          // characters and " " is 1.
          if (i > 0) out.Add(p.intra[i] ? " " : " -1 ", p.intra[i] ? 1 : 4);
          out.Add(tokens.Of(p.items[i]));
        }
        out.Add(" -1 #SUP: ", 10);
        out.Add(static_cast<long long>(p.support));
        if (ids) AddIds(Format::kSpmf, p.sequenceIds, out);
        break;
      case Format::kCsv:
        CsvPattern(p, tokens, field);
        CsvField(field, out);
        out.Add(',');
        out.Add(static_cast<long long>(p.items.size()));
        out.Add(',');
        out.Add(static_cast<long long>(p.itemsets));
        out.Add(',');
        out.Add(static_cast<long long>(p.support));
        out.Add(',');
        out.Add(static_cast<double>(p.support) / sequences);
        out.Add(p.closed ? std::string(",true") : std::string(",false"));
        if (ids) AddIds(Format::kCsv, p.sequenceIds, out);
        break;
      case Format::kJsonl:
        out.Add("{\"itemsets\":[[", 14);
        for (std::size_t i = 0; i < p.items.size(); ++i) {
          if (i > 0) out.Add(p.intra[i] ? "," : "],[", p.intra[i] ? 1 : 3);
          out.Add(tokens.Of(p.items[i]));
        }
        out.Add("]],\"support\":", 13);
        out.Add(static_cast<long long>(p.support));
        out.Add(p.closed ? std::string(",\"closed\":true") : std::string(",\"closed\":false"));
        if (ids) AddIds(Format::kJsonl, p.sequenceIds, out);
        out.Add('}');
        break;
    }
    out.EndLine();
    return true;
  };
  // p.sequenceIds is read by the callback only in this branch's case, so the walk and the `ids`
  // tests inside it must stay in step.
  if (ids) {
    const ostrel::Status status = tree.ForEachWithIds(*settings.idsFrom, line, settings.threads);
    if (!status.ok()) throw std::logic_error(status.message());
  } else {
    tree.ForEach(line);
  }
  out.Flush();
  return written;
}

}  // namespace mine
