#include "base/Global.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Clocks.h"
#include "base/ReplacedFile.h"
#include "base/StrictNumbers.h"

FILE* gpErrFile = nullptr;
FILE* gpStatusFile = nullptr;
FILE* gpResultFile = nullptr;
timeval gRunStart{};


void ResetRunState() {
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
  gpStatusFile = nullptr;
  gpResultFile = nullptr;
  gRunStart = timeval{};


  DeleteTimers();
}

namespace {

std::atomic<int> gOtherThreads{0};
std::atomic<bool> gEnding{false};
thread_local bool tEnding = false;

// Lets one thread write the fatal message and end the process.
void ClaimEnding() {
  if (tEnding) return;
  if (gEnding.exchange(true)) {
    for (;;) pause();
  }
  tEnding = true;
}

}  // namespace

void NoteOtherThreads(int change) { gOtherThreads.fetch_add(change); }

void Fatal(int status) {
  ClaimEnding();
  RemoveTemporaries();
  std::fflush(nullptr);
  if (gOtherThreads.load() > 0) _exit(status);
  std::exit(status);
}

static void ErrorLineV(const char* format, va_list args) {
  ClaimEnding();
  va_list copy;
  va_copy(copy, args);
  std::vfprintf(gpErrFile ? gpErrFile : stdout, format, args);
  std::fflush(stdout);
  std::vfprintf(stderr, format, copy);
  va_end(copy);
}

void ErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorLineV(format, args);
  va_end(args);
}

void FatalMessage(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorLineV(format, args);
  va_end(args);
  Fatal(status);
}

void FailAllocation(std::size_t size) { FatalMessage(-1, "Fail to allocate memory with size %zu\n", size); }

[[noreturn]] static void FailToAllocate(std::size_t size) { FailAllocation(size); }

void* memalloc(std::size_t size) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (!block) FailToAllocate(size);
  NoteAllocation(size);
  return block;
}

void SetUpAllocator() {
  // Left to itself, glibc raises the mapping threshold each time such a
  // block is freed; the projections' large arrays then come from the mining
  // threads' heaps, and each heap keeps its own peak resident to the end.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Under an address-space limit, a heap that cannot be reserved whole
  // leaves its thread's allocations each to a mapping of its own (two system
  // calls each) or to fail, and a heap being made (twice its reserve for a
  // moment) can make another thread's allocation fail. A thread beyond the
  // cap shares a heap instead.
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t heaps = static_cast<std::uint64_t>(as.rlim_cur) >> 29;
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::uint64_t>(heaps, 1, 1024)));
  }
}

// ---- operator new: the same policy as memalloc ----

// The tools' allocation (StartToolMemoryCeiling): alignment 0 for malloc's.
static void* ToolBlock(std::size_t size, std::size_t alignment);
static bool gToolPolicy = false;

static void* NewBlock(std::size_t size) {
  if (gToolPolicy) return ToolBlock(size, 0);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) FailToAllocate(size);
  NoteAllocation(size);
  return block;
}

static void* NewAlignedBlock(std::size_t size, std::align_val_t align) {
  void* block = nullptr;
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (gToolPolicy) return ToolBlock(size, alignment);
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) FailToAllocate(size);
  NoteAllocation(size);
  return block;
}

// The nothrow forms keep their contract (null on failure): some library
// code asks with them and makes do with less.
static void* NewBlockOrNull(std::size_t size) noexcept {
  if (gToolPolicy) {
    try {
      return ToolBlock(size, 0);
    } catch (const MemoryFailure&) {
      return nullptr;
    }
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) NoteAllocation(size);
  return block;
}

