/*
 * Drives the host commands by name through a fake app, so registration, argument decoding, body
 * and JSON answer are tested as one path. The fixture points the data and state folders at a
 * scratch directory and then registers the commands, which copy the resolved folders; tests
 * prepare or inspect files below that directory. A new fixture is built for each test, so files
 * and registry entries do not carry over.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/commands/register_commands.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::app;
using kestrova::shell::json;
namespace fs = std::filesystem;

namespace {

// The commands as run() registers them, in the registry beside the plugin
// operations.
class RegisterCommands : public ::testing::Test {
 protected:
  // The environment has to be set before resolve_app_dirs() reads it: registration copies the
  // result, and a later change would not reach the commands.
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("register-commands-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, for instance after a crash
    // that skipped TearDown.
    fs::remove_all(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    register_commands(app_, *kestrova::plugins::path::resolve_app_dirs());
  }
  void TearDown() override { fs::remove_all(root_); }

  kestrova::shell::fake::FakeApp app_;
  fs::path root_;
};

TEST_F(RegisterCommands, KnowsExactlyTheTenNames) {
  std::vector<std::string> names = app_.registry().command_names();
  std::vector<std::string> ten = {"mirror_dir_names",
                                  "delete_all_mirrors",
                                  "remove_mirror_dir",
                                  "codex_scratch_dir",
                                  "read_or_create_stronghold_password",
                                  "prepare_review_worktree_for_codex",
                                  "set_background_mode",
                                  "set_tray_status",
                                  "set_tray_review_items",
                                  "set_github_api_base"};
  std::sort(ten.begin(), ten.end());  // the registry lists them by name
  // Compares the whole list, so a command added or dropped without changing this test fails it.
  EXPECT_EQ(names, ten);
  // Lookup is by exact name: other case, a trailing blank, a mere prefix and the empty name all
  // miss. "sql:execute" misses because this fixture registers no plugin operations.
  for (const char* other :
       {"Mirror_Dir_Names", "MIRROR_DIR_NAMES", "mirror_dir_names ", "mirror_dir", "", "sql:execute"}) {
    auto a = app_.call(other);
    EXPECT_FALSE(a.ok) << other;
    EXPECT_EQ(a.error, std::string("Host command not found: ") + other);
  }
}

// The table covers absent, null and wrongly typed arguments and a key in the wrong case. The
// expected texts are compared in full, so a change of wording in the decoder shows up here.
TEST_F(RegisterCommands, DecodesArgumentsBeforeAnyBodyRuns) {
  // A witness for the check at the end. The case that passes "Name" instead of "name" carries this
  // very folder's name, so a decoder that ignored case would let the body delete it.
  auto mirror = root_ / "data" / "dev.lumbrel.desktop" / "mirrors" / "a__x.git";
  fs::create_directories(mirror);
  struct Case {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"remove_mirror_dir", json::object(),
       "Invalid argument `name` for `remove_mirror_dir`: a required text is missing"},
      {"remove_mirror_dir",
       {{"name", nullptr}},
       "Invalid argument `name` for `remove_mirror_dir`: a required text is missing"},
      {"remove_mirror_dir", {{"name", 7}}, "Invalid argument `name` for `remove_mirror_dir`: expected a text"},
      {"remove_mirror_dir",
       {{"Name", "a__x.git"}},
       "Invalid argument `name` for `remove_mirror_dir`: a required text is missing"},
      {"read_or_create_stronghold_password",
       {{"legacyPassword", 5}},
       "Invalid argument `legacyPassword` for `read_or_create_stronghold_password`: expected a text"},
      {"prepare_review_worktree_for_codex", json::object(),
       "Invalid argument `worktreePath` for `prepare_review_worktree_for_codex`: a required text is missing"},
      {"set_background_mode", json::object(),
       "Invalid argument `enabled` for `set_background_mode`: a required boolean is missing"},
      {"set_background_mode",
       {{"enabled", "yes"}},
       "Invalid argument `enabled` for `set_background_mode`: expected a boolean"},
      {"set_tray_status", {{"status", false}}, "Invalid argument `status` for `set_tray_status`: expected a text"},
      {"set_tray_review_items", json::object(),
       "Invalid argument `items` for `set_tray_review_items`: a required value is missing"},
      {"set_tray_review_items",
       {{"items", {{"a", 1}}}},
       "Invalid argument `items` for `set_tray_review_items`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto a = app_.call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name << " " << c.args;
    EXPECT_EQ(a.error, c.error) << c.name << " " << c.args;
  }
  EXPECT_TRUE(fs::exists(mirror));  // nothing was removed
}

// Follows a value, a null and a refusal from the body to the caller, using one mirror folder that
// is listed first and removed afterwards.
TEST_F(RegisterCommands, AnswersWithTheBodysResultOrItsPlainText) {
  fs::create_directories(root_ / "data" / "dev.lumbrel.desktop" / "mirrors" / "o__r.git");
  auto names = app_.call("mirror_dir_names", {{"unknownKey", true}});  // unknown keys are ignored
  ASSERT_TRUE(names.ok) << names.error;
  EXPECT_EQ(names.value, json::array({"o__r.git"}));

  auto scratch = app_.call("codex_scratch_dir");
  ASSERT_TRUE(scratch.ok);
  // The scratch folder lies below the state directory, whereas the mirrors lie below the data
  // directory.
  EXPECT_EQ(scratch.value, (root_ / "state" / "dev.lumbrel.desktop" / "codex-scratch").string());

  EXPECT_EQ(app_.call("remove_mirror_dir", {{"name", "o__r.git"}}).value, nullptr);
  // The single mirror is already gone here, so this also shows that deleting from an empty mirrors
  // folder succeeds.
  EXPECT_EQ(app_.call("delete_all_mirrors").value, nullptr);

  // "../x" is a proper text, so decoding passes and the body refuses it; its message arrives
  // without the "Invalid argument" prefix.
  auto refused = app_.call("remove_mirror_dir", {{"name", "../x"}});
  EXPECT_EQ(refused.error, "Refusing to remove unsafe mirror name: ../x");

  // A missing optional argument and a null one are the same call.
  auto absent = app_.call("read_or_create_stronghold_password");
  auto null = app_.call("read_or_create_stronghold_password", {{"legacyPassword", nullptr}});
  // All three fields are compared instead of expecting success, so the test is about both calls
  // being treated alike. The first call may create the password, and the second must then read it
  // back.
  EXPECT_EQ(absent.ok, null.ok);
  EXPECT_EQ(absent.error, null.error);
  EXPECT_EQ(absent.value, null.value);
}

TEST_F(RegisterCommands, TheVaultPasswordIsKeptInTheLocalDataDirectory) {
  auto first = app_.call("read_or_create_stronghold_password");
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(first.value.is_string());
  EXPECT_EQ(first.value.get<std::string>().size(), 64u);
  auto file = root_ / "state" / "dev.lumbrel.desktop" / "stronghold-unlock-secret.txt";
  ASSERT_TRUE(fs::exists(file));
  // The mask drops special bits such as set-user-id; what remains must be exactly read and write
  // for the owner, 0600, since the file holds the password in plain text.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Later calls read the same password, a legacy one offered or not.
  EXPECT_EQ(app_.call("read_or_create_stronghold_password", {{"legacyPassword", "older"}}).value, first.value);
}

// Nothing in the fixture builds a tray, so these calls show that valid arguments succeed without
// one.
TEST_F(RegisterCommands, TrayCommandsAnswerNullBeforeTheTrayExists) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"set_background_mode", {{"enabled", false}}},
           {"set_tray_status", {{"status", "Synced"}}},
           {"set_tray_review_items", {{"items", json::array()}}},
       }) {
    auto a = app_.call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    EXPECT_EQ(a.value, nullptr) << name;
  }
}

TEST_F(RegisterCommands, TheWorktreePreparationReadsItsPathAndTheClearFlag) {
  // Getting the body's refusal proves that both arguments were decoded: "/w" reached the directory
  // check, and `true` was accepted as the flag.
  EXPECT_EQ(app_.call("prepare_review_worktree_for_codex", {{"worktreePath", "/w"}, {"clearLeftover", true}}).error,
            "Review worktree is outside the app review-worktrees directory.");
  // The same path with a text as the flag stops in the decoder, before the directory check. rfind
  // from position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(app_.call("prepare_review_worktree_for_codex", {{"worktreePath", "/w"}, {"clearLeftover", "yes"}})
                .error.rfind("Invalid argument `clearLeftover` for `prepare_review_worktree_for_codex`", 0),
            0u);
}

}  // namespace
