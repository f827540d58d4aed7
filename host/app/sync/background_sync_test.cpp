/*
 * Drives the background tick loop through injected sleep, spawn and log hooks, so that most waits
 * cost no real time. A scripted sleeper decides how many intervals pass before the loop ends,
 * while a FakeApp holds work posted to the main loop until run_pending is called. That split lets
 * the cases tell the emitting thread from the delivering one, and count what was posted before and
 * after the shutdown signal.
 */
#include "background_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/core/testing/fake_app.h"

namespace kestrova::app::sync {
namespace {

using namespace std::chrono_literals;
using shell::fake::FakeApp;

// A sleeper that lets `ticks` intervals pass, then reports the shutdown.
struct CountingSleeper {
  // With ticks = 3, the first three calls answer true and the fourth false: a loop that emits
  // three ticks asks for four sleeps.
  int ticks;
  std::vector<std::chrono::milliseconds> asked;
  // Runs before the interval is recorded, so it sees what the previous tick left behind.
  std::function<void()> on_sleep;

  // The returned function holds a pointer to this sleeper, which must stay in place until the loop
  // has ended.
  std::function<bool(std::chrono::milliseconds)> fn() {
    return [this](std::chrono::milliseconds d) {
      if (on_sleep) on_sleep();
      asked.push_back(d);
      return static_cast<int>(asked.size()) <= ticks;
    };
  }
};

TEST(BackgroundSync, EachTickComesAfterAFullIntervalAndIsEmittedOnTheMainLoop) {
  FakeApp app;
  app.events().listen(std::string(kTickEvent));
  std::vector<std::thread::id> delivered_on;
  // The second function sends delivery through the main queue, so the thread recorded by the first
  // is the one that calls run_pending.
  app.events().set_sink(
      [&](const std::string& event, const std::set<std::uint64_t>&) {
        EXPECT_EQ(event, kTickEvent);
        delivered_on.push_back(std::this_thread::get_id());
      },
      [&app](std::function<void()> fn) { app.post_to_main(std::move(fn)); });

  CountingSleeper sleeper{3, {}, {}};
  BackgroundSyncOptions options;
  options.shutdown = std::make_shared<ShutdownSignal>();
  options.sleep = sleeper.fn();
  std::thread tick_thread([&] { run_background_sync_loop(app, options); });
  // Joining first means that the plain vector is read only after the tick thread is done with it.
  tick_thread.join();

  // Nothing reached the page from the tick thread itself.
  EXPECT_TRUE(delivered_on.empty());
  app.run_pending();
  ASSERT_EQ(delivered_on.size(), 3u);
  for (auto id : delivered_on) EXPECT_EQ(id, std::this_thread::get_id());
  // No interval is set, so this is the default of 300 s; the fourth request is the one that ends
  // the loop.
  EXPECT_EQ(sleeper.asked, (std::vector<std::chrono::milliseconds>{300s, 300s, 300s, 300s}));
}

TEST(BackgroundSync, TheFirstTickWaitsOneInterval) {
  FakeApp app;
  app.events().listen(std::string(kTickEvent));
  std::vector<std::size_t> delivered_before_each_sleep;
  CountingSleeper sleeper{2, {}, {}};
  // Draining the queue at the start of a sleep counts the ticks emitted so far: 0 before the first
  // wait, 1 before the second, 2 before the third.
  sleeper.on_sleep = [&] {
    app.run_pending();
    delivered_before_each_sleep.push_back(app.delivered.size());
  };
  BackgroundSyncOptions options;
  options.shutdown = std::make_shared<ShutdownSignal>();
  options.interval = 5ms;
  options.sleep = sleeper.fn();
  run_background_sync_loop(app, options);
  EXPECT_EQ(delivered_before_each_sleep, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(sleeper.asked, (std::vector<std::chrono::milliseconds>{5ms, 5ms, 5ms}));
}

TEST(BackgroundSync, ARefusedTickIsLoggedAndTheLoopGoesOn) {
  FakeApp app;
  app.events().set_sink(nullptr, nullptr);  // the event system takes nothing
  std::vector<std::string> warnings;
  CountingSleeper sleeper{2, {}, {}};
  BackgroundSyncOptions options;
  options.shutdown = std::make_shared<ShutdownSignal>();
  options.sleep = sleeper.fn();
  options.log = [&](shell::LogLevel level, std::string_view target, std::string_view message) {
    EXPECT_EQ(level, shell::LogLevel::Warn);
    EXPECT_EQ(target, "lumbrel_desktop");
    warnings.emplace_back(message);
  };
  run_background_sync_loop(app, options);
  app.run_pending();
  // Two ticks give two warnings, and the third sleep request shows that neither refusal ended the
  // loop.
  EXPECT_EQ(warnings,
            (std::vector<std::string>(2, "could not emit background-sync-tick: the event system did not take it")));
  EXPECT_EQ(sleeper.asked.size(), 3u);
}

TEST(BackgroundSync, ShutdownWakesTheSleepingThreadAndNothingIsPostedAfterIt) {
  FakeApp app;
  app.events().listen(std::string(kTickEvent));
  auto shutdown = std::make_shared<ShutdownSignal>();
  std::thread started;
  BackgroundSyncOptions options;
  options.shutdown = shutdown;
  // An hour is far longer than a test may take, so the join below returns in time only if the
  // signal ends the wait.
  options.interval = std::chrono::hours(1);
  // Keeps the thread in the test's hands, so that it can be joined.
  options.spawn = [&](std::function<void()> body) -> Status {
    started = std::thread(std::move(body));
    return {};
  };
  ASSERT_TRUE(start_background_sync_thread(app, options).ok());
  shutdown->signal();
  started.join();  // returns only once the loop has ended
  EXPECT_EQ(app.run_pending(), 0);
  EXPECT_TRUE(app.delivered.empty());

  bool ran = false;
  EXPECT_FALSE(shutdown->unless_stopped([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(shutdown->sleep_for(std::chrono::hours(1)));  // no wait once stopped
}

TEST(BackgroundSync, ATickRacingTheShutdownIsEitherPostedWholeOrNotAtAll) {
  FakeApp app;
  auto shutdown = std::make_shared<ShutdownSignal>();
  std::atomic<int> ticks{0};
  BackgroundSyncOptions options;
  options.shutdown = shutdown;
  options.interval = 0ms;
  // The hook does not look at the shutdown, so it cannot hide a late tick; the count merely bounds
  // the loop. By the time ticks reaches 50, at least 49 sleeps have answered true, so some ticks
  // are already posted.
  options.sleep = [&](std::chrono::milliseconds) { return ++ticks < 100000; };
  std::thread tick_thread([&] { run_background_sync_loop(app, options); });
  while (ticks < 50) std::this_thread::yield();
  shutdown->signal();
  // Takes what was posted up to the signal. Anything found by the second drain, after the join,
  // must have been posted later.
  int posted_at_signal = app.run_pending();
  tick_thread.join();
  EXPECT_EQ(app.run_pending(), 0) << "a tick was posted after the shutdown signal returned";
  EXPECT_GT(posted_at_signal, 0);
}

TEST(BackgroundSync, AThreadThatCannotStartNamesTheCause) {
  FakeApp app;
  BackgroundSyncOptions options;
  options.shutdown = std::make_shared<ShutdownSignal>();
  // Drops the loop body and reports a failure, whose text must come back behind the prefix.
  options.spawn = [](std::function<void()>) -> Status { return make_error("Resource temporarily unavailable"); };
  auto started = start_background_sync_thread(app, options);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "failed to spawn thread: Resource temporarily unavailable");
}

// A setting counts only as a whole, positive number of milliseconds. "12ms" is refused outright,
// not read as 12, and a twenty-digit number too large for 64 bits gives the default like other bad
// input.
TEST(BackgroundSync, TheShortIntervalExistsOnlyInAutomationMode) {
  struct Case {
    bool automation;
    const char* setting;
    std::chrono::milliseconds expected;
  } cases[] = {
      {false, "250", 300s},
      {true, "250", 250ms},
      {true, "1", 1ms},
      {true, nullptr, 300s},
      {true, "", 300s},
      {true, "0", 300s},
      {true, "-5", 300s},
      {true, "12ms", 300s},
      {true, " 50", 300s},
      {true, "abc", 300s},
      {true, "99999999999999999999", 300s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tick_interval(c.automation, c.setting), c.expected)
        << c.automation << " " << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace kestrova::app::sync
