#include "data/DatasetInput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "data/LineInput.h"

namespace dataset {

namespace {

Status ReadStream(int fd, const std::string& path, LoadedDataset* data, const WarningSink& warn);

}  // namespace

namespace {

class BufferSink : public SequenceSink {
 public:
  explicit BufferSink(IntBuffer& out) : out_(out) {}
  void Sequence(const std::int32_t* ints, std::size_t count) override { out_.Append(ints, count); }

 private:
  IntBuffer& out_;
};

// Drops the pages of a file's mapping that a copy has read, up to `upTo`, a
// block at a time: the copy then grows as the mapping's resident pages go,
// and a large file is never resident twice.
class ReleaseBehind {
 public:
  explicit ReleaseBehind(const mem_map* map)
      : from_(map && map->m_nFileDesc >= 0 ? reinterpret_cast<std::uintptr_t>(map->m_pStartOfMap) : 0) {}
  void Done(const std::int32_t* upTo) {
    if (from_ == 0) return;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(upTo) & ~(kBlock - 1);
    if (to < from_ + kBlock) return;
    madvise(reinterpret_cast<void*>(from_), to - from_, MADV_DONTNEED);
    from_ = to;
  }

 private:
  static constexpr std::uintptr_t kBlock = std::uintptr_t{1} << 21;  // a multiple of any page size
  std::uintptr_t from_;  // page-aligned: a mapping starts on a page
};

// The ints of a view, each itemset sorted and without repeats; counts the
// sequences and finds the largest item on the way. Returns false, writing
// nothing, when every itemset is such already. `mapped`: the file's mapping
// that the view is, if any, released behind the copy.
bool NormaliseItemsets(const std::int32_t* start, const std::int32_t* end, LoadedDataset* data, IntBuffer* out,
                       const mem_map* mapped = nullptr) {
  bool sorted = true;
  for (const std::int32_t* p = start; p < end; ++p) {
    const std::int32_t v = *p;
    if (v == -2) {
      ++data->sequences;
    } else if (v >= 0) {
      if (v > data->maxItem) data->maxItem = v;
      if (p > start && p[-1] >= v) sorted = false;
    }
  }
  if (sorted) return false;
  std::int32_t* itemset = nullptr;
  std::size_t room = 0;
  ReleaseBehind release(mapped);
  for (const std::int32_t* p = start; p < end;) {
    release.Done(p);
    const std::int32_t* q = p;
    while (*q >= 0) ++q;  // every itemset ends with -1
    const std::size_t n = static_cast<std::size_t>(q - p);
    if (n > room) {
      room = std::max(n, 2 * room);
      std::free(itemset);
      itemset = static_cast<std::int32_t*>(memalloc(room * sizeof(std::int32_t)));
    }
    std::copy(p, q, itemset);
    std::sort(itemset, itemset + n);
    const std::size_t kept = static_cast<std::size_t>(std::unique(itemset, itemset + n) - itemset);
    out->Append(itemset, kept);
    // The -1, and the -2 after it when the sequence ends here.
    const std::size_t marks = q + 1 < end && q[1] == -2 ? 2 : 1;
    out->Append(q, marks);
    p = q + marks;
  }
  std::free(itemset);
  return true;
}

// The items met in a run of ints, each with its rank among them.
class ItemCodes {
 public:
  ItemCodes(const std::int32_t* start, const std::int32_t* end, long long maxItem) {
    const auto ints = static_cast<std::size_t>(end - start);
    // A table indexed by item number costs no more than the ints themselves
    // (or 256 KiB); past that, a hash table of the items met.
    if (static_cast<unsigned long long>(maxItem) < std::max<std::size_t>(ints, 1 << 16)) {
      table_.assign(static_cast<std::size_t>(maxItem) + 1, -1);
      for (const std::int32_t* p = start; p < end; ++p) {
        if (*p >= 0) table_[static_cast<std::size_t>(*p)] = 0;
      }
      for (std::size_t v = 0; v < table_.size(); ++v) {
        if (table_[v] == 0) {
          table_[v] = static_cast<std::int32_t>(items_.size());
          items_.push_back(static_cast<std::int32_t>(v));
        }
      }
      return;
    }
    Grow(1024);
    std::size_t met = 0;
    for (const std::int32_t* p = start; p < end; ++p) {
      if (*p < 0) continue;
      std::size_t slot = Slot(*p);
      if (keys_[slot] == *p) continue;
      keys_[slot] = *p;
      // At most half full, so that a probe ends soon at an empty slot.
      if (++met * 2 > keys_.size()) Grow(keys_.size() * 2);
    }
    for (std::int32_t k : keys_) {
      if (k >= 0) items_.push_back(k);
    }
    std::sort(items_.begin(), items_.end());
    codes_.resize(keys_.size());
    for (std::size_t rank = 0; rank < items_.size(); ++rank) codes_[Slot(items_[rank])] = static_cast<std::int32_t>(rank);
  }

