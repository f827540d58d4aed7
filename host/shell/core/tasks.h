#pragma once
// The asynchronous task runtime of the plugins: a small pool for independent
// work, and serial queues for work that must keep its arrival order (one SQL
// connection). Answers go back through Reply, which marshals to the main thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::shell {

// A fixed pool of worker threads. With more than one, jobs have no order.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads = 4);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> job);

  static TaskPool& shared();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Runs jobs one at a time, in the order they were posted: a pool of one.
class SerialQueue {
 public:
  SerialQueue() : pool_(1) {}
  void post(std::function<void()> job) { pool_.post(std::move(job)); }

 private:
  TaskPool pool_;  // its destructor finishes the queued jobs, then joins
};

}  // namespace kestrova::shell