static void* NewAlignedBlockOrNull(std::size_t size, std::align_val_t align) noexcept {
  void* block = nullptr;
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (gToolPolicy) {
    try {
      return ToolBlock(size, alignment);
    } catch (const MemoryFailure&) {
      return nullptr;
    }
  }
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  NoteAllocation(size);
  return block;
}

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void* operator new(std::size_t size, std::align_val_t align) { return NewAlignedBlock(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return NewAlignedBlock(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAlignedBlockOrNull(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAlignedBlockOrNull(size, align);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

// ---- the memory ceiling ----

constinit thread_local std::size_t tAllocatedSinceCheck = 0;

namespace {

std::atomic<std::uint64_t> gMemoryCeiling{0};
std::atomic<int> gStatmFd{-1};
std::uint64_t gPageBytes = 4096;


// The first numbers of a line of text, at most `count` of them.
int ReadNumbers(const char* text, std::size_t length, std::uint64_t* numbers, int count) {
  int found = 0;
  std::size_t i = 0;
  while (found < count && i < length) {
    while (i < length && (text[i] < '0' || text[i] > '9')) ++i;
    if (i == length) break;
    std::uint64_t n = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<unsigned>(text[i++] - '0');
    numbers[found++] = n;
  }
  return found;
}

// Resident memory that is not backed by a file: what the run itself holds
// (the mapped dataset's pages are the page cache's). 0 when unknown.
std::uint64_t ResidentAnonymousBytes() {
  const int fd = gStatmFd.load(std::memory_order_relaxed);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = pread(fd, text, sizeof text, 0);
  if (got <= 0) return 0;
  std::uint64_t numbers[3];  // size, resident, shared, in pages
  if (ReadNumbers(text, static_cast<std::size_t>(got), numbers, 3) < 3) return 0;
  return numbers[1] > numbers[2] ? (numbers[1] - numbers[2]) * gPageBytes : 0;
}

// The first number in a file, or false (also for "max").
bool ReadNumberFile(const std::string& path, std::uint64_t* value) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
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
  for (const Place& p : places) {
    std::uint64_t limit = 0;
    if (!ReadNumberFile(p.dir + p.limit, &limit)) continue;
    // Version 1 writes "no limit" as a number near 2^63.
    if (limit >= (std::uint64_t{1} << 60)) return 0;
    std::uint64_t usage = 0;
    ReadNumberFile(p.dir + p.usage, &usage);
    return limit > usage ? limit - usage : 1;
  }
  return 0;
}

// OSTREL_MEMORY_LIMIT's value in bytes, or false when it is not a whole
// number with an optional K, M or G suffix.
bool ParseMemoryLimit(std::string_view text, std::uint64_t* bytes) {
  int shift = 0;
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
  if (!ReadWholeNumber(text, 0, std::int64_t{1} << 60 >> shift, &n)) return false;
  *bytes = static_cast<std::uint64_t>(n) << shift;
  return true;
}

}  // namespace

// The calling thread's run's (none: 0).
static std::int64_t PatternsFoundSoFar() {
  const RunControl* run = BoundRun();
  return run ? run->PatternsFoundSoFar() : 0;
}

bool StartMemoryCeiling() {
  std::uint64_t ceiling = 0;
  const char* text = std::getenv("OSTREL_MEMORY_LIMIT");
  if (text && *text) {
    if (!ParseMemoryLimit(text, &ceiling)) return false;
  } else {
    std::uint64_t available = MachineAvailableBytes();
    const std::uint64_t cgroup = CgroupAvailableBytes();
    if (cgroup && (!available || cgroup < available)) available = cgroup;
    ceiling = available / 5 * 4;
  }
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) gPageBytes = static_cast<std::uint64_t>(page);
  if (ceiling && gStatmFd.load() < 0) gStatmFd.store(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  gMemoryCeiling.store(ceiling);
  return true;
}

void CheckMemoryCeiling() {
  tAllocatedSinceCheck = 0;
  const std::uint64_t ceiling = gMemoryCeiling.load(std::memory_order_relaxed);
  if (!ceiling) return;
  const std::uint64_t held = ResidentAnonymousBytes();
  if (held <= ceiling) return;
  FatalMessage(-1,
               "Memory limit of %.1f MiB reached (%.1f MiB held) after at least %lld patterns: raise the support, "
               "or set OSTREL_MEMORY_LIMIT (bytes, with a K, M or G suffix; 0 for no limit).\n",
               static_cast<double>(ceiling) / 1048576.0, static_cast<double>(held) / 1048576.0,
               static_cast<long long>(PatternsFoundSoFar()));
}

bool StartToolMemoryCeiling() {
  if (!StartMemoryCeiling()) return false;
  gToolPolicy = true;
  return true;
}

static void* ToolBlock(std::size_t size, std::size_t alignment) {
  if ((tAllocatedSinceCheck += size) >= kMemoryCheckBytes) {
    tAllocatedSinceCheck = 0;
    const std::uint64_t ceiling = gMemoryCeiling.load(std::memory_order_relaxed);
    const std::uint64_t held = ceiling ? ResidentAnonymousBytes() : 0;
    if (ceiling && held + size > ceiling) {
      MemoryFailure failure;
      std::snprintf(failure.text, sizeof failure.text,
                    "Memory limit of %.1f MiB reached (%.1f MiB held, %.1f MiB more asked for): set "
                    "OSTREL_MEMORY_LIMIT (bytes, with a K, M or G suffix; 0 for no limit).",
                    static_cast<double>(ceiling) / 1048576.0, static_cast<double>(held) / 1048576.0,
                    static_cast<double>(size) / 1048576.0);
      throw failure;
    }
  }
  void* block = nullptr;
  if (alignment == 0) {
    block = std::malloc(size == 0 ? 1 : size);
  } else if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
    block = nullptr;
  }
  if (!block) {
    MemoryFailure failure;
    std::snprintf(failure.text, sizeof failure.text, "Fail to allocate memory with size %zu", size);
    throw failure;
  }
  return block;
}

[[noreturn]] static void FailToOpen(const char* path, const char* mode) {
  if (gpErrFile) {
    FatalMessage(-1, "Fail to open file %s with mode %s\n", path, mode);
  }
  // Before "error.tmp" exists the message goes to standard output only.
  std::printf("Fail to open file %s with mode %s\n", path, mode);
  Fatal(-1);
}

FILE* file_open(const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (f) return f;
  FailToOpen(path, mode);
}

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int spare = open("/dev/null", O_RDONLY);
    if (spare >= 0 && spare != fd) {
      dup2(spare, fd);
      close(spare);
    }
  }
}

Status CheckStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Status(StatusCode::kIo, "Fail to write standard output\n");
  }
  return Status();
}