  // Ascending.
  const std::vector<std::int32_t>& Items() const { return items_; }
  // The rank of an item met.
  std::int32_t Code(std::int32_t item) const {
    return table_.empty() ? codes_[Slot(item)] : table_[static_cast<std::size_t>(item)];
  }

 private:
  // The slot that holds item, or the empty one where it would go.
  std::size_t Slot(std::int32_t item) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = (static_cast<std::uint32_t>(item) * 0x9e3779b1u) & mask;
    while (keys_[slot] != item && keys_[slot] >= 0) slot = (slot + 1) & mask;
    return slot;
  }
  void Grow(std::size_t size) {
    std::vector<std::int32_t> old(size, -1);
    old.swap(keys_);
    for (std::int32_t k : old) {
      if (k >= 0) keys_[Slot(k)] = k;
    }
  }

  std::vector<std::int32_t> table_;  // by item number: its rank, -1 for none
  std::vector<std::int32_t> keys_;   // open addressing, -1 for empty; size a power of two
  std::vector<std::int32_t> codes_;  // the rank of keys_[i]
  std::vector<std::int32_t> items_;
};

// Renumbering pays where the largest item is at least twice the items met:
// below that, the per-item arrays are at most twice what they need.
bool WorthRecoding(const ItemCodes& codes, long long maxItem) {
  return !codes.Items().empty() && maxItem >= 2 * static_cast<long long>(codes.Items().size());
}

void Recode(const ItemCodes& codes, std::int32_t* start, std::int32_t* end) {
  for (std::int32_t* p = start; p < end; ++p) {
    if (*p >= 0) *p = codes.Code(*p);
  }
}

void ViewOver(const IntBuffer& ints, mem_map* view) {
  *view = mem_map{};
  const std::size_t bytes = ints.size() * sizeof(std::int32_t);
  const std::size_t limit = ReadLimit();
  view->m_nFileSize = static_cast<long long>(bytes);
  view->m_nFileDesc = -1;
  view->m_pStartOfMap = ints.data();
  view->m_bTrimmed = bytes > limit;
  view->m_nViewSize = view->m_bTrimmed ? limit : bytes;
  view->m_pLastAddr = view->m_bTrimmed ? FindEndOfData(ints.data(), limit / sizeof(std::int32_t))
                                       : ints.data() + ints.size();
}

// Renumbers, in place, the ints in memory that the view over them mines.
void RecodeIfWorth(LoadedDataset* data) {
  std::int32_t* start = data->ints.data();
  std::int32_t* end = start + (data->view.m_pLastAddr - data->view.m_pStartOfMap);
  const ItemCodes codes(start, end, data->maxItem);
  if (!WorthRecoding(codes, data->maxItem)) return;
  Recode(codes, start, end);
  data->originals = codes.Items();
}

Status ReadBinary(const std::string& path, LoadedDataset* data, const WarningSink& warn, bool* viewWords) {
  mem_map* map = nullptr;
  if (Status opened = CreateMemMap(path.c_str(), ReadLimit(), &map); !opened.ok()) {
    if (viewWords) *viewWords = true;
    return opened;
  }
  const std::string fault = CheckDataSet(map, kMaxItem);
  if (!fault.empty()) {
    CloseMemMap(&map);
    return Status(StatusCode::kBadInput, path + ": not a valid binary dataset: " + fault + "\n");
  }
  if (map->m_bTrimmed && warn) {
    const long long mined = (map->m_pLastAddr - map->m_pStartOfMap) * static_cast<long long>(sizeof(int));
    warn(path + " is larger than the view limit; its last " + std::to_string(map->m_nFileSize - mined) +
         " bytes are not mined");
  }
  if (NormaliseItemsets(map->m_pStartOfMap, map->m_pLastAddr, data, &data->ints, map)) {
    CloseMemMap(&map);
    data->ints.Fit();
    ViewOver(data->ints, &data->view);
    RecodeIfWorth(data);
    return Status();
  }
  const ItemCodes codes(map->m_pStartOfMap, map->m_pLastAddr, data->maxItem);
  if (!WorthRecoding(codes, data->maxItem)) {
    data->mapped = map;
    data->view = *map;
    return Status();
  }
  // The renumbered ints cannot go back into the file's mapping.
  std::int32_t block[16384];
  ReleaseBehind release(map);
  for (const std::int32_t* p = map->m_pStartOfMap; p < map->m_pLastAddr;) {
    release.Done(p);
    const std::size_t n = std::min<std::size_t>(16384, static_cast<std::size_t>(map->m_pLastAddr - p));
    std::copy(p, p + n, block);
    Recode(codes, block, block + n);
    data->ints.Append(block, n);
    p += n;
  }
  CloseMemMap(&map);
  data->originals = codes.Items();
  ViewOver(data->ints, &data->view);
  return Status();
}

// `feed` hands the text's lines to the reader, and its Finish.
Status ReadTextDataset(const std::string& path, LoadedDataset* data, const WarningSink& warn,
                       const std::function<Status(TextReader&)>& feed) {
  BufferSink sink(data->ints);
  TextReader reader(path, true, sink, warn);
  reader.KeepTimes(&data->itemsetTimes);
  if (Status read = feed(reader); !read.ok()) return read;
  data->ints.Fit();
  data->sequences = reader.Sequences();
  data->maxItem = reader.MaxItem();
  data->names = reader.Names();
  if (Status viewed = ViewReadInts(path, data, warn); !viewed.ok()) return viewed;
  RecodeIfWorth(data);
  return Status();
}

Status Refused(std::size_t sequence, std::size_t itemset, const std::string& what) {
  return Status(StatusCode::kBadInput,
                "sequence " + std::to_string(sequence + 1) + ", itemset " + std::to_string(itemset + 1) + ": " + what + "\n");
}

}  // namespace

