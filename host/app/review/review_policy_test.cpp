#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "app/review/testing/test_folders.h"
#include "plugins/process/process_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::process;
using namespace kestrova::app::review;
using shell::json;

namespace {

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kBlob = "fedcba9876543210fedcba9876543210fedcba98";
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
    plugin = std::make_unique<ProcessPlugin>(fixture::review_check());
    ASSERT_TRUE(plugin->init(*app).ok());
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

  // Codex runs in the scratch folder unless told otherwise.
  shell::Answer call(const std::string& program, const std::vector<std::string>& args, const json& env = nullptr,
                     std::optional<std::string> cwd = std::nullopt) {
    json request{{"program", program}, {"args", args}};
    if (!env.is_null()) request["env"] = env;
    if (!cwd && program == "codex") cwd = folders.scratch.string();
    if (cwd) request["cwd"] = *cwd;
    return app->call("process:execute", request);
  }
  bool ran() const { return std::filesystem::exists(dir.path / "ran"); }

  shell::fake::TempDir dir{"kestrova-scope"};
  fixture::TestFolders folders{dir.path};
  // A mirror and a review worktree where the app puts them.
  std::string m = (folders.mirrors / "acme__web.app.git").string();
  std::string w = (folders.worktrees / ("acme__web.app__7__" + kSha)).string();
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<ProcessPlugin> plugin;
  std::string saved_path;
};

struct Form {
  const char* program;
  std::vector<std::string> args;
  json env;
};

