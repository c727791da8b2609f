// The clocks of a run: the stopwatch of its timing lines (pTimer) and the
// wall clock.
#pragma once

#include <sys/time.h>

#include <ctime>

// One reading of the timer: whole seconds and milliseconds within that
// second.
struct TimerSlot {
  time_t time;
  unsigned short millitm;
};

// Seconds from `from` to `now`: whole seconds plus the signed millisecond
// difference over 1000, in long double.
long double TimeDiff(const TimerSlot& from, const TimerSlot& now);

// The timer of a run's timing lines, owned by its driver: running from its
// making, restarted by Start, read as often as needed (a reading does not
// restart it).
class Stopwatch {
 public:
  Stopwatch();
  void Start();
  // Seconds since Start (TimeDiff).
  long double Seconds() const;

 private:
  TimerSlot start_;
};

// Wall clock in seconds with microsecond resolution.
double WallSeconds();
// The wall clock now (a run's start, for its report's and progress line's
// figures).
timeval WallNow();
// Seconds from `from` to now, as WallSeconds; 0 for a `from` of 0 or later
// than now.
double SecondsSince(const timeval& from);
