#pragma once
// Keeps the host's heap from holding on to what a burst of work took: a sync
// passes megabytes of answers through the SQL and HTTP worker threads, whose
// glibc arenas would otherwise keep the freed pages for good.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kestrova::shell {

// Blocks this large or larger get their own mapping, returned to the system
// when freed. Without a fixed value glibc raises the limit to the largest
// block freed so far, and every later answer of that size lands in an arena.
inline constexpr std::size_t kMmapThresholdBytes = 256 * 1024;
// Free memory at the top of a heap beyond this goes back at once.
inline constexpr std::size_t kTrimThresholdBytes = 1024 * 1024;

// Sets this process's malloc limits and passes them on, through
// GLIBC_TUNABLES, to the processes it starts (WebKit's web and network
// processes). Call before any thread starts.
void configure_process_malloc();

// The GLIBC_TUNABLES text for the children: `existing` with the limits added
// (a limit the user set already is kept).
std::string malloc_tunables(const char* existing);

// Runs `trim` once the process has been quiet for `quiet` after work: the
// owner calls note() after each piece of work and arms a timer when it answers
// true; the timer calls fire(), which answers how long to wait again (zero:
// trimmed, the timer ends).
class IdleTrim {
 public:
  using Clock = std::chrono::steady_clock;
  explicit IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim = {});

  bool note(Clock::time_point now);
  std::chrono::milliseconds fire(Clock::time_point now);
  bool armed() const { return armed_; }

 private:
  std::chrono::milliseconds quiet_;
  std::function<void()> trim_;
  Clock::time_point last_{};
  bool armed_ = false;
};

// Gives the free pages of every malloc arena back to the system.
void trim_malloc();

// What an owner of a cache lets go of once the app is quiet (SQLite's page
// cache); each hook runs on the main thread, before the heap is trimmed.
// Answers an id for remove_idle_release.
std::size_t add_idle_release(std::function<void()> hook);
void remove_idle_release(std::size_t id);
// The hooks, then trim_malloc: what IdleTrim runs unless given another.
void release_idle_memory();

}  // namespace kestrova::shell
