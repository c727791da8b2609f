/*
 * Reads the realtime clock, in milliseconds for Stopwatch and in microseconds for the timeval
 * functions, and turns two readings into elapsed seconds.
 */
#include "base/Clocks.h"

namespace {

TimerSlot Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimerSlot{ts.tv_sec, static_cast<unsigned short>(ts.tv_nsec / 1000000)};
}

double SecondsOf(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace

long double TimeDiff(const TimerSlot& from, const TimerSlot& now) {
  // Negative when the second has turned: from 5 s 900 ms to 7 s 100 ms this is -800, and 2 - 0.8
  // gives 1.2 s.
  int ms = static_cast<int>(now.millitm) - static_cast<int>(from.millitm);
  return static_cast<long double>(now.time - from.time) + static_cast<long double>(ms) / 1000;
}

Stopwatch::Stopwatch() : start_(Now()) {}

void Stopwatch::Start() { start_ = Now(); }

long double Stopwatch::Seconds() const { return TimeDiff(start_, Now()); }

double WallSeconds() { return SecondsOf(WallNow()); }

timeval WallNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

double SecondsSince(const timeval& from) {
  const double start = SecondsOf(from);
  const double now = WallSeconds();
  // The wall clock can be set back, which would otherwise give a negative time.
  return from.tv_sec == 0 || now < start ? 0.0 : now - start;
}