namespace {
std::atomic<std::size_t> gTestReadLimit{0};
}  // namespace

std::size_t ReadLimit() {
  const std::size_t set = gTestReadLimit.load(std::memory_order_relaxed);
  return set == 0 ? kWideViewLimit : set;
}

void SetReadLimitForTests(std::size_t bytes) { gTestReadLimit.store(bytes, std::memory_order_relaxed); }

IntBuffer::~IntBuffer() { std::free(data_); }

void IntBuffer::Append(const std::int32_t* ints, std::size_t count) {
  if (count == 0) return;
  if (size_ + count > room_) {
    std::size_t room = room_ < 1024 ? 1024 : room_ + room_ / 2;
    if (room < size_ + count) room = size_ + count;
    auto* grown = static_cast<std::int32_t*>(std::realloc(data_, room * sizeof(std::int32_t)));
    if (!grown) FailAllocation(room * sizeof(std::int32_t));
    NoteAllocation((room - room_) * sizeof(std::int32_t));
    data_ = grown;
    room_ = room;
  }
  std::memcpy(data_ + size_, ints, count * sizeof(std::int32_t));
  size_ += count;
}

void IntBuffer::Swap(IntBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(room_, other.room_);
}

void IntBuffer::Fit() {
  if (size_ == room_ || size_ == 0) return;
  auto* fitted = static_cast<std::int32_t*>(std::realloc(data_, size_ * sizeof(std::int32_t)));
  if (fitted) {
    data_ = fitted;
    room_ = size_;
  }
}

bool LooksBinary(const unsigned char* head, std::size_t headSize, long long size, const unsigned char* tail8) {
  static const unsigned char kEnd[8] = {0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff};
  if (size >= 8 && size % 4 == 0 && std::memcmp(tail8, kEnd, 8) == 0) return true;
  return std::memchr(head, 0, headSize) != nullptr;
}

