#include "base/Clocks.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "base/Global.h"

TimerSlot* pTimer = nullptr;

static TimerSlot Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimerSlot{ts.tv_sec, static_cast<unsigned short>(ts.tv_nsec / 1000000)};
}

TimerSlot* CreateTimers(int count) {
  if (count <= 0) {
    pTimer = nullptr;
    return nullptr;
  }
  std::size_t bytes = sizeof(TimerSlot) * static_cast<std::size_t>(count);
  auto* table = static_cast<TimerSlot*>(std::malloc(bytes));
  if (!table) {
    // No error file exists yet at this point of start-up.
    std::printf("Fail to allocate memory with size %zu\n", bytes);
    Fatal(-1);
  }
  pTimer = table;
  return table;
}

void StartTimer(int index) { pTimer[index] = Now(); }

long double TimeDiff(const TimerSlot& from, const TimerSlot& now) {
  int ms = static_cast<int>(now.millitm) - static_cast<int>(from.millitm);
  return static_cast<long double>(now.time - from.time) + static_cast<long double>(ms) / 1000;
}

long double GetTimeDiff(int index) { return TimeDiff(pTimer[index], Now()); }

void DeleteTimers() {
  std::free(pTimer);
  pTimer = nullptr;
}

double WallSeconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}