// The settings the host puts in front of every git run.
std::vector<std::string> hosted(std::vector<std::string> args) {
  std::vector<std::string> out = {"-c", "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit",
                                  "-c", "protocol.allow=never",     "-c", "protocol.https.allow=always"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The page names the mirrors and worktrees (web/review/names.ts); every name
// it gives is one this policy takes, and a name of another shape is not: both
// sides read the same table.
TEST(ReviewNames, ThePagesNamesAreTheOnesThePolicyTakes) {
  std::ifstream in(std::string(KESTROVA_CONFIG_DIR) + "/../web/review/testing/mirror-names.json");
  auto table = json::parse(in);
  ASSERT_FALSE(table["accepted"].empty());
  for (const auto& row : table["accepted"]) {
    auto mirror = row["mirror"].get<std::string>();
    auto worktree = row["worktree"].get<std::string>() + "12__" + kSha;
    EXPECT_TRUE(is_mirror_name(mirror)) << mirror;
    EXPECT_TRUE(is_worktree_name(worktree)) << worktree;
    EXPECT_TRUE(is_safe_mirror_name(mirror)) << mirror;
  }
  for (const char* other : {"acme__Widget.git", "acme.git", "__x.git", "acme__.git", "acme__widget", "a b__c.git"}) {
    EXPECT_FALSE(is_mirror_name(other)) << other;
  }
  for (std::string other : {std::string("acme__widget__12"), "acme__widget__0__" + kSha,
                            "acme__widget__12__" + kSha.substr(1), "acme__12__" + kSha}) {
    EXPECT_FALSE(is_worktree_name(other)) << other;
  }
}

// Every form the app's own code sends runs: git behind the host's settings,
// its mirror named as --git-dir and textconv off, codex with its arguments unchanged.
TEST_F(ProcessScopeTest, TheFormsTheAppSendsRun) {
  json auth{{"PATH", "/usr/bin:/bin"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_LFS_SKIP_SMUDGE", "1"},
            {"GIT_CONFIG_COUNT", "1"},
            {"GIT_CONFIG_KEY_0", "http.https://github.com/.extraHeader"},
            {"GIT_CONFIG_VALUE_0", kHeader}};
  json plain{{"PATH", "/usr/bin:/bin"}, {"GIT_TERMINAL_PROMPT", "0"}};
  const std::string gd = "--git-dir=" + m;
  const std::vector<std::pair<Form, std::vector<std::string>>> forms = {
      {{"git", {"--version"}, plain}, hosted({"--version"})},
      {{"git", {"-C", m, "rev-parse", "--is-bare-repository"}, plain},
       hosted({gd, "rev-parse", "--is-bare-repository"})},
      {{"git", {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://github.com/Acme/Web.App.git", m}, auth},
       hosted({"clone", "--bare", "--filter=blob:none", "--no-tags", "https://github.com/Acme/Web.App.git", m})},
      {{"git", {"-C", m, "cat-file", "-e", kSha + "^{commit}"}, auth},
       hosted({gd, "cat-file", "-e", kSha + "^{commit}"})},
      {{"git",
        {"-C", m, "fetch", "--no-tags", "origin", "+refs/pull/12/head:refs/pull/12/head",
         "+refs/heads/release/1.x:refs/remotes/origin/release/1.x"},
        auth},
       hosted({gd, "fetch", "--no-tags", "origin", "+refs/pull/12/head:refs/pull/12/head",
               "+refs/heads/release/1.x:refs/remotes/origin/release/1.x"})},
      {{"git", {"-C", m, "fetch", "--no-tags", "origin", kSha, kBlob}, auth},
       hosted({gd, "fetch", "--no-tags", "origin", kSha, kBlob})},
      {{"git", {"-C", m, "rev-list", "--objects", "--missing=print", "--no-walk", kSha}, plain},
       hosted({gd, "rev-list", "--objects", "--missing=print", "--no-walk", kSha})},
      {{"git",
        {"-C", m, "rev-list", "--objects", "--missing=print", "--no-walk", kSha, "refs/remotes/origin/release/1.x"},
        plain},
       hosted({gd, "rev-list", "--objects", "--missing=print", "--no-walk", kSha, "refs/remotes/origin/release/1.x"})},
      {{"git", {"-C", m, "rev-parse", "--verify", "--quiet", "refs/remotes/origin/main^{commit}"}, plain},
       hosted({gd, "rev-parse", "--verify", "--quiet", "refs/remotes/origin/main^{commit}"})},
      {{"git", {"-C", m, "show", kSha + ":src/a b.ts"}, auth},
       hosted({gd, "show", "--no-textconv", kSha + ":src/a b.ts"})},
      {{"git",
        {"-C", m, "log", "--no-color", "--reverse", "--max-count=30", kLogFormat, "refs/remotes/origin/main.." + kSha},
        auth},
       hosted({gd, "log", "--no-textconv", "--no-color", "--reverse", "--max-count=30", kLogFormat,
               "refs/remotes/origin/main.." + kSha})},
      {{"git",
        {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
         "refs/remotes/origin/main..." + kSha},
        auth},
       hosted({gd, "-c", "core.quotePath=false", "diff", "--no-textconv", "--no-color", "--no-ext-diff",
               "--find-renames", "refs/remotes/origin/main..." + kSha})},
      {{"git",
        {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames", "--raw",
         "--numstat", "-z", "refs/remotes/origin/main..." + kSha},
        auth},
       hosted({gd, "-c", "core.quotePath=false", "diff", "--no-textconv", "--no-color", "--no-ext-diff",
               "--find-renames", "--raw", "--numstat", "-z", "refs/remotes/origin/main..." + kSha})},
      {{"git",
        {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
         "refs/remotes/origin/main..." + kSha, "--", ":(literal)old name.ts", ":(literal)src/*.ts"},
        auth},
       hosted({gd, "-c", "core.quotePath=false", "diff", "--no-textconv", "--no-color", "--no-ext-diff",
               "--find-renames", "refs/remotes/origin/main..." + kSha, "--", ":(literal)old name.ts",
               ":(literal)src/*.ts"})},
      {{"git", {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", w, kSha}, auth},
       hosted({gd, "-c", "core.symlinks=false", "worktree", "add", "--detach", w, kSha})},
      {{"git", {"-C", m, "worktree", "remove", "--force", w}, plain}, hosted({gd, "worktree", "remove", "--force", w})},
      {{"git", {"-C", m, "worktree", "prune"}, plain}, hosted({gd, "worktree", "prune"})},
      {{"git", {"-C", m, "count-objects", "-v"}, plain}, hosted({gd, "count-objects", "-v"})},
      {{"codex",
        {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"},
        {{"PATH", "/home/u/.local/bin:/usr/bin"}}},
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"}},
      {{"codex",
        {"exec", "--ephemeral", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"},
        nullptr},
       {"exec", "--ephemeral", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"}},
      {{"codex", {"--version"}, nullptr}, {"--version"}},
      {{"codex",
        {"exec", "--sandbox", "read-only", "--json", "-c", "model_reasoning_effort=high", "-m", "gpt-5.5",
         "Review this."},
        nullptr},
       {"exec", "--sandbox", "read-only", "--json", "-c", "model_reasoning_effort=high", "-m", "gpt-5.5",
        "Review this."}},
  };
  for (const auto& [form, runs] : forms) {
    auto answer = call(form.program, form.args, form.env);
    ASSERT_TRUE(answer.ok) << json(form.args).dump() << ": " << answer.error;
    std::string expected;
    for (const auto& a : runs) expected += "[" + a + "]";
    EXPECT_EQ(answer.value["stdout"], expected);
  }
}

// A page that sends anything else is refused before a process starts:
// settings and aliases that run commands, other subcommands and options,
// remotes other than GitHub, and variables that steer git or the loader.
TEST_F(ProcessScopeTest, EveryOtherFormIsRefusedAndStartsNothing) {
  std::vector<std::string> manyIds = {"-C", m, "fetch", "--no-tags", "origin"};
  manyIds.insert(manyIds.end(), 1001, kSha);
  const std::vector<Form> refused = {
      {"git", {"-c", "alias.x=!touch /tmp/owned", "x"}, nullptr},
      {"git", {"-C", m, "-c", "alias.x=!touch /tmp/owned", "x"}, nullptr},
      {"git",
       {"-C", m, "-c", "core.sshCommand=touch /tmp/owned", "fetch", "--no-tags", "origin",
        "+refs/heads/main:refs/remotes/origin/main"},
       nullptr},
      {"git", {"-C", m, "-c", "core.symlinks=true", "worktree", "add", "--detach", w, kSha}, nullptr},
      {"git", {"-C", m, "worktree", "add", "--detach", w, kSha}, nullptr},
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
      // A path that is not literal would be a glob or carry other pathspec magic.
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
        "refs/remotes/origin/main..." + kSha, "--", "src/*.ts"},
       nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
        "refs/remotes/origin/main..." + kSha, "--", ":(literal)"},
       nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames",
        "refs/remotes/origin/main..." + kSha, "--", ":(literal)a", ":(literal)b", ":(literal)c"},
       nullptr},
      {"git",
       {"-C", m, "-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--find-renames", "--raw",
        "--numstat", "refs/remotes/origin/main..." + kSha},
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
      {"git", {"clone", "--bare", "--filter=blob:none", "--no-tags", "ext::sh -c touch% /tmp/owned", m}, nullptr},
      {"git", {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://evil.example/a/b.git", m}, nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "--config=core.sshCommand=x",
        "https://github.com/a/b.git", m},
       nullptr},
      {"git",
       {"clone", "--bare", "--filter=blob:none", "--no-tags", "https://github.com/a/b.git", "relative.git"},
       nullptr},
      {"git", {"-C", "relative", "rev-parse", "--is-bare-repository"}, nullptr},
      {"git", {"-C", "/m/../etc", "rev-parse", "--is-bare-repository"}, nullptr},
      {"git", {"-C", m, "rev-parse", "--verify", "--quiet", "refs/remotes/origin/a..b^{commit}"}, nullptr},
      {"git", {"-C", m, "fetch", "--no-tags", "origin", kSha, "+refs/heads/main:refs/heads/main"}, nullptr},
      {"git", {"-C", m, "fetch", "--no-tags", "origin", kSha, "HEAD"}, nullptr},
      {"git", {"-C", m, "fetch", "--no-tags", "origin", kSha.substr(0, 12)}, nullptr},
      {"git", manyIds, nullptr},
      {"git", {"-C", m, "rev-list", "--objects", "--no-walk", kSha}, nullptr},
      {"git", {"-C", m, "rev-list", "--objects", "--missing=print", "--all"}, nullptr},
      {"git", {"-C", m, "rev-list", "--objects", "--missing=print", "--no-walk", "HEAD"}, nullptr},
      {"git", {"-C", m, "rev-list", "--objects", "--missing=print", "--no-walk", kSha, "refs/heads/main"}, nullptr},
      {"git",
       {"-C", m, "rev-list", "--objects", "--missing=print", "--no-walk", kSha, "refs/remotes/origin/a", "--all"},
       nullptr},
      {"git", {"-C", m, "cat-file", "-e", "HEAD^{commit}"}, nullptr},
      {"git", {"-C", m, "cat-file", "--batch"}, nullptr},
      {"git", {"-C", m, "show", "--output=/tmp/x", kSha + ":a"}, nullptr},
      {"git", {"-C", m, "show", "HEAD:a"}, nullptr},
      {"git",
       {"-C", m, "log", "--no-color", "--reverse", "--max-count=30", "--format=%H",
        "refs/remotes/origin/main.." + kSha},
       nullptr},
      {"git", {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", w, "HEAD"}, nullptr},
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
      {"codex", {"login"}, nullptr},
      {"codex", {"--version", "--config", "x=y"}, nullptr},
      {"codex",
       {"--ephemeral", "exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"},
       nullptr},
      {"codex",
       {"exec", "--ephemeral", "--ephemeral", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m",
        "-"},
       nullptr},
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

// Paths of the right shape that point out of the app's folders, directly or
// through a link, are refused before anything starts.
TEST_F(ProcessScopeTest, PathsThatLeaveTheAppsFoldersAreRefused) {
  namespace fs = std::filesystem;
  auto home = fs::canonical(dir.path);
  auto autostart = home / ".config" / "autostart";
  auto outside_bare = home / "elsewhere" / "evil__x.git";
  fs::create_directories(autostart);
  fs::create_directories(outside_bare);
  // A bare repository inside a checkout, and links that lead out.
  auto checkout = folders.worktrees / ("acme__web.app__7__" + kSha);
  fs::create_directories(checkout / "inner.git");
  fs::create_directory_symlink(outside_bare, folders.mirrors / "evil__x.git");
  fs::create_directory_symlink(autostart, folders.worktrees / ("evil__x__1__" + kSha));
  const std::string wt = "acme__web.app__8__" + kSha;
  const std::vector<std::string> clone = {"clone", "--bare", "--filter=blob:none", "--no-tags",
                                          "https://github.com/a/b.git"};
  auto with = [](std::vector<std::string> a, const std::string& last) {
    a.push_back(last);
    return a;
  };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
  };
  const std::vector<Case> cases = {
      {"git", {"-C", (home / ".config" / "git").string(), "rev-parse", "--is-bare-repository"}, {}},
      {"git", {"-C", (checkout / "inner.git").string(), "rev-parse", "--is-bare-repository"}, {}},
      {"git", {"-C", (folders.mirrors / "evil__x.git").string(), "count-objects", "-v"}, {}},
      {"git", {"-C", folders.mirrors.string(), "count-objects", "-v"}, {}},
      {"git", {"-C", (folders.mirrors / "Acme__Web.git").string(), "count-objects", "-v"}, {}},
      {"git", {"-C", (folders.mirrors / "a__b.git" / "x").string(), "count-objects", "-v"}, {}},
      {"git", with(clone, (autostart / "a__b.git").string()), {}},
      {"git", with(clone, (folders.worktrees / "a__b.git").string()), {}},
      {"git", with(clone, (folders.mirrors / "evil__x.git" / "a__b.git").string()), {}},
      {"git",
       {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", (autostart / wt).string(), kSha},
       {}},
      {"git",
       {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach",
        (folders.worktrees / ("evil__x__1__" + kSha) / wt).string(), kSha},
       {}},
      {"git",
       {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", (folders.mirrors / wt).string(), kSha},
       {}},
      {"git",
       {"-C", m, "-c", "core.symlinks=false", "worktree", "add", "--detach", (folders.worktrees / "x").string(), kSha},
       {}},
      {"git", {"-C", m, "worktree", "remove", "--force", (home / ".config").string()}, {}},
      {"git", {"--version"}, folders.mirrors.string()},
      {"codex", {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"}, home.string()},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"},
       (folders.worktrees / ("evil__x__1__" + kSha)).string()},
      {"codex",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"},
       (checkout / "inner.git").string()},
  };
  for (const auto& c : cases) {
    json request{{"program", c.program}, {"args", c.args}};
    if (c.cwd) request["cwd"] = *c.cwd;
    auto answer = app->call("process:execute", request);
    EXPECT_FALSE(answer.ok) << request.dump() << " ran";
    std::string prefix = std::string("Not allowed: process:execute of ") + c.program + " with these arguments: ";
    EXPECT_EQ(answer.error.rfind(prefix, 0), 0u) << answer.error;
  }
  // Codex with no folder at all would run wherever the app was started.
  auto no_folder =
      app->call("process:execute",
                {{"program", "codex"},
                 {"args", {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "m", "-"}}});
  EXPECT_EQ(no_folder.error,
            "Not allowed: process:execute of codex with these arguments: codex runs only in the app's codex-scratch "
            "folder or a review worktree.");
  EXPECT_FALSE(ran());
  EXPECT_TRUE(fs::is_empty(autostart));
}

// A mirror where the app keeps them, cloned from a repository of one commit
// holding `files`; `sha` is that commit, empty when git failed.
struct OneCommitMirror {
  std::filesystem::path root;
  std::filesystem::path mirror;
  std::string sha;
};

OneCommitMirror one_commit_mirror(const shell::fake::TempDir& dir, const fixture::TestFolders& folders,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  auto root = std::filesystem::canonical(dir.path);
  auto work = root / "work";
  auto mirror = folders.mirrors / "acme__widget.git";
  auto git = [&](const std::string& args) {
    return std::system(("git -c init.defaultBranch=main " + args + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!git("init -q " + work.string())) return {root, mirror, ""};
  for (const auto& [name, content] : files) std::ofstream(work / name) << content;
  if (!git("-C " + work.string() + " add .") ||
      !git("-C " + work.string() + " -c user.name=T -c user.email=t@e commit -q -m a") ||
      !git("clone -q --bare " + work.string() + " " + mirror.string())) {
    return {root, mirror, ""};
  }
  std::string sha;
  FILE* p = ::popen(("git -C " + work.string() + " rev-parse HEAD").c_str(), "r");
  char buf[100] = {};
  if (p && std::fgets(buf, sizeof buf, p)) sha = std::string(buf, 40);
  if (p) ::pclose(p);
  return {root, mirror, sha};
}

// With the real git: the mirror's own hooks never run, and it reaches no
// remote but over HTTPS, whatever its configuration says.
TEST(ProcessScopeGit, HooksNeverRunAndOnlyHttpsRemotesAreReached) {
  namespace fs = std::filesystem;
  shell::fake::TempDir dir{"kestrova-scope-git"};
  fixture::TestFolders folders{dir.path};
  auto [root, mirror, sha] = one_commit_mirror(dir, folders, {{"a.txt", "a\n"}});
  ASSERT_EQ(sha.size(), 40u);
  auto marker = root / "hooked";
  for (const char* hook : {"post-checkout", "reference-transaction"}) {
    std::ofstream(mirror / "hooks" / hook) << "#!/bin/sh\ntouch " << marker.string() << "\n";
    ::chmod((mirror / "hooks" / hook).c_str(), 0755);
  }

  shell::fake::FakeApp app(shell::fake::config_capability());
  ProcessPlugin plugin(fixture::review_check());
  ASSERT_TRUE(plugin.init(app).ok());
  auto run = [&](std::vector<std::string> args) {
    return app.call("process:execute", {{"program", "git"}, {"args", args}, {"env", {{"GIT_TERMINAL_PROMPT", "0"}}}});
  };
  auto bare = run({"-C", mirror.string(), "rev-parse", "--is-bare-repository"});
  ASSERT_TRUE(bare.ok) << bare.error;
  EXPECT_EQ(bare.value["stdout"], "true\n");

  auto worktree = folders.worktrees / ("acme__widget__1__" + sha);
  auto added =
      run({"-C", mirror.string(), "-c", "core.symlinks=false", "worktree", "add", "--detach", worktree.string(), sha});
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_EQ(added.value["code"], 0) << added.value["stderr"];
  EXPECT_TRUE(fs::exists(worktree / "a.txt"));
  EXPECT_FALSE(fs::exists(marker)) << "a hook of the mirror ran";

  // The mirror's origin is a local folder: not HTTPS, so not reached.
  auto fetched =
      run({"-C", mirror.string(), "fetch", "--no-tags", "origin", "+refs/heads/main:refs/remotes/origin/main"});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  EXPECT_NE(fetched.value["code"], 0);
  EXPECT_NE(fetched.value["stderr"].get<std::string>().find("transport 'file' not allowed"), std::string::npos)
      << fetched.value["stderr"];
  EXPECT_FALSE(fs::exists(marker));
}

// The user's and the system's git configuration never apply: a filter driver
// of theirs named by a pull request's .gitattributes does not run on a
// checkout. Only automation mode takes the tests' configuration in its place.
TEST(ProcessScopeGit, TheUsersGitConfigurationNeverApplies) {
  namespace fs = std::filesystem;
  shell::fake::TempDir dir{"kestrova-scope-config"};
  fixture::TestFolders folders{dir.path};
  auto [root, mirror, sha] = one_commit_mirror(dir, folders, {{".gitattributes", "* filter=lfs\n"}, {"a.txt", "a\n"}});
  ASSERT_EQ(sha.size(), 40u);

  auto marker = root / "filtered";
  auto config = root / "gitconfig";
  std::ofstream(config) << "[filter \"lfs\"]\n\tsmudge = touch " << marker.string() << "; cat\n";
  struct Case {
    const char* name;
    bool automation;
    const char* user_config;  // GIT_CONFIG_GLOBAL of the app's environment
    const char* test_config;  // KESTROVA_TEST_GIT_CONFIG
    bool filters;
  };
  const std::string c = config.string();
  const Case cases[] = {
      {"the user's configuration", false, c.c_str(), nullptr, false},
      {"the user's configuration in automation mode", true, c.c_str(), nullptr, false},
      {"the tests' configuration outside automation mode", false, nullptr, c.c_str(), false},
      {"the tests' configuration in automation mode", true, nullptr, c.c_str(), true},
  };
  auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  int n = 0;
  for (const auto& test : cases) {
    set("GIT_CONFIG_GLOBAL", test.user_config);
    set("GIT_CONFIG_PARAMETERS",
        test.user_config ? ("'filter.lfs.smudge=touch " + marker.string() + "; cat'").c_str() : nullptr);
    set("KESTROVA_TEST_GIT_CONFIG", test.test_config);
    shell::fake::FakeApp app(shell::fake::config_capability());
    app.automation_mode = test.automation;
    ProcessPlugin plugin(fixture::review_check());
    ASSERT_TRUE(plugin.init(app).ok());
    auto worktree = folders.worktrees / ("acme__widget__" + std::to_string(++n) + "__" + sha);
    auto added = app.call(
        "process:execute",
        {{"program", "git"},
         {"args",
          {"-C", mirror.string(), "-c", "core.symlinks=false", "worktree", "add", "--detach", worktree.string(), sha}},
         {"env", {{"GIT_TERMINAL_PROMPT", "0"}}}});
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_PARAMETERS", "KESTROVA_TEST_GIT_CONFIG"}) {
      ::unsetenv(name);
    }
    ASSERT_TRUE(added.ok) << test.name << ": " << added.error;
    EXPECT_EQ(added.value["code"], 0) << test.name << ": " << added.value["stderr"];
    EXPECT_TRUE(fs::exists(worktree / "a.txt")) << test.name;
    EXPECT_EQ(fs::exists(marker), test.filters) << test.name;
    fs::remove(marker);
  }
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

namespace {

// The Codex agent's own git in a review worktree, under an app started with
// the user's git settings and the app's own secrets in its environment.
TEST(ProcessScopeCodex, TheAgentGetsOnlyItsVariablesAndItsGitNoDriverOfTheUsers) {
  namespace fs = std::filesystem;
  shell::fake::TempDir dir{"kestrova-scope-codex"};
  fixture::TestFolders folders{dir.path};
  auto [root, mirror, sha] =
      one_commit_mirror(dir, folders, {{".gitattributes", "* filter=pr diff=pr\n"}, {"a.txt", "a\n"}});
  ASSERT_EQ(sha.size(), 40u);
  auto worktree = folders.worktrees / ("acme__widget__7__" + sha);
  ASSERT_EQ(std::system(("git -C " + mirror.string() + " worktree add -q --detach " + worktree.string() + " " + sha +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ofstream(worktree / "a.txt") << "changed by the agent's look\n";

  // Each planted program leaves its name when it runs.
  auto ran = root / "ran";
  auto program = [&](const char* name) {
    auto file = root / name;
    std::ofstream(file) << "#!/bin/sh\necho " << name << " >> " << ran.string() << "\ncat\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
  };
  auto config = root / "user-gitconfig";
  std::ofstream(config) << "[filter \"pr\"]\n\tclean = " << program("clean") << "\n\tsmudge = " << program("smudge")
                        << "\n[diff \"pr\"]\n\ttextconv = " << program("textconv")
                        << "\n[core]\n\tfsmonitor = " << program("fsmonitor") << "\n\tpager = " << program("pager")
                        << "\n";
  // The agent stand-in: what it was given, then the git a reviewing agent runs.
  auto bin = root / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "codex") << "#!/bin/sh\nenv > " << (root / "env").string()
                               << "\ngit status >/dev/null 2>&1\ngit diff >/dev/null 2>&1\ngit log -p >/dev/null "
                                  "2>&1\ngit diff HEAD -- a.txt >/dev/null 2>&1\necho done\n";
  ::chmod((bin / "codex").c_str(), 0755);

  const std::pair<const char*, std::string> host_env[] = {
      {"GIT_CONFIG_GLOBAL", config.string()},
      {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor=" + program("parameters") + "'"},
      {"GIT_EXTERNAL_DIFF", program("external")},
      {"GIT_PAGER", program("git-pager")},
      {"OPENROUTER_API_KEY", "sk-or-never-for-codex"},
      {"KESTROVA_TEST_GIT_CONFIG", config.string()},
      {"OPENAI_API_KEY", "sk-for-codex"},
      {"HTTPS_PROXY", "http://proxy.example:3128"},
      {"CODEX_HOME", (root / "codex-home").string()},
      {"PATH", bin.string() + ":/usr/bin:/bin"},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : host_env) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  shell::fake::FakeApp app(shell::fake::config_capability());
  ProcessPlugin plugin(fixture::review_check());
  ASSERT_TRUE(plugin.init(app).ok());
  auto answer = app.call(
      "process:execute",
      {{"program", "codex"},
       {"args", {"exec", "--sandbox", "read-only", "--json", "-c", "model_reasoning_effort=low", "-m", "gpt-5", "-"}},
       {"cwd", worktree.string()},
       {"stdin", "Review this."}});
  for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["stdout"], "done\n") << answer.value["stderr"];

  std::ifstream ran_file(ran);
  std::string programs((std::istreambuf_iterator<char>(ran_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(programs, "") << "these ran in the agent's git";
  std::ifstream env_file(root / "env");
  std::set<std::string> env;
  for (std::string line; std::getline(env_file, line);) env.insert(line);
  for (const std::string& expected : std::vector<std::string>{
           "GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1", "OPENAI_API_KEY=sk-for-codex",
           "HTTPS_PROXY=http://proxy.example:3128", "CODEX_HOME=" + (root / "codex-home").string()}) {
    EXPECT_TRUE(env.count(expected)) << expected;
  }
  for (const auto& line : env) {
    auto name = line.substr(0, line.find('='));
    bool known = name == "PATH" || name == "PWD" || name == "SHLVL" || name == "_" || name == "GIT_CONFIG_GLOBAL" ||
                 name == "GIT_CONFIG_NOSYSTEM";
    for (const auto& allowed : codex_inherited_variables()) known = known || name == allowed;
    EXPECT_TRUE(known) << "the agent got " << name;
  }
}

}  // namespace
