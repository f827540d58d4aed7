/*
 * Tunes glibc's malloc for this process and its children, and gives memory back once work has
 * stopped. Owners register release hooks in a mutex-guarded table; the idle timer's default action
 * runs them and then trims the heap. Hooks go first so that the pages they free can be returned by
 * the same trim.
 */
#include "memory.h"

#include <malloc.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace kestrova::shell {

void configure_process_malloc() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
  std::string tunables = malloc_tunables(std::getenv("GLIBC_TUNABLES"));
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

std::string malloc_tunables(const char* existing) {
  std::string out = existing ? existing : "";
  auto add = [&](std::string_view name, std::size_t value) {
    // A limit named anywhere in the text is left as it stands, so calling this again on its own
    // output adds nothing.
    if (out.find(name) != std::string::npos) return;
    if (!out.empty()) out += ':';
    out += name;
    out += '=';
    out += std::to_string(value);
  };
  add("glibc.malloc.mmap_threshold", kMmapThresholdBytes);
  add("glibc.malloc.trim_threshold", kTrimThresholdBytes);
  return out;
}

void trim_malloc() { malloc_trim(0); }

namespace {

struct IdleReleases {
  std::mutex mutex;
  std::size_t next = 1;
  std::map<std::size_t, std::function<void()>> hooks;
};

IdleReleases& idle_releases() {
  static IdleReleases releases;
  return releases;
}

}  // namespace

std::size_t add_idle_release(std::function<void()> hook) {
  auto& r = idle_releases();
  std::lock_guard lock(r.mutex);
  std::size_t id = r.next++;
  r.hooks.emplace(id, std::move(hook));
  return id;
}

void remove_idle_release(std::size_t id) {
  auto& r = idle_releases();
  std::lock_guard lock(r.mutex);
  r.hooks.erase(id);
}

void release_idle_memory() {
  std::vector<std::function<void()>> hooks;
  {
    auto& r = idle_releases();
    std::lock_guard lock(r.mutex);
    // Hooks are copied out and run unlocked, so one may add or remove hooks without deadlock. Ids
    // rise and the map is ordered, so they run in registration order.
    for (const auto& [_, hook] : r.hooks) hooks.push_back(hook);
  }
  for (const auto& hook : hooks) hook();
  trim_malloc();
}

IdleTrim::IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet), trim_(trim ? std::move(trim) : std::function<void()>(release_idle_memory)) {}

bool IdleTrim::note(Clock::time_point now) {
  last_ = now;
  if (armed_) return false;
  armed_ = true;
  return true;
}

std::chrono::milliseconds IdleTrim::fire(Clock::time_point now) {
  auto quiet_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  // With a quiet time of 2000 ms, a last note at 700 and a timer firing at 2000, 1300 ms have
  // passed and 700 is returned as the next wait.
  if (quiet_for < quiet_) return quiet_ - quiet_for;
  // Cleared before the trim, so a note() made from inside it arms a new timer.
  armed_ = false;
  trim_();
  return std::chrono::milliseconds(0);
}

}  // namespace kestrova::shell
