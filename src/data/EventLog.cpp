/*
 * Turns a delimited text log, one event per row under a header naming the columns, into the int
 * view the engine mines. Read feeds chunks to Take, a state machine that can stop at any byte and
 * resume with the next chunk. Take closes fields and records through EndField and EndRecord, which
 * pass the first non-blank record to Header and later ones to Row. Row stores compact events, with
 * strings replaced by numbers in first-met order. Build must follow a successful Read: it orders
 * the events by sequence and time and writes itemsets ended by -1 and sequences ended by -2.
 */
#include "data/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include "base/ShownText.h"
#include "data/EventTimes.h"
#include "data/LineInput.h"

namespace dataset {

namespace {

// Bits rather than plain values, since one column may serve several roles: a column named as both
// sequence and item holds 1 | 4 = 5.
enum Role : unsigned char { kSequence = 1, kTime = 2, kItem = 4 };

struct Event {
  double time;
  std::int32_t item;  // numbered as first met, until the names are sorted
  std::int32_t sequence;
};

// The events in blocks that never move, so that growing costs no copy and
// no peak of twice the rows.
class Events {
 public:
  // 65536 events a block: event 70000 is in block 1 at 4464. Add opens a block when the size is a
  // multiple of this, so the last block is the one to write to.
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  void Add(const Event& e) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<Event[]>(kBlock));
    blocks_.back()[size_ % kBlock] = e;
    ++size_;
  }
  const Event& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<Event[]>> blocks_;
  std::size_t size_ = 0;
};

// Distinct strings, each given the next number when first met. Open
// addressing over (hash, number) slots: a lookup touches one slot and, on a
// hash match, the string, where a node-based map chases three pointers.
class Strings {
 public:
  Strings() : slots_(1024) {}
  // Returns the number of s, adding it if new. The probe ends because at least half of the slots
  // stay empty; equal hashes still compare the strings, so a collision cannot merge two names.
  std::int32_t Id(std::string_view s) {
    const std::uint64_t h = std::hash<std::string_view>()(s) | 1;  // 0 marks an empty slot
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.hash == 0) {
        slot.hash = h;
        slot.id = static_cast<std::int32_t>(values_.size());
        values_.emplace_back(s);
        // At most half full, so that probes stay short.
        if (values_.size() * 2 > slots_.size()) Grow();
        // Not slot.id: Grow replaces slots_, which leaves the reference slot dangling.
        return static_cast<std::int32_t>(values_.size() - 1);
      }
      if (slot.hash == h && values_[static_cast<std::size_t>(slot.id)] == s) return slot.id;
    }
  }
  // Indexed by the number Id gave. Build moves the strings out through this, after which Id can no
  // longer find them.
  std::deque<std::string>& values() { return values_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::int32_t id = 0;
  };
  // Doubles the table, so the 513th string takes it from 1024 slots to 2048. Numbers do not
  // change, and no strings are compared because the entries are already distinct.
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  // The size must stay a power of two, since hash & mask stands in for the remainder.
  std::vector<Slot> slots_;  // a power of two
  std::deque<std::string> values_;
};

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class LogReader {
 public:
  // A delimiter given by the caller wins; otherwise a path ending in exactly ".tsv" means tabs and
  // any other path commas.
  LogReader(const std::string& path, const EventLogColumns& columns)
      : path_(path), columns_(columns),
        delimiter_(columns.delimiter != 0 ? columns.delimiter : EndsWith(path, ".tsv") ? '\t' : ',') {
    BeginField();
  }

  Status Read(LineInput& in);
  void Build(LoadedDataset* data);

 private:
  // Thrown by Fail from any depth of the parse and caught in Read, which returns the status it
  // carries.
  struct Refused {
    Status status;
  };
  [[noreturn]] void Fail(long long line, const std::string& what) const {
    throw Refused{Status(StatusCode::kBadInput, path_ + ":" + std::to_string(line) + ": " + what + "\n")};
  }

  void Take(const char* p, const char* end);
  void BeginField();
  void EndField();
  void EndRecord();
  void Header();
  void Row();
  void Finish();
  double Time();

  const std::string path_;
  const EventLogColumns columns_;
  const char delimiter_;

  // The parse.
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kClosedCr };
  State state_ = State::kFieldStart;
  long long line_ = 1;        // the line being read
  long long recordLine_ = 1;  // where the record began
  long long fieldLine_ = 1;   // where the field began
  bool header_ = true;
  bool quoted_ = false;       // some field of the record was quoted
  std::size_t field_ = 0;     // the current field's index in its record
  // Kept apart from text_ because a field that is not captured leaves text_ empty but must still
  // tell whether it was blank.
  std::size_t length_ = 0;    // of the current field, captured or not
  bool endsWithCr_ = false;   // the unquoted field's last byte is '\r'
  bool blank_ = false;        // the record's first field is empty and unquoted
  std::string* capture_ = nullptr;  // where the current field goes, if anywhere
  std::string text_;
  std::vector<std::string> headerFields_;

  // The columns.
  std::vector<unsigned char> roles_;  // by field index
  std::size_t fields_ = 0;            // the header's
  std::string sequence_, time_, item_;

  // What the rows give.
  Strings sequences_, items_;
  // Parallel to the strings in items_: entry k is the line for the item numbered k in first-met
  // order.
  std::vector<long long> itemLines_;  // where each item is first met
  std::string lastSequence_;
  std::int32_t lastSequenceId_ = -1;
  Events events_;
  // Set by the first event's time and then binding on the whole log; firstTimeLine_ lets a later
  // mismatch point back to it.
  int timeKind_ = 0;  // 0 none yet, 1 numbers, 2 dates
  long long firstTimeLine_ = 0;
};

