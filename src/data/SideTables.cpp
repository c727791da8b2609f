/*
 * Packs labels and structure lists into flat arrays and looks them up in place. Label lines gather
 * in one shared pool; lookup by id searches sorted line numbers, lookup by label probes a hash
 * table, and both keep the first line of a repeated key. Structure lists go value by value into a
 * builder on mmap pages, each list closed by EndList, and Finish copies the bytes into a table
 * whose lists are decoded as they are iterated.
 */
#include "data/SideTables.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <compare>
#include <cstring>
#include <numeric>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"

// ---------------------------------------------------------------------------
// PageBuffer

PageBuffer::~PageBuffer() {
  if (data_) munmap(data_, capacity_);
}

// Growing may move the block, so pointers from earlier calls do not survive it. Capacity at least
// doubles, in whole pages: with 4000 of 4096 bytes used, asking for 200 more gives 8192.
char* PageBuffer::Room(std::size_t bytes) {
  if (bytes <= capacity_ - size_) return data_ + size_;
  constexpr std::size_t kPage = 4096;
  const std::size_t need = size_ + bytes;
  // The first test catches a sum that wrapped, the second keeps rounding it up to a page from
  // wrapping.
  if (need < size_ || need > SIZE_MAX - kPage) FailAllocation(SIZE_MAX);
  const std::size_t want = (std::max(need, capacity_ * 2) + kPage - 1) / kPage * kPage;
  // mremap moves the pages rather than their bytes.
  void* block = data_ ? mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                      : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) FailAllocation(want);
  // Only the growth is reported, so this must run before capacity_ changes.
  NoteAllocation(want - capacity_);
  data_ = static_cast<char*>(block);
  capacity_ = want;
  return data_ + size_;
}

void PageBuffer::Append(const void* data, std::size_t bytes) {
  // data_ may still be null here, and memcpy must not get a null pointer even for zero bytes.
  if (bytes == 0) return;
  std::memcpy(Room(bytes), data, bytes);
  size_ += bytes;
}

// ---------------------------------------------------------------------------
// Labels

void LabelLines::Reserve(std::size_t lines, std::size_t bytes) {
  bytes_.reserve(bytes);
  ends_.reserve(lines);
  ids_.reserve(lines);
}

void LabelLines::Add(int id, std::string_view label) {
  // The label tables number lines in 32 bits.
  if (ids_.size() >= 0xffffffffu) {
    FailAllocation((ids_.size() + 1) * sizeof(std::uint32_t));
  }
  bytes_.insert(bytes_.end(), label.begin(), label.end());
  // Taken after the bytes go in: labels "ab" and "c" give ends 2 and 3.
  ends_.push_back(bytes_.size());
  ids_.push_back(id);
}

template <typename Key>
SortedLines<Key>::SortedLines(std::shared_ptr<const LabelLines> lines) : lines_(std::move(lines)) {
  const LabelLines& all = *lines_;
  const std::size_t n = all.size();
  for (std::size_t i = 1; i < n && inOrder_; ++i) inOrder_ = Key::Of(all, i - 1) < Key::Of(all, i);
  if (inOrder_) return;
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), std::uint32_t{0});
  // Ties go to the earlier line, which makes the sort stable without the
  // buffer std::stable_sort would take; the first line of each key then
  // leads its run.
  std::sort(order_.begin(), order_.end(), [&all](std::uint32_t a, std::uint32_t b) {
    const auto order = Key::Of(all, a) <=> Key::Of(all, b);
    return order != 0 ? order < 0 : a < b;
  });
  order_.erase(std::unique(order_.begin(), order_.end(),
                           [&all](std::uint32_t a, std::uint32_t b) { return Key::Of(all, a) == Key::Of(all, b); }),
               order_.end());
}

template <typename Key>
std::size_t SortedLines<Key>::Position(KeyType key) const {
  const LabelLines& all = *lines_;
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto order = Key::Of(all, LineAt(mid)) <=> key;
    if (order == 0) return mid;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return size();
}

// The member templates are defined in this file, so another key type needs its own instantiation
// here to link.
template class SortedLines<ByIdKey>;

