#include "Progress.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Global.h"

bool gShowProgress = false;

namespace progress {

std::atomic<bool> gActive{false};
std::atomic<int> gFirstLevelDone{0};

namespace {

std::mutex gMu;
std::condition_variable gWake;
bool gStop = false;
// A fatal end exits while it runs. Without it (no thread could be had, as
// under a tight address-space limit) the run goes on without the line.
pthread_t gDrawer{};
bool gDrawing = false;
int gTotal = 0;
std::size_t gWidest = 0;  // longest line drawn, to blank it out

double Elapsed() {
  const double start = static_cast<double>(gRunStart.tv_sec) + static_cast<double>(gRunStart.tv_usec) / 1e6;
  const double now = WallSeconds();
  return gRunStart.tv_sec == 0 || now < start ? 0.0 : now - start;
}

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

// "\r", the text, and blanks over what is left of a longer earlier line.
void DrawText(const char* text, std::size_t size) {
  char line[256];
  line[0] = '\r';
  const std::size_t shown = size < sizeof line - 1 ? size : sizeof line - 1;
  std::memcpy(line + 1, text, shown);
  if (shown > gWidest) gWidest = shown;
  std::memset(line + 1 + shown, ' ', gWidest - shown);
  Write(line, 1 + gWidest);
}

void Draw() {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "mining: %d/%d first-level items, %lld patterns, %.1f s",
                              gFirstLevelDone.load(std::memory_order_relaxed), gTotal,
                              static_cast<long long>(PatternsFoundSoFar()), Elapsed());
  DrawText(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void* DrawLoop(void*) {
  std::unique_lock<std::mutex> lock(gMu);
  for (;;) {
    Draw();
    if (gWake.wait_for(lock, std::chrono::milliseconds(100), [] { return gStop; })) return nullptr;
  }
}

}  // namespace

void Begin(int total, int done) {
  if (!gShowProgress || gActive.load()) return;
  gTotal = total;
  gWidest = 0;
  gStop = false;
  gFirstLevelDone.store(done);
  gActive.store(true);
  gDrawing = StartThread(&gDrawer, DrawLoop, nullptr) == 0;
}

void End() {
  if (!gActive.load()) return;
  {
    std::lock_guard<std::mutex> lock(gMu);
    gStop = true;
  }
  gWake.notify_all();
  if (gDrawing) pthread_join(gDrawer, nullptr);
  gDrawing = false;
  gActive.store(false);
  DrawText("", 0);
  Write("\r", 1);
}

}  // namespace progress
