// The run's clocks: the timer slots of its timing lines and the wall clock.
#pragma once

#include <ctime>

// One timer slot: whole seconds and milliseconds within that second.
struct TimerSlot {
  time_t time;
  unsigned short millitm;
};

extern TimerSlot* pTimer;

TimerSlot* CreateTimers(int count);
void StartTimer(int index);
long double GetTimeDiff(int index);
// Seconds from `from` to `now`: whole seconds plus the signed millisecond
// difference over 1000, in long double.
long double TimeDiff(const TimerSlot& from, const TimerSlot& now);
void DeleteTimers();

// Wall clock in seconds with microsecond resolution.
double WallSeconds();
