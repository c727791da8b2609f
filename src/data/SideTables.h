// The tables read from the two side files: item labels both ways (translate
// file) and the structure lists (structure file).
//
// They are built once per run and only read afterwards, so they are flat
// arrays: the labels sit back to back in one byte pool, the two label tables
// are arrays of line numbers into it (sorted by id; hashed by label), and the
// structure lists are one byte stream with an end offset per list. Node-based
// maps cost about 80 bytes per entry, several times the data on files of many
// short lines, and the tables stay resident through the whole mining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// A growing byte buffer in pages of its own, outside malloc. Reading buffers
// are dropped once parsed, and glibc answers the release of a large malloc
// block by raising its mmap threshold: the mining's large blocks would then
// come from the heap and stay resident after their release.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // At least bytes writable bytes after the end, for Commit.
  char* Room(std::size_t bytes);
  // The first bytes of the room become part of the buffer.
  void Commit(std::size_t bytes) { size_ += bytes; }
  void Append(const void* data, std::size_t bytes);

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t Spare() const { return capacity_ - size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The lines of a translate file in file order: an id and a label each.
class LabelLines {
 public:
  // Room for lines lines with bytes label bytes in all, so that adding them
  // allocates nothing more.
  void Reserve(std::size_t lines, std::size_t bytes);
  void Add(int id, std::string_view label);

  std::size_t size() const { return ids_.size(); }
  int Id(std::size_t line) const { return ids_[line]; }
  std::string_view Label(std::size_t line) const {
    const std::size_t start = line == 0 ? 0 : ends_[line - 1];
    return {bytes_.data() + start, ends_[line] - start};
  }

 private:
  std::vector<char> bytes_;
  std::vector<std::size_t> ends_;  // line i's label ends at ends_[i]
  std::vector<int> ids_;
};

// Line numbers of a LabelLines in the order of a key, the first line of each
// key kept: Key::Of(lines, line) gives the key of a line.
template <typename Key>
class SortedLines {
 public:
  using KeyType = typename Key::Type;

  SortedLines() : lines_(std::make_shared<const LabelLines>()) {}
  explicit SortedLines(std::shared_ptr<const LabelLines> lines);

  std::size_t size() const { return inOrder_ ? lines_->size() : order_.size(); }
  bool empty() const { return size() == 0; }
  // Line of the i-th key in key order.
  std::size_t LineAt(std::size_t i) const { return inOrder_ ? i : order_[i]; }
  const LabelLines& lines() const { return *lines_; }
  // Position of key in key order, or size() when no line has it.
  std::size_t Position(KeyType key) const;

 private:
  std::shared_ptr<const LabelLines> lines_;
  bool inOrder_ = true;  // the lines' keys strictly ascend: no array needed
  std::vector<std::uint32_t> order_;
};

struct ByIdKey {
  using Type = int;
  static int Of(const LabelLines& lines, std::size_t line) { return lines.Id(line); }
};

// Index-based iterator over a table whose operator[] returns its entry.
template <typename Table, typename Entry>
class TableIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Entry;

  TableIterator() = default;
  TableIterator(const Table* table, std::size_t at) : table_(table), at_(at) {}
  Entry operator*() const { return (*table_)[at_]; }
  TableIterator& operator++() {
    ++at_;
    return *this;
  }
  TableIterator operator++(int) {
    TableIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TableIterator& other) const { return at_ == other.at_; }

 private:
  const Table* table_ = nullptr;
  std::size_t at_ = 0;
};

// Item id -> label: the label of the first line with that id.
class LabelDictionary {
 public:
  struct Entry {
    int id;
    std::string_view label;
  };
  using iterator = TableIterator<LabelDictionary, Entry>;

  LabelDictionary() = default;
  explicit LabelDictionary(std::shared_ptr<const LabelLines> lines) : byId_(std::move(lines)) {}

