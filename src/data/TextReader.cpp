/*
 * Parses text sequences line by line, checks them and hands each finished one to a sink as a run
 * of ints. ReadText feeds lines to the reader until the input ends or a line is refused, and calls
 * Finish only at the end of input. Within a line, tokens build up one int buffer, with state kept
 * at three levels: the file, the line and the current itemset. A check that fails throws, and the
 * exception is turned into a returned status before it leaves the reader.
 */
#include "data/TextReader.h"

#include <algorithm>

#include "base/ShownText.h"
#include "data/EventTimes.h"
#include "data/LineInput.h"

namespace dataset {

namespace {

// Past this many, out-of-order itemsets are only counted, so that a large
// unsorted file does not bury the terminal.
constexpr long long kMaxOrderWarnings = 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool AllDigits(std::string_view s) {
  // An empty run is refused, which also rejects a lone "-" and an @ITEM line without an id.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Value of a run of digits, or kMaxItem + 1 for anything larger than kMaxItem.
long long DigitsValue(std::string_view digits) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Stopping at the first excess keeps v from overflowing however long the run is.
    if (v > kMaxItem) return kMaxItem + 1;
  }
  return v;
}

}  // namespace

void TextReader::Fail(long long line, std::size_t column, const std::string& what) const {
  throw Refused{Status(StatusCode::kBadInput,
                       input_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what + "\n")};
}

Status TextReader::Line(std::string_view text) {
  try {
    ++lineNo_;
    // Windows line ends and trailing blanks are not part of the data.
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    // A view of the caller's text, good only during this call. Only the end was trimmed, so
    // positions in it still match the file's columns.
    line_ = text;
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    if (first == text.size()) return Status();
    if (text[first] == '@' || text[first] == '#') {
      // Other metadata lines are accepted unread.
      if (text.substr(first).starts_with("@ITEM=")) ItemNameLine(first);
      return Status();
    }
    Sequence(first);
    return Status();
  } catch (const Refused& refused) {
    return refused.status;
  }
}

Status TextReader::Finish() {
  if (sequences_ == 0) {
    return Status(StatusCode::kBadInput,
                  input_ + ":" + std::to_string(lineNo_ + 1) + ":1: the file holds no sequence\n");
  }
  // Warnings past the limit were counted but not sent: 25 such itemsets give 20 warnings and a
  // closing "5 more".
  if (orderWarnings_ > kMaxOrderWarnings) {
    Warn(input_ + ": " + std::to_string(orderWarnings_ - kMaxOrderWarnings) +
         " more itemsets not in ascending order or holding a repeated item");
  }
  return Status();
}

// "@ITEM=<id>=<name>"
void TextReader::ItemNameLine(std::size_t first) {
  std::size_t idStart = first + 6;
  std::size_t idEnd = line_.find('=', idStart);
  if (idEnd == std::string_view::npos) idEnd = line_.size();
  std::string_view id = line_.substr(idStart, idEnd - idStart);
  if (!AllDigits(id) || idEnd == line_.size()) {
    // Points the message at the first non-digit: "@ITEM=1x=foo" fails at offset 7, column 8. If
    // the digits run up to idEnd, it points there instead.
    std::size_t bad = idStart;
    while (bad < idEnd && line_[bad] >= '0' && line_[bad] <= '9') ++bad;
    Fail(bad, "malformed @ITEM line: expected @ITEM=<id>=<name>");
  }
  long long item = DigitsValue(id);
  if (item > kMaxItem) {
    Fail(idStart, "item id " + ShowToken(id) + " is too large (largest allowed is " +
                      std::to_string(kMaxItem) + ")");
  }
  // Only the first '=' after the id separates, so a name may contain more of them.
  std::string_view name = line_.substr(idEnd + 1);
  if (name.empty()) Fail(idEnd + 1, "@ITEM line gives item " + std::to_string(item) + " no name");
  std::size_t tab = name.find('\t');
  if (tab != std::string_view::npos) {
    Fail(idEnd + 1 + tab, "name of item " + std::to_string(item) + " holds a tab");
  }
  // try_emplace keeps an existing entry, so on a repeat the iterator gives the line of the first
  // naming.
  auto [it, added] = names_.try_emplace(item, ItemName{std::string(name), lineNo_});
  if (!added) {
    Fail(idStart, "item " + std::to_string(item) + " is already named on line " +
                      std::to_string(it->second.line));
  }
}

