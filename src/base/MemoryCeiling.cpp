/*
 * Works out how much memory a run may hold and fails the run that holds more. The ceiling comes
 * from OSTREL_MEMORY_LIMIT or else from the memory the machine and the cgroup still offer.
 * NoteAllocation calls CheckMemoryCeiling when a thread's tally is full, and the check sets the
 * process's resident memory against the ceiling of the run bound to that thread. A figure that
 * cannot be read comes back as 0, meaning unknown, and a ceiling of 0 turns the check off.
 */
#include "base/MemoryCeiling.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/RunControl.h"
#include "base/StrictNumbers.h"

namespace {

// /proc/self/statm, opened once: the process's own, read at every check.
std::atomic<int> gStatmFd{-1};

// Opened by the first check of any thread; acquire and release so that the
// threads after it read the descriptor that thread made.
int StatmFd() {
  int fd = gStatmFd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  const int opened = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (opened < 0) return -1;
  // fd is still -1 here, the value expected. If another thread has stored its descriptor first,
  // the exchange fails and loads that one into fd, which is then returned in place of this
  // thread's own.
  if (gStatmFd.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) return opened;
  close(opened);  // another thread's came first
  return fd;
}

// The first numbers of a line of text, at most `count` of them.
int ReadNumbers(const char* text, std::size_t length, std::uint64_t* numbers, int count) {
  int found = 0;
  std::size_t i = 0;
  // Whatever is not a digit separates numbers, so "12 ab 34" gives 12 and 34.
  while (found < count && i < length) {
    while (i < length && (text[i] < '0' || text[i] > '9')) ++i;
    // Trailing text without digits ends the search here instead of adding a 0.
    if (i == length) break;
    std::uint64_t n = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<unsigned>(text[i++] - '0');
    numbers[found++] = n;
  }
  return found;
}

// The first number in a file, or false (also for "max").
bool ReadNumberFile(const std::string& path, std::uint64_t* value) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  // The first character must be a digit because ReadNumbers would skip leading text and take a
  // number found further on.
  if (got <= 0 || text[0] < '0' || text[0] > '9') return false;
  return ReadNumbers(text, static_cast<std::size_t>(got), value, 1) == 1;
}

// MemAvailable of /proc/meminfo in bytes, or 0.
std::uint64_t MachineAvailableBytes() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      ReadNumbers(line, std::strlen(line), &kib, 1);
      break;
    }
  }
  std::fclose(f);
  // The file counts in KiB: "MemAvailable: 2048 kB" gives 2097152 bytes.
  return kib * 1024;
}

// What the process's memory cgroup still allows (its limit less its use), or
// 0 when it has no limit. Version 2 first, then version 1.
std::uint64_t CgroupAvailableBytes() {
  FILE* f = std::fopen("/proc/self/cgroup", "re");
  if (!f) return 0;
  std::string v2;
  std::string v1;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Version 2's line "0::/a/b" leaves "/a/b"; version 1's "5:memory:/a" leaves "/a", the 8
    // characters of ":memory:" being skipped.
    if (text.rfind("0::", 0) == 0) v2 = text.substr(3);
    const std::size_t memory = text.find(":memory:");
    if (memory != std::string::npos) v1 = text.substr(memory + 8);
  }
  std::fclose(f);
  struct Place {
    std::string dir;
    const char* limit;
    const char* usage;
  };
  std::vector<Place> places;
  if (!v2.empty() || !v1.empty()) {
    places.push_back({"/sys/fs/cgroup" + v2, "/memory.max", "/memory.current"});
    places.push_back({"/sys/fs/cgroup", "/memory.max", "/memory.current"});
    places.push_back({"/sys/fs/cgroup/memory" + v1, "/memory.limit_in_bytes", "/memory.usage_in_bytes"});
    places.push_back({"/sys/fs/cgroup/memory", "/memory.limit_in_bytes", "/memory.usage_in_bytes"});
  }
  // The order matters: the first place whose limit file starts with a number decides, the
  // process's own group before the root of the mount. A missing file or "max" moves on to the next
  // place.
  for (const Place& p : places) {
    std::uint64_t limit = 0;
    if (!ReadNumberFile(p.dir + p.limit, &limit)) continue;
    // Version 1 writes "no limit" as a number near 2^63.
    if (limit >= (std::uint64_t{1} << 60)) return 0;
    std::uint64_t usage = 0;
    // If the use cannot be read it stays 0, and the whole limit counts as available.
    ReadNumberFile(p.dir + p.usage, &usage);
    // A group at or over its limit gives 1, since AvailableMemoryBytes takes 0 as no limit.
    return limit > usage ? limit - usage : 1;
  }
  return 0;
}

}  // namespace

