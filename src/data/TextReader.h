// The text dataset format: one sequence per line, items as non-negative
// integers, -1 ends an itemset, -2 the sequence; blank lines and lines
// starting with '@' or '#' hold no sequence, and "@ITEM=<id>=<name>" names
// an item. A time "<t>" (a number) may come before each itemset: then every
// itemset of the file has one, and a line's times do not decrease.
// Malformed input is kBadInput with "file:line:column: what".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace dataset {

// Largest item id the binary format allows: Ostrel sizes its tables with
// itemcount + 1 slots, which must still fit in an int.
constexpr long long kMaxItem = 2147483646;

// Receives a warning, one line without its line end; the caller words and
// prints it (the library prints nothing).
using WarningSink = std::function<void(const std::string&)>;

// Receives the ints of each sequence once its -2 is read.
class SequenceSink {
 public:
  virtual void Sequence(const std::int32_t* ints, std::size_t count) = 0;

 protected:
  ~SequenceSink() = default;
};

struct ItemName {
  std::string name;
  long long line;  // where it was given, for the message about a second one
};

class TextReader {
 public:
  // input names the file in messages. With sort, every itemset is sorted and
  // loses its repeated items; without, such itemsets are kept as they are,
  // with a warning to warn (when given).
  TextReader(std::string input, bool sort, SequenceSink& sink, WarningSink warn = {})
      : input_(std::move(input)), sort_(sort), sink_(sink), warn_(std::move(warn)) {}

  // One line, without its '\n'. After a failure the reader is done with.
  Status Line(std::string_view text);
  // Checks made once the whole file is read.
  Status Finish();
  // Where the itemsets' times go, one per itemset in file order, when the
  // file gives them (they are checked either way).
  void KeepTimes(std::vector<double>* times) { times_ = times; }

  long long MaxItem() const { return maxItem_; }  // 0 when there is no item
  long long Sequences() const { return sequences_; }
  const std::map<long long, ItemName>& Names() const { return names_; }

 private:
  // Unwinds a line's reading to Line, which returns its status.
  struct Refused {
    Status status;
  };
  [[noreturn]] void Fail(long long line, std::size_t column, const std::string& what) const;
  [[noreturn]] void Fail(std::size_t pos, const std::string& what) const { Fail(lineNo_, pos + 1, what); }
  void Warn(const std::string& message) const {
    if (warn_) warn_(message);
  }
  void ItemNameLine(std::size_t first);
  void Sequence(std::size_t pos);
  void StartItemset();
  void Item(long long item, std::size_t pos);
  void EndItemset(std::size_t pos);
  void Time(std::string_view token, std::size_t pos);

  const std::string input_;
  const bool sort_;
  SequenceSink& sink_;
  const WarningSink warn_;
  std::string_view line_;  // the current line, line end and trailing blanks removed
  long long lineNo_ = 0;
  long long sequences_ = 0;
  long long maxItem_ = 0;
  long long orderWarnings_ = 0;
  std::map<long long, ItemName> names_;
  std::vector<std::int32_t> ints_;  // the sequence being read
  // the itemset being read
  std::size_t itemsetStart_ = 0;   // its first int in ints_
  std::size_t itemsetColumn_ = 0;  // 1-based column of its first item, 0 before it
  long long previous_ = -1;
  bool outOfOrder_ = false;
  // The itemsets' times: -1 before the first itemset is read, then whether
  // they have times (the file's and the current line's).
  std::vector<double>* times_ = nullptr;
  int fileTimed_ = -1;
  long long firstTimedLine_ = 0;  // the line that set fileTimed_
  int lineTimed_ = -1;
  bool timeGiven_ = false;      // the itemset being read has its time
  double time_ = 0;             // the last time given in the line
  std::string_view timeToken_;  // and its token
};

class LineInput;
// Reads the rest of in through reader, then calls its Finish.
Status ReadText(LineInput& in, TextReader& reader);

}  // namespace dataset