Status LogReader::Read(LineInput& in) {
  try {
    std::vector<char> buf(std::size_t{1} << 20);
    bool first = true;
    for (;;) {
      std::size_t got = 0;
      if (Status read = in.Read(buf.data(), buf.size(), &got); !read.ok()) return read;
      if (got == 0) break;
      const char* p = buf.data();
      // A byte order mark is whole in the first read of a regular file.
      if (first && got >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
      first = false;
      Take(p, buf.data() + got);
    }
    Finish();
    return Status();
  } catch (const Refused& refused) {
    return refused.status;
  }
}

// Reads header_, field_ and roles_, so these must be up to date before the call. Columns without a
// role, and fields past the header's last, are not copied; Row refuses the latter by their count.
void LogReader::BeginField() {
  state_ = State::kFieldStart;
  fieldLine_ = line_;
  length_ = 0;
  endsWithCr_ = false;
  capture_ = header_ || (field_ < roles_.size() && roles_[field_] != 0) ? &text_ : nullptr;
  text_.clear();
}

void LogReader::Take(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case State::kFieldStart:
        if (*p == '"') {
          quoted_ = true;
          state_ = State::kQuoted;
          ++p;
        } else {
          state_ = State::kUnquoted;  // the same byte, as the field's first
        }
        continue;
      case State::kUnquoted: {
        const char* q = p;
        while (q < end && *q != delimiter_ && *q != '\n' && *q != '"') ++q;
        // When a chunk starts right at the delimiter or newline, q equals p: endsWithCr_ then
        // keeps its value from the previous chunk, so a "\r\n" split between two reads is still
        // recognised.
        if (q > p) {
          if (capture_) capture_->append(p, q);
          length_ += static_cast<std::size_t>(q - p);
          endsWithCr_ = q[-1] == '\r';
        }
        p = q;
        if (p == end) return;
        if (*p == '"') Fail(line_, "a quote inside an unquoted field (quote the whole field and double its quotes)");
        if (*p == '\n') {
          // The '\r' was taken as data before the '\n' showed it to be part of the line end, so it
          // is removed here. A line holding just "\r\n" thus comes to length 0 and counts as
          // blank.
          if (endsWithCr_) {
            if (capture_) capture_->pop_back();
            --length_;
          }
          EndField();
          // Between the two calls on purpose: EndRecord reports this record by recordLine_, then
          // sets recordLine_ and the next field's line from line_.
          ++line_;
          EndRecord();
        } else {
          EndField();
          BeginField();
        }
        ++p;
        continue;
      }
      case State::kQuoted: {
        const char* q = p;
        // Delimiters and newlines are data inside quotes; newlines are still counted so that later
        // messages name the right line.
        while (q < end && *q != '"') {
          if (*q == '\n') ++line_;
          ++q;
        }
        if (capture_) capture_->append(p, q);
        length_ += static_cast<std::size_t>(q - p);
        p = q;
        if (p == end) return;
        // This quote either closes the field or is the first of a doubled pair, and the next byte,
        // perhaps in the next chunk, decides: "a""b" in the file gives a"b.
        state_ = State::kQuoteInQuoted;
        ++p;
        continue;
      }
      case State::kQuoteInQuoted:
      case State::kClosedCr:
        if (*p == '"' && state_ == State::kQuoteInQuoted) {
          if (capture_) capture_->push_back('"');
          ++length_;
          state_ = State::kQuoted;
        } else if (*p == '\r' && state_ == State::kQuoteInQuoted) {
          // After a closing quote '\r' is accepted just as part of a line end: a '\n' or the end
          // of the file must follow, and anything else fails.
          state_ = State::kClosedCr;
        } else if (*p == '\n') {
          EndField();
          ++line_;
          EndRecord();
        } else if (*p == delimiter_ && state_ == State::kQuoteInQuoted) {
          EndField();
          BeginField();
        } else {
          Fail(line_, "text after the closing quote of a field");
        }
        ++p;
        continue;
    }
  }
}

