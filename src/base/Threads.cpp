#include "base/Threads.h"

#include "base/Global.h"

int StartThread(pthread_t* thread, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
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
  t->task_(t->arg_);
  return nullptr;
}

void BesideTask::Start(void (*task)(void*), void* arg) {
  task_ = task;
  arg_ = arg;
  NoteOtherThreads(1);
  running_ = StartThread(&thread_, Body, this) == 0;
  if (!running_) {
    NoteOtherThreads(-1);
    task(arg);
  }
}

void BesideTask::Finish() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
  NoteOtherThreads(-1);
}

ThreadTeam::ThreadTeam(int threads) {
  others_.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
  for (int i = 1; i < threads; ++i) {
    pthread_t thread;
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

void* ThreadTeam::Member(void* self) {
  auto& team = *static_cast<ThreadTeam*>(self);
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> lock(team.mu_);
  for (;;) {
    team.cv_.wait(lock, [&] { return team.ending_ || team.generation_ != done; });
    if (team.generation_ == done) return nullptr;
    done = team.generation_;
    lock.unlock();
    team.body_(team.arg_, team.size());
    lock.lock();
    if (--team.running_ == 0) team.cv_.notify_all();
  }
}

void ThreadTeam::Run(void (*body)(void*, int), void* arg) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    body_ = body;
    arg_ = arg;
    running_ = static_cast<int>(others_.size());
    ++generation_;
    cv_.notify_all();
  }
  body(arg, size());
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return running_ == 0; });
}

ThreadTeam& SharedTeam(int threads) {
  static ThreadTeam alone(1);
  if (threads <= 1) return alone;
  // Never destroyed but to be replaced: its threads wait on it to the end.
  static ThreadTeam* team = nullptr;
  if (!team || team->size() != threads) {
    delete team;
    team = new ThreadTeam(threads);
  }
  return *team;
}
