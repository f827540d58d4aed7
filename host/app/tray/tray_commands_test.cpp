/*
 * Exercises the tray logic without a desktop: commands go through the app's command table, menus
 * land in a fake icon, and windows, exit status and events are recorded by a FakeApp. The
 * fixture's service hooks collect log lines and opened addresses, and the same collector serves as
 * host log, so a test sees warnings from either path in one list. Events wait in the main queue
 * until they are drained. Most cases call set_up_tray() first; those that do not check the
 * behaviour before or without a tray.
 */
#include "tray_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/register_commands.h"
#include "app/window.h"
#include "shell/core/testing/fake_app.h"
#include "testing/fake_tray_icon.h"
#include "tray_automation.h"
#include "tray_events.h"
#include "tray_state.h"

namespace kestrova::app::tray {
namespace {

using shell::fake::FakeApp;

// Owns its text, because the hook receives string views that need not outlive the call.
struct LogLine {
  LogLevel level;
  std::string target;
  std::string message;
};

// The number also appears in the title and the address, so a result shows which item it came from.
json review_item(int n) {
  return {{"repository", "acme/api"},
          {"number", n},
          {"title", "PR " + std::to_string(n)},
          {"url", "https://github.com/acme/api/pull/" + std::to_string(n)}};
}

// Items are numbered from 1 but menu ids from 0: PR 1 is review-pr-0.
json items_args(int count) {
  json items = json::array();
  for (int i = 1; i <= count; ++i) items.push_back(review_item(i));
  return {{"items", items}};
}

// Reduces a menu to its order, with separators written as "---".
std::vector<std::string> ids(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu.entries) out.push_back(e.separator ? "---" : e.id);
  return out;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.windows.emplace("main", shell::fake::FakeWindow("main"));
    services.log = [this](LogLevel level, std::string_view target, std::string_view message) {
      logs.push_back({level, std::string(target), std::string(message)});
    };
    services.open_url = [this](const std::string& url) -> Status {
      // Recorded before the failure is returned, so refused attempts show up in the list too.
      opened.push_back(url);
      if (!open_error.empty()) return make_error(open_error);
      return {};
    };
    services.show_main_window = kestrova::app::show_main_window;
    // The commands reach the bodies the way the app's calls do, through the
    // command table; their warnings go to the host log.
    kestrova::app::register_commands(app, *kestrova::plugins::path::resolve_app_dirs());
    shell::set_log_sink(services.log);
  }

  // The log sink is global and captures the fixture, so it must be cleared before the fixture goes
  // away.
  void TearDown() override { shell::set_log_sink({}); }

  // The tray part of start-up, as the setup hook runs it.
  void set_up_tray() {
    // Setup stores the background flag and the tray state separately, so a test can also have the
    // first without the second.
    manage_background_mode(app);
    ASSERT_TRUE(setup_tray(app, services, icons.factory()).ok());
    ASSERT_TRUE(icons.made);
  }

  fake::FakeTrayIcon& icon() { return *icons.made; }
  shell::fake::FakeWindow& main_window() { return app.windows.at("main"); }

  std::vector<std::string> delivered_events() {
    // Emitted events are only queued until this drain. The list in app keeps growing, so a test
    // that checks several steps clears it in between.
    app.run_pending();
    std::vector<std::string> out;
    for (const auto& [event, listener_ids] : app.delivered) out.push_back(event);
    return out;
  }

  FakeApp app;
  TrayServices services;
  fake::FakeTrayIconFactory icons;
  std::vector<LogLine> logs;
  std::vector<std::string> opened;
  std::string open_error;
};

TEST_F(TrayTest, SetupShowsStartingWithoutItemsAndManagesTheState) {
  EXPECT_EQ(try_tray_state(app), nullptr);
  set_up_tray();
  EXPECT_EQ(icon().current, build_tray_menu("Starting\u2026", {}));
  auto state = try_tray_state(app);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->status_text(), "Starting\u2026");
  EXPECT_TRUE(state->review_items().empty());
  // Background mode starts switched on.
  EXPECT_TRUE(background_mode_state(app)->enabled.load());
}

TEST_F(TrayTest, SetupFailsWhenTheIconCannotBeBuilt) {
  icons.fail_with = "no tray here";
  auto status = setup_tray(app, services, icons.factory());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no tray here");
  // A failed setup leaves no tray state, so later commands behave as they do before setup.
  EXPECT_EQ(try_tray_state(app), nullptr);
}