void LogReader::EndField() {
  // At field 0 quoted_ can speak of this field alone, so a line holding just "" is a record with
  // one empty field, not a blank line.
  if (field_ == 0) blank_ = length_ == 0 && !quoted_;
  if (header_) {
    headerFields_.push_back(text_);
  } else if (capture_) {
    const unsigned char roles = roles_[field_];
    if (roles & kSequence) sequence_ = text_;
    if (roles & kTime) time_ = text_;
    if (roles & kItem) item_ = text_;
  }
  ++field_;
}

void LogReader::EndRecord() {
  // Blank lines are skipped, before the header as well as between rows. Before the header,
  // EndField has already stored the empty field as a column name, hence the clear below.
  if (!(field_ == 1 && blank_)) {
    if (header_) {
      Header();
    } else {
      Row();
    }
  } else if (header_) {
    headerFields_.clear();
  }
  field_ = 0;
  quoted_ = false;
  recordLine_ = line_;
  BeginField();
}

// Matches the three wanted names to columns byte for byte. Each must occur exactly once; other
// columns get role 0 and are ignored.
void LogReader::Header() {
  fields_ = headerFields_.size();
  roles_.assign(fields_, 0);
  const std::pair<const std::string*, Role> wanted[] = {
      {&columns_.sequence, kSequence}, {&columns_.time, kTime}, {&columns_.item, kItem}};
  for (const auto& [name, role] : wanted) {
    std::size_t found = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields_; ++i) {
      if (headerFields_[i] == *name) {
        ++found;
        at = i;
      }
    }
    if (found == 0) Fail(recordLine_, "the header has no column '" + ShowToken(*name) + "'");
    if (found > 1) {
      Fail(recordLine_, "the header has " + std::to_string(found) + " columns '" + ShowToken(*name) + "'");
    }
    roles_[at] |= role;
  }
  headerFields_.clear();
  headerFields_.shrink_to_fit();
  // From here on records go to Row, and the BeginField that EndRecord calls next captures by
  // roles_.
  header_ = false;
}

