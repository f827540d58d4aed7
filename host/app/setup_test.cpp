/*
 * Runs the real setup_app and stop_setup_services against a fake app and checks what they leave
 * behind: managed state, registered commands, tray menu, salt file and error texts. Each test goes
 * through start(), which repeats the order of run(): services into the state, vault plugin, then
 * the setup hook. The fixture's options_ replace the tray icon and the thread start, so a test
 * changes them before it calls start(). Every app that was started is stopped again before its
 * folders or the app itself go away.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/tray/testing/fake_tray_icon.h"
#include "app/tray/tray_state.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::app;
using shell::json;
namespace fs = std::filesystem;

namespace {

// The setup hook against a stand-in shell: a fake tray icon, the thread start
// captured, the XDG folders in a temporary directory.
class SetupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, so whatever an earlier one left is removed first.
    root_ = fs::temp_directory_path() / ("setup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    app_.windows.emplace("main", shell::fake::FakeWindow("main"));
    options_.tray_icons = icons_.factory();
    // The thread body is stored, not run, so no tick thread exists unless a test starts one from
    // thread_bodies_.
    options_.spawn_thread = [this](std::function<void()> body) -> Status {
      thread_bodies_.push_back(std::move(body));
      return {};
    };
  }
  void TearDown() override {
    // Comes before the folder is deleted: it joins the vault's workers, which could otherwise
    // still be writing there. A test that has already stopped app_ is fine, as a second stop finds
    // no workers and only signals again.
    stop_setup_services(app_);
    fs::remove_all(root_);
  }

  // The local data directory lies under the XDG state folder, not the data folder.
  fs::path local_dir() const { return root_ / "state" / "dev.lumbrel.desktop"; }
  // Reads the environment at each call, so it gives the temporary folders only after SetUp has set
  // the variables.
  static plugins::path::AppDirs dirs() { return *plugins::path::resolve_app_dirs(); }

  // As run() starts the app: the vault among the plugins, on the setup's
  // workers, then the setup hook.
  Status start(shell::fake::FakeApp& app) {
    auto services = std::make_shared<SetupServices>();
    // Must come before setup_app, which manages a SetupServices of its own but keeps one that is
    // already there. That way the vault's workers and the tick thread's shutdown signal sit in one
    // object, and a single stop ends both.
    app.state().manage(services);
    auto vault = KESTROVA_TRY(app_vault_plugin(dirs(), *services));
    KESTROVA_TRY(vault->init(app));
    // Held by the fixture because the plugin would otherwise be destroyed when start() returns,
    // before a test can call it.
    vaults_.push_back(std::move(vault));
    return setup_app(app, dirs(), options_);
  }

  shell::fake::FakeApp app_{shell::fake::config_capability()};
  SetupOptions options_;
  tray::fake::FakeTrayIconFactory icons_;
  std::vector<std::function<void()>> thread_bodies_;
  std::vector<std::unique_ptr<plugins::vault::VaultPlugin>> vaults_;
  fs::path root_;
};

TEST_F(SetupHook, PutsEveryPartInPlace) {
  ASSERT_TRUE(start(app_).ok());

  // Close-to-tray is on.
  auto mode = app_.state().try_get<tray::BackgroundMode>();
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->enabled.load());

  // The vault keeps its salt in the local data directory, written on first use.
  EXPECT_FALSE(fs::exists(local_dir() / "stronghold-salt.txt"));
  auto snapshot = (root_ / "data" / "dev.lumbrel.desktop" / "github-token.stronghold").string();
  auto opened = app_.call("vault:initialize", {{"snapshotPath", snapshot}, {"password", "p"}});
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(fs::file_size(local_dir() / "stronghold-salt.txt"), 32u);

  // The tray shows "Starting…" and no items; its clicks reach the app.
  auto state = tray::try_tray_state(app_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status_text(), "Starting\u2026");
  EXPECT_TRUE(state->review_items().empty());
  ASSERT_TRUE(icons_.made);
  // The menu the icon holds is compared with one built afresh from the same status and no items,
  // so icon and TrayState must agree.
  EXPECT_EQ(icons_.made->current, tray::build_tray_menu("Starting\u2026", {}));
  app_.windows.at("main").visible = false;
  EXPECT_TRUE(icons_.made->activate("show"));
  // The list is compared whole, so it also shows that the setup itself made no calls on the
  // window.
  EXPECT_EQ(app_.windows.at("main").calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));

  // One background thread, started once.
  EXPECT_EQ(thread_bodies_.size(), 1u);
}

TEST_F(SetupHook, TheTestDriverCommandsExistOnlyInAutomationMode) {
  ASSERT_TRUE(start(app_).ok());
  for (const char* name :
       {"automation_tray_menu", "automation_activate_tray_menu_item", "automation_close_main_window"}) {
    EXPECT_EQ(app_.call(name).error, std::string("Host command not found: ") + name);
  }

  // A second app is needed because setup_app decides about these commands while it runs; switching
  // the mode on app_ afterwards would add none.
  shell::fake::FakeApp automated(shell::fake::config_capability());
  automated.automation_mode = true;
  automated.windows.emplace("main", shell::fake::FakeWindow("main"));
  tray::fake::FakeTrayIconFactory icons;
  options_.tray_icons = icons.factory();
  ASSERT_TRUE(start(automated).ok());
  // Listened for before the click, so that the event has a receiver when it is emitted.
  automated.events().listen("tray-sync-now");

  auto menu = automated.call("automation_tray_menu");
  ASSERT_TRUE(menu.ok) << menu.error;
  EXPECT_EQ(menu.value.front(),
            (json{{"id", "status"}, {"label", "Starting\u2026"}, {"enabled", false}, {"separator", false}}));
  EXPECT_EQ(menu.value.size(), 7u);
  EXPECT_TRUE(automated.call("automation_activate_tray_menu_item", {{"id", "sync-now"}}).ok);
  ASSERT_EQ(automated.delivered.size(), 1u);
  EXPECT_EQ(automated.delivered.front().first, "tray-sync-now");
  EXPECT_FALSE(automated.call("automation_activate_tray_menu_item", {{"id", "status"}}).ok);  // disabled

  EXPECT_TRUE(automated.call("automation_close_main_window").ok);
  EXPECT_EQ(automated.windows.at("main").calls, (std::vector<std::string>{"request_close"}));
  // TearDown stops app_ only, so this local app has to be stopped before it goes out of scope.
  stop_setup_services(automated);
}

TEST_F(SetupHook, EachFailingStepStopsTheSetupWithItsCause) {
  options_.spawn_thread = [](std::function<void()>) -> Status {
    return make_error("Resource temporarily unavailable");
  };
  auto no_thread = start(app_);
  ASSERT_FALSE(no_thread.ok());
  // The stub gives only the cause; start_background_sync_thread puts "failed to spawn thread: " in
  // front of it.
  EXPECT_EQ(no_thread.error(), "failed to spawn thread: Resource temporarily unavailable");

  shell::fake::FakeApp no_tray(shell::fake::config_capability());
  icons_.fail_with = "no status notifier";
  options_.tray_icons = icons_.factory();
  auto tray_failed = start(no_tray);
  ASSERT_FALSE(tray_failed.ok());
  // The failing spawn_thread is still set, so this text, without the "failed to spawn thread"
  // prefix, shows that the setup ended at the tray and never reached the thread.
  EXPECT_EQ(tray_failed.error(), "no status notifier");
  EXPECT_FALSE(tray::try_tray_state(no_tray));

  EXPECT_TRUE(no_tray.state().try_get<tray::BackgroundMode>());  // the steps before it still ran
  EXPECT_TRUE(no_tray.registry().has("vault:initialize"));
  stop_setup_services(no_tray);
}

TEST_F(SetupHook, StoppingEndsTheTickThreadAndLetsQueuedVaultCallsAnswer) {
  ASSERT_TRUE(start(app_).ok());
  auto services = app_.state().try_get<SetupServices>();
  ASSERT_TRUE(services);
  // Runs the captured body on a real thread. Outside automation mode it sleeps 300 s at a time, so
  // the join below returns promptly only if the stop wakes it.
  std::thread tick(thread_bodies_.at(0));

  // A vault call queued just before the stop still gets its answer.
  auto answered = std::make_shared<std::optional<shell::Answer>>();
  shell::Reply reply([answered](shell::Answer a) { *answered = std::move(a); });
  auto snapshot = (root_ / "data" / "dev.lumbrel.desktop" / "github-token.stronghold").string();
  // Dispatched directly because app_.call hands back a finished answer, while here the call has to
  // be still open when the stop begins.
  app_.registry().dispatch({"main", true}, "vault:initialize", {{"snapshotPath", snapshot}, {"password", "p"}}, reply);
  stop_setup_services(app_);
  tick.join();  // the tick thread has left its loop
  // Can be read without waiting, since the stop has let the workers finish the queue and joined
  // them.
  ASSERT_TRUE(answered->has_value());
  EXPECT_TRUE((*answered)->ok) << (*answered)->error;
  EXPECT_TRUE(services->shutdown->stopped());
}

}  // namespace