std::optional<std::string_view> LabelDictionary::Find(int id) const {
  const std::size_t at = byId_.Position(id);
  if (at == byId_.size()) return std::nullopt;
  return byId_.lines().Label(byId_.LineAt(at));
}

LabelIndex::LabelIndex(std::shared_ptr<const LabelLines> lines) : lines_(std::move(lines)) {
  const LabelLines& all = *lines_;
  // At most three slots in four taken, so that probes stay short.
  std::size_t capacity = 1;
  while (capacity < all.size() + all.size() / 3 + 1) capacity *= 2;
  // Six lines ask for 9 slots and get 16. At least one slot stays empty, which ends the probe for
  // an absent label.
  slots_.assign(capacity, Slot{0, 0});
  for (std::size_t line = 0; line < all.size(); ++line) {
    const std::string_view label = all.Label(line);
    const std::size_t hash = std::hash<std::string_view>{}(label);
    Slot& slot = slots_[SlotOf(label, hash)];
    if (slot.line != 0) continue;  // an earlier line has the label
    slot = Slot{static_cast<std::uint32_t>(line + 1), static_cast<std::uint32_t>(hash >> 32)};
    ++size_;
  }
}

// The low hash bits pick the starting slot and the high 32 form the tag, so the tag still
// separates labels that start together. With 8 slots, the probe after slot 7 is (7 + 1) & 7 = 0.
std::size_t LabelIndex::SlotOf(std::string_view label, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.line == 0 || (slot.tag == tag && lines_->Label(slot.line - 1) == label)) return at;
  }
}

std::optional<int> LabelIndex::Find(std::string_view label) const {
  // A default-constructed index has no slots for SlotOf to probe.
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[SlotOf(label, std::hash<std::string_view>{}(label))];
  if (slot.line == 0) return std::nullopt;
  return lines_->Id(slot.line - 1);
}

// ---------------------------------------------------------------------------
// Structure lists

namespace {

// One value's 7-bit groups, low first; the last group has its high bit clear.
std::uint32_t ReadGroups(const std::uint8_t*& at) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    // Bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
    value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

}  // namespace

int StructureList::iterator::operator*() const {
  // Decoding through a copy leaves the iterator on its value.
  const std::uint8_t* at = at_;
  return static_cast<int>(before_ + 1 + ReadGroups(at));
}

StructureList::iterator& StructureList::iterator::operator++() {
  before_ += 1 + ReadGroups(at_);
  return *this;
}

void StructureTable::Builder::Add(int value) {
  const auto v = static_cast<std::uint32_t>(value);
  // Unsigned wraparound stores a first value of 3 as 3. After 5, the value 200 becomes 194, bytes
  // 0xC2 0x01, while a second 5 becomes 0xffffffff and fills the five bytes asked for below.
  std::uint32_t step = v - before_ - 1;
  before_ = v;
  auto* out = reinterpret_cast<std::uint8_t*>(bytes_.Room(5));
  std::size_t n = 0;
  for (; step >= 0x80; step >>= 7) out[n++] = static_cast<std::uint8_t>(step | 0x80);
  out[n++] = static_cast<std::uint8_t>(step);
  bytes_.Commit(n);
}

void StructureTable::Builder::EndList() {
  const std::size_t end = bytes_.size();
  // An empty list repeats the previous end. Values added after the last EndList belong to no list.
  ends_.Append(&end, sizeof end);
  before_ = kStructureBeforeFirst;
}

StructureTable StructureTable::Builder::Finish() {
  StructureTable table;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(bytes_.data());
  table.bytes_.assign(bytes, bytes + bytes_.size());
  table.ends_.resize(ends_.size() / sizeof(std::size_t));
  if (!table.ends_.empty()) std::memcpy(table.ends_.data(), ends_.data(), ends_.size());
  return table;
}

std::optional<StructureList> StructureTable::Find(int number) const {
  if (number < 1 || static_cast<std::size_t>(number) > ends_.size()) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(number) - 1;
  const std::size_t start = k == 0 ? 0 : ends_[k - 1];
  // The list points into this table's bytes, so the table must outlive it.
  return StructureList(bytes_.data() + start, bytes_.data() + ends_[k]);
}