double LogReader::Time() {
  double t = 0;
  int kind = 0;
  // The number reader goes first, so a text that both readers accept counts as a number.
  if (ReadNumberTime(time_, &t)) {
    kind = 1;
  } else if (ReadIsoTime(time_, &t)) {
    kind = 2;
  } else {
    Fail(recordLine_, "time '" + ShowToken(time_) + "' is not a time (a number, or an ISO 8601 date or date-time)");
  }
  if (timeKind_ == 0) {
    timeKind_ = kind;
    firstTimeLine_ = recordLine_;
  } else if (kind != timeKind_) {
    Fail(recordLine_, "time '" + ShowToken(time_) + "' is " + (kind == 1 ? "a number" : "a date") +
                          ", but the time on line " + std::to_string(firstTimeLine_) + " is " +
                          (kind == 1 ? "a date" : "a number") + " (one column holds one kind)");
  }
  return t;
}

void LogReader::Row() {
  // Must come first: sequence_, time_ and item_ keep their values from row to row, and the full
  // field count is what proves all three were set by this row.
  if (field_ != fields_) {
    Fail(recordLine_, std::to_string(field_) + (field_ == 1 ? " field" : " fields") + " where the header has " +
                          std::to_string(fields_));
  }
  const std::pair<const std::string*, const char*> needed[] = {
      {&sequence_, "sequence"}, {&time_, "time"}, {&item_, "item"}};
  const std::string* names[] = {&columns_.sequence, &columns_.time, &columns_.item};
  for (int k = 0; k < 3; ++k) {
    if (needed[k].first->empty()) {
      Fail(recordLine_, std::string("missing ") + needed[k].second + " (column '" + ShowToken(*names[k]) + "' is empty)");
    }
  }
  Event e;
  // Rows of one sequence mostly come together: its id is looked up once.
  if (lastSequenceId_ < 0 || sequence_ != lastSequence_) {
    lastSequenceId_ = sequences_.Id(sequence_);
    lastSequence_ = sequence_;
  }
  e.sequence = lastSequenceId_;
  e.time = Time();
  const std::size_t before = items_.values().size();
  e.item = items_.Id(item_);
  // The count grew, so this row is the first to name the item; pushing here keeps itemLines_ in
  // step with the numbers.
  if (items_.values().size() > before) itemLines_.push_back(recordLine_);
  // Build holds event indices and counts in 32 bits, and 4294967295 is the largest count that
  // fits.
  if (events_.size() == 0xffffffffu) Fail(recordLine_, "more than 4294967295 events");
  events_.Add(e);
}

// Closes a last record that has no newline. In kFieldStart with field_ at 0 the file ended just
// after a newline, or was empty, and no record is pending.
void LogReader::Finish() {
  switch (state_) {
    case State::kQuoted:
      Fail(fieldLine_, "a quoted field is not closed: no closing quote before the end of the file");
    case State::kUnquoted:
      if (endsWithCr_) {
        if (capture_) capture_->pop_back();
        --length_;
      }
      [[fallthrough]];
    case State::kQuoteInQuoted:
    case State::kClosedCr:
      EndField();
      EndRecord();
      break;
    case State::kFieldStart:
      if (field_ > 0) {  // the file ends with a delimiter: an empty last field
        EndField();
        EndRecord();
      }
      break;
  }
  // Reached for an empty file and for one of blank lines alone, as neither calls Header.
  if (header_) Fail(line_, "the file holds no header (a line naming the columns)");
  if (events_.size() == 0) Fail(line_, "the log holds no event, only its header");
}