TEST_F(TrayTest, StatusReplacesTheFirstLine) {
  set_up_tray();
  // An empty status is valid too: the line stays in the menu with empty text.
  for (const char* status : {"Syncing with GitHub\u2026", ""}) {
    auto answer = app.call("set_tray_status", {{"status", status}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(icon().current.entries.front(), (TrayMenuEntry{"status", status, false, false}));
  }
}

TEST_F(TrayTest, CommandsBeforeSetupAreDroppedNotRemembered) {
  EXPECT_TRUE(app.call("set_tray_status", {{"status", "Not synced yet"}}).ok);
  EXPECT_TRUE(app.call("set_tray_review_items", items_args(2)).ok);
  set_up_tray();
  // The menu is still the initial one, so neither the status nor the two items were kept for
  // later.
  EXPECT_EQ(icon().current, build_tray_menu("Starting\u2026", {}));
  EXPECT_TRUE(logs.empty());
}

TEST_F(TrayTest, ReviewItemsKeepTheFirstFiveInTheOrderSent) {
  set_up_tray();
  // Of the seven items sent, PR 6 and PR 7 are dropped. The first five fill entries 7 to 11, after
  // the six fixed entries and the header.
  ASSERT_TRUE(app.call("set_tray_review_items", items_args(7)).ok);
  std::vector<std::string> want = {"status",      "---",           "show",        "settings",    "sync-now",
                                   "---",         "review-header", "review-pr-0", "review-pr-1", "review-pr-2",
                                   "review-pr-3", "review-pr-4",   "---",         "quit"};
  EXPECT_EQ(ids(icon().current), want);
  EXPECT_EQ(icon().current.entries[7].text, "acme/api #1: PR 1");
  EXPECT_EQ(icon().current.entries[11].text, "acme/api #5: PR 5");
  EXPECT_EQ(try_tray_state(app)->review_items().size(), 5u);

  // An empty list removes the header and its separator.
  ASSERT_TRUE(app.call("set_tray_review_items", {{"items", json::array()}}).ok);
  EXPECT_EQ(ids(icon().current),
            (std::vector<std::string>{"status", "---", "show", "settings", "sync-now", "---", "quit"}));
}

TEST_F(TrayTest, ArgumentErrorsChangeNothing) {
  set_up_tray();
  ASSERT_TRUE(app.call("set_tray_review_items", items_args(2)).ok);
  ASSERT_TRUE(app.call("set_tray_status", {{"status", "Last synced just now"}}).ok);
  const TrayMenu before = icon().current;
  // Counting the calls also catches a rebuild with unchanged content, which comparing menus would
  // miss.
  const int rebuilds = icon().set_calls;

  json bad_number = items_args(2);
  // A JSON float is refused even when its value is whole. It sits in the second item, so the valid
  // first one must not be taken over either.
  bad_number["items"][1]["number"] = 12.0;
  const std::vector<std::pair<std::string, json>> calls = {
      {"set_tray_review_items", bad_number},
      {"set_tray_review_items", {{"items", json::array({json::array({"a/b", 1, "t"})})}}},
      {"set_tray_review_items", json::object()},
      {"set_tray_status", json::object()},
      {"set_tray_status", {{"status", 3}}},
  };
  for (const auto& [name, args] : calls) {
    auto answer = app.call(name, args);
    EXPECT_FALSE(answer.ok) << name << " " << args.dump();
    // The error has to name the command, so that the page can tell which call was wrong.
    EXPECT_NE(answer.error.find("for `" + name + "`"), std::string::npos) << answer.error;
  }
  EXPECT_EQ(icon().set_calls, rebuilds);
  EXPECT_EQ(icon().current, before);
  EXPECT_EQ(try_tray_state(app)->review_items().size(), 2u);
}

TEST_F(TrayTest, FailedRebuildWarnsKeepsTheValueAndStillAnswersNull) {
  set_up_tray();
  // From here on the icon refuses menus, while the tray state still accepts values.
  icon().fail_with = "menu refused";
  auto status = app.call("set_tray_status", {{"status", "Syncing"}});
  auto items = app.call("set_tray_review_items", items_args(1));
  EXPECT_TRUE(status.ok);
  EXPECT_TRUE(items.ok);
  // One warning per failed rebuild, in the order of the calls, each with the icon's own error at
  // the end.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, LogLevel::Warn);
  EXPECT_EQ(logs[0].target, "lumbrel_desktop");
  EXPECT_EQ(logs[0].message, "could not update tray status text: menu refused");
  EXPECT_EQ(logs[1].level, LogLevel::Warn);
  EXPECT_EQ(logs[1].target, "lumbrel_desktop");
  EXPECT_EQ(logs[1].message, "could not update tray review items: menu refused");
  EXPECT_EQ(icon().current, build_tray_menu("Starting\u2026", {}));  // the old menu stays

  // The next successful rebuild shows both new values.
  icon().fail_with.clear();
  // Nothing is sent again: the rebuild finds both values in the tray state.
  ASSERT_TRUE(refresh_tray_menu(app).ok());
  EXPECT_EQ(icon().current,
            build_tray_menu("Syncing", {{"acme/api", 1, "PR 1", "https://github.com/acme/api/pull/1"}}));
}

TEST_F(TrayTest, RefreshWithoutTrayStateSucceeds) { EXPECT_TRUE(refresh_tray_menu(app).ok()); }

TEST_F(TrayTest, BackgroundModeFollowsTheCommandAndKeepsItsValueOnBadArguments) {
  manage_background_mode(app);
  auto mode = background_mode_state(app);
  // Set to false first, because true is the initial value: a bad argument that reset the flag
  // would otherwise go unnoticed.
  ASSERT_TRUE(app.call("set_background_mode", {{"enabled", false}}).ok);
  EXPECT_FALSE(mode->enabled.load());
  // Near misses are not converted: the text "true", the number 1 and null are refused like a
  // missing argument.
  for (const json& args :
       {json::object(), json{{"enabled", "true"}}, json{{"enabled", 1}}, json{{"enabled", nullptr}}}) {
    auto answer = app.call("set_background_mode", args);
    EXPECT_FALSE(answer.ok) << args.dump();
    EXPECT_NE(answer.error.find("`enabled` for `set_background_mode`"), std::string::npos) << answer.error;
    EXPECT_FALSE(mode->enabled.load());
  }
  ASSERT_TRUE(app.call("set_background_mode", {{"enabled", true}}).ok);
  EXPECT_TRUE(mode->enabled.load());
}

TEST_F(TrayTest, CloseRequestOfMainHidesItOnlyWhileBackgroundModeIsOn) {
  set_up_tray();
  app.windows.emplace("about", shell::fake::FakeWindow("about"));
  using K = shell::WindowEventKind;

  // True tells the caller that the request was handled and the window must not close.
  EXPECT_TRUE(handle_window_event(app, {K::CloseRequested, "main"}));
  EXPECT_EQ(main_window().calls, (std::vector<std::string>{"hide"}));
  EXPECT_FALSE(main_window().visible);

  // A secondary window closes normally, even while background mode is on.
  EXPECT_FALSE(handle_window_event(app, {K::CloseRequested, "about"}));
  EXPECT_TRUE(app.windows.at("about").calls.empty());
  EXPECT_FALSE(handle_window_event(app, {K::Focused, "main"}));
  EXPECT_FALSE(handle_window_event(app, {K::Destroyed, "main"}));

  ASSERT_TRUE(app.call("set_background_mode", {{"enabled", false}}).ok);
  // Removes the earlier hide, so the check below sees only what the second request did.
  main_window().calls.clear();
  EXPECT_FALSE(handle_window_event(app, {K::CloseRequested, "main"}));
  EXPECT_TRUE(main_window().calls.empty());
}

// A hidden window needs a shown tray icon to come back; without one it is minimised.
TEST_F(TrayTest, CloseRequestMinimisesInsteadOfHidingWithoutAShownTray) {
  struct Case {
    const char* name;
    // False leaves out setup_tray, so no tray state exists at all; shown matters only when this is
    // true.
    bool tray;
    bool shown;
    std::vector<std::string> calls;
  };
  for (const Case& c :
       {Case{"tray shown", true, true, {"hide"}}, Case{"no StatusNotifier host", true, false, {"minimize"}},
        Case{"no tray at all", false, false, {"minimize"}}}) {
    SCOPED_TRACE(c.name);
    // A new app per case, because tray state and window calls would otherwise carry over.
    FakeApp fresh;
    fresh.windows.emplace("main", shell::fake::FakeWindow("main"));
    manage_background_mode(fresh);
    fake::FakeTrayIconFactory made;
    if (c.tray) {
      ASSERT_TRUE(setup_tray(fresh, services, made.factory()).ok());
      // Changed after setup, so the answer has to come from the icon at the time of the close
      // request.
      made.made->shown = c.shown;
    }
    EXPECT_TRUE(handle_window_event(fresh, {shell::WindowEventKind::CloseRequested, "main"}));
    EXPECT_EQ(fresh.windows.at("main").calls, c.calls);
    // Hiding clears the visible flag; a minimised window keeps it.
    EXPECT_EQ(fresh.windows.at("main").visible, c.calls != std::vector<std::string>{"hide"});
  }
}

TEST_F(TrayTest, MenuItemsDoWhatTheySay) {
  set_up_tray();
  app.events().listen("tray-sync-now");
  app.events().listen("tray-open-settings");

  struct Case {
    std::string id;
    std::vector<std::string> window_calls;
    std::vector<std::string> events;
  };
  // The last five ids do nothing: two name disabled lines, "review-pr-" has no index, "Show"
  // differs in case and the last is empty. They are also not logged.
  const std::vector<Case> cases = {
      {"show", {"show", "unminimize", "set_focus"}, {}},
      {"settings", {"show", "unminimize", "set_focus"}, {"tray-open-settings"}},
      {"sync-now", {}, {"tray-sync-now"}},
      {"status", {}, {}},
      {"review-header", {}, {}},
      {"review-pr-", {}, {}},
      {"Show", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    main_window().calls.clear();
    // Cleared per case, since both records add up over calls.
    app.delivered.clear();
    handle_tray_menu_event(app, services, c.id);
    EXPECT_EQ(main_window().calls, c.window_calls) << c.id;
    EXPECT_EQ(delivered_events(), c.events) << c.id;
    // None of these ids may end the app; quitting has its own test.
    EXPECT_FALSE(app.exit_status.has_value()) << c.id;
  }
  EXPECT_TRUE(logs.empty());
}

TEST_F(TrayTest, SettingsShowsTheWindowBeforeThePageHearsOfIt) {
  set_up_tray();
  app.events().listen("tray-open-settings");
  std::vector<std::string> order;
  services.show_main_window = [&](shell::AppHandle&) { order.push_back("shown"); };
  // Called directly with the changed services, because this test is about the handler and not
  // about the icon's callback.
  handle_tray_menu_event(app, services, "settings");
  for (const auto& e : delivered_events()) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"shown", "tray-open-settings"}));
}

