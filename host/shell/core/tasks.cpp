/*
 * Workers sleep on one condition variable and take jobs from a shared deque under the mutex, but
 * run them with it released, so a job may itself post more.
 */
#include "tasks.h"

namespace kestrova::shell {

TaskPool::TaskPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

void TaskPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void TaskPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tests the queue, not stopping_: at shutdown the jobs still queued are run first, and a
      // worker leaves once none remain.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

TaskPool& TaskPool::shared() {
  // Leaked on purpose: jobs may still run while static destructors do.
  static TaskPool* pool = new TaskPool(4);
  return *pool;
}

}  // namespace kestrova::shell