void TextReader::Sequence(std::size_t pos) {
  bool afterEndOfItemset = false;  // the previous token was -1
  bool ended = false;              // -2 seen
  // The buffer and the line's time state start afresh, so no time is compared with one from
  // another line.
  ints_.clear();
  lineTimed_ = -1;
  timeGiven_ = false;
  timeToken_ = {};
  StartItemset();
  while (pos < line_.size()) {
    std::size_t start = pos;
    while (pos < line_.size() && !IsBlank(line_[pos])) ++pos;
    std::string_view token = line_.substr(start, pos - start);
    while (pos < line_.size() && IsBlank(line_[pos])) ++pos;

    if (ended) Fail(start, "token '" + ShowToken(token) + "' after the -2 that ends the sequence");
    // A token has at least one character: pos rests on a non-blank whenever the loop body starts.
    if (token[0] == '<') {
      Time(token, start);
      afterEndOfItemset = false;
      continue;
    }
    if (token[0] == '-') {
      std::string_view digits = token.substr(1);
      if (!AllDigits(digits)) Fail(start, "token '" + ShowToken(token) + "' is not an integer");
      // Compared as text, so "-01" is refused as a negative value.
      if (digits == "1") {
        EndItemset(start);
        afterEndOfItemset = true;
      } else if (digits == "2") {
        // Tested first because a time also clears afterEndOfItemset, and the next message would
        // then hide the real cause.
        if (timeGiven_) Fail(start, "time '" + ShowToken(timeToken_) + "' is not followed by an itemset");
        if (!afterEndOfItemset) {
          Fail(start, "-2 does not directly follow a -1 (the last itemset must end with -1)");
        }
        ints_.push_back(-2);
        ended = true;
      } else {
        Fail(start, "negative value " + ShowToken(token) +
                        ": only -1 (end of itemset) and -2 (end of sequence) are allowed");
      }
      continue;
    }
    if (!AllDigits(token)) Fail(start, "token '" + ShowToken(token) + "' is not an integer");
    long long item = DigitsValue(token);
    if (item > kMaxItem) {
      Fail(start, "item " + ShowToken(token) + " is too large (largest allowed is " +
                      std::to_string(kMaxItem) + ")");
    }
    Item(item, start);
    afterEndOfItemset = false;
  }
  if (!ended) Fail(line_.size(), "the sequence does not end with -2");
  ++sequences_;
  // Reached only when the whole line has passed, so the sink gets no partial sequence. With
  // sorting, "3 1 -1 2 -1 -2" arrives as 1 3 -1 2 -1 -2. The pointer leads into a buffer that the
  // next sequence overwrites.
  sink_.Sequence(ints_.data(), ints_.size());
}

