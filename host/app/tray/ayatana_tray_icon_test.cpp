/*
 * Runs the native tray icon on real GTK widgets, so it needs a display. The fixture gives each
 * case a temporary directory for the image and collects activated ids and warnings; a test then
 * creates an icon, changes or clicks its menu and compares the widgets with the model. No main
 * loop runs by itself: menus queued from other threads land when the test iterates the GLib
 * context.
 */
#include "ayatana_tray_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/testing/fake_app.h"
#include "tray_events.h"
#include "tray_state.h"

namespace kestrova::app::tray {
namespace {

class AyatanaTrayIconTest : public ::testing::Test {
 protected:
  // GTK is initialised once per process, hence per suite. gtk_init_check reports a missing display
  // where gtk_init would end the process.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  }

  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/kestrova-tray-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // This directory does not exist yet, so the icon has to create it as well.
    options.icon_directory = dir + "/icons";
    options.log = [this](LogLevel, std::string_view target, std::string_view message) {
      warnings.push_back(std::string(target) + " " + std::string(message));
    };
  }

  void TearDown() override {
    // The icon's callback points into the fixture, so the icon goes before the members it writes
    // to.
    icon.reset();
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    std::filesystem::remove_all(dir, ignored);
  }

  void create(const TrayMenu& first) {
    auto made = create_ayatana_tray_icon(options, first, [this](const std::string& id) { activated.push_back(id); });
    ASSERT_TRUE(made.ok()) << made.error();
    icon = *made;
  }