bool ParseMemoryLimit(std::string_view text, std::uint64_t* bytes) {
  int shift = 0;
  // back() must not be called on an empty view.
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: break;
    }
    if (shift) text.remove_suffix(1);
  }
  std::int64_t n = 0;
  // The upper bound shrinks with the suffix so that the shift below cannot overflow: with G, n is
  // at most 2^30 and the result at most 2^60. "2G" gives n = 2 and 2147483648 bytes.
  if (!ReadWholeNumber(text, 0, std::int64_t{1} << 60 >> shift, &n)) return false;
  *bytes = static_cast<std::uint64_t>(n) << shift;
  return true;
}

std::uint64_t AvailableMemoryBytes() {
  std::uint64_t available = MachineAvailableBytes();
  const std::uint64_t cgroup = CgroupAvailableBytes();
  // A 0 on either side is unknown, not small, so it must not win the comparison.
  if (cgroup && (!available || cgroup < available)) available = cgroup;
  return available;
}

Status MemoryCeilingFromEnvironment(std::uint64_t* bytes) {
  const char* text = std::getenv("OSTREL_MEMORY_LIMIT");
  if (!text || !*text) {
    *bytes = AvailableMemoryBytes() / 5 * 4;
    return Status();
  }
  if (!ParseMemoryLimit(text, bytes)) {
    return Status::Format(StatusCode::kUsage,
                          "Invalid OSTREL_MEMORY_LIMIT '%s': must be a whole number of bytes, with an optional K, "
                          "M or G suffix (0 for no limit).\n",
                          text);
  }
  return Status();
}

std::uint64_t ResidentAnonymousBytes() {
  const int fd = StatmFd();
  if (fd < 0) return 0;
  char text[128];
  // Reading at offset 0 gives fresh figures each time and leaves the file position alone, so
  // threads can share the descriptor.
  const ssize_t got = pread(fd, text, sizeof text, 0);
  if (got <= 0) return 0;
  std::uint64_t numbers[3];  // size, resident, shared, in pages
  if (ReadNumbers(text, static_cast<std::size_t>(got), numbers, 3) < 3) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t pageBytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  // With 5000 resident pages, 1200 of them shared, and 4096-byte pages, this gives 3800 * 4096 =
  // 15564800. The comparison keeps the unsigned subtraction from wrapping.
  return numbers[1] > numbers[2] ? (numbers[1] - numbers[2]) * pageBytes : 0;
}

bool CheckMemoryCeiling() {
  // Reset before any return, so that a thread with no run or no ceiling also waits for another
  // kMemoryCheckBytes, and the message built below starts from an empty tally.
  tAllocatedSinceCheck = 0;
  RunControl* run = BoundRun();
  // A run that is already stopping keeps its first reason.
  if (!run || run->Stopping()) return false;
  const std::uint64_t ceiling = run->memoryCeiling();
  if (!ceiling) return false;
  const std::uint64_t held = ResidentAnonymousBytes();
  if (held <= ceiling) return false;
  try {
    run->Fail(Status::Format(
        StatusCode::kMemoryLimit,
        "Memory limit of %.1f MiB reached (%.1f MiB held) after at least %lld patterns: raise the support, "
        "or set OSTREL_MEMORY_LIMIT (bytes, with a K, M or G suffix; 0 for no limit).\n",
        static_cast<double>(ceiling) / 1048576.0, static_cast<double>(held) / 1048576.0,
        static_cast<long long>(run->PatternsFoundSoFar())));
  } catch (const RunStopped&) {
    // The message's own allocation failed: the run has failed with that.
  }
  // Also reached after the catch, since the run has failed either way.
  return true;
}
