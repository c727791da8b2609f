#include "base/Allocation.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/MemoryCeiling.h"
#include "base/RunControl.h"

constinit thread_local std::size_t tAllocatedSinceCheck = 0;

namespace {

// The tools' policy: set once, before any thread starts, for the whole
// process.
struct ToolPolicy {
  bool on = false;
  std::uint64_t ceiling = 0;  // 0: none
};
ToolPolicy gToolPolicy;

// The tally of a block about to be taken by memalloc or a throwing operator
// new. At a check, a bound run that is stopping (or fails it now) unwinds
// from here, where no block is held yet.
inline void CountAhead(std::size_t size) {
  if ((tAllocatedSinceCheck += size) < kMemoryCheckBytes) return;
  CheckMemoryCeiling();
  if (const RunControl* run = BoundRun(); run && run->Stopping()) throw RunStopped();
}

void* ToolBlock(std::size_t size, std::size_t alignment) {
  if ((tAllocatedSinceCheck += size) >= kMemoryCheckBytes) {
    tAllocatedSinceCheck = 0;
    const std::uint64_t ceiling = gToolPolicy.ceiling;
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

void* NewBlock(std::size_t size) {
  if (gToolPolicy.on) return ToolBlock(size, 0);
  CountAhead(size);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) FailAllocation(size);
  return block;
}

void* NewAlignedBlock(std::size_t size, std::align_val_t align) {
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (gToolPolicy.on) return ToolBlock(size, alignment);
  CountAhead(size);
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) FailAllocation(size);
  return block;
}

// The nothrow forms keep their contract (null on failure): some library
// code asks with them and makes do with less, or fails its run itself.
void* NewBlockOrNull(std::size_t size) noexcept {
  if (gToolPolicy.on) {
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

void* NewAlignedBlockOrNull(std::size_t size, std::align_val_t align) noexcept {
  const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (gToolPolicy.on) {
    try {
      return ToolBlock(size, alignment);
    } catch (const MemoryFailure&) {
      return nullptr;
    }
  }
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  NoteAllocation(size);
  return block;
}

}  // namespace

void FailAllocation(std::size_t size) {
  if (RunControl* run = BoundRun()) {
    if (!run->Stopping()) {
      // Stopping first: should the message's own allocation fail too, it
      // unwinds here instead of coming back. A failure recorded meanwhile
      // by another thread still wins.
      run->Cancel();
      char text[80];
      std::snprintf(text, sizeof text, "Fail to allocate memory with size %zu\n", size);
      try {
        run->Fail(Status(StatusCode::kOutOfMemory, text));
      } catch (const RunStopped&) {
      }
    }
    throw RunStopped();
  }
  // No run to fail: the caller's own allocation, as operator new fails, with
  // the size for its message.
  MemoryFailure failure;
  std::snprintf(failure.text, sizeof failure.text, "Fail to allocate memory with size %zu", size);
  throw failure;
}

void* memalloc(std::size_t size) {
  if (size == 0) return nullptr;
  CountAhead(size);
  void* block = std::malloc(size);
  if (!block) FailAllocation(size);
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

bool StartToolMemoryCeiling() {
  if (!MemoryCeilingFromEnvironment(&gToolPolicy.ceiling).ok()) return false;
  gToolPolicy.on = true;
  return true;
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
