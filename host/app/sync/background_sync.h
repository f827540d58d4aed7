#pragma once
// The host's background sync tick: a detached thread that sleeps and, every
// 300 s, hands a tick to the main loop, which emits "background-sync-tick" to
// the page. The page decides what a tick syncs; the thread shares nothing with
// the rest of the host but the application handle.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/core/app_handle.h"
#include "shell/core/log.h"
#include "shell/core/result.h"

namespace kestrova::app::sync {

inline constexpr std::string_view kTickEvent = "background-sync-tick";
inline constexpr std::chrono::milliseconds kTickInterval{300'000};
// Honoured only in automation mode, so tests need not wait five minutes.
inline constexpr const char* kTestTickSetting = "KESTROVA_TEST_SYNC_TICK_MS";

// Tells the tick thread that the application is shutting down. The thread
// keeps it alive on its own, so it may outlive the application object.
class ShutdownSignal {
 public:
  // Sleeps up to `interval`; false when shutdown is signalled, before or meanwhile.
  bool sleep_for(std::chrono::milliseconds interval);
  // Runs fn unless shutdown has been signalled; a signal waits until fn returns,
  // so nothing reaches the application after signal() has returned.
  bool unless_stopped(const std::function<void()>& fn);
  void signal();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

struct BackgroundSyncOptions {
  std::shared_ptr<ShutdownSignal> shutdown;  // required
  std::chrono::milliseconds interval = kTickInterval;
  // Waits one interval; false ends the loop. Unset: shutdown->sleep_for.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Starts the thread body. Unset: a detached std::thread.
  std::function<Status(std::function<void()> body)> spawn;
  shell::LogSink log;  // unset: the host log
};

// 300 s, or in automation mode a whole number of milliseconds (at least 1)
// given in KESTROVA_TEST_SYNC_TICK_MS.
std::chrono::milliseconds tick_interval(bool automation, const char* test_setting);

// The thread's body: sleep, hand the tick to the main loop, again, until the
// application shuts down. A tick the event system refuses is logged and the
// loop goes on.
void run_background_sync_loop(shell::AppHandle& app, const BackgroundSyncOptions& options);

// Starts run_background_sync_loop on a thread that is never joined; fails with
// "failed to spawn thread: <cause>" when the thread cannot be started.
Status start_background_sync_thread(shell::AppHandle& app, BackgroundSyncOptions options);

}  // namespace kestrova::app::sync