  std::optional<std::string_view> Find(int id) const;
  // The label of id, empty when no line has it (never a null view: it may go
  // to fwrite).
  std::string_view Label(int id) const { return Find(id).value_or(std::string_view("")); }

  std::size_t size() const { return byId_.size(); }
  bool empty() const { return byId_.empty(); }
  // The i-th entry in id order.
  Entry operator[](std::size_t i) const {
    const std::size_t line = byId_.LineAt(i);
    return {byId_.lines().Id(line), byId_.lines().Label(line)};
  }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  SortedLines<ByIdKey> byId_;
};

// Label -> item id: the id of the first line with that label, labels compared
// byte by byte. An open-addressing table of line numbers, built in one pass
// over the lines (sorting every label took most of the reading of a large
// translate file); it is walked in the order of its slots, which follows the
// labels' hashes, not the labels.
class LabelIndex {
 public:
  struct Entry {
    std::string_view label;
    int id;
  };
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    iterator() = default;
    iterator(const LabelIndex* table, std::size_t slot) : table_(table), slot_(slot) { Skip(); }
    Entry operator*() const {
      const std::size_t line = table_->slots_[slot_].line - 1;
      return {table_->lines_->Label(line), table_->lines_->Id(line)};
    }
    iterator& operator++() {
      ++slot_;
      Skip();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return slot_ == other.slot_; }

   private:
    void Skip() {
      while (slot_ < table_->slots_.size() && table_->slots_[slot_].line == 0) ++slot_;
    }
    const LabelIndex* table_ = nullptr;
    std::size_t slot_ = 0;
  };

  LabelIndex() : lines_(std::make_shared<const LabelLines>()) {}
  explicit LabelIndex(std::shared_ptr<const LabelLines> lines);

  std::optional<int> Find(std::string_view label) const;

  // Distinct labels.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, slots_.size()}; }

 private:
  struct Slot {
    std::uint32_t line;  // + 1; 0 for an empty slot
    std::uint32_t tag;   // high bits of the label's hash, so that most other labels need no compare
  };
  // The slot of label, of hash `hash`: its line's, or the empty one where it
  // would go.
  std::size_t SlotOf(std::string_view label, std::size_t hash) const;

  std::shared_ptr<const LabelLines> lines_;
  std::vector<Slot> slots_;  // a power of 2 of them
  std::size_t size_ = 0;
};

// The value taken to come before a list's first one (-1): a first id of 0 or
// more is stored as itself.
inline constexpr std::uint32_t kStructureBeforeFirst = 0xffffffffu;

// One structure list, read in place: its values come out of the table's
// byte stream as the iterator passes them.
class StructureList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = int;

    iterator() = default;
    iterator(const std::uint8_t* at, std::uint32_t before) : at_(at), before_(before) {}
    int operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const std::uint8_t* at_ = nullptr;  // the current value's first byte
    std::uint32_t before_ = 0;          // the value before it
  };

  StructureList(const std::uint8_t* begin, const std::uint8_t* end) : begin_(begin), end_(end) {}
  iterator begin() const { return {begin_, kStructureBeforeFirst}; }
  iterator end() const { return {end_, 0}; }
  bool empty() const { return begin_ == end_; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
};

// Structure lists numbered 1, 2, ... in the order they were added.
//
// Each value is stored as the difference to the one before it, less one (mod
// 2^32), in 7-bit groups: the ascending ids the files hold take one or two
// bytes instead of four. Any other order or value still round-trips exactly.
class StructureTable {
 public:
  // Adds lists one value at a time, in buffers outside malloc; Finish copies
  // them into the table's arrays at their exact sizes.
  class Builder {
   public:
    void Add(int value);
    void EndList();
    StructureTable Finish();

   private:
    PageBuffer bytes_;
    PageBuffer ends_;  // std::size_t per list
    std::uint32_t before_ = kStructureBeforeFirst;
  };

  StructureTable() = default;

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // List number, or nothing when there is no such list.
  std::optional<StructureList> Find(int number) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> ends_;  // list k ends at ends_[k - 1]
};
