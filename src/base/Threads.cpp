/*
 * Starts threads, runs one task beside the caller, and keeps teams that sleep between parallel
 * steps. ThreadTeam::Run publishes a body under the mutex and raises a generation number; members
 * wake, run it bound to the step's run, and count themselves out, while the caller does its own
 * share and then waits. Exceptions are stored on the thread that met them and rethrown on the
 * waiting one. One Run must return before the next begins, as a team holds a single body.
 */
#include "base/Threads.h"

#include <utility>

namespace {

std::atomic<int> gOtherThreads{0};

}  // namespace

void NoteOtherThreads(int change) { gOtherThreads.fetch_add(change); }
int OtherThreads() { return gOtherThreads.load(); }


int StartThread(pthread_t* thread, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  // Without attributes the thread still starts, with the default stack size.
  if (pthread_attr_init(&attr) != 0) return pthread_create(thread, nullptr, body, arg);
  std::size_t stack = 0;
  if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack > kThreadStackBytes) {
    pthread_attr_setstacksize(&attr, kThreadStackBytes);
  }
  const int status = pthread_create(thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return status;
}

void* BesideTask::Body(void* self) {
  auto* t = static_cast<BesideTask*>(self);
  RunBinding binding(t->run_);
  try {
    t->task_(t->arg_);
  } catch (...) {
    t->thrown_ = std::current_exception();
  }
  return nullptr;
}

void BesideTask::Start(void (*task)(void*), void* arg) {
  task_ = task;
  arg_ = arg;
  // Read here because the binding is thread-local: the new thread would find none of its own. The
  // object must then stay in place until Finish, since Body works through its pointer.
  run_ = BoundRun();
  thrown_ = nullptr;
  NoteOtherThreads(1);
  running_ = StartThread(&thread_, Body, this) == 0;
  if (!running_) {
    NoteOtherThreads(-1);
    // What the task throws here leaves through Start itself, and Finish then has nothing to do.
    task(arg);
  }
}

void BesideTask::Finish() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
  NoteOtherThreads(-1);
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

ThreadTeam::ThreadTeam(int threads, RunControl* run) : run_(run) {
  // Reserved before any thread starts, so that push_back cannot throw and leave a running thread
  // unjoined.
  others_.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
  for (int i = 1; i < threads; ++i) {
    pthread_t thread;
    // Counted before it starts, so that a running thread is not missing from the count; taken back
    // if the start fails.
    NoteOtherThreads(1);
    if (StartThread(&thread, Member, this) != 0) {
      NoteOtherThreads(-1);
      break;
    }
    others_.push_back(thread);
  }
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
    cv_.notify_all();
  }
  for (pthread_t thread : others_) {
    pthread_join(thread, nullptr);
    NoteOtherThreads(-1);
  }
}

void ThreadTeam::Caught(std::exception_ptr thrown) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thrown_) thrown_ = std::move(thrown);
}

void* ThreadTeam::Member(void* self) {
  auto& team = *static_cast<ThreadTeam*>(self);
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> lock(team.mu_);
  for (;;) {
    // Comparing generations makes a member run each body once. If Run raises the number from 0 to
    // 1 before a new member first waits, the member sees 1 against its 0 and goes straight to
    // work.
    team.cv_.wait(lock, [&] { return team.ending_ || team.generation_ != done; });
    if (team.generation_ == done) return nullptr;
    done = team.generation_;
    lock.unlock();
    {
      RunBinding binding(team.working_);
      try {
        team.body_(team.arg_, team.size());
      } catch (...) {
        team.Caught(std::current_exception());
      }
    }
    lock.lock();
    if (--team.running_ == 0) team.cv_.notify_all();
  }
}

void ThreadTeam::Run(void (*body)(void*, int), void* arg) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    body_ = body;
    arg_ = arg;
    working_ = run_ ? run_ : BoundRun();
    thrown_ = nullptr;
    // Set under the same lock as the new generation, so no member can count itself out before the
    // full number is in place.
    running_ = static_cast<int>(others_.size());
    ++generation_;
    cv_.notify_all();
  }
  // The members use what body and arg point to: the caller's frame stays
  // until they are all done, whatever this thread's part throws.
  try {
    body(arg, size());
  } catch (...) {
    Caught(std::current_exception());
  }
  std::exception_ptr thrown;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
    thrown = std::exchange(thrown_, nullptr);
  }
  if (thrown) std::rethrow_exception(thrown);
}

ThreadTeam& RunThreads::Team(int threads) {
  if (threads <= 1) return alone_;
  // Compared with the size asked for, not the size got: a team of 8 that only reached 5 would
  // otherwise be rebuilt at each call.
  if (!team_ || asked_ != threads) {
    team_.reset();  // its threads end before the new team's start
    team_ = std::make_unique<ThreadTeam>(threads, run_);
    asked_ = threads;
  }
  return *team_;
}