TEST_F(TrayTest, QuitEndsWithStatusZeroEvenInBackgroundMode) {
  set_up_tray();
  // Checked first, because this is the mode in which closing the window keeps the app running.
  ASSERT_TRUE(background_mode_state(app)->enabled.load());
  handle_tray_menu_event(app, services, "quit");
  EXPECT_EQ(app.exit_status, 0);
}

TEST_F(TrayTest, MissingMainWindowIsNoError) {
  set_up_tray();
  app.windows.clear();
  handle_tray_menu_event(app, services, "show");
  // With no main window there is nothing to hide or minimise, so the request is reported as not
  // handled.
  EXPECT_FALSE(handle_window_event(app, {shell::WindowEventKind::CloseRequested, "main"}));
}

TEST_F(TrayTest, ReviewItemOpensTheAddressAtThatIndex) {
  set_up_tray();
  ASSERT_TRUE(app.call("set_tray_review_items", items_args(5)).ok);
  struct Case {
    std::string id;
    std::string opens;  // empty: nothing opens
  };
  // The index counts from 0 and may have one plus sign and leading zeros: "+2" opens PR 3 and
  // "001" opens PR 2. Spaces, a minus sign, letters and non-ASCII digits are refused.
  // 18446744073709551615 is the largest 64-bit value and merely lies past the list, while the next
  // number no longer fits; both must end quietly.
  const std::vector<Case> cases = {
      {"review-pr-0", "https://github.com/acme/api/pull/1"},
      {"review-pr-4", "https://github.com/acme/api/pull/5"},
      {"review-pr-+2", "https://github.com/acme/api/pull/3"},
      {"review-pr-001", "https://github.com/acme/api/pull/2"},
      {"review-pr-5", ""},
      {"review-pr-7", ""},
      {"review-pr-18446744073709551615", ""},
      {"review-pr-18446744073709551616", ""},
      {"review-pr--1", ""},
      {"review-pr-++1", ""},
      {"review-pr-+", ""},
      {"review-pr- 1", ""},
      {"review-pr-1 ", ""},
      {"review-pr-1a", ""},
      {"review-pr-0x1", ""},
      {"review-pr-\xD9\xA1", ""},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    // Cleared per case, so an address opened by an earlier id cannot satisfy this one.
    opened.clear();
    handle_tray_menu_event(app, services, c.id);
    EXPECT_EQ(opened, c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opens}) << c.id;
  }
  EXPECT_TRUE(logs.empty());  // a click past the list logs nothing
}