Status LoadDataset(const std::string& path, LoadedDataset* data, const WarningSink& warn, bool* viewWords) {
  if (viewWords) *viewWords = false;
  // Non-blocking, so that a FIFO with no writer is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status(StatusCode::kIo, "cannot open " + path + ": " + std::strerror(errno) + "\n");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Status(StatusCode::kIo, "cannot read " + path + ": " + why + "\n");
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    const Status read = ReadStream(fd, path, data, warn);
    ::close(fd);
    return read;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status(StatusCode::kIo, "cannot read " + path + ": not a regular file\n");
  }
  unsigned char head[4096];
  unsigned char tail[8] = {0};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const bool tailRead = st.st_size < 8 || ::pread(fd, tail, 8, st.st_size - 8) == 8;
  const int readErrno = errno;
  ::close(fd);
  if (got < 0 || !tailRead) {
    return Status(StatusCode::kIo, "cannot read " + path + ": " + std::strerror(readErrno) + "\n");
  }
  data->text = !LooksBinary(head, static_cast<std::size_t>(got), st.st_size, tail);
  if (!data->text) return ReadBinary(path, data, warn, viewWords);
  return ReadTextDataset(path, data, warn, [&path](TextReader& reader) {
    LineInput in;
    if (Status opened = in.Open(path); !opened.ok()) return opened;
    return ReadText(in, reader);
  });
}

Status ViewReadInts(const std::string& path, LoadedDataset* data, const WarningSink& warn) {
  ViewOver(data->ints, &data->view);
  if (!data->view.m_bTrimmed) return Status();
  if (!data->view.m_pLastAddr) {
    return Status(StatusCode::kBadInput, path + ": no sequence ends within the view limit\n");
  }
  const std::int32_t* end = data->view.m_pLastAddr;
  long long kept = 0;
  std::size_t itemsets = 0;
  data->maxItem = 0;
  for (const std::int32_t* p = data->ints.data(); p < end; ++p) {
    if (*p == -2) ++kept;
    if (*p == -1) ++itemsets;
    if (*p > data->maxItem) data->maxItem = *p;
  }
  if (warn) {
    warn(path + " holds more than the view limit; its last " + std::to_string(data->sequences - kept) +
         " sequences are not mined");
  }
  data->sequences = kept;
  if (!data->itemsetTimes.empty()) data->itemsetTimes.resize(itemsets);
  if (!data->sequenceKeys.empty()) data->sequenceKeys.resize(static_cast<std::size_t>(kept));
  return Status();
}

Status BuildDataset(const std::vector<std::vector<std::vector<int>>>& sequences, LoadedDataset* data) {
  if (sequences.empty()) return Status(StatusCode::kBadInput, "the dataset holds no sequence\n");
  std::vector<std::int32_t> ints;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    if (sequences[s].empty()) return Refused(s, 0, "a sequence holds at least one itemset");
    ints.clear();
    for (std::size_t i = 0; i < sequences[s].size(); ++i) {
      const std::size_t first = ints.size();
      for (const int item : sequences[s][i]) {
        if (item < 0) return Refused(s, i, "negative item " + std::to_string(item));
        if (item > kMaxItem) {
          return Refused(s, i, "item " + std::to_string(item) + " is too large (largest allowed is " +
                                   std::to_string(kMaxItem) + ")");
        }
        ints.push_back(item);
        if (item > data->maxItem) data->maxItem = item;
      }
      std::sort(ints.begin() + static_cast<std::ptrdiff_t>(first), ints.end());
      ints.erase(std::unique(ints.begin() + static_cast<std::ptrdiff_t>(first), ints.end()), ints.end());
      ints.push_back(-1);
    }
    ints.push_back(-2);
    data->ints.Append(ints.data(), ints.size());
  }
  data->ints.Fit();
  data->sequences = static_cast<long long>(sequences.size());
  ViewOver(data->ints, &data->view);
  if (data->view.m_bTrimmed) {
    return Status(StatusCode::kBadInput, "the dataset is larger than the view limit (" +
                                             std::to_string(ReadLimit()) + " bytes)\n");
  }
  RecodeIfWorth(data);
  return Status();
}

