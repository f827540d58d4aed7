#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "plugins/process/process_plugin.h"
#include "plugins/process/process_scope.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::process;
using shell::json;

namespace {

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kHeader = "Authorization: Basic eC1hY2Nlc3MtdG9rZW46c2VjcmV0";
const std::string kLogFormat = "--format=%H\x1f%an\x1f%aI\x1f%s\x1f%b\x1e";

// Stand-ins for git and codex on the host's search path: each leaves a mark
// and prints its arguments, so a refused call is seen to start nothing.
class ProcessScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"git", "codex"}) {
      auto file = dir.path / "bin" / name;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << "#!/bin/sh\ntouch " << (dir.path / "ran").string() << "\nprintf '[%s]' \"$@\"\n";
      ::chmod(file.c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    ::setenv("PATH", ((dir.path / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    app = std::make_unique<shell::fake::FakeApp>(shell::fake::config_capability());
    plugin = std::make_unique<ProcessPlugin>();
    ASSERT_TRUE(plugin->init(*app).ok());
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

  shell::Answer call(const std::string& program, const std::vector<std::string>& args, const json& env = nullptr) {
    json request{{"program", program}, {"args", args}};
    if (!env.is_null()) request["env"] = env;
    return app->call("process:execute", request);
  }
  bool ran() const { return std::filesystem::exists(dir.path / "ran"); }

  shell::fake::TempDir dir{"kestrova-scope"};
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<ProcessPlugin> plugin;
  std::string saved_path;
};

struct Form {
  const char* program;
  std::vector<std::string> args;
  json env;
};

// Every form the app's own code sends runs, with its arguments unchanged.
TEST_F(ProcessScopeTest, TheFormsTheAppSendsRun) {
  json auth{{"PATH", "/usr/bin:/bin"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_LFS_SKIP_SMUDGE", "1"},
            {"GIT_CONFIG_COUNT", "1"},
            {"GIT_CONFIG_KEY_0", "http.https://github.com/.extraHeader"},
            {"GIT_CONFIG_VALUE_0", kHeader}};
  json plain{{"PATH", "/usr/bin:/bin"}, {"GIT_TERMINAL_PROMPT", "0"}};
  const std::vector<Form> forms = {
      {"git", {"--version"}, plain},
      {"git", {"-C", "/m/a__b.git", "rev-parse", "--is-bare-repository"}, plain},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://github.com/Acme/Web.App.git",
        "/m/acme__web.app.git"},
       auth},
      {"git", {"-C", "/m/a.git", "cat-file", "-e", kSha + "^{commit}"}, auth},
      {"git",
       {"-C", "/m/a.git", "fetch", "--no-tags", "origin", "+refs/pull/12/head:refs/pull/12/head",
        "+refs/heads/release/1.x:refs/remotes/origin/release/1.x"},
       auth},
      {"git", {"-C", "/m/a.git", "fetch", "--no-tags", "origin", "+refs/heads/main:refs/remotes/origin/main"}, auth},
      {"git", {"-C", "/m/a.git", "rev-parse", "--verify", "--quiet", "refs/remotes/origin/main^{commit}"}, plain},
      {"git", {"-C", "/m/a.git", "show", kSha + ":src/a b.ts"}, auth},
      {"git",
       {"-C", "/m/a.git", "log", "--no-color", "--reverse", "--max-count=30", kLogFormat,
        "refs/remotes/origin/main.." + kSha},
       auth},
      {"git",
       {"-C", "/m/a.git", "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
        "refs/remotes/origin/main..." + kSha},
       auth},
      {"git",
       {"-C", "/m/a.git", "-c", "core.symlinks=false", "worktree", "add", "--detach", "/w/a__" + kSha, kSha},
       auth},
      {"git", {"-C", "/m/a.git", "worktree", "remove", "--force", "/w/a__" + kSha}, plain},
      {"git", {"-C", "/m/a.git", "worktree", "prune"}, plain},
      {"git", {"-C", "/m/a.git", "count-objects", "-v"}, plain},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"},
       {{"PATH", "/home/u/.local/bin:/usr/bin"}}},
      {"codex",
       {"exec", "--sandbox", "read-only", "--json", "-c", "model_reasoning_effort=high", "-m", "gpt-5.5",
        "Review this."},
       nullptr},
  };
  for (const auto& form : forms) {
    auto answer = call(form.program, form.args, form.env);
    ASSERT_TRUE(answer.ok) << json(form.args).dump() << ": " << answer.error;
    std::string expected;
    for (const auto& a : form.args) expected += "[" + a + "]";
    EXPECT_EQ(answer.value["stdout"], expected);
  }
}

// A page that sends anything else is refused before a process starts:
// settings and aliases that run commands, other subcommands and options,
// remotes other than GitHub, and variables that steer git or the loader.
TEST_F(ProcessScopeTest, EveryOtherFormIsRefusedAndStartsNothing) {
  const std::string m = "/m/a.git";
  const std::vector<Form> refused = {
      {"git", {"-c", "alias.x=!touch /tmp/owned", "x"}, nullptr},
      {"git", {"-C", m, "-c", "alias.x=!touch /tmp/owned", "x"}, nullptr},
      {"git",
       {"-C", m, "-c", "core.sshCommand=touch /tmp/owned", "fetch", "--no-tags", "origin",
        "+refs/heads/main:refs/remotes/origin/main"},
       nullptr},
      {"git", {"-C", m, "-c", "core.symlinks=true", "worktree", "add", "--detach", "/w/x", kSha}, nullptr},
      {"git", {"-C", m, "worktree", "add", "--detach", "/w/x", kSha}, nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "-c", "core.symlinks=false", "diff", "--no-color", "--no-ext-diff",
        "--find-renames", "refs/remotes/origin/main..." + kSha},
       nullptr},
      {"git",
       {"-C", m, "diff", "--no-color", "--no-ext-diff", "--find-renames", "refs/remotes/origin/main..." + kSha},
       nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--ext-diff", "--no-color", "--find-renames",
        "refs/remotes/origin/main..." + kSha},
       nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--output=/tmp/x",
        "refs/remotes/origin/main..." + kSha},
       nullptr},
      {"git", {"--exec-path=/tmp", "--version"}, nullptr},
      {"git", {"--version", "--build-options"}, nullptr},
      {"git", {"config", "--global", "core.pager", "touch /tmp/owned"}, nullptr},
      {"git", {"-C", m, "submodule", "update", "--init"}, nullptr},
      {"git", {"-C", m, "fetch", "--upload-pack=touch /tmp/owned", "origin"}, nullptr},
      {"git", {"-C", m, "fetch", "--no-tags", "origin", "+refs/heads/main:refs/heads/main"}, nullptr},
      {"git", {"-C", m, "fetch", "--no-tags", "origin", "+refs/pull/1/head:refs/pull/2/head"}, nullptr},
      {"git",
       {"-C", m, "fetch", "--no-tags", "https://evil.example/x.git", "+refs/heads/main:refs/remotes/origin/main"},
       nullptr},
      {"git",
       {"-C", m, "fetch", "--no-tags", "origin", "+refs/heads/--upload-pack=x:refs/remotes/origin/--upload-pack=x"},
       nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "ext::sh -c touch% /tmp/owned", "/m/x.git"},
       nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://evil.example/a/b.git", "/m/x.git"},
       nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "--config=core.sshCommand=x",
        "https://github.com/a/b.git", "/m/x.git"},
       nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://github.com/a/b.git", "relative.git"},
       nullptr},
      {"git", {"-C", "relative", "rev-parse", "--is-bare-repository"}, nullptr},
      {"git", {"-C", "/m/../etc", "rev-parse", "--is-bare-repository"}, nullptr},
      {"git", {"-C", m, "rev-parse", "--verify", "--quiet", "refs/remotes/origin/a..b^{commit}"}, nullptr},
      {"git", {"-C", m, "cat-file", "-e", "HEAD^{commit}"}, nullptr},
      {"git", {"-C", m, "cat-file", "--batch"}, nullptr},
      {"git", {"-C", m, "show", "--output=/tmp/x", kSha + ":a"}, nullptr},
      {"git", {"-C", m, "show", "HEAD:a"}, nullptr},
      {"git",
       {"-C", m, "log", "--no-color", "--reverse", "--max-count=30", "--format=%H",
        "refs/remotes/origin/main.." + kSha},
       nullptr},
      {"git", {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", "/w/x", "HEAD"}, nullptr},
      {"git", {"-C", m, "worktree", "remove", "--force", "../elsewhere"}, nullptr},
      {"git", {"-C", m, "count-objects", "-v", "-H"}, nullptr},
      {"git",
       {"-C", m, "worktree", "prune"},
       {{"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "core.sshCommand"},
        {"GIT_CONFIG_VALUE_0", "touch /tmp/owned"}}},
      {"git",
       {"-C", m, "worktree", "prune"},
       {{"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "http.https://evil.example/.extraHeader"},
        {"GIT_CONFIG_VALUE_0", kHeader}}},
      {"git",
       {"-C", m, "worktree", "prune"},
       {{"GIT_CONFIG_COUNT", "2"},
        {"GIT_CONFIG_KEY_0", "http.https://github.com/.extraHeader"},
        {"GIT_CONFIG_VALUE_0", kHeader},
        {"GIT_CONFIG_KEY_1", "alias.x"},
        {"GIT_CONFIG_VALUE_1", "!sh"}}},
      {"git",
       {"-C", m, "worktree", "prune"},
       {{"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "http.https://github.com/.extraHeader"},
        {"GIT_CONFIG_VALUE_0", kHeader + "\r\nX-Other: 1"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"GIT_SSH_COMMAND", "touch /tmp/owned"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"GIT_EXEC_PATH", "/tmp"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"GIT_CONFIG_GLOBAL", "/tmp/evil"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"LD_PRELOAD", "/tmp/evil.so"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"GIT_TERMINAL_PROMPT", "1"}}},
      {"git", {"-C", m, "worktree", "prune"}, {{"PATH", "bin:/usr/bin"}}},
      {"codex", {"login"}, nullptr},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "danger-full-access", "--json", "-m", "gpt-5.5", "-"},
       nullptr},
      {"codex", {"exec", "--dangerously-bypass-approvals-and-sandbox", "--json", "-m", "gpt-5.5", "-"}, nullptr},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "--full-auto"},
       nullptr},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "--full-auto", "-"},
       nullptr},
      {"codex",
       {"exec", "--sandbox", "read-only", "--json", "-c", "sandbox_mode=danger-full-access", "-m", "gpt-5.5", "-"},
       nullptr},
      {"codex",
       {"exec", "--sandbox", "read-only", "--json", "-c", "model_reasoning_effort=high", "-c", "x=y", "-m", "gpt-5.5",
        "-"},
       nullptr},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"},
       {{"GIT_TERMINAL_PROMPT", "0"}}},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"},
       {{"CODEX_HOME", "/tmp/evil"}}},
  };
  for (const auto& form : refused) {
    auto answer = call(form.program, form.args, form.env);
    EXPECT_FALSE(answer.ok) << json(form.args).dump() << " " << form.env.dump() << " ran";
    std::string prefix = std::string("Not allowed: process:execute of ") + form.program + " with these arguments: ";
    EXPECT_EQ(answer.error.rfind(prefix, 0), 0u) << answer.error;
  }
  EXPECT_FALSE(ran());
}

// The user's own tool folders under HOME come first, then the host's PATH;
// the page's PATH is only ever the child's.
TEST_F(ProcessScopeTest, ProgramsAreFoundInTheUsersToolFoldersThenOnTheHostsPath) {
  auto home = dir.path / "home";
  auto user_bin = home / ".local" / "bin";
  std::filesystem::create_directories(user_bin);
  std::ofstream(user_bin / "codex") << "#!/bin/sh\nprintf user\n";
  ::chmod((user_bin / "codex").c_str(), 0755);
  const char* saved_home = std::getenv("HOME");
  std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);
  auto task =
      std::vector<std::string>{"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"};
  auto answer = call("codex", task, {{"PATH", (dir.path / "bin").string()}});
  EXPECT_EQ(answer.value["stdout"], "user") << answer.error;
  std::filesystem::remove(user_bin / "codex");
  answer = call("codex", task, {{"PATH", user_bin.string()}});
  EXPECT_EQ(answer.value["stdout"].get<std::string>().rfind("[exec]", 0), 0u) << answer.error;
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(host_search_path().rfind(saved + "/.local/bin:", 0), 0u);
}

}  // namespace