// Appends to data, which should come in empty, and moves the strings out of items_ and sequences_,
// so it can run once.
void LogReader::Build(LoadedDataset* data) {
  // Items numbered in ascending byte order of their names.
  std::deque<std::string>& names = items_.values();
  std::vector<std::int32_t> byName(names.size());
  std::iota(byName.begin(), byName.end(), 0);
  std::sort(byName.begin(), byName.end(), [&](std::int32_t a, std::int32_t b) {
    return std::string_view(names[static_cast<std::size_t>(a)]) < std::string_view(names[static_cast<std::size_t>(b)]);
  });
  // From first-met number to final number: for items met as "b", "a", byName is {1, 0} and rank is
  // {1, 0}, so "a" becomes 0 and "b" 1.
  std::vector<std::int32_t> rank(names.size());
  for (std::size_t r = 0; r < byName.size(); ++r) {
    const auto item = static_cast<std::size_t>(byName[r]);
    rank[item] = static_cast<std::int32_t>(r);
    data->names.emplace_hint(data->names.end(), static_cast<long long>(r),
                             ItemName{std::move(names[item]), itemLines_[item]});
  }
  std::vector<std::int32_t>().swap(byName);

  // The events by sequence, in order of first appearance (a counting sort,
  // stable), then each sequence's by time (stable: ties keep the rows' order).
  const std::size_t nSequences = sequences_.values().size();
  // Counts go one place up so that the running sum gives each sequence's first position: counts 2,
  // 1, 3 make {0, 2, 1, 3}, then {0, 2, 3, 6}. Sequence s owns order[start[s]] up to order[start[s
  // + 1]].
  std::vector<std::uint32_t> start(nSequences + 1, 0);
  for (std::size_t i = 0; i < events_.size(); ++i) ++start[static_cast<std::size_t>(events_[i].sequence) + 1];
  for (std::size_t s = 0; s < nSequences; ++s) start[s + 1] += start[s];
  std::vector<std::uint32_t> order(events_.size());
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      order[next[static_cast<std::size_t>(events_[i].sequence)]++] = static_cast<std::uint32_t>(i);
    }
  }
  const auto earlier = [this](std::uint32_t a, std::uint32_t b) { return events_[a].time < events_[b].time; };
  std::vector<std::int32_t> ints;
  for (std::size_t s = 0; s < nSequences; ++s) {
    std::uint32_t* first = order.data() + start[s];
    std::uint32_t* last = order.data() + start[s + 1];
    // A log already in time order costs one pass here and no sort.
    if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
    ints.clear();
    // Events with equal times form one itemset. Times 1, 1, 1, 3 with items 2, 0, 2, 1 give 0 2 -1
    // 1 -1 -2, and itemsetTimes gets 1 and 3, one entry for each -1.
    for (std::uint32_t* p = first; p < last;) {
      const double t = events_[*p].time;
      const std::size_t itemset = ints.size();
      for (; p < last && events_[*p].time == t; ++p) ints.push_back(rank[static_cast<std::size_t>(events_[*p].item)]);
      std::sort(ints.begin() + static_cast<std::ptrdiff_t>(itemset), ints.end());
      ints.erase(std::unique(ints.begin() + static_cast<std::ptrdiff_t>(itemset), ints.end()), ints.end());
      ints.push_back(-1);
      data->itemsetTimes.push_back(t);
    }
    ints.push_back(-2);
    data->ints.Append(ints.data(), ints.size());
  }
  data->ints.Fit();
  data->itemsetTimes.shrink_to_fit();
  data->sequences = static_cast<long long>(nSequences);
  // The numbers run from 0 without gaps, so three items give 2. originals stays empty, as the
  // engine sees these same numbers; the names are found under them in data->names.
  data->maxItem = names.empty() ? 0 : static_cast<long long>(names.size()) - 1;
  std::deque<std::string>& keys = sequences_.values();
  data->sequenceKeys.reserve(keys.size());
  for (std::string& key : keys) data->sequenceKeys.push_back(std::move(key));
}

}  // namespace

Status LoadEventLog(const std::string& path, const EventLogColumns& columns, LoadedDataset* data,
                    const WarningSink& warn) {
  {
    // Non-blocking, so that a FIFO with no writer is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status(StatusCode::kIo, "cannot open " + path + ": " + std::strerror(errno) + "\n");
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return Status(StatusCode::kIo, "cannot read " + path + ": not a regular file\n");
  }
  LineInput in;
  if (Status opened = in.Open(path); !opened.ok()) return opened;
  data->text = true;
  {
    // The inner scope frees the reader's rows and tables before the view is made; what the view
    // needs is already in data.
    LogReader reader(path, columns);
    if (Status read = reader.Read(in); !read.ok()) return read;
    reader.Build(data);
  }
  // Sets up the view, and cuts the sequences, times and keys to match when the data runs past
  // ReadLimit().
  return ViewReadInts(path, data, warn);
}

}  // namespace dataset