TEST_F(TrayTest, OnlyWebAddressesReachTheBrowser) {
  set_up_tray();
  json items = json::array();
  // The scheme is compared without regard to case, and the address is passed on as it was written.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://github.com/a/b/pull/1", "ftp://x/y"}) {
    items.push_back({{"repository", "a/b"}, {"number", 1}, {"title", "t"}, {"url", url}});
  }
  // The command accepts these items; the address is checked when one is clicked.
  ASSERT_TRUE(app.call("set_tray_review_items", {{"items", items}}).ok);

  for (int i = 0; i < 4; ++i) handle_tray_menu_event(app, services, "review-pr-" + std::to_string(i));
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://github.com/a/b/pull/1"}));
  // Three of the four clicks are refused, and each refusal leaves one warning.
  ASSERT_EQ(logs.size(), 3u);
  for (const auto& line : logs) {
    EXPECT_EQ(line.level, LogLevel::Warn);
    EXPECT_EQ(line.target, "lumbrel_desktop");
    EXPECT_EQ(line.message, "could not open tray pull request in browser: only http and https addresses are opened");
  }
}

TEST_F(TrayTest, FailureToOpenIsAWarningAndTheMenuStays) {
  set_up_tray();
  ASSERT_TRUE(app.call("set_tray_review_items", items_args(1)).ok);
  const TrayMenu before = icon().current;
  // Set after the items are in place, so that only the click fails.
  open_error = "no browser found";
  handle_tray_menu_event(app, services, "review-pr-0");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].target, "lumbrel_desktop");
  EXPECT_EQ(logs[0].message, "could not open tray pull request in browser: no browser found");
  // The item stays in the menu, so the user can click it again.
  EXPECT_EQ(icon().current, before);
}

