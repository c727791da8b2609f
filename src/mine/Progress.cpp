/*
 * Turns a mining pass's counters into periodic reports. Between Begin and End a drawing thread
 * takes a snapshot of the figures about every 100 ms and passes it to the sink, or to the progress
 * line when there is none. Mining threads touch only the atomic counters, while the plain totals
 * are set before the drawing thread starts. End stops and joins that thread, then makes the last
 * report itself.
 */
#include "mine/Progress.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Clocks.h"
#include "base/Threads.h"

namespace {

// The line is written in one call, so that it never interleaves with other
// writes to standard error.
void Write(const char* text, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    const ssize_t n = ::write(2, text + at, size - at);
    if (n <= 0) return;  // a progress line is not worth failing a run over
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

// "\r", the text, and blanks over what is left of a longer earlier line.
void ProgressLine::DrawText(const char* text, std::size_t size) {
  char line[256];
  line[0] = '\r';
  const std::size_t shown = size < sizeof line - 1 ? size : sizeof line - 1;
  std::memcpy(line + 1, text, shown);
  // The width only grows and stays at most 255, so the padding fits the buffer. After a text of 60
  // characters, one of 50 gets 10 blanks.
  if (shown > widest_) widest_ = shown;
  std::memset(line + 1 + shown, ' ', widest_ - shown);
  Write(line, 1 + widest_);
}

Progress::Progress(bool show, const timeval& runStart, const RunControl* run)
    : showProgress(show), runStart_(runStart), run_(run) {}

Progress::Progress(ProgressSink sink, const timeval& runStart, const RunControl* run)
    : showProgress(static_cast<bool>(sink)), sink_(std::move(sink)), runStart_(runStart), run_(run) {}

ProgressFigures Progress::Figures() const {
  ProgressFigures f;
  f.firstLevelDone = firstLevelDone_.load(std::memory_order_relaxed);
  f.firstLevelTotal = total_;
  f.workDone = workDone_.load(std::memory_order_relaxed);
  f.workTotal = workTotal_;
  f.patterns = run_ ? run_->PatternsFoundSoFar() : 0;
  f.seconds = SecondsSince(runStart_);
  return f;
}

void ProgressLine::Draw(const ProgressFigures& f) {
  if (f.last) {
    // The blanks leave the cursor at their end, hence the second "\r".
    DrawText("", 0);
    Write("\r", 1);
    return;
  }
  char share[64] = "";
  char left[48] = "";
  if (f.workTotal > 0) {
    const double done = static_cast<double>(f.workDone) / static_cast<double>(f.workTotal);
    std::snprintf(share, sizeof share, "%d%% of the estimated work, ", static_cast<int>(done * 100));
    // The pace so far, applied to the work left; nothing before the first
    // item's share is in.
    if (f.workDone > 0 && done < 1) {
      // With 25% done after 10 s, 10 * 0.75 / 0.25 gives 30 s left.
      const double seconds = f.seconds * (1 - done) / done;
      std::snprintf(left, sizeof left, seconds < 10 ? ", about %.1f s left" : ", about %.0f s left", seconds);
    }
  }
  char text[200];
  const int n = std::snprintf(text, sizeof text, "mining: %s%d/%d first-level items, %lld patterns, %.1f s%s", share,
                              f.firstLevelDone, f.firstLevelTotal, f.patterns, f.seconds, left);
  // snprintf returns the untruncated length, so it is capped at what the buffer holds.
  DrawText(text, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof text - 1) : 0);
}

void* Progress::DrawLoop(void* self) {
  auto& p = *static_cast<Progress*>(self);
  std::unique_lock<std::mutex> lock(p.mu_);
  for (;;) {
    const ProgressFigures figures = p.Figures();
    if (p.sink_) {
      p.sink_(figures);
    } else {
      p.line_.Draw(figures);
    }
    // The lock is released only while waiting, so a slow sink delays End.
    if (p.wake_.wait_for(lock, std::chrono::milliseconds(100), [&p] { return p.stop_; })) return nullptr;
  }
}

void Progress::Begin(int total, int done, long long work) {
  if (!showProgress || active_.load()) return;
  total_ = total;
  workTotal_ = work;
  workDone_.store(0);
  line_ = ProgressLine();
  stop_ = false;
  firstLevelDone_.store(done);
  active_.store(true);
  drawing_ = StartThread(&drawer_, DrawLoop, this) == 0;
}

void Progress::End() {
  if (!active_.load()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex, so the drawing thread cannot miss the wake-up between testing the flag
    // and sleeping.
    stop_ = true;
  }
  wake_.notify_all();
  // Joining first keeps the last report from overlapping a periodic one.
  if (drawing_) pthread_join(drawer_, nullptr);
  drawing_ = false;
  // A second End, such as the destructor's, now returns at once.
  active_.store(false);
  ProgressFigures figures = Figures();
  figures.last = true;
  if (sink_) {
    sink_(figures);
  } else {
    line_.Draw(figures);
  }
}
