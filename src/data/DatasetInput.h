// A dataset read for mining: a text file read into memory, or a binary file
// mapped, either way a view for the projection engine; and the binary file
// opened and checked as Ostrel opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Status.h"
#include "data/LinuxMemMap.h"
#include "data/TextReader.h"

namespace dataset {

// Ostrel's view limit: its run mines a file up to the last sequence that
// ends within this many bytes.
constexpr unsigned int kViewLimit = 0x60000000u;

// The library's and ostrel-mine's limit, far past Ostrel's: the engine's
// positions are 32-bit offsets in ints whose top bit some walks take as a
// flag, so a view holds fewer than 2^31 ints (8 GiB less one int).
constexpr std::size_t kWideViewLimit = ((std::size_t{1} << 31) - 1) * sizeof(std::int32_t);

// What LoadDataset, BuildDataset and OpenDatasetView read past: kWideViewLimit,
// or the smaller limit a test has set.
std::size_t ReadLimit();
// A test's seam: data past `bytes` is then not mined (0: kWideViewLimit again).
void SetReadLimitForTests(std::size_t bytes);

// A growing array of ints outside std::vector: it grows with realloc, which
// moves large blocks by remapping their pages instead of copying them.
class IntBuffer {
 public:
  IntBuffer() = default;
  ~IntBuffer();
  IntBuffer(const IntBuffer&) = delete;
  IntBuffer& operator=(const IntBuffer&) = delete;

  void Append(const std::int32_t* ints, std::size_t count);
  // Gives back the room past the end.
  void Fit();
  void Swap(IntBuffer& other) noexcept;
  const std::int32_t* data() const { return data_; }
  std::int32_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::int32_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

struct LoadedDataset {
  LoadedDataset() = default;
  ~LoadedDataset() { CloseMemMap(&mapped); }
  LoadedDataset(const LoadedDataset&) = delete;
  LoadedDataset& operator=(const LoadedDataset&) = delete;

  bool text = false;
  long long sequences = 0;
  long long maxItem = 0;  // the file's own numbering
  // Filled when the engine sees the items renumbered 0 to d - 1, d the
  // items met, in ascending order of their numbers (so that the patterns
  // keep their order): originals[k] is item k's number in the file. Empty
  // when the engine sees the file's numbers.
  std::vector<std::int32_t> originals;
  // The text's "@ITEM=" names.
  std::map<long long, ItemName> names;
  // What the engine reads: `view` over `ints`, or the file's own mapping.
  mem_map view{};
  mem_map* mapped = nullptr;
  IntBuffer ints;
  // The time of each itemset, in the order of the view's itemsets (an
  // event log's time column, in its own units; ISO 8601 times as seconds
  // since 1970-01-01 UTC). Empty when the times are the itemsets' positions
  // in their sequence: 0, 1, 2, ...
  std::vector<double> itemsetTimes;
  // An event log's sequence ids, by sequence; empty for other inputs.
  std::vector<std::string> sequenceKeys;

  // One past the largest item the engine sees.
  long long ItemSlots() const {
    return originals.empty() ? maxItem + 1 : static_cast<long long>(originals.size());
  }
  // The file's number of an item as the engine sees it.
  long long Original(int item) const {
    return originals.empty() ? item : originals[static_cast<std::size_t>(item)];
  }
};

// Reads path, told text or binary by its content: a binary dataset ends with
// the ints -1, -2, and text holds no NUL byte. A pipe or a character device
// (standard input, "<(command)") is read whole into memory first; a FIFO
// that nobody writes reads as empty instead of blocking, and a directory is
// refused ("not a regular file"). Every itemset is taken as a
// set: sorted, without repeated items. The items are renumbered when the
// largest is at least twice the number of distinct items mined (see
// LoadedDataset::originals), so that the engine's per-item arrays follow the
// items met rather than their numbers. kIo for a file that cannot be read,
// kBadInput for one that breaks its format ("<path>:<line>:<column>: what"
// for text, "<path>: not a valid binary dataset: ..." for binary); those
// messages are the caller's to prefix with its name. A failure of the
// dataset's view itself (CreateMemMap's) comes worded as Ostrel words it,
// and *viewWords is then set.
Status LoadDataset(const std::string& path, LoadedDataset* data, const WarningSink& warn = {},
                   bool* viewWords = nullptr);

// The view over data->ints, read from path, with its sequences and maxItem
// set: past ReadLimit(), the sequences that end within it (maxItem,
// itemsetTimes and sequenceKeys cut to match), with a warning; kBadInput
// when no sequence ends within it.
Status ViewReadInts(const std::string& path, LoadedDataset* data, const WarningSink& warn);

// The ints of `sequences` (itemsets of items >= 0) into data's memory, each
// itemset sorted and without repeats, renumbered as LoadDataset renumbers.
// kBadInput ("sequence <s>, itemset <i>: ...", both from 1) for a negative
// or too large item (past kMaxItem), a sequence without itemsets, or no sequence.
Status BuildDataset(const std::vector<std::vector<std::vector<int>>>& sequences, LoadedDataset* data);

// Maps path and checks it as Ostrel does, items from 0 to itemCount: on a
// failure CreateMemMap's status, or "Invalid data set '<path>': <fault>."
// (kBadInput), and *map is null. A file past ReadLimit() is mined up to it,
// with a warning.
Status OpenDatasetView(const std::string& path, long long itemCount, mem_map** map, const WarningSink& warn = {});

// Whether these first bytes and this size, with these last 8 bytes, are those
// of a binary dataset.
bool LooksBinary(const unsigned char* head, std::size_t headSize, long long size, const unsigned char* tail8);

}  // namespace dataset