TEST(WebAddress, Cases) {
  struct Case {
    const char* url;
    bool web;
  };
  const std::vector<Case> cases = {
      {"https://github.com/acme/api/pull/1", true},
      {"http://ghe.example.test/acme/api/pull/2", true},
      {"HtTpS://github.com", true},
      {"https://user@github.com/x", true},
      {"https://github.com:8443/x", true},
      {"", false},
      {"github.com/acme/api/pull/1", false},
      {"https:github.com", false},
      {"https:/github.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user@/x", false},
      {"https://:443/x", false},
      {"https://github.com/a b", false},
      {"https://github.com/\n", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"httpx://github.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_address(c.url), c.web) << c.url;
}

TEST_F(TrayTest, AutomationReadsAndClicksTheLiveMenu) {
  set_up_tray();
  app.events().listen("tray-sync-now");

  auto refused = tray_menu_snapshot(app);
  ASSERT_FALSE(refused.ok());
  // The quit item is enabled and would leave an exit status, so the next check proves that the
  // refused click had no effect.
  EXPECT_FALSE(activate_tray_menu_item(app, {{"id", "quit"}}).ok());
  EXPECT_FALSE(app.exit_status.has_value());

  // The flag takes effect on the next call, with the tray already set up.
  app.automation_mode = true;
  ASSERT_TRUE(app.call("set_tray_review_items", items_args(1)).ok);
  auto snapshot = tray_menu_snapshot(app);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // Seven fixed entries, plus the review header, one pull request and the separator after it.
  ASSERT_EQ(snapshot->size(), 10u);
  EXPECT_EQ((*snapshot)[0],
            (json{{"id", "status"}, {"label", "Starting\u2026"}, {"enabled", false}, {"separator", false}}));
  EXPECT_EQ((*snapshot)[7],
            (json{{"id", "review-pr-0"}, {"label", "acme/api #1: PR 1"}, {"enabled", true}, {"separator", false}}));

  // The click goes through the icon's own activation path.
  ASSERT_TRUE(activate_tray_menu_item(app, {{"id", "sync-now"}}).ok());
  EXPECT_EQ(delivered_events(), (std::vector<std::string>{"tray-sync-now"}));
  ASSERT_TRUE(activate_tray_menu_item(app, {{"id", "review-pr-0"}}).ok());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://github.com/acme/api/pull/1"}));

  // The id is in the menu here, unlike review-pr-3 in the next line; the call after that has no id
  // at all.
  EXPECT_FALSE(activate_tray_menu_item(app, {{"id", "status"}}).ok());  // disabled
  EXPECT_FALSE(activate_tray_menu_item(app, {{"id", "review-pr-3"}}).ok());
  EXPECT_FALSE(activate_tray_menu_item(app, json::object()).ok());
}

}  // namespace
}  // namespace kestrova::app::tray