Status OpenDatasetView(const std::string& path, long long itemCount, mem_map** map, const WarningSink& warn) {
  *map = nullptr;
  mem_map* view = nullptr;
  if (Status opened = CreateMemMap(path.c_str(), ReadLimit(), &view); !opened.ok()) return opened;
  const std::string fault = CheckDataSet(view, itemCount);
  if (!fault.empty()) {
    CloseMemMap(&view);
    return Status::Format(StatusCode::kBadInput, "Invalid data set '%s': %s.\n", path.c_str(), fault.c_str());
  }
  if (view->m_bTrimmed && warn) {
    const long long mined = (GetLastAddrOfMap(view) - GetStartOfMap(view)) * static_cast<long long>(sizeof(int));
    warn("Warning: data set '" + path + "' is larger than the view limit; its last " +
         std::to_string(GetMemMapFileSize(view) - mined) + " bytes are not mined.");
  }
  *map = view;
  return Status();
}

}  // namespace dataset

namespace dataset {

namespace {

// A stream has no size to look at first and cannot be mapped: its bytes are
// read whole into memory (as ints, the last padded with zeros), then told
// text or binary as a file's are. Its allocations are the run's, so an
// endless one (/dev/zero) ends at the memory ceiling.
Status ReadStream(int fd, const std::string& path, LoadedDataset* data, const WarningSink& warn) {
  // Opened without blocking, so that a FIFO with no writer reads as empty;
  // the reads themselves wait for what the writer sends.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  IntBuffer raw;
  long long bytes = 0;
  alignas(std::int32_t) char block[1 << 16];
  std::size_t held = 0;  // bytes in block, not yet in raw
  for (;;) {
    const ssize_t n = ::read(fd, block + held, sizeof block - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status(StatusCode::kIo, "cannot read " + path + ": " + std::strerror(errno) + "\n");
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
    bytes += n;
    if (held == sizeof block) {
      raw.Append(reinterpret_cast<const std::int32_t*>(block), held / 4);
      held = 0;
      // The buffer grows in large steps, its pages as they are filled: the
      // ceiling is checked as they are. Past it the bound run is failed.
      NoteAllocation(sizeof block);
      if (const RunControl* run = BoundRun(); run && run->Stopping()) return run->Result();
    }
  }
  if (held > 0) {
    std::memset(block + held, 0, 3);
    raw.Append(reinterpret_cast<const std::int32_t*>(block), (held + 3) / 4);
  }
  const auto* at = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t size = static_cast<std::size_t>(bytes);
  unsigned char tail[8] = {0};
  if (size >= 8) std::memcpy(tail, at + size - 8, 8);
  data->text = size == 0 || !LooksBinary(at, std::min<std::size_t>(size, 4096), bytes, tail);
  if (data->text) {
    const std::string_view text(reinterpret_cast<const char*>(at), size);
    const Status read = ReadTextDataset(path, data, warn, [text](TextReader& reader) {
      for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        if (Status taken = reader.Line(text.substr(from, end - from)); !taken.ok()) return taken;
        from = end + 1;
      }
      return reader.Finish();
    });
    return read;
  }
  data->ints.Swap(raw);
  ViewOver(data->ints, &data->view);
  const std::string fault = CheckDataSet(&data->view, kMaxItem);
  if (!fault.empty()) return Status(StatusCode::kBadInput, path + ": not a valid binary dataset: " + fault + "\n");
  if (data->view.m_bTrimmed && warn) {
    const long long mined = (data->view.m_pLastAddr - data->view.m_pStartOfMap) * static_cast<long long>(sizeof(int));
    warn(path + " is larger than the view limit; its last " + std::to_string(bytes - mined) + " bytes are not mined");
  }
  IntBuffer sorted;
  if (NormaliseItemsets(data->view.m_pStartOfMap, data->view.m_pLastAddr, data, &sorted)) data->ints.Swap(sorted);
  data->ints.Fit();
  ViewOver(data->ints, &data->view);
  RecodeIfWorth(data);
  return Status();
}

}  // namespace

}  // namespace dataset
