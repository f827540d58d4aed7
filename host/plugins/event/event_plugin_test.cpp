/*
 * Drives the event operations through a fake app that records each delivery as an event name with
 * the set of listener ids it reached. Emitting only queues work here, so run_pending has to come
 * before a look at the deliveries. Refusals are checked by their error text.
 */
#include <gtest/gtest.h>

#include "plugins/event/event_plugin.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::shell;
using kestrova::plugins::event::EventPlugin;

namespace {

TEST(EventPlugin, DeliversEmittedEventsToThePagesListenersOnly) {
  fake::FakeApp app(*Capability::parse(
      {{"windows", {"main"}}, {"permissions", {"event:listen", "event:unlisten", "event:emit", "event:emit_to"}}}));
  // The plugin may be a temporary, because its operations capture the hub and not the plugin.
  ASSERT_TRUE(EventPlugin().init(app).ok());

  auto a = app.call("event:listen", {{"event", "tray-sync-now"}});
  auto b = app.call("event:listen", {{"event", "tray-sync-now"}});
  auto c = app.call("event:listen", {{"event", "background-sync-tick"}});
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_NE(a.value, b.value);

  app.events().emit("tray-sync-now");  // from the host side (the tray)
  app.run_pending();
  // Two listeners on one name share a single delivery that carries both ids.
  ASSERT_EQ(app.delivered.size(), 1u);
  EXPECT_EQ(app.delivered[0].first, "tray-sync-now");
  EXPECT_EQ(app.delivered[0].second,
            (std::set<std::uint64_t>{a.value.get<std::uint64_t>(), b.value.get<std::uint64_t>()}));

  ASSERT_TRUE(app.call("event:unlisten", {{"event", "tray-sync-now"}, {"id", a.value}}).ok);
  ASSERT_TRUE(app.call("event:emit", {{"event", "tray-sync-now"}}).ok);
  ASSERT_TRUE(app.call("event:emit_to", {{"target", "main"}, {"event", "background-sync-tick"}}).ok);
  ASSERT_TRUE(app.call("event:emit_to", {{"target", "other"}, {"event", "background-sync-tick"}}).ok);
  app.run_pending();
  // One delivery from before, one from emit and one from emit_to "main" make three; the call for
  // "other" succeeds but adds none.
  ASSERT_EQ(app.delivered.size(), 3u);
  EXPECT_EQ(app.delivered[1].second, (std::set<std::uint64_t>{b.value.get<std::uint64_t>()}));
  EXPECT_EQ(app.delivered[2].first, "background-sync-tick");
}

// The third name would close a quoted string and a call if it were pasted into script.
TEST(EventPlugin, RefusesNamesThatCouldEscapeIntoThePage) {
  fake::FakeApp app(*Capability::parse({{"windows", {"main"}}, {"permissions", {"event:listen", "event:unlisten"}}}));
  ASSERT_TRUE(EventPlugin().init(app).ok());
  for (const char* bad : {"", "a b", "x\");alert(1);//", "tick\n"}) {
    auto r = app.call("event:listen", {{"event", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.error.starts_with("Invalid argument `event` for `event:listen`")) << r.error;
  }
  // The name "tick" passes, so the error is about the missing id.
  EXPECT_EQ(app.call("event:unlisten", {{"event", "tick"}}).error,
            "Invalid argument `id` for `event:unlisten`: a required integer is missing");
}

}  // namespace
