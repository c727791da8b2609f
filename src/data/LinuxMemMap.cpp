/*
 * Maps a regular file of ints read-only, works out where its minable data ends, and checks its
 * format. CreateMemMap fills a mem_map that the caller owns until CloseMemMap releases it. When
 * the file exceeds the view limit, the end is moved back to the last whole sequence by
 * FindEndOfData, which may find none; CheckDataSet reports that case, so it should run before the
 * end address is used.
 */
#include "data/LinuxMemMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


Status CreateMemMap(const char* filename, std::size_t limit, mem_map** out) {
  *out = nullptr;
  auto* map = static_cast<mem_map*>(std::malloc(sizeof(mem_map)));
  if (!map) return Status::Format(StatusCode::kOutOfMemory, "Fail to allocate memory with size %zu\n", sizeof(mem_map));
  *map = mem_map{};

  // Built before the open, so that making the message cannot disturb errno.
  const Status cannotOpen = Status::Format(StatusCode::kBadInput, "Failed to open memory file '%s'.\n", filename);
  // Non-blocking, so that a FIFO without a writer is refused, not waited on.
  map->m_nFileDesc = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // An fstat that fails is reported the same way as a file of the wrong kind.
  if (map->m_nFileDesc >= 0 && (fstat(map->m_nFileDesc, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(map->m_nFileDesc);
    std::free(map);
    return cannotOpen.WithLine("Not a regular file");
  }
  if (map->m_nFileDesc < 0) {
    // Saved first, since free may change errno.
    const int saved = errno;
    std::free(map);
    return cannotOpen.WithLine(std::strerror(saved));
  }
  off_t size = lseek(map->m_nFileDesc, 0, SEEK_END);
  lseek(map->m_nFileDesc, 0, SEEK_SET);
  map->m_nFileSize = size;
  unsigned long long fileSize = size < 0 ? 0 : static_cast<unsigned long long>(size);
  map->m_bTrimmed = fileSize > limit;
  map->m_nViewSize = map->m_bTrimmed ? limit : static_cast<std::size_t>(fileSize);

  // An empty file ends in the failure branch below, because mmap refuses a length of zero.
  void* view = mmap(nullptr, map->m_nViewSize, PROT_READ, MAP_SHARED, map->m_nFileDesc, 0);
  if (view == MAP_FAILED) {
    const int saved = errno;
    close(map->m_nFileDesc);
    std::free(map);
    return Status(StatusCode::kBadInput, "Failed to create view of memory map-file.\n").WithLine(std::strerror(saved));
  }
  // Every pass walks the data front to back once or twice.
  madvise(view, map->m_nViewSize, MADV_SEQUENTIAL);
  map->m_pStartOfMap = static_cast<const int*>(view);
  if (!map->m_bTrimmed) {
    // The division drops an incomplete last int: 10 bytes give 2 ints, and CheckDataSet reports
    // the leftover bytes.
    map->m_pLastAddr = map->m_pStartOfMap + fileSize / sizeof(int);
  } else {
    map->m_pLastAddr = FindEndOfData(map->m_pStartOfMap, map->m_nViewSize / sizeof(int));
  }
  *out = map;
  return Status();
}

void CloseMemMap(mem_map** map) {
  if (!map || !*map) return;
  mem_map* m = *map;
  // munmap needs the length that was mapped, which is the view size and not the file size.
  if (m->m_pStartOfMap) munmap(const_cast<int*>(m->m_pStartOfMap), m->m_nViewSize);
  close(m->m_nFileDesc);
  std::free(m);
  *map = nullptr;
}

const int* GetStartOfMap(const mem_map* map) { return map->m_pStartOfMap; }
const int* GetLastAddrOfMap(const mem_map* map) { return map->m_pLastAddr; }
long long GetMemMapFileSize(const mem_map* map) { return map->m_nFileSize; }

// Scans backward, so the cost is the length of the cut-off tail. For 1 -1 -2 5 it returns start +
// 3, leaving out the unfinished sequence that begins with 5.
const int* FindEndOfData(const int* start, std::size_t viewInts) {
  for (std::size_t i = viewInts; i > 0; --i) {
    if (start[i - 1] == -2) return start + i;
  }
  return nullptr;
}

static std::string Fault(const std::string& what, long long index) {
  return what + " at int " + std::to_string(index);
}

std::string CheckDataSet(const mem_map* map, long long itemcount) {
  const int* start = map->m_pStartOfMap;
  // Must come before the subtraction below, which needs a non-null end. The index given is the
  // last int of the view: 1 for a view of 8 bytes.
  if (map->m_bTrimmed && !map->m_pLastAddr) {
    return Fault("no sequence end within the first " + std::to_string(map->m_nViewSize) +
                     " bytes",
                 static_cast<long long>(map->m_nViewSize / sizeof(int)) - 1);
  }
  const long long n = map->m_pLastAddr - start;
  int previous = 0;
  for (long long i = 0; i < n; ++i) {
    const int v = start[i];
    // Together with the next test this lets through -2, -1 and 0 to itemcount.
    if (v > itemcount) {
      return Fault("item " + std::to_string(v) + " is greater than the item count " +
                       std::to_string(itemcount),
                   i);
    }
    if (v < -2) return Fault("invalid value " + std::to_string(v), i);
    // 1 -1 -2 passes; 1 -2 is a fault at int 1, and so is a -2 at the very start.
    if (v == -2 && (i == 0 || previous != -1)) {
      return Fault("sequence end not preceded by an itemset end", i);
    }
    previous = v;
  }
  // Concerns whole files, since the end of a trimmed view lies just past a -2 by construction.
  if (n > 0 && start[n - 1] != -2) return Fault("data does not end with a sequence end", n - 1);
  // A trimmed view never reaches the end of the file, so an odd size matters only when all of it
  // is mapped. The index is that of the incomplete int: 2 for 10 bytes.
  if (!map->m_bTrimmed && map->m_nFileSize % static_cast<long long>(sizeof(int)) != 0) {
    return Fault("size of " + std::to_string(map->m_nFileSize) + " bytes is not a multiple of 4",
                 map->m_nFileSize / static_cast<long long>(sizeof(int)));
  }
  return std::string();
}