  std::string dir;
  AyatanaTrayOptions options;
  std::shared_ptr<TrayIcon> icon;
  std::vector<std::string> activated;
  std::vector<std::string> warnings;
};

// Gives the model the shape that menu_items() returns. Comparing the two works only if the model's
// separators have empty text and id and are not enabled, as the native view reports them.
std::vector<TrayMenuItemView> as_views(const TrayMenu& menu) {
  std::vector<TrayMenuItemView> out;
  for (const auto& e : menu.entries) out.push_back({e.id, e.text, e.enabled, e.separator});
  return out;
}

TEST_F(AyatanaTrayIconTest, NativeMenuShowsTheModel) {
  create(build_tray_menu("Starting\u2026", {}));
  EXPECT_EQ(icon->menu_items(), as_views(build_tray_menu("Starting\u2026", {})));

  std::vector<TrayReviewItem> items = {
      {"acme/my_repo", 4, "Rename __init__ and do_thing", "https://github.com/a/b/pull/4"},
      {"acme/api", 5, "Plain", "https://github.com/a/b/pull/5"}};
  ASSERT_TRUE(icon->set_menu(build_tray_menu("Last_synced", items)).ok());
  auto shown = icon->menu_items();
  EXPECT_EQ(shown, as_views(build_tray_menu("Last_synced", items)));
  // Entries 0 to 6 are status, separator, show, settings, sync-now, separator and review header,
  // so the first pull request is at 7.
  ASSERT_GT(shown.size(), 7u);
  EXPECT_EQ(shown[7].label, "acme/my_repo #4: Rename __init__ and do_thing");  // underscores show as themselves
}

TEST_F(AyatanaTrayIconTest, BrokenTextIsShownAsValidText) {
  // The byte 0xFF does not occur in valid UTF-8.
  create(build_tray_menu("bad \xFF byte", {}));
  auto shown = icon->menu_items();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(g_utf8_validate(shown[0].label.c_str(), -1, nullptr));
  // Just the text before the bad byte is compared; what replaces that byte is left open.
  EXPECT_EQ(shown[0].label.substr(0, 4), "bad ");
}

TEST_F(AyatanaTrayIconTest, ActivationReportsTheIdOfEnabledItemsOnly) {
  // A single review item gets index 0, so review-pr-1 below names an item that does not exist,
  // while status and review-header exist but are disabled.
  create(build_tray_menu("Starting\u2026", {{"a/b", 1, "t", "https://github.com/a/b/pull/1"}}));
  EXPECT_TRUE(icon->activate("sync-now"));
  EXPECT_TRUE(icon->activate("review-pr-0"));
  EXPECT_FALSE(icon->activate("status"));
  EXPECT_FALSE(icon->activate("review-header"));
  EXPECT_FALSE(icon->activate("review-pr-1"));
  EXPECT_EQ(activated, (std::vector<std::string>{"sync-now", "review-pr-0"}));

  // Items of a replaced menu still report their own ids.
  ASSERT_TRUE(icon->set_menu(build_tray_menu("x", {})).ok());
  EXPECT_TRUE(icon->activate("quit"));
  EXPECT_EQ(activated.back(), "quit");
}

TEST_F(AyatanaTrayIconTest, ImageIsWrittenWhereTheIndicatorReadsIt) {
  create(build_tray_menu("s", {}));
  std::ifstream in(options.icon_directory + "/kestrova-tray-icon.png", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), std::string(default_tray_icon_png()));
  EXPECT_EQ(bytes.str().substr(1, 3), "PNG");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(AyatanaTrayIconTest, UnwritableImageFallsBackWithAWarning) {
  // A plain file in the path makes creating the directory fail for any user, root included, which
  // permissions would not.
  std::ofstream(dir + "/file") << "x";
  options.icon_directory = dir + "/file/icons";  // below a plain file
  create(build_tray_menu("s", {}));
  // The menu is complete despite the missing image: status, show, settings, sync-now, quit and two
  // separators.
  EXPECT_EQ(icon->menu_items().size(), 7u);
  ASSERT_EQ(warnings.size(), 1u);
  // With position 0, rfind tests for a prefix; the cause that follows is not compared.
  EXPECT_EQ(warnings[0].rfind("lumbrel_desktop could not write the tray icon image: ", 0), 0u) << warnings[0];
}

TEST_F(AyatanaTrayIconTest, MenuSetFromAnotherThreadLandsOnTheMainThread) {
  create(build_tray_menu("first", {}));
  std::thread([&] { ASSERT_TRUE(icon->set_menu(build_tray_menu("second", {})).ok()); }).join();
  EXPECT_EQ(icon->menu_items()[0].label, "first");  // not yet: GTK is not touched off the main thread
  // FALSE means do not block: the loop ends once nothing is ready to run.
  while (g_main_context_iteration(nullptr, FALSE)) {}
  EXPECT_EQ(icon->menu_items()[0].label, "second");

  // A queued menu never overwrites one set after it on the main thread.
  std::thread([&] { ASSERT_TRUE(icon->set_menu(build_tray_menu("stale", {})).ok()); }).join();
  // The first menu is attached without counting, so "second" has generation 1, "stale" 2 and
  // "latest" 3. When the stale job runs it finds 3 and leaves the menu alone.
  ASSERT_TRUE(icon->set_menu(build_tray_menu("latest", {})).ok());
  while (g_main_context_iteration(nullptr, FALSE)) {}
  EXPECT_EQ(icon->menu_items()[0].label, "latest");
}

// Records when an indicator gives up on a StatusNotifier host and falls back.
int fallbacks = 0;
// The hook is a plain C function pointer in the class and cannot capture, so the count and the
// replaced function are kept in globals.
GtkStatusIcon* (*original_fallback)(AppIndicator*) = nullptr;
GtkStatusIcon* recording_fallback(AppIndicator* indicator) {
  ++fallbacks;
  return original_fallback ? original_fallback(indicator) : nullptr;
}

// Xvfb has no StatusNotifier host: the indicator falls back, the icon is not
// shown, and closing the main window with background mode on minimises it.
TEST_F(AyatanaTrayIconTest, WithoutAStatusNotifierHostTheIconIsNotShownAndCloseMinimises) {
  // The class is shared by the indicators of this process, so the hook must be in place before
  // setup_tray creates one and be undone afterwards.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  original_fallback = klass->fallback;
  klass->fallback = recording_fallback;
  fallbacks = 0;

  shell::fake::FakeApp app;
  app.windows.emplace("main", shell::fake::FakeWindow("main"));
  manage_background_mode(app);
  TrayServices services;
  services.log = options.log;
  ASSERT_TRUE(setup_tray(app, services, ayatana_tray_icon_factory(options)).ok());
  auto state = try_tray_state(app);
  ASSERT_NE(state, nullptr);

  // The deadline turns a fallback that does not come into a failed test instead of an endless
  // loop.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fallbacks == 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  // Restored ahead of the assertion, which would otherwise leave the hook installed when it fails.
  klass->fallback = original_fallback;
  g_type_class_unref(klass);
  ASSERT_GT(fallbacks, 0) << "the indicator never fell back";

  EXPECT_FALSE(state->tray_handle().is_shown());
  // True means the close request was dealt with, so the window is not closed; it is minimised and
  // still counts as visible.
  EXPECT_TRUE(handle_window_event(app, {shell::WindowEventKind::CloseRequested, "main"}));
  EXPECT_EQ(app.windows.at("main").calls, (std::vector<std::string>{"minimize"}));
  EXPECT_TRUE(app.windows.at("main").visible);
}

TEST(EscapeMnemonic, DoublesUnderscores) {
  EXPECT_EQ(escape_mnemonic("a_b__c"), "a__b____c");
  EXPECT_EQ(escape_mnemonic("plain"), "plain");
  EXPECT_EQ(escape_mnemonic("_"), "__");
}

}  // namespace
}  // namespace kestrova::app::tray