// "<t>" before an itemset's first item.
void TextReader::Time(std::string_view token, std::size_t pos) {
  if (itemsetColumn_ != 0) {
    Fail(pos, "time '" + ShowToken(token) + "' inside an itemset: it comes before the itemset's first item");
  }
  if (timeGiven_) Fail(pos, "time '" + ShowToken(token) + "' follows another time: an itemset has one");
  double t = 0;
  // The length test comes first: "<5>" is the shortest form with something between the brackets.
  if (token.size() < 3 || token.back() != '>' || !ReadNumberTime(token.substr(1, token.size() - 2), &t)) {
    Fail(pos, "token '" + ShowToken(token) + "' is not a time: expected <number>");
  }
  // An untimed line implies an untimed file, so this narrower message has to be tried before the
  // file's.
  if (lineTimed_ == 0) {
    Fail(pos, "time '" + ShowToken(token) + "' in a line whose first itemset has none (all itemsets have a time, or none)");
  }
  if (fileTimed_ == 0) {
    Fail(pos, "time '" + ShowToken(token) + "' in a file whose itemsets have none (line " +
                  std::to_string(firstTimedLine_) + ")");
  }
  // An empty timeToken_ marks the line's first time, when time_ may still hold a previous line's
  // value. Equal times pass.
  if (!timeToken_.empty() && t < time_) {
    Fail(pos, "time '" + ShowToken(token) + "' is earlier than the one before it ('" + ShowToken(timeToken_) + "')");
  }
  timeGiven_ = true;
  time_ = t;
  timeToken_ = token;
}

void TextReader::StartItemset() {
  itemsetStart_ = ints_.size();
  itemsetColumn_ = 0;
  // Below any item, so that a leading 0 counts as ascending.
  previous_ = -1;
  outOfOrder_ = false;
}

void TextReader::Item(long long item, std::size_t pos) {
  maxItem_ = std::max(maxItem_, item);
  // Storing the column 1-based leaves 0 free to mean that no item has been read.
  if (itemsetColumn_ == 0) itemsetColumn_ = pos + 1;
  // The flag limits this to one report per itemset, and <= also catches a neighbouring repeat such
  // as 4 4.
  if (item <= previous_ && !outOfOrder_) {
    outOfOrder_ = true;
    if (!sort_ && ++orderWarnings_ <= kMaxOrderWarnings) {
      Warn(input_ + ":" + std::to_string(lineNo_) + ":" + std::to_string(itemsetColumn_) +
           ": itemset not in ascending order or holds a repeated item");
    }
  }
  previous_ = item;
  // The caller has already refused anything above kMaxItem, so the cast keeps the value.
  ints_.push_back(static_cast<std::int32_t>(item));
}

void TextReader::EndItemset(std::size_t pos) {
  const int timed = timeGiven_ ? 1 : 0;
  // The file's first itemset decides for all later ones, and its line is kept for the messages.
  if (fileTimed_ < 0) {
    fileTimed_ = timed;
    firstTimedLine_ = lineNo_;
  }
  if (!timeGiven_) {
    // Blames the itemset's first item, turned back to a 0-based position, or the -1 itself when
    // the itemset is empty.
    const std::size_t where = itemsetColumn_ != 0 ? itemsetColumn_ - 1 : pos;
    if (lineTimed_ == 1) Fail(where, "itemset without a time in a line whose itemsets have times");
    if (fileTimed_ == 1) {
      Fail(where, "itemset without a time in a file whose itemsets have times (line " +
                      std::to_string(firstTimedLine_) + ")");
    }
  }
  lineTimed_ = timed;
  if (timeGiven_ && times_) times_->push_back(time_);
  timeGiven_ = false;
  // Must run before the -1 is appended, or the terminator would be sorted in with the items: 3 1 3
  // becomes 1 3. An itemset already strictly ascending needs neither step.
  if (sort_ && outOfOrder_) {
    auto first = ints_.begin() + static_cast<std::ptrdiff_t>(itemsetStart_);
    std::sort(first, ints_.end());
    ints_.erase(std::unique(first, ints_.end()), ints_.end());
  }
  ints_.push_back(-1);
  // Called after the -1 is in, so that the next itemset starts behind it.
  StartItemset();
}

Status ReadText(LineInput& in, TextReader& reader) {
  std::string_view line;
  for (;;) {
    bool got = false;
    // A failed read returns at once, without the checks Finish makes on a complete file.
    if (Status read = in.NextLine(&line, &got); !read.ok()) return read;
    if (!got) return reader.Finish();
    if (Status taken = reader.Line(line); !taken.ok()) return taken;
  }
}

}  // namespace dataset
