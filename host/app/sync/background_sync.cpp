/*
 * Waits on a thread of its own and posts a tick to the main loop after each interval until a
 * ShutdownSignal ends the loop. One mutex guards both the stop flag and the posting, which is what
 * lets the owner tear the app down after signal() although the thread is never joined.
 */
#include "background_sync.h"

#include <charconv>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace kestrova::app::sync {

bool ShutdownSignal::sleep_for(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // wait_for returns the flag's value, so a stray wake-up goes on waiting and a timeout gives
  // true.
  return !wake_.wait_for(lock, interval, [this] { return stopped_; });
}

bool ShutdownSignal::unless_stopped(const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  // Runs with the mutex held, so fn must be short and must not call this object's methods, which
  // would deadlock.
  fn();
  return true;
}

void ShutdownSignal::signal() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool ShutdownSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::chrono::milliseconds tick_interval(bool automation, const char* test_setting) {
  if (!automation || !test_setting || !*test_setting) return kTickInterval;
  std::string_view text(test_setting);
  long long ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text has to be a number: "250" gives 250 ms, while "250ms", "0" and a number too
  // large for long long give 300 s.
  if (error != std::errc() || end != text.data() + text.size() || ms < 1) return kTickInterval;
  return std::chrono::milliseconds(ms);
}

void run_background_sync_loop(shell::AppHandle& app, const BackgroundSyncOptions& options) {
  auto shutdown = options.shutdown;
  auto sleep =
      options.sleep ? options.sleep : [shutdown](std::chrono::milliseconds d) { return shutdown->sleep_for(d); };
  auto log = options.log ? options.log : shell::LogSink(&shell::log);
  auto tick = [&app, log] {
    // On the main loop: the event system and the web view belong to it.
    if (!app.events().emit(std::string(kTickEvent))) {
      log(shell::LogLevel::Warn, shell::kHostLogTarget,
          "could not emit background-sync-tick: the event system did not take it");
    }
  };
  while (sleep(options.interval)) {
    // Checks again because the signal can come between the end of the sleep and the post.
    if (!shutdown->unless_stopped([&app, &tick] { app.post_to_main(tick); })) break;
  }
}

Status start_background_sync_thread(shell::AppHandle& app, BackgroundSyncOptions options) {
  if (!options.shutdown) return make_error("failed to spawn thread: no shutdown signal was given");
  // The copied options share ownership of the signal, but app is only a reference, so signal()
  // must come before the app is destroyed.
  auto body = [&app, options] { run_background_sync_loop(app, options); };
  if (options.spawn) {
    auto started = options.spawn(body);
    if (!started) return make_error("failed to spawn thread: " + started.error());
    return {};
  }
  try {
    std::thread(body).detach();
  } catch (const std::exception& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace kestrova::app::sync
